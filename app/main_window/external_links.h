#pragma once
// Outside addresses (see app/support/external_browser.h) and the CSV export dialog: the save dialog
// of an export with its label and proposed file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "app/support/external_browser.h"

class QWidget;

namespace ovra::main_window {

using support::external_browser::ChromeLookup;
using support::external_browser::open_external_url;
using support::external_browser::resolve_chrome_executable;
using support::external_browser::UrlOpeners;
using support::external_browser::web_address;

// "고객목록", "일정목록", "영업활동", "진료기록" for the four known data types, else the type trimmed.
QString export_label(const QString& data_type);
// The save-dialog function: (parent, title, proposed path, filter) -> chosen path or empty.
using SaveDialog = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;
// The chosen path trimmed with ".csv" added unless it ends so (any case); empty when cancelled.
QString select_export_csv_path(QWidget* parent, const QString& data_type, const std::filesystem::path& default_dir,
                               const SaveDialog& dialog = {});

struct WindowServices;
// The window's CSV export route: the downloads folder and the bridge's export of the path
// the user chose (members already set are kept).
void bind_window_exports(WindowServices& services);

}  // namespace ovra::main_window
