#pragma once
// A home folder of the test's own, with the desktop's record of the downloads folder in it.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace ovra::features::exports {

class HomeScope {
public:
    explicit HomeScope(std::filesystem::path home) : m_home(std::move(home)) {
        save("HOME", m_old_home);
        save("XDG_CONFIG_HOME", m_old_config);
        std::filesystem::create_directories(m_home);
        ::setenv("HOME", m_home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_home / ".config").c_str(), 1);
    }
    ~HomeScope() {
        restore("HOME", m_old_home);
        restore("XDG_CONFIG_HOME", m_old_config);
    }
    HomeScope(const HomeScope&) = delete;
    HomeScope& operator=(const HomeScope&) = delete;

    const std::filesystem::path& path() const { return m_home; }
    void register_downloads(const std::string& value) const {
        std::filesystem::create_directories(m_home / ".config");
        std::ofstream(m_home / ".config" / "user-dirs.dirs")
            << "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"" << value << "\"\n";
    }

private:
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name))
            slot = value;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            ::setenv(name, slot->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path m_home;
    std::optional<std::string> m_old_home;
    std::optional<std::string> m_old_config;
};

}  // namespace ovra::features::exports
