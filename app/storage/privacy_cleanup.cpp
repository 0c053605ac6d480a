#include "app/storage/privacy_cleanup.h"

#include <array>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <openssl/evp.h>

#include "app/common/text.h"
#include "app/storage/storage_paths.h"

namespace ovra::storage {

namespace {

std::mutex g_locks_mutex;
std::map<ResidueStore, common::DataLock*> g_locks;

// Holds the registered data lock of one store, if any, for its scope.
class StoreGuard {
public:
    explicit StoreGuard(ResidueStore store) {
        std::lock_guard guard(g_locks_mutex);
        if (auto it = g_locks.find(store); it != g_locks.end())
            m_lock = it->second;
        if (m_lock != nullptr)
            m_lock->lock();
    }
    ~StoreGuard() {
        if (m_lock != nullptr)
            m_lock->unlock();
    }
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;

private:
    common::DataLock* m_lock = nullptr;
};

// --- file primitives: true when something changed; file-system errors give false.

bool remove_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return false;
    return fs::remove(path, ec) && !ec;
}

bool remove_tree(const fs::path& path) {
    std::error_code ec;
    // A link to a folder is not a folder of ours to empty.
    if (fs::is_symlink(path, ec) || !fs::is_directory(path, ec))
        return false;
    fs::remove_all(path, ec);
    return !ec;
}

bool remove_empty_dir(const fs::path& path) {
    std::error_code ec;
    if (fs::is_symlink(path, ec) || !fs::is_directory(path, ec) || !fs::is_empty(path, ec) || ec)
        return false;
    return fs::remove(path, ec) && !ec;
}

bool move_file(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return false;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return false;
    if (fs::exists(target, ec)) {
        fs::remove(source, ec);
        return !ec;
    }
    if (ec)
        return false;
    fs::rename(source, target, ec);  // never a copy: a move across drives fails and keeps the source
    return !ec;
}

// The folder a path names, a trailing separator ignored.
fs::path parent_of(const fs::path& path) {
    fs::path p = path;
    if (p.has_filename())
        return p.parent_path();
    return p.parent_path().parent_path();
}

fs::path auth_dir(const storage::StoragePaths& paths) {
    return parent_of(paths.cache_data_dir) / "auth";
}

fs::path temp_owner_file() {
    return storage::storage_paths().local_data_dir / ".temp_owner";
}

long long counter(const Json& map, const char* key) {
    auto it = map.find(key);
    return (it != map.end() && it->is_number_integer()) ? it->get<long long>() : 0;
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

}  // namespace

void register_residue_lock(ResidueStore store, common::DataLock& lock) {
    std::lock_guard guard(g_locks_mutex);
    g_locks[store] = &lock;
}

void unregister_residue_lock(ResidueStore store) {
    std::lock_guard guard(g_locks_mutex);
    g_locks.erase(store);
}

Json cleanup_legacy_startup_residue() {
    return cleanup_legacy_startup_residue(storage::storage_paths());
}

Json cleanup_legacy_startup_residue(const storage::StoragePaths& paths) {
    const fs::path& root = paths.root_dir;
    long long moved = 0;
    long long files = 0;
    long long dirs = 0;
    for (const char* name : {"credentials.json", "token.json", "token.pickle"})
        moved += move_file(root / name, auth_dir(paths) / name);
    dirs += remove_empty_dir(root / "app" / "runtime");
    for (const fs::path& folder :
         {root / "app" / "cache", root / "app" / "temp", root / "app" / "browser_debug",
          root / "app" / "analysis_scrapes", root / "app" / "view_source", root / "web_profile"})
        dirs += remove_tree(folder);
    for (const char* name : {"settings.ini", ".env"})
        files += remove_file(root / name);
    return Json{{"moved_files", moved}, {"removed_files", files}, {"removed_dirs", dirs}};
}

Json clear_logout_residue() {
    const storage::StoragePaths& paths = storage::storage_paths();
    long long dirs = 0;
    for (const fs::path& folder :
         {paths.web_profile_dir / "app_shell" / "cache", paths.web_profile_dir / "app_shell" / "storage",
          paths.web_profile_dir / "login_profile", paths.web_profile_dir / "login_profile" / "cache",
          paths.cache_data_dir / "browser_debug"})
        dirs += remove_tree(folder);
    return Json{{"removed_files", 0}, {"removed_dirs", dirs}};
}

Json clear_temp_sessions() {
    const storage::StoragePaths& paths = storage::storage_paths();
    const fs::path& temp = paths.temp_data_dir;
    long long files = 0;
    long long dirs = 0;
    {
        StoreGuard insurance(ResidueStore::TempInsuranceSessions);
        files += remove_file(temp / "temp_insurance_session.json");
        dirs += remove_tree(temp / "uploads" / "insurance");
        dirs += remove_tree(paths.cache_data_dir / "insurance_pending");
    }
    StoreGuard records(ResidueStore::TempRecordSessions);
    files += remove_file(temp / "temp_records_session.json");
    dirs += remove_tree(temp / "uploads" / "records");
    try {
        const fs::path root = storage::get_records_temp_root();
        // Paths compare as the file system spells them (exact here).
        if (storage::normalized_path(root) != storage::normalized_path(temp)) {
            files += remove_file(root / "temp_records_session.json");
            dirs += remove_tree(root / "uploads" / "records");
        }
    } catch (...) {
        // The current root is a best-effort extra; the legacy root is done.
    }
    return Json{{"removed_files", files}, {"removed_dirs", dirs}};
}

Json clear_saved_login_residue() {
    const fs::path& local = storage::storage_paths().local_data_dir;
    long long files = 0;
    {
        StoreGuard credentials(ResidueStore::LoginCredentials);
        files += remove_file(local / "login_credentials.json");
        files += remove_file(local / "login_debug.log");
    }
    StoreGuard browser(ResidueStore::BrowserLogins);
    files += remove_file(local / "browser_login_store.json");
    return Json{{"removed_files", files}};
}

Json clear_privacy_residue(bool include_temp_cache, bool include_saved_login, bool include_google_auth) {
    long long files = 0;
    long long dirs = 0;
    Json sections = Json::array();
    if (include_temp_cache) {
        const Json logout = clear_logout_residue();
        files += counter(logout, "removed_files");
        dirs += counter(logout, "removed_dirs");
        dirs += remove_tree(fs::temp_directory_path() / "Ovra" / "QtWebEngineUserData");
        const Json temp = clear_temp_sessions();
        files += counter(temp, "removed_files");
        dirs += counter(temp, "removed_dirs");
        sections.push_back("temp_cache");
    }
    if (include_saved_login) {
        files += counter(clear_saved_login_residue(), "removed_files");
        sections.push_back("saved_login");
    }
    if (include_google_auth) {
        for (const char* name : {"token.json", "token.pickle", "schedule_token.pickle", "credentials.json"})
            files += remove_file(auth_dir(storage::storage_paths()) / name);
        sections.push_back("google_auth");
    }
    return Json{{"removed_files", files}, {"removed_dirs", dirs}, {"sections", sections}};
}

Json clear_full_privacy_residue() {
    return clear_privacy_residue(true, true, true);
}

std::string read_temp_owner_hash() {
    try {
        const fs::path file = temp_owner_file();
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            return "";
        const std::string bytes = common::read_file_bytes(file);
        // Only ever written as hex digits: other bytes mean the owner is unknown.
        if (!common::is_valid_utf8(bytes))
            return "";
        return common::strip(bytes);
    } catch (const std::exception&) {
        return "";
    }
}

void write_temp_owner_hash(std::string_view account_key) {
    const std::string key = common::strip(account_key);
    if (key.empty())
        return;
    try {
        const fs::path file = temp_owner_file();
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << sha256_hex(key);
    } catch (const std::exception&) {
        // A marker that could not be written counts as no marker.
    }
}

bool is_same_temp_owner(std::string_view account_key) {
    const std::string stored = read_temp_owner_hash();
    if (stored.empty())
        return true;
    const std::string key = common::strip(account_key);
    if (key.empty())
        return true;
    return sha256_hex(key) == stored;
}

}  // namespace ovra::storage
