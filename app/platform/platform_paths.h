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
// The downloads folder the desktop has on record for this user (XDG_DOWNLOAD_DIR of
// user-dirs.dirs on Linux), or an empty path when none is; not checked for existence.
std::filesystem::path registered_downloads_dir();
// The same for the documents folder (XDG_DOCUMENTS_DIR on Linux).
std::filesystem::path registered_documents_dir();
// Where per-user application data lives when LOCALAPPDATA is not set.
std::filesystem::path default_local_appdata_dir();
// The per-user application-data folder: LOCALAPPDATA when set and not empty, else the default.
std::filesystem::path local_appdata_dir();
// Folder of the running executable, links resolved.
std::filesystem::path executable_path();
std::filesystem::path installation_dir();
// The updater program beside an executable ("vantrel" here, "vantrel.exe" on Windows).
std::filesystem::path updater_path(const std::filesystem::path& executable);

// Creates the folder `dir` (its parent must exist) for this user alone, or makes an existing
// one so; raises OSError when `dir` is a link, not a folder, or another user's folder.
void make_private_dir(const std::filesystem::path& dir);
// Lets the owner run the file.
void make_executable(const std::filesystem::path& file);
// True when `dir` is a folder of this user's own, not a link to one.
bool is_own_dir(const std::filesystem::path& dir);

}  // namespace ovra::platform
