#include "app/features/exports/preview_callbacks.h"

#include <QDialog>
#include <QPointer>

#include "app/bridge/bridge.h"

namespace ovra::features::exports {

report_preview::ToastCallback preview_toast_callback(bridge::Bridge& bridge) {
    QPointer<bridge::Bridge> target(&bridge);
    return [target](const QString& message, const QString& level) {
        if (!target)
            return;
        const QString lvl = level.trimmed();
        target->_toast_text(message.trimmed(), lvl.isEmpty() ? QStringLiteral("info") : lvl);
    };
}

report_preview::ExportCallback preview_export_callback(bridge::Bridge& bridge, const std::string& source) {
    QPointer<bridge::Bridge> target(&bridge);
    return [target, source](const Json& metadata) {
        if (!target)
            return;
        Json data = {{"source", source}};
        if (metadata.is_object()) {
            for (const auto& [key, value] : metadata.items())
                data[key] = value;
        }
        target->_track_usage_quiet("pdf_export", data);
    };
}

void register_preview_dialog(bridge::Bridge& bridge, QDialog* dialog) {
    bridge._pdf_preview_dialogs.push_back(dialog);
    QPointer<bridge::Bridge> target(&bridge);
    QObject::connect(dialog, &QObject::destroyed, &bridge, [target, dialog] {
        if (target)
            target->_detach_pdf_preview(dialog);
    });
}

void show_preview_front(QDialog* dialog) {
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace ovra::features::exports
