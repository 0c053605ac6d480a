#pragma once
// Qt's own file dialogs as a Korean planner reads them: the modified dates in the Korean short
// form, and the size, kind and date columns as wide as their texts.

#include <QString>

class QCoreApplication;
class QFileDialog;
class QModelIndex;

namespace ovra::startup {

// Fits every Qt file dialog of `app` (the program's static file questions among them) as it
// first shows.
void install_file_dialog_fit(QCoreApplication& app);
// Fits one dialog; a second call changes nothing. A native desktop dialog has nothing to fit.
void fit_file_dialog(QFileDialog* dialog);
// The text a fitted dialog's file list shows in a cell: dates and sizes in the program's own,
// Korean, locale (the list itself writes them in the system's: English month names on a
// desktop set to another language), the rest as the list has it.
QString file_dialog_text(const QModelIndex& index);

}  // namespace ovra::startup
