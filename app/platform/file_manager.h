#pragma once
// Showing a file in the desktop's file manager. No program is ever looked up by name: on Linux
// the file manager is asked over the session bus (the freedesktop FileManager1 interface); the
// Windows shell's own "select in folder" call belongs in this layer's Windows file.

#include <filesystem>
#include <functional>

namespace ovra::platform {

// Asks the file manager to show `item` selected in its folder. `done` gets true once the file
// manager took the request and false when none could be asked (no session bus, no such
// service, an error or no answer in time); it runs on the calling thread's event loop, or at
// once when there is no bus to ask.
void show_in_file_manager(const std::filesystem::path& item, std::function<void(bool shown)> done);

// Opens a folder in the desktop's file manager. False, opening nothing, when nothing is at
// `path`; a desktop that refuses raises.
bool open_folder(const std::filesystem::path& path);

}  // namespace ovra::platform
