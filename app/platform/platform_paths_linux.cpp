#include "app/platform/platform_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace ovra::platform {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return std::filesystem::temp_directory_path();
}

// XDG's per-user data folder plays the part of the local application-data folder.
std::filesystem::path default_local_appdata_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
        return xdg;
    return home_dir() / ".local" / "share";
}

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec) / "Ovra";
    return p;
}

std::filesystem::path installation_dir() {
    std::error_code ec;
    auto dir = std::filesystem::weakly_canonical(executable_path(), ec).parent_path();
    return dir;
}

}  // namespace ovra::platform
