#include "app/disclosure/analyzer_surgery_rules.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "app/common/regex.h"
#include "app/common/setting_lines.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/thread_memo.h"
#include "app/disclosure/analyzer_evidence.h"
#include "app/disclosure/analyzer_services.h"
#include "app/disclosure/analyzer_tables.h"

namespace ovra::disclosure {

namespace {

using common::member_or_null;
using common::truthy_text;

constexpr std::string_view kMinorNonSurgicalName = "인두이물제거술";

// --- keyword list slots

struct ExcludeSlot {
    std::vector<std::string> keywords;
    std::vector<std::string> normalized;  // of each keyword, same positions
};

std::mutex g_slot_mutex;
// Bumped by every reset, so a load that began before a reset never fills a slot after it.
unsigned long long g_slot_generation = 0;
KeywordList g_surgery_keyword_slot;                 // _SURGERY_KEYWORD_CACHE
std::shared_ptr<const ExcludeSlot> g_exclude_slot;  // _SURGERY_EXCLUDE_CACHE

std::vector<std::string> read_list_setting(std::string_view key) {
    try {
        const SettingsSnapshot settings = _current_app_settings();
        if (!settings)
            return {};
        return _normalize_string_list(member_or_null(*settings, key));
    } catch (...) {
        // The engine runs on its built-in rules when the settings cannot be read.
        return {};
    }
}

std::shared_ptr<const ExcludeSlot> exclude_slot() {
    unsigned long long generation = 0;
    {
        std::lock_guard guard(g_slot_mutex);
        if (g_exclude_slot)
            return g_exclude_slot;
        generation = g_slot_generation;
    }
    auto slot = std::make_shared<ExcludeSlot>();
    slot->keywords = read_list_setting("surgery_exclude_keywords");
    slot->normalized.reserve(slot->keywords.size());
    for (const std::string& keyword : slot->keywords)
        slot->normalized.push_back(_normalize_exclude_target(keyword));
    std::lock_guard guard(g_slot_mutex);
    if (g_slot_generation == generation && !g_exclude_slot)
        g_exclude_slot = slot;
    return slot;
}

// --- overrides

int match_type_rank(std::string_view match_type) {
    if (match_type == "exact" || match_type == "normalized")
        return 3;
    if (match_type == "starts_with")
        return 2;
    if (match_type == "contains")
        return 1;
    return 0;
}

enum class MatchType { exact, normalized, starts_with, contains, other };

MatchType match_type_of(std::string_view text) {
    if (text == "exact")
        return MatchType::exact;
    if (text == "normalized")
        return MatchType::normalized;
    if (text == "starts_with")
        return MatchType::starts_with;
    if (text == "contains")
        return MatchType::contains;
    return MatchType::other;
}

struct PreparedOverride {
    const Json* entry;
    std::string target;
    std::string target_normalized;
    MatchType match_type;
};

// The override list of one settings snapshot, in lookup order, with each entry's texts
// worked out once.
struct PreparedOverrides {
    SettingsSnapshot settings;
    std::vector<PreparedOverride> ordered;
    // Whole-name entries ("exact", "normalized") lead the order; they are found by key, the
    // position in `ordered` of the first entry with that key. Scans start after them.
    std::unordered_map<std::string, size_t> exact_text;
    std::unordered_map<std::string, size_t> normalized_equal;
    size_t scan_from = 0;
    // Answers by trimmed code name: a person's fee lines repeat the same names many times.
    mutable std::mutex memo_mutex;
    mutable std::unordered_map<std::string, std::optional<size_t>> memo;
};

constexpr size_t kOverrideMemoLimit = 50000;

std::mutex g_overrides_mutex;
std::shared_ptr<const PreparedOverrides> g_overrides;

std::shared_ptr<const PreparedOverrides> prepare_overrides(const SettingsSnapshot& settings) {
    auto prepared = std::make_shared<PreparedOverrides>();
    prepared->settings = settings;
    const Json& list = member_or_null(*settings, "surgery_overrides");
    if (!list.is_array())
        return prepared;
    struct Ranked {
        int rank;
        size_t index;
        PreparedOverride item;
    };
    std::vector<Ranked> ranked;
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& entry = list[i];
        if (!entry.is_object())
            continue;
        PreparedOverride item{
            &entry, common::strip(truthy_text(member_or_null(entry, "target"))), {}, MatchType::other};
        item.target_normalized = common::casefold(common::strip(truthy_text(member_or_null(entry, "normalized_name"))));
        if (item.target_normalized.empty())
            item.target_normalized = _normalize_exclude_target(item.target);
        std::string match_type = truthy_text(member_or_null(entry, "match_type"));
        if (match_type.empty())
            match_type = "exact";
        item.match_type = match_type_of(match_type);
        const int rank = match_type_rank(match_type);
        if (rank == 0)
            continue;  // never matches
        ranked.push_back({rank, i, std::move(item)});
    }
    // Highest rank first; of equal rank the later entry first.
    std::sort(ranked.begin(), ranked.end(),
              [](const Ranked& a, const Ranked& b) { return a.rank != b.rank ? a.rank > b.rank : a.index > b.index; });
    prepared->ordered.reserve(ranked.size());
    for (Ranked& r : ranked) {
        const size_t pos = prepared->ordered.size();
        const PreparedOverride& item = prepared->ordered.emplace_back(std::move(r.item));
        if (r.rank != 3)
            continue;
        prepared->scan_from = pos + 1;
        if (item.match_type == MatchType::exact) {
            prepared->exact_text.try_emplace(item.target, pos);
            prepared->normalized_equal.try_emplace(item.target_normalized, pos);
        } else if (!item.target_normalized.empty()) {
            prepared->normalized_equal.try_emplace(item.target_normalized, pos);
        }
    }
    return prepared;
}

std::shared_ptr<const PreparedOverrides> current_overrides() {
    SettingsSnapshot settings;
    try {
        settings = _current_app_settings();
    } catch (...) {
        return nullptr;
    }
    if (!settings || !settings->is_object())
        return nullptr;
    {
        std::lock_guard guard(g_overrides_mutex);
        if (g_overrides && g_overrides->settings == settings)
            return g_overrides;
    }
    auto prepared = prepare_overrides(settings);
    std::lock_guard guard(g_overrides_mutex);
    g_overrides = prepared;
    return prepared;
}

bool override_matches(const PreparedOverride& item, const std::string& text, const std::string& normalized) {
    const std::string& target = item.target;
    const std::string& target_norm = item.target_normalized;
    switch (item.match_type) {
        case MatchType::exact:
            return text == target || normalized == target_norm;
        case MatchType::starts_with:
            return !target.empty() && (common::starts_with(text, target) ||
                                       (!target_norm.empty() && common::starts_with(normalized, target_norm)));
        case MatchType::contains:
            return !target.empty() && (text.find(target) != std::string::npos ||
                                       (!target_norm.empty() && normalized.find(target_norm) != std::string::npos));
        case MatchType::normalized:
            return !target_norm.empty() && normalized == target_norm;
        case MatchType::other:
            break;
    }
    return false;
}

// Position in the lookup order of the entry that applies, by key for whole names.
std::optional<size_t> find_override(const PreparedOverrides& overrides, const std::string& text) {
    const std::string normalized = _normalize_exclude_target(text);
    std::optional<size_t> whole_name;
    if (auto it = overrides.exact_text.find(text); it != overrides.exact_text.end())
        whole_name = it->second;
    if (auto it = overrides.normalized_equal.find(normalized); it != overrides.normalized_equal.end())
        whole_name = std::min(whole_name.value_or(it->second), it->second);
    if (whole_name)
        return whole_name;
    for (size_t i = overrides.scan_from; i < overrides.ordered.size(); ++i) {
        if (override_matches(overrides.ordered[i], text, normalized))
            return i;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> _normalize_string_list(const Json& value) {
    return common::setting_lines(value);
}

KeywordList get_surgery_keywords() {
    unsigned long long generation = 0;
    {
        std::lock_guard guard(g_slot_mutex);
        if (g_surgery_keyword_slot)
            return g_surgery_keyword_slot;
        generation = g_slot_generation;
    }
    std::vector<std::string> keywords = read_list_setting("surgery_keywords");
    if (keywords.empty())
        keywords.assign(SURGERY_KEYWORDS.begin(), SURGERY_KEYWORDS.end());
    auto list = std::make_shared<const std::vector<std::string>>(std::move(keywords));
    std::lock_guard guard(g_slot_mutex);
    if (g_slot_generation == generation && !g_surgery_keyword_slot)
        g_surgery_keyword_slot = list;
    return list;
}

KeywordList get_surgery_exclude_keywords() {
    std::shared_ptr<const ExcludeSlot> slot = exclude_slot();
    return KeywordList(slot, &slot->keywords);
}

void reset_runtime_rule_cache() {
    std::lock_guard guard(g_slot_mutex);
    ++g_slot_generation;
    g_surgery_keyword_slot.reset();
    g_exclude_slot.reset();
}

unsigned long long runtime_rule_generation() {
    std::lock_guard guard(g_slot_mutex);
    return g_slot_generation;
}

std::string _normalize_exclude_target(std::string_view value) {
    static const common::Regex separators(R"([\s\-_,./·ㆍ;:\[\](){}]+)");
    // The form depends on the text alone and every surgery line asks for it several times.
    thread_local common::ThreadMemo<std::string> remembered(4096);
    return remembered.get(value, [&] { return common::casefold(separators.sub(value, "")); });
}

std::string get_surgery_exclude_keyword(std::string_view code_name) {
    if (is_minor_non_surgical_evidence(code_name))
        return std::string(kMinorNonSurgicalName);
    const std::shared_ptr<const ExcludeSlot> slot = exclude_slot();
    for (const std::string& keyword : slot->keywords) {
        if (!keyword.empty() && code_name.find(keyword) != std::string_view::npos)
            return keyword;
    }
    return {};
}

std::string get_surgery_exclude_keyword_exact(std::string_view code_name) {
    if (code_name.empty())
        return {};
    const std::string target = _normalize_exclude_target(code_name);
    if (target.empty())
        return {};
    const std::shared_ptr<const ExcludeSlot> slot = exclude_slot();
    for (size_t i = 0; i < slot->keywords.size(); ++i) {
        if (!slot->keywords[i].empty() && slot->normalized[i] == target)
            return slot->keywords[i];
    }
    return {};
}

std::optional<Json> get_surgery_override(std::string_view code_name) {
    const std::string text = common::strip(code_name);
    if (text.empty() || !has_app_settings_source())
        return std::nullopt;
    const std::shared_ptr<const PreparedOverrides> overrides = current_overrides();
    if (!overrides || overrides->ordered.empty())
        return std::nullopt;
    {
        std::lock_guard guard(overrides->memo_mutex);
        if (auto it = overrides->memo.find(text); it != overrides->memo.end()) {
            if (!it->second)
                return std::nullopt;
            return *overrides->ordered[*it->second].entry;
        }
    }
    const std::optional<size_t> found = find_override(*overrides, text);
    {
        std::lock_guard guard(overrides->memo_mutex);
        if (overrides->memo.size() < kOverrideMemoLimit)
            overrides->memo.emplace(text, found);
    }
    if (!found)
        return std::nullopt;
    return *overrides->ordered[*found].entry;
}

OverrideDecision _override_surgery_decision(std::string_view code_name) {
    std::optional<Json> entry = get_surgery_override(code_name);
    if (!entry)
        return {};
    const std::string action = truthy_text(member_or_null(*entry, "action"));
    std::optional<bool> decision;
    if (action == "exclude_surgery" || action == "classify_procedure")
        decision = false;
    else if (action == "promote_surgery")
        decision = true;
    return {decision, std::move(entry)};
}

}  // namespace ovra::disclosure
