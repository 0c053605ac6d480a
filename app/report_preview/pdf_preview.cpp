#include "app/report_preview/pdf_preview.h"

#include <algorithm>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QWebEngineView>

#include "app/common/files.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/platform/platform_paths.h"

namespace ovra::report_preview {

fs::path assets_dir() {
    return platform::installation_dir() / "app" / "assets";
}

fs::path icons_dir() {
    return assets_dir() / "icons";
}

int sweep_abandoned_preview_folders() {
    return common::sweep_abandoned_temp_folders({PDF_PREVIEW_FOLDER_PREFIX, INSURANCE_REPORT_FOLDER_PREFIX});
}

std::string _sanitize_file_stem(const Json& value) {
    static const common::Regex forbidden(R"([\\/:*?"<>|]+)");
    static const common::Regex spaces(R"(\s+)");
    std::string text = common::strip(common::text_form(value));
    if (text.empty())
        return "OVRA";
    text = forbidden.sub(text, "_");
    text = spaces.sub(text, " ");
    const size_t first = text.find_first_not_of(" .");
    if (first == std::string::npos)
        return "OVRA";
    const size_t last = text.find_last_not_of(" .");
    return text.substr(first, last - first + 1);
}

std::string _default_pdf_path(const std::string& filename) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
    return QDir(folder).filePath(QString::fromStdString(filename)).toStdString();
}

QUrl _base_url() {
    QString path = QDir(QString::fromStdString(assets_dir().string())).absolutePath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return QUrl::fromLocalFile(path);
}

std::string _orientation_value(const Json& value) {
    return common::lower(common::strip(common::text_form(value))) == "landscape" ? "landscape" : "portrait";
}

std::string _theme_value(const Json& value) {
    return common::lower(common::strip(common::text_form(value))) == "dark" ? "dark" : "light";
}

PreviewPrompts& preview_prompts() {
    static PreviewPrompts prompts{
        [](QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
            return QFileDialog::getSaveFileName(parent, caption, path, filter);
        },
        [](QWidget* parent, QPrinter& printer, const QString& title) {
            QPrintDialog dialog(&printer, parent);
            dialog.setWindowTitle(title);
            return dialog.exec() == QDialog::Accepted;
        },
        [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
            if (icon == QMessageBox::Warning)
                QMessageBox::warning(parent, title, text);
            else
                QMessageBox::information(parent, title, text);
        }};
    return prompts;
}

void send_notice(const ToastCallback& callback, const QString& message, const QString& level) {
    if (!callback)
        return;
    const QString lvl = level.trimmed();
    callback(message.trimmed(), lvl.isEmpty() ? QStringLiteral("info") : lvl);
}

std::unique_ptr<QPrinter> ask_for_printer(QWidget* parent, const QPageLayout& layout) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageLayout(layout);
    if (!preview_prompts().choose_printer(parent, *printer, QStringLiteral("프린트 출력")))
        return nullptr;
    return printer;
}

void report_print_result(QWidget* parent, const ToastCallback& callback, bool success) {
    if (success) {
        send_notice(callback, QStringLiteral("프린트 출력 완료"), QStringLiteral("success"));
        preview_prompts().message(parent, QMessageBox::Information, QStringLiteral("출력 완료"),
                                  QStringLiteral("프린트 출력을 완료했습니다."));
        return;
    }
    send_notice(callback, QStringLiteral("프린트 출력에 실패했습니다."), QStringLiteral("error"));
    preview_prompts().message(parent, QMessageBox::Warning, QStringLiteral("출력 실패"),
                              QStringLiteral("프린트 출력에 실패했습니다."));
}

PreviewPrint::PreviewPrint() = default;
PreviewPrint::~PreviewPrint() = default;

void PreviewPrint::bind(QWidget* dialog, QWebEngineView* view, QPushButton* save_btn, QPushButton* print_btn) {
    m_dialog = dialog;
    m_view = view;
    m_save_btn = save_btn;
    m_print_btn = print_btn;
}

bool prints_to_pdf_file(const QPrinter& printer) {
    return printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty();
}

bool write_printer_pdf_file(const QString& file, const std::string& pdf) {
    if (pdf.empty())
        return false;
    try {
        common::atomic_write_bytes(file.toStdString(), pdf);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void fit_preview_window(QDialog* dialog, QSize wanted) {
    const QWidget* opener = QApplication::activeWindow();
    const QScreen* screen = opener ? opener->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Room for the window frame and its title bar around the client area.
        const QRect room = screen->availableGeometry();
        const QSize size = wanted.boundedTo(QSize(room.width() - 16, room.height() - 48));
        dialog->resize(size);
        dialog->move(room.x() + (room.width() - size.width()) / 2, room.y() + (room.height() - size.height() - 32) / 2);
    } else {
        dialog->resize(wanted);
    }
    // A shortcut of the window: the web and PDF views would keep the key from the dialog's own
    // Escape handling.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), dialog);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, dialog, &QWidget::close);
}

bool print_pdf_file(const QString& pdf_path, QPrinter& printer) {
    if (prints_to_pdf_file(printer)) {
        try {
            return write_printer_pdf_file(printer.outputFileName(), common::read_file_bytes(pdf_path.toStdString()));
        } catch (const std::exception&) {
            return false;
        }
    }
    QPdfDocument document;
    if (document.load(pdf_path) != QPdfDocument::Error::None || document.pageCount() <= 0)
        return false;
    // The pages carry their own margins: each fills the whole sheet.
    printer.setFullPage(true);
    int first = printer.fromPage() > 0 ? printer.fromPage() - 1 : 0;
    int last = printer.toPage() > 0 ? std::min(printer.toPage(), document.pageCount()) - 1 : document.pageCount() - 1;
    if (first > last)
        return false;
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // Enough for print; the printer's own resolution can make one A4 page hundreds of megabytes.
    constexpr double kDotsPerInch = 300.0;
    const double dpi = std::min(kDotsPerInch, static_cast<double>(printer.resolution()));
    const QRectF sheet = printer.paperRect(QPrinter::DevicePixel);
    for (int page = first; page <= last; ++page) {
        if (page > first && !printer.newPage())
            return false;
        const QSizeF points = document.pagePointSize(page);
        const QImage image = document.render(page, (points * dpi / 72.0).toSize());
        if (image.isNull())
            return false;
        painter.drawImage(QRectF(QPointF(0, 0), sheet.size()), image);
    }
    return painter.end();
}

void PreviewPrint::start(bool loaded, const QString& not_ready_text, const QPageLayout& layout,
                         const std::function<void(QPrinter&)>& print) {
    if (!loaded || active()) {
        preview_prompts().message(m_dialog, QMessageBox::Information, QStringLiteral("미리보기 준비 중"),
                                  not_ready_text);
        return;
    }
    m_printer = ask_for_printer(m_dialog, layout);
    if (!m_printer)
        return;
    m_save_btn->setEnabled(false);
    m_print_btn->setEnabled(false);
    if (print)
        print(*m_printer);
    else
        m_view->print(m_printer.get());
}

void PreviewPrint::finish(bool success, bool loaded, const ToastCallback& toast,
                          const std::function<void()>& on_success) {
    if (!active())
        return;
    m_printer.reset();
    m_save_btn->setEnabled(loaded);
    m_print_btn->setEnabled(loaded);
    if (success && on_success)
        on_success();
    report_print_result(m_dialog, toast, success);
}

Json normalized_user_info(const Json& user_info) {
    Json out = Json::object();
    for (const char* key : {"name", "phone", "email"}) {
        std::string value;
        if (user_info.is_object()) {
            const auto it = user_info.find(key);
            if (it != user_info.end())
                value = common::strip(common::truthy_text(*it));
        }
        out[key] = value;
    }
    return out;
}

QString user_label(const Json& user_info) {
    QStringList parts;
    for (const char* key : {"name", "phone", "email"}) {
        const auto it = user_info.find(key);
        if (it != user_info.end() && it->is_string() && !it->get<std::string>().empty())
            parts << QString::fromStdString(it->get<std::string>());
    }
    return parts.join(QStringLiteral(" · "));
}

bool body_has_class(const QString& html, const QString& name) {
    static const common::Regex body(R"re(<body[^>]*?\bclass\s*=\s*"([^"]*)")re");
    const std::string text = html.toStdString();
    const auto match = body.search_match(text);
    if (!match)
        return false;
    const std::string classes = match->group(text, 1).value_or("");
    const QStringList list =
        QString::fromStdString(classes).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return list.contains(name);
}

}  // namespace ovra::report_preview
