#pragma once
// The platform's own folders.

#include <filesystem>

namespace ovra::platform {

// How the file system spells and compares paths.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr bool kPathsCaseInsensitive = true;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kPathsCaseInsensitive = false;
#endif

std::filesystem::path home_dir();
// Where per-user application data lives when LOCALAPPDATA is not set.
std::filesystem::path default_local_appdata_dir();
// Folder of the running executable, links resolved.
std::filesystem::path executable_path();
std::filesystem::path installation_dir();

}  // namespace ovra::platform
