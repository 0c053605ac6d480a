#pragma once
// What every report preview opened from a page hands its dialog: toasts to the pages, the
// "pdf_export" usage event, and the bridge's list that keeps a parentless dialog alive.

#include <string>

#include "app/report_preview/pdf_preview.h"

class QDialog;

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::exports {

// The dialog's own wording as a toast (trimmed; level "info" when empty).
report_preview::ToastCallback preview_toast_callback(bridge::Bridge& bridge);
// "pdf_export" with {"source": source} overlaid by the dialog's metadata.
report_preview::ExportCallback preview_export_callback(bridge::Bridge& bridge, const std::string& source);
// Keeps the dialog in the bridge's preview list until it is destroyed.
void register_preview_dialog(bridge::Bridge& bridge, QDialog* dialog);
// show, raise, activate.
void show_preview_front(QDialog* dialog);

}  // namespace ovra::features::exports
