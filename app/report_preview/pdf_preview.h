#pragma once
// The two A4 report previews and what they share. HtmlPdfPreviewDialog shows a page's report
// HTML as A4 paper, paginates multi-page documents inside the page and saves them as PDF or
// HTML or prints them; PdfFilePreviewDialog prints a report to a temporary PDF with a page
// header and footer and shows it in a PDF view of its own. Both report to their opener
// through plain callbacks. Closing the HTML preview hides it and its owner decides when it is
// destroyed; closing the PDF file preview destroys it, and its temporary folder with it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageRanges>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include "app/common/json.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPrinter;
class QPushButton;
class QScrollArea;
class QSplitter;
class QWebEnginePage;
class QWebEngineView;

namespace ovra::common {
class TempFolder;
}

namespace ovra::report_preview {

namespace fs = std::filesystem;

// The previews' folders in the system temporary folder: the PDF file preview's own, and the
// insurance report page that its opener writes for it.
inline constexpr const char* PDF_PREVIEW_FOLDER_PREFIX = "ovra_pdf_";
inline constexpr const char* INSURANCE_REPORT_FOLDER_PREFIX = "ovra_insurance_";
// Removes the previews' folders that a killed run left behind (those of previews still open,
// in this run or another, stay); returns how many went.
int sweep_abandoned_preview_folders();

// The page assets folder of the installation; its URL is the base URL of both previews.
fs::path assets_dir();
fs::path icons_dir();
inline constexpr double A4_CSS_PX_PER_MM = 3.7795275590551185;

// A title made into a file-name stem safe on every desktop; "OVRA" when nothing is left.
std::string _sanitize_file_stem(const Json& value);
// `filename` in the desktop's download location (home/"Downloads" when it has none); the
// folder is neither made nor checked and an existing file is not avoided.
std::string _default_pdf_path(const std::string& filename);
// The local-file URL of the assets folder with a trailing separator.
QUrl _base_url();
// "landscape" / "dark" for those words in any case and with spaces around; else "portrait" / "light".
std::string _orientation_value(const Json& value);
std::string _theme_value(const Json& value);

using ToastCallback = std::function<void(const QString& message, const QString& level)>;
using ExportCallback = std::function<void(const Json& metadata)>;

// The modal questions the previews ask; the defaults are Qt's own dialogs. Tests replace them.
struct PreviewPrompts {
    // (parent, caption, proposed path, filter) -> chosen path, empty when cancelled.
    std::function<QString(QWidget*, const QString&, const QString&, const QString&)> save_path;
    // (parent, printer, window title) -> accepted.
    std::function<bool(QWidget*, QPrinter&, const QString&)> choose_printer;
    // (parent, icon, title, text): an information or warning box.
    std::function<void(QWidget*, QMessageBox::Icon, const QString&, const QString&)> message;
};
PreviewPrompts& preview_prompts();

// A notice to a toast callback: the message trimmed, the level trimmed or "info".
void send_notice(const ToastCallback& callback, const QString& message, const QString& level);
// A high-resolution printer with `layout` once the user accepted the print dialog, else null.
std::unique_ptr<QPrinter> ask_for_printer(QWidget* parent, const QPageLayout& layout);
// The end of a print job as both previews report it: a notice, then a message box.
void report_print_result(QWidget* parent, const ToastCallback& callback, bool success);
// True when the printer is a PDF file (the print dialog's print to file): it gets the report's
// own PDF, text and all, rather than a picture of each page.
bool prints_to_pdf_file(const QPrinter& printer);
// Writes `pdf` as the print's PDF file `file`, replacing it; false when it cannot be written.
bool write_printer_pdf_file(const QString& file, const std::string& pdf);
// Prints the PDF file onto the printer: a print to a PDF file gets the file's bytes; a printer
// gets its pages drawn. False when the file cannot be read or a page not drawn.
bool print_pdf_file(const QString& pdf_path, QPrinter& printer);
// Gives a preview window `wanted`, or the room of the screen it opens on when that is smaller
// (a laptop's 1366x768), centred there, and lets Escape close it, also from inside its views.
void fit_preview_window(QDialog* dialog, QSize wanted);

// A preview's print: one at a time, the printer the user chose held until the web engine
// reports the end, and the preview's save and print buttons off meanwhile.
class PreviewPrint {
public:
    PreviewPrint();
    ~PreviewPrint();

    // The dialog (parent of the questions and messages), the view that prints and its buttons.
    void bind(QWidget* dialog, QWebEngineView* view, QPushButton* save_btn, QPushButton* print_btn);
    bool active() const { return m_printer != nullptr; }
    // Asks for a printer and prints the view, or hands the printer to `print` when one is
    // given; a preview not loaded yet, or printing already, gets `not_ready_text` instead.
    void start(bool loaded, const QString& not_ready_text, const QPageLayout& layout,
               const std::function<void(QPrinter&)>& print = {});
    // The web engine's end of the print start() began (any other is ignored): the buttons follow
    // `loaded` again, `on_success` runs after a print that worked, then the result is reported.
    void finish(bool success, bool loaded, const ToastCallback& toast, const std::function<void()>& on_success = {});

private:
    QWidget* m_dialog = nullptr;
    QWebEngineView* m_view = nullptr;
    QPushButton* m_save_btn = nullptr;
    QPushButton* m_print_btn = nullptr;
    std::unique_ptr<QPrinter> m_printer;
};

// The user label of the page footers: name, phone and e-mail, empty ones left out, " · " between.
QString user_label(const Json& user_info);
// {"name", "phone", "email"} each as trimmed text ("" for a missing, null or empty value).
Json normalized_user_info(const Json& user_info);

class HtmlPdfPreviewDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int _MULTI_PAGE_INITIAL_HEIGHT = 4000;
    static constexpr int _A4_PORTRAIT_HEIGHT_PX = 1123;
    static constexpr int _A4_WIDTH_PX = 794;
    static constexpr int _PAGE_HEADER_FOOTER_MM = 15;
    static constexpr double _FONT_SCALE_STEP = 0.05;
    static constexpr double _FONT_SCALE_MIN = 0.1;
    static fs::path logo_path();

    HtmlPdfPreviewDialog(const QString& title, const QString& html,
                         const QString& orientation = QStringLiteral("portrait"),
                         const QString& theme = QStringLiteral("light"), ToastCallback toast_callback = {},
                         ExportCallback export_callback = {}, bool show_devtools = false,
                         const Json& user_info = nullptr, QWidget* parent = nullptr);
    ~HtmlPdfPreviewDialog() override;

    const QString& title() const { return m_title; }
    bool loaded() const { return m_loaded; }
    bool is_multi_page() const { return m_is_multi_page; }
    bool is_records_dash() const { return m_is_records_dash; }
    double font_scale() const { return m_font_scale; }
    bool show_page_chrome() const { return m_show_page_chrome; }
    const Json& user_info() const { return m_user_info; }
    const QString& pending_pdf_path() const { return m_pending_pdf_path; }
    bool printing() const { return m_print_job.active(); }

    QComboBox* orientation_box() const { return m_orientation_box; }
    QComboBox* theme_box() const { return m_theme_box; }
    QPushButton* font_size_minus_btn() const { return m_font_size_minus_btn; }
    QPushButton* font_size_plus_btn() const { return m_font_size_plus_btn; }
    QLabel* font_size_label() const { return m_font_size_label; }
    QCheckBox* page_chrome_check() const { return m_page_chrome_check; }
    QPushButton* save_btn() const { return m_save_btn; }
    QPushButton* print_btn() const { return m_print_btn; }
    QWebEngineView* preview() const { return m_preview; }
    QWebEnginePage* page() const { return m_page; }
    QWebEngineView* devtools_view() const { return m_devtools_view; }

    QString _current_orientation() const;
    QString _current_theme() const;
    QSize _preview_size() const;
    QPageLayout _page_layout() const;
    void _notify(const QString& message, const QString& level = QStringLiteral("info"));

    void _on_font_size_minus();
    void _on_font_size_plus();
    void _update_font_size_label();
    void _apply_font_size();
    void _apply_orientation();
    void _apply_theme();
    void _on_page_chrome_toggled(bool checked);
    void _measure_and_resize();
    // The measured page height as a whole number (0 for anything unreadable).
    static int height_result(const QVariant& value);
    void _on_load_finished(bool ok);
    void _split_pages();
    void _finalize_layout();
    void _on_height(const QVariant& value);
    void _inject_page_breaks();

    void _save_pdf();
    void _on_pdf_printed(const QString& file_path, bool success);
    void _print_pdf();
    void _on_print_finished(bool success);
    void _save_html_file();

signals:
    // Test and caller hooks: one run of the pagination chain has drawn its page breaks.
    void pageBreaksInjected();

protected:
    // Closed while a printer still takes the report: hidden now, deleted once the print ends
    // (the printer and the view it prints from must outlive the print).
    void closeEvent(QCloseEvent* event) override;

private:
    void _show_preview_context_menu(const QPoint& pos);
    void run_script(const QString& script);

    QString m_title;
    QString m_html;
    ToastCallback m_toast_callback;
    ExportCallback m_export_callback;
    bool m_loaded = false;
    PreviewPrint m_print_job;
    bool m_close_when_printed = false;
    QString m_pending_pdf_path;
    bool m_show_devtools = false;
    bool m_show_page_chrome = true;
    Json m_user_info;
    bool m_is_multi_page = false;
    bool m_is_records_dash = false;
    double m_font_scale = 1.0;

    QLabel* m_orientation_label = nullptr;
    QComboBox* m_orientation_box = nullptr;
    QComboBox* m_theme_box = nullptr;
    QLabel* m_font_caption = nullptr;
    QPushButton* m_font_size_minus_btn = nullptr;
    QLabel* m_font_size_label = nullptr;
    QPushButton* m_font_size_plus_btn = nullptr;
    QCheckBox* m_page_chrome_check = nullptr;
    QPushButton* m_save_btn = nullptr;
    QPushButton* m_print_btn = nullptr;
    QPushButton* m_close_btn = nullptr;
    QWebEngineView* m_preview = nullptr;
    QWebEnginePage* m_page = nullptr;
    QScrollArea* m_preview_scroll = nullptr;
    QWebEngineView* m_devtools_view = nullptr;
    QWebEnginePage* m_devtools_page = nullptr;
    QSplitter* m_content_splitter = nullptr;
};

// True for the classes of the first `<body ... class="...">` of `html` holding `name` whole.
bool body_has_class(const QString& html, const QString& name);

class PdfFilePreviewDialog : public QDialog {
    Q_OBJECT
public:
    using ReadyCallback = std::function<void()>;
    using FailedCallback = std::function<void(const QString& message)>;

    static QString brand_domain();

    PdfFilePreviewDialog(const QString& title, const QString& html, const Json& user_info = nullptr,
                         ToastCallback toast_callback = {}, ExportCallback export_callback = {},
                         ReadyCallback ready_callback = {}, FailedCallback failed_callback = {},
                         QWidget* parent = nullptr);
    ~PdfFilePreviewDialog() override;

    const QString& title() const { return m_title; }
    const Json& user_info() const { return m_user_info; }
    const QString& html() const { return m_html; }
    const QString& tmp_dir() const { return m_tmp_dir; }
    const QString& tmp_pdf_path() const { return m_tmp_pdf_path; }
    bool loaded() const { return m_loaded; }
    bool printing() const { return m_print_job.active(); }
    QPushButton* save_btn() const { return m_save_btn; }
    QPushButton* print_btn() const { return m_print_btn; }
    QPdfView* viewer() const { return m_viewer; }

    static QString _css_escape_string(const QString& value);
    QString _build_page_chrome_css_block() const;
    QString _inject_page_chrome_css(const QString& html) const;
    static QPageLayout pdf_page_layout();

    void _notify(const QString& message, const QString& level = QStringLiteral("info"));
    void _on_html_loaded(bool ok);
    void _on_pdf_ready(const QString& file_path, bool success);
    // The stamped first page into the view while the rest is printed: the window shows then.
    void _show_first_page(bool stamped);
    // The stamped PDF into the view (its first page is drawn first), or the conversion failure.
    void _show_pdf(bool stamped);
    // The first page is shown and the rest still printed: save and print wait for it.
    bool first_page_only() const { return m_first_shown && !m_loaded && !m_rest_failed; }
    // The first page is shown but the whole report could not be made.
    bool rest_failed() const { return m_rest_failed; }
    QLabel* progress_label() const { return m_progress_label; }
    void _save_pdf_file();
    void _print_pdf_file();
    void _on_print_finished(bool success);
    // Whether the web engine is still printing the report to PDF.
    bool pdf_printing() const { return m_pdf_printing; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _notify_ready();
    void _notify_failed(const QString& message);
    // "PDF 변환에 실패했습니다.": the failed callback when the opener has heard nothing yet, else
    // the first page stays on screen without save and print.
    void _conversion_failed();
    void _print_whole_report();
    void _print_to_pdf(const QString& path, const QPageRanges& pages = {});
    void _on_pdf_printing_finished();
    // Stamps the page texts into `path` on a worker, then `then(stamped)` on the GUI thread
    // unless the dialog is gone.
    void stamp_in_background(const QString& path, bool with_page_numbers, void (PdfFilePreviewDialog::*then)(bool));

    QString m_title;
    Json m_user_info;
    QString m_html;
    ToastCallback m_toast_callback;
    ExportCallback m_export_callback;
    ReadyCallback m_ready_callback;
    FailedCallback m_failed_callback;
    std::unique_ptr<common::TempFolder> m_tmp_folder;
    QString m_tmp_dir;
    QString m_tmp_pdf_path;
    QString m_first_pdf_path;  // the first page alone, printed first; "" when the report has one page's worth
    bool m_loaded = false;
    bool m_first_shown = false;
    bool m_outcome_told = false;  // the opener heard ready or failed: a preview has one outcome
    bool m_rest_failed = false;
    bool m_pdf_printing = false;
    bool m_closing = false;  // closed during a PDF print: it goes when the print ends
    enum class Waiting { nothing, save, print } m_waiting = Waiting::nothing;
    PreviewPrint m_print_job;
    QWebEnginePage* m_render_page = nullptr;
    QPdfDocument* m_first_document = nullptr;
    QPdfDocument* m_document = nullptr;
    QLabel* m_progress_label = nullptr;
    QPdfView* m_viewer = nullptr;
    QPushButton* m_save_btn = nullptr;
    QPushButton* m_print_btn = nullptr;
    QPushButton* m_close_btn = nullptr;
};

}  // namespace ovra::report_preview
