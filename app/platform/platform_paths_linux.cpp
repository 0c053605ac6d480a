#include "app/platform/platform_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "app/common/errors.h"

namespace ovra::platform {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return std::filesystem::temp_directory_path();
}

namespace {

// A folder of user-dirs.dirs such as XDG_DOWNLOAD_DIR="$HOME/Downloads": a quoted value,
// relative to $HOME or absolute; an empty path when the key is not there.
std::filesystem::path xdg_user_dir(std::string_view name) {
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0')
        config = xdg;
    else
        config = home_dir() / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    const std::string key = std::string(name) + "=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            return std::filesystem::path(home_dir().string() + value.substr(5));
        if (!value.empty() && value.front() == '/')
            return value;
        return {};
    }
    return {};
}

}  // namespace

std::filesystem::path registered_downloads_dir() {
    return xdg_user_dir("XDG_DOWNLOAD_DIR");
}

std::filesystem::path registered_documents_dir() {
    return xdg_user_dir("XDG_DOCUMENTS_DIR");
}

// XDG's per-user data folder plays the part of the local application-data folder.
std::filesystem::path default_local_appdata_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
        return xdg;
    return home_dir() / ".local" / "share";
}

std::filesystem::path local_appdata_dir() {
    if (const char* value = std::getenv("LOCALAPPDATA"); value != nullptr && *value != '\0')
        return value;
    return default_local_appdata_dir();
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

std::filesystem::path updater_path(const std::filesystem::path& executable) {
    return executable.parent_path() / "vantrel";
}

namespace {

[[noreturn]] void raise_errno(int code, const std::string& what, const std::filesystem::path& path) {
    throw OSError(code, os_failure_text(code, what + " " + path.string() + ": " + std::strerror(code)), path.string());
}

}  // namespace

void make_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        raise_errno(errno, "cannot create", dir);
    // Whoever else could replace this folder or its files must not own it.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        raise_errno(errno, "cannot inspect", dir);
    if (!S_ISDIR(info.st_mode))
        raise_errno(ENOTDIR, "not a folder:", dir);
    if (info.st_uid != ::geteuid())
        raise_errno(EPERM, "folder of another user:", dir);
    if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        raise_errno(errno, "cannot protect", dir);
}

bool is_own_dir(const std::filesystem::path& dir) {
    struct stat info {};
    return ::lstat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

void make_executable(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        raise_errno(errno, "cannot inspect", file);
    if (::chmod(file.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0)
        raise_errno(errno, "cannot make runnable", file);
}

}  // namespace ovra::platform
