#include "app/main_window/external_links.h"

#include <QFileDialog>

#include "app/common/text.h"
#include "app/features/exports/handler.h"
#include "app/features/exports/service.h"
#include "app/main_window/window_services.h"

namespace ovra::main_window {

QString export_label(const QString& data_type) {
    const QString key = data_type.trimmed();
    if (key == QStringLiteral("customers"))
        return QStringLiteral("고객목록");
    if (key == QStringLiteral("schedules"))
        return QStringLiteral("일정목록");
    if (key == QStringLiteral("activities"))
        return QStringLiteral("영업활동");
    if (key == QStringLiteral("records"))
        return QStringLiteral("진료기록");
    return key;
}

QString select_export_csv_path(QWidget* parent, const QString& data_type, const std::filesystem::path& default_dir,
                               const SaveDialog& dialog) {
    const QString label = export_label(data_type);
    const QString proposed = QString::fromStdString(
        (default_dir / (QStringLiteral("OVRA_") + label + QStringLiteral(".csv")).toStdString()).string());
    const QString title = label + QStringLiteral(" CSV 내보내기");
    const QString filter = QStringLiteral("CSV 파일 (*.csv)");
    QString chosen = dialog ? dialog(parent, title, proposed, filter)
                            : QFileDialog::getSaveFileName(parent, title, proposed, filter);
    chosen = chosen.trimmed();
    if (chosen.isEmpty())
        return {};
    if (!chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        chosen += QStringLiteral(".csv");
    return chosen;
}

void bind_window_exports(WindowServices& services) {
    if (!services.export_csv)
        services.export_csv = features::exports::export_chosen_csv;
    if (!services.downloads_dir)
        services.downloads_dir = [] { return features::exports::downloads_dir(); };
}

}  // namespace ovra::main_window
