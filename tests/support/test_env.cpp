#include "tests/support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/platform/data_protection.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::testing {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path>& made_roots() {
    static std::vector<fs::path> roots;
    return roots;
}

}  // namespace

TempRoot::TempRoot() {
    std::random_device rd;
    m_path = fs::temp_directory_path() / ("ovra-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(m_path);
    made_roots().push_back(m_path);
    set_env("LOCALAPPDATA", (m_path / "appdata").string());
    set_env("USERPROFILE", (m_path / "home").string());
    set_env("OVRA_LOG_DIR", (m_path / "logs").string());
    set_env("OVRA_LOCAL_DATA_DIR", (m_path / "data").string());
    set_env("OVRA_CACHE_DIR", (m_path / "cache").string());
    set_env("OVRA_CUSTOMER_DATA_ROOT", (m_path / "customers").string());
    ovra::storage::reload_storage_paths();
    platform::set_protection_key_file(m_path / "protection.key");
    ovra::storage::invalidate_encryption_setting_cache();
}

TempRoot::~TempRoot() {
    platform::set_protection_key_file({});
    ovra::storage::invalidate_encryption_setting_cache();
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

bool web_engine_threads_running() {
    std::error_code ec;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Chromium names its threads: Chrome_IOThread, Chrome_InProcGpuThread, ...
        if (name.starts_with("Chrome_"))
            return true;
    }
    return false;
}

void set_env(const std::string& name, const std::string& value) {
    if (std::getenv(name.c_str()) == nullptr && web_engine_threads_running())
        throw std::logic_error(name +
                               " is added to the environment while the web engine's threads read it: "
                               "set it before the test's first web view or profile");
    ::setenv(name.c_str(), value.c_str(), 1);
}

SystemTempScope::SystemTempScope(const fs::path& folder) {
    const char* saved = std::getenv("TMPDIR");
    m_saved = saved != nullptr ? saved : fs::temp_directory_path().string();
    fs::create_directories(folder);
    set_env("TMPDIR", folder.string());
}

SystemTempScope::~SystemTempScope() {
    set_env("TMPDIR", m_saved);
}

void sweep_temp_roots() {
    std::error_code ec;
    for (const fs::path& root : made_roots())
        fs::remove_all(root, ec);
    made_roots().clear();
}

fs::path TempRoot::local_data() const { return m_path / "data"; }

void TempRoot::set_local_encryption(bool on) const {
    fs::create_directories(local_data());
    write_bytes(local_data() / "app_settings.json",
                std::string("{\"local_encryption_enabled\": ") + (on ? "true" : "false") + "}");
    ovra::storage::invalidate_encryption_setting_cache();
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    if (!path.parent_path().empty())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace ovra::testing
