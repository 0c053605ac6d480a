#pragma once
// The user's Chromium-family browser, for pages that must open outside the program.

#include <string>

namespace ovra::platform {

// The full path of an installed Chromium-family browser on the program path ("chromium" on
// Debian, the Chrome, Edge and Whale names of other systems), or "" when none is found.
// Reads only the file system; safe from any thread.
std::string resolve_chromium_exe();

}  // namespace ovra::platform
