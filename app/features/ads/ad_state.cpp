#include "app/features/ads/ad_state.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "app/common/errors.h"
#include "app/common/files.h"

namespace ovra::features::ads {

namespace {

std::mutex g_clock_lock;
std::function<common::DateTime()> g_clock;

std::recursive_mutex g_lock;
Json g_state = Json::object();
std::optional<std::filesystem::path> g_state_file;

std::string today_text() {
    return common::format_date(ad_now());
}

Json today_state() {
    return Json{{"date", today_text()},
                {"app_start_shown", false},
                {"idle_count", 0},
                {"focus_return_count", 0},
                {"last_banner_at", ""}};
}

// Through a temporary sibling like every other store: a kill in the middle of a write keeps the
// day's counts as they were.
void save() {
    if (!g_state_file)
        return;
    common::atomic_write_bytes(*g_state_file, common::json_pretty(g_state, 2));
}

void load() {
    std::lock_guard guard(g_lock);
    Json record = Json::object();
    if (g_state_file) {
        try {
            std::ifstream in(*g_state_file, std::ios::binary);
            if (in) {
                std::ostringstream text;
                text << in.rdbuf();
                Json parsed = common::json_parse(text.str());
                if (parsed.is_object())
                    record = std::move(parsed);
            }
        } catch (const std::exception&) {
            record = Json::object();
        }
    }
    g_state = std::move(record);
    const Json date = g_state.value("date", Json());
    if (!date.is_string() || date.get<std::string>() != today_text()) {
        g_state = today_state();
        save();
    }
}

void ensure_loaded() {
    if (g_state.empty())
        load();
}

}  // namespace

common::DateTime ad_now() {
    std::lock_guard guard(g_clock_lock);
    return g_clock ? g_clock() : common::now_local();
}

void set_ad_clock(std::function<common::DateTime()> clock) {
    std::lock_guard guard(g_clock_lock);
    g_clock = std::move(clock);
}

namespace ad_state {

void init(const std::filesystem::path& state_file) {
    std::lock_guard guard(g_lock);
    g_state_file = state_file;
    std::filesystem::create_directories(state_file.parent_path());
    load();
}

Json get(const std::string& key, const Json& fallback) {
    std::lock_guard guard(g_lock);
    ensure_loaded();
    return g_state.contains(key) ? g_state[key] : fallback;
}

void set(const std::string& key, const Json& value) {
    std::lock_guard guard(g_lock);
    ensure_loaded();
    g_state[key] = value;
    save();
}

long long increment(const std::string& key) {
    std::lock_guard guard(g_lock);
    ensure_loaded();
    long long count = 0;
    const Json current = g_state.value(key, Json());
    if (common::json_truthy(current)) {
        const std::optional<long long> parsed = common::json_int(current);
        if (!parsed)
            throw ValueError("invalid literal for int() with base 10: " + common::json_text(current));
        count = *parsed;
    }
    g_state[key] = count + 1;
    save();
    return count + 1;
}

}  // namespace ad_state
}  // namespace ovra::features::ads
