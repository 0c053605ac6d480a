#include "app/record_temp_session.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <set>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/storage_paths.h"

namespace ovra {

namespace fs = std::filesystem;

namespace {

common::DataLock g_store_lock;
const char* const kStoreName = "temp_records_session.json";

Json default_store() {
    return Json{{"sessions", Json::array()}};
}

std::string session_id(const Json& session) {
    if (!session.is_object() || !session.contains("session_id"))
        return {};
    return common::strip(common::text_form(session["session_id"]));
}

// Seconds since the epoch of "YYYY-MM-DD HH:MM:SS" local time; the earliest time otherwise.
std::time_t updated_time(const Json& session) {
    constexpr std::time_t earliest = std::numeric_limits<std::time_t>::min();
    if (!session.is_object() || !session.contains("updated_at") || !session["updated_at"].is_string())
        return earliest;
    std::string text = common::strip(session["updated_at"].get<std::string>());
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (text.size() != 19 || end == nullptr || *end != '\0')
        return earliest;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

Json read_store_at(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return default_store();
    try {
        Json store = common::json_parse(common::read_file_bytes(path));
        if (store.is_object() && store.contains("sessions") && store["sessions"].is_array())
            return store;
    } catch (const std::exception&) {
    }
    return default_store();
}

Json sessions_of(const Json& store) {
    return store.is_object() && store.contains("sessions") && store["sessions"].is_array() ? store["sessions"]
                                                                                           : Json::array();
}

void remove_session_dir(const std::string& id) {
    if (id.empty())
        return;
    std::error_code ec;
    fs::remove_all(temp_records_dir() / id, ec);
}

}  // namespace

fs::path temp_records_store_file() {
    return get_records_temp_root() / kStoreName;
}

fs::path temp_records_dir() {
    return get_records_temp_root() / "uploads" / "records";
}

Json read_temp_records_store() {
    std::lock_guard guard(g_store_lock);
    fs::path path = temp_records_store_file();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        write_temp_records_store(default_store());
        return default_store();
    }
    return read_store_at(path);
}

void write_temp_records_store(const Json& store) {
    std::lock_guard guard(g_store_lock);
    fs::create_directories(temp_records_store_file().parent_path());
    common::write_json(temp_records_store_file(), store, g_store_lock);
}

Json migrate_legacy_temp_sessions() {
    Json result{{"migrated", 0}, {"skipped", false}, {"reason", ""}};
    const fs::path legacy_root = storage_paths().legacy_records_temp_root;
    const fs::path current_root = get_records_temp_root();
    std::error_code ec;
    if (fs::weakly_canonical(legacy_root, ec) == fs::weakly_canonical(current_root, ec) && !ec) {
        result["skipped"] = true;
        result["reason"] = "same_root";
        return result;
    }
    const fs::path marker = current_root / ".migration_v1_complete";
    const fs::path legacy_store = legacy_root / kStoreName;
    if (fs::exists(marker, ec) && !fs::exists(legacy_store, ec)) {
        result["skipped"] = true;
        result["reason"] = "already";
        return result;
    }
    try {
        std::lock_guard guard(g_store_lock);
        fs::create_directories(current_root);
        Json store = read_temp_records_store();
        Json sessions = sessions_of(store);
        std::set<std::string> ids;
        for (const auto& session : sessions)
            ids.insert(session_id(session));
        int added = 0;
        for (const auto& session : sessions_of(read_store_at(legacy_store))) {
            std::string id = session_id(session);
            if (id.empty() || ids.count(id))
                continue;
            fs::path src = legacy_root / "uploads" / "records" / id;
            fs::path dst = temp_records_dir() / id;
            std::error_code copy_ec;
            if (fs::exists(src, copy_ec) && !fs::exists(dst, copy_ec)) {
                fs::create_directories(dst.parent_path(), copy_ec);
                if (!copy_ec)
                    fs::copy(src, dst, fs::copy_options::recursive, copy_ec);
                if (copy_ec) {
                    std::error_code ignore;
                    fs::remove_all(dst, ignore);
                    continue;
                }
            }
            sessions.push_back(session);
            ids.insert(id);
            ++added;
        }
        if (added > 0) {
            store["sessions"] = sessions;
            write_temp_records_store(store);
        }
        result["migrated"] = added;
        std::ofstream(marker, std::ios::binary | std::ios::trunc) << common::now_text();
    } catch (const std::exception& e) {
        result["reason"] = std::string("error:") + e.what();
    }
    return result;
}

int prune_old_temp_sessions(int max_age_days, int max_count) {
    try {
        std::lock_guard guard(g_store_lock);
        Json store = read_temp_records_store();
        Json sessions = sessions_of(store);
        if (sessions.empty())
            return 0;
        const std::time_t limit = std::time(nullptr) - static_cast<std::time_t>(max_age_days) * 86400;
        int removed = 0;
        std::vector<Json> kept;
        for (const auto& session : sessions) {
            if (updated_time(session) < limit) {
                remove_session_dir(session_id(session));
                ++removed;
            } else {
                kept.push_back(session);
            }
        }
        if (static_cast<int>(kept.size()) > max_count) {
            std::stable_sort(kept.begin(), kept.end(),
                             [](const Json& a, const Json& b) { return updated_time(a) > updated_time(b); });
            for (size_t i = static_cast<size_t>(max_count); i < kept.size(); ++i) {
                remove_session_dir(session_id(kept[i]));
                ++removed;
            }
            kept.resize(static_cast<size_t>(max_count));
        }
        if (removed > 0) {
            store["sessions"] = Json(kept);
            write_temp_records_store(store);
        }
        return removed;
    } catch (...) {
        return 0;
    }
}

}  // namespace ovra
