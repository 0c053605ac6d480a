#include "app/disclosure/analyzer_services.h"

#include <mutex>

#include "app/rules/surgery_master.h"

namespace ovra::disclosure {

namespace {

struct SettingsState {
    std::shared_ptr<const AppSettingsSource> source;
    std::string stamp;  // of `snapshot`; empty when nothing is kept
    SettingsSnapshot snapshot;
};

std::mutex g_settings_mutex;
SettingsState g_settings;

std::shared_ptr<const SurgeryMasterMatcher> default_master() {
    return std::make_shared<const SurgeryMasterMatcher>(
        [](const std::string& name) { return rules::surgery_master::match_surgery_name(std::string_view(name)); });
}

std::mutex g_master_mutex;
std::shared_ptr<const SurgeryMasterMatcher> g_master = default_master();

// The snapshot of this thread's open visit, taken at its first lookup.
struct VisitSettings {
    std::shared_ptr<const AppSettingsSource> source;
    SettingsSnapshot snapshot;
};
struct VisitPin {
    int depth = 0;
    VisitSettings settings;
};
thread_local VisitPin t_visit;

std::string stamp_of(const AppSettingsSource& source) {
    if (!source.change_stamp)
        return {};
    try {
        return source.change_stamp();
    } catch (...) {
        return {};
    }
}

// Keeps the snapshot for the rest of this thread's open visit.
SettingsSnapshot pinned(std::shared_ptr<const AppSettingsSource> source, SettingsSnapshot snapshot) {
    if (t_visit.depth > 0)
        t_visit.settings = VisitSettings{std::move(source), snapshot};
    return snapshot;
}

}  // namespace

void set_app_settings_source(std::optional<AppSettingsSource> source) {
    std::lock_guard guard(g_settings_mutex);
    g_settings = SettingsState{};
    if (source && source->read)
        g_settings.source = std::make_shared<const AppSettingsSource>(std::move(*source));
}

bool has_app_settings_source() {
    std::lock_guard guard(g_settings_mutex);
    return g_settings.source != nullptr;
}

SettingsVisit::SettingsVisit() {
    ++t_visit.depth;
}

SettingsVisit::~SettingsVisit() {
    if (--t_visit.depth == 0)
        t_visit.settings = VisitSettings{};
}

SettingsSnapshot _current_app_settings() {
    std::shared_ptr<const AppSettingsSource> source;
    {
        std::lock_guard guard(g_settings_mutex);
        source = g_settings.source;
    }
    if (!source)
        return nullptr;
    if (t_visit.depth > 0 && t_visit.settings.snapshot && t_visit.settings.source == source)
        return t_visit.settings.snapshot;
    std::string stamp = stamp_of(*source);
    if (!stamp.empty()) {
        std::lock_guard guard(g_settings_mutex);
        if (g_settings.source == source && g_settings.stamp == stamp && g_settings.snapshot)
            return pinned(std::move(source), g_settings.snapshot);
    }
    // Read outside the lock: a slow read on one worker must not hold up the others.
    SettingsSnapshot snapshot;
    if (source->read_with_stamp) {
        auto [settings, described] = source->read_with_stamp();
        snapshot = std::make_shared<const Json>(std::move(settings));
        stamp = std::move(described);
    } else {
        snapshot = std::make_shared<const Json>(source->read());
    }
    if (!stamp.empty()) {
        std::lock_guard guard(g_settings_mutex);
        if (g_settings.source == source) {
            g_settings.stamp = stamp;
            g_settings.snapshot = snapshot;
        }
    }
    return pinned(std::move(source), std::move(snapshot));
}

void set_surgery_master_matcher(SurgeryMasterMatcher matcher) {
    std::lock_guard guard(g_master_mutex);
    g_master = matcher ? std::make_shared<const SurgeryMasterMatcher>(std::move(matcher)) : nullptr;
}

void restore_surgery_master_matcher() {
    std::lock_guard guard(g_master_mutex);
    g_master = default_master();
}

std::shared_ptr<const SurgeryMasterMatcher> _current_surgery_master_matcher() {
    std::lock_guard guard(g_master_mutex);
    return g_master;
}

SurgeryMasterMatch _match_surgery_master(const std::string& name) {
    const std::shared_ptr<const SurgeryMasterMatcher> matcher = _current_surgery_master_matcher();
    if (!matcher)
        return nullptr;
    return (*matcher)(name);
}

}  // namespace ovra::disclosure
