#pragma once
// Outside addresses and the CSV export dialog: Chrome when it is installed, else the
// desktop's handler; the save dialog of an export with its label and proposed file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QString>

class QWidget;

namespace ovra::main_window {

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

// "고객목록", "일정목록", "영업활동", "진료기록" for the four known data types, else the type trimmed.
QString export_label(const QString& data_type);
// The save-dialog function: (parent, title, proposed path, filter) -> chosen path or empty.
using SaveDialog = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
// The chosen path trimmed with ".csv" added unless it ends so (any case); empty when cancelled.
QString select_export_csv_path(QWidget* parent, const QString& data_type, const std::filesystem::path& default_dir,
                               const SaveDialog& dialog = {});

}  // namespace ovra::main_window
