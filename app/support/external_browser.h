#pragma once
// Outside addresses: only http and https addresses leave the program, in a new Chrome window
// when Chrome is installed, else through the desktop's handler.

#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QStringList>

namespace ovra::support::external_browser {

struct ChromeLookup {
    std::function<std::string(const std::string& name)> getenv;
    std::function<std::string(const std::string& program)> which;
    std::function<bool(const std::string& path)> exists;
};
// The first existing Chrome: "chrome" or "chrome.exe" on the program path, then
// "Google/Chrome/Application/chrome.exe" under LOCALAPPDATA, PROGRAMFILES, PROGRAMFILES(X86).
std::string resolve_chrome_executable(const ChromeLookup& lookup = {});

struct UrlOpeners {
    std::function<bool(const QString& program, const QStringList& arguments)> start_detached;
    std::function<bool(const QString& url)> open_with_desktop;
};
// The address as it may leave the program: an http or https address with a host, fully
// encoded; nothing for anything else (local files, other schemes, browser options).
std::optional<QString> web_address(const std::string& url);
// Opens an http or https address: in a new Chrome window when `chrome_path` (or the lookup)
// finds one, else (and when that start fails) with the desktop's handler. Anything else,
// an empty address included, opens nothing and gives false.
bool open_external_url(const std::string& url, std::string chrome_path = {}, const UrlOpeners& openers = {});

}  // namespace ovra::support::external_browser
