// The PDF file preview: the report printed once, off screen, into a temporary A4 PDF with a
// page header and footer, then shown in a PDF view to be saved or printed. The view draws only
// the pages in sight, each on a thread of its own; the web engine's PDF viewer took seconds to
// start for every preview. A long report's first page is printed alone first (what lies beyond
// it hidden, so the print engine lays out little) and shown while the whole report is printed.

#include <utility>

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPageRanges>
#include <QPalette>
#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/documents/pdf_stamp.h"
#include "app/report_preview/pdf_preview.h"

namespace ovra::report_preview {

namespace {

QPushButton* toolbar_button(QWidget* parent, const QString& text, const char* icon, const QString& tooltip,
                            const QString& accessible) {
    auto* button = new QPushButton(text, parent);
    const QString icon_path = QString::fromStdString((icons_dir() / icon).string());
    if (QFileInfo::exists(icon_path))
        button->setIcon(QIcon(icon_path));
    button->setToolTip(tooltip);
    button->setAccessibleName(accessible);
    button->setFixedHeight(32);
    return button;
}

// A4 inside the margins of pdf_page_layout(), in CSS pixels.
const int kContentWidth = static_cast<int>((210 - 2 * 15) * A4_CSS_PX_PER_MM);
const int kContentHeight = static_cast<int>((297 - 2 * 18) * A4_CSS_PX_PER_MM);

// Hides what starts two pages' height below the top at the printed width (subtrees whole) and
// gives the number of elements hidden; the first printed page lies well above that line.
const char* const kHideBeyondFirstPageScript = R"JS((function(){
var root = document.documentElement, width = root.style.width;
root.style.width = '%WIDTH%px';
var hidden = [];
var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT);
var el = walker.nextNode();
while (el) {
  if (el.getBoundingClientRect().top <= %LIMIT%) { el = walker.nextNode(); continue; }
  hidden.push(el);
  var next = null;
  while (!next && el) { next = walker.nextSibling(); if (!next) el = walker.parentNode(); }
  el = next;
}
root.style.width = width;
if (!hidden.length) return 0;
hidden.forEach(function(e){ e.setAttribute('data-ovra-rest', ''); });
var style = document.createElement('style');
style.id = '__ovra_rest__';
style.textContent = '[data-ovra-rest]{display:none!important}';
(document.head || root).appendChild(style);
return hidden.length;
})())JS";

const char* const kShowAllScript = R"JS((function(){
var style = document.getElementById('__ovra_rest__');
if (style) style.remove();
Array.prototype.forEach.call(document.querySelectorAll('[data-ovra-rest]'), function(e){
  e.removeAttribute('data-ovra-rest');
});
})())JS";

}  // namespace

QString PdfFilePreviewDialog::brand_domain() {
    return QStringLiteral("ovra.co.kr");
}

PdfFilePreviewDialog::PdfFilePreviewDialog(const QString& title, const QString& html, const Json& user_info,
                                           ToastCallback toast_callback, ExportCallback export_callback,
                                           ReadyCallback ready_callback, FailedCallback failed_callback,
                                           QWidget* parent)
    : QDialog(parent) {
    m_title = title.trimmed();
    if (m_title.isEmpty())
        m_title = QStringLiteral("오브라");
    m_user_info = normalized_user_info(user_info);
    m_html = _inject_page_chrome_css(html);
    m_toast_callback = std::move(toast_callback);
    m_export_callback = std::move(export_callback);
    m_ready_callback = std::move(ready_callback);
    m_failed_callback = std::move(failed_callback);

    // Its report lies in clear in the temporary folder: the folder goes with the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(m_title + QStringLiteral(" PDF 미리보기"));
    fit_preview_window(this, QSize(1200, 860));
    m_document = new QPdfDocument(this);
    m_first_document = new QPdfDocument(this);
    m_viewer = new QPdfView(this);
    m_viewer->setPageMode(QPdfView::PageMode::MultiPage);
    m_viewer->setZoomMode(QPdfView::ZoomMode::Custom);
    m_viewer->setZoomFactor(1.0);
    m_viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // White paper on the dark grey of a PDF viewer.
    QPalette backdrop = m_viewer->palette();
    backdrop.setColor(QPalette::Dark, QColor(82, 86, 89));
    m_viewer->setPalette(backdrop);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* toolbar = new QHBoxLayout();
    toolbar->setContentsMargins(10, 8, 10, 8);
    toolbar->setSpacing(8);
    toolbar->addWidget(new QLabel(QStringLiteral("리포트 미리보기"), this));
    toolbar->addStretch(1);
    m_progress_label = new QLabel(QStringLiteral("나머지 쪽을 만드는 중입니다…"), this);
    m_progress_label->hide();
    toolbar->addWidget(m_progress_label);
    m_save_btn = toolbar_button(this, QStringLiteral("저장"), "pdf-save.svg", QStringLiteral("PDF 파일로 저장"),
                                QStringLiteral("PDF 저장"));
    m_print_btn = toolbar_button(this, QStringLiteral("출력"), "pdf-print.svg", QStringLiteral("프린터로 출력"),
                                 QStringLiteral("프린트 출력"));
    m_close_btn = toolbar_button(this, QStringLiteral("닫기"), "close.svg", QStringLiteral("미리보기 닫기"),
                                 QStringLiteral("닫기"));
    toolbar->addWidget(m_save_btn);
    toolbar->addWidget(m_print_btn);
    toolbar->addWidget(m_close_btn);
    root->addLayout(toolbar);
    root->addWidget(m_viewer, 1);
    m_save_btn->setEnabled(false);
    m_print_btn->setEnabled(false);

    connect(m_save_btn, &QPushButton::clicked, this, [this] { _save_pdf_file(); });
    connect(m_print_btn, &QPushButton::clicked, this, [this] { _print_pdf_file(); });
    m_print_job.bind(this, nullptr, m_save_btn, m_print_btn);
    connect(m_close_btn, &QPushButton::clicked, this, &QDialog::close);

    m_render_page = new QWebEnginePage(this);
    connect(m_render_page, &QWebEnginePage::loadFinished, this, &PdfFilePreviewDialog::_on_html_loaded);
    // Connected first: the print is over before what comes of it is handled.
    connect(m_render_page, &QWebEnginePage::pdfPrintingFinished, this,
            &PdfFilePreviewDialog::_on_pdf_printing_finished);
    // A renderer that ended prints nothing more: a window closed meanwhile must not wait for it.
    connect(m_render_page, &QWebEnginePage::renderProcessTerminated, this,
            &PdfFilePreviewDialog::_on_pdf_printing_finished);
    connect(m_render_page, &QWebEnginePage::pdfPrintingFinished, this, &PdfFilePreviewDialog::_on_pdf_ready);
    m_render_page->setHtml(m_html, _base_url());
}

// The temporary folder lives exactly as long as the dialog object.
PdfFilePreviewDialog::~PdfFilePreviewDialog() = default;

QString PdfFilePreviewDialog::_css_escape_string(const QString& value) {
    QString out = value;
    out.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    out.replace(QStringLiteral("\""), QStringLiteral("\\\""));
    return out;
}

QString PdfFilePreviewDialog::_build_page_chrome_css_block() const {
    const QString label = _css_escape_string(user_label(m_user_info));
    const QString domain = _css_escape_string(brand_domain());
    const QString look = QStringLiteral(
        "font-size: 9px; color: rgba(90,90,90,0.7); "
        "font-family: 'Malgun Gothic','맑은 고딕','Apple SD Gothic Neo',sans-serif;");
    return QStringLiteral(
               "\n<style id=\"__ovra_pdf_chrome__\">\n"
               "@page {\n"
               "  size: A4 portrait;\n"
               "  margin: 18mm 15mm;\n"
               "  @top-right { content: \"%1\"; %3 }\n"
               "  @bottom-left { content: \"%2\"; %3 white-space: nowrap; }\n"
               "  @bottom-center { content: counter(page) \" / \" counter(pages) \" 쪽\"; %3 }\n"
               "}\n"
               "body.pdf-export-root { height: auto !important; min-height: 0 !important; "
               "overflow: visible !important; }\n"
               "body.pdf-export-root .pdf-export-page, body.pdf-export-root .pdf-export-scale { "
               "height: auto !important; overflow: visible !important; }\n"
               "body.pdf-export-root .pdf-export-page { display: block !important; "
               "align-items: stretch !important; justify-content: flex-start !important; }\n"
               "body.pdf-export-root .pdf-export-shell { display: block !important; }\n"
               "</style>\n")
        .arg(domain, label, look);
}

QString PdfFilePreviewDialog::_inject_page_chrome_css(const QString& html) const {
    const QString block = _build_page_chrome_css_block();
    const qsizetype at = html.indexOf(QStringLiteral("</head>"));
    if (at >= 0)
        return html.left(at) + block + html.mid(at);
    return QStringLiteral("<head>") + block + QStringLiteral("</head>") + html;
}

QPageLayout PdfFilePreviewDialog::pdf_page_layout() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 18, 15, 18),
                       QPageLayout::Millimeter);
}

void PdfFilePreviewDialog::_notify(const QString& message, const QString& level) {
    send_notice(m_toast_callback, message, level);
}

void PdfFilePreviewDialog::_notify_ready() {
    if (std::exchange(m_outcome_told, true) || !m_ready_callback)
        return;
    try {
        m_ready_callback();
    } catch (const std::exception&) {
        // The opener's failure does not undo a finished preview.
    }
}

void PdfFilePreviewDialog::_notify_failed(const QString& message) {
    if (std::exchange(m_outcome_told, true) || !m_failed_callback)
        return;
    try {
        m_failed_callback(message);
    } catch (const std::exception&) {
        // Nothing more to report to.
    }
}

void PdfFilePreviewDialog::_conversion_failed() {
    const QString failed = QStringLiteral("PDF 변환에 실패했습니다.");
    _notify(failed, QStringLiteral("error"));
    if (!m_outcome_told) {
        _notify_failed(failed);
        return;
    }
    // The opener shows the window already: it stays with its first page, and nothing waits
    // for a whole report that will not come.
    m_rest_failed = true;
    m_waiting = Waiting::nothing;
    m_progress_label->setText(QStringLiteral("나머지 쪽을 만들지 못했습니다. 미리보기를 닫고 다시 열어 주세요."));
    m_progress_label->show();
    m_save_btn->setEnabled(false);
    m_print_btn->setEnabled(false);
}

void PdfFilePreviewDialog::_on_html_loaded(bool ok) {
    if (m_loaded || m_rest_failed)
        return;
    if (!ok) {
        _notify(QStringLiteral("HTML 로드에 실패했습니다."), QStringLiteral("error"));
        _notify_failed(QStringLiteral("HTML 로드에 실패했습니다."));
        return;
    }
    if (!m_tmp_pdf_path.isEmpty())
        return;  // a second load report of the same page
    // A folder that cannot be made ends in the conversion failure, so the opener always hears back.
    try {
        m_tmp_folder = std::make_unique<common::TempFolder>(PDF_PREVIEW_FOLDER_PREFIX);
    } catch (const OSError&) {
        _conversion_failed();
        return;
    }
    m_tmp_dir = QString::fromStdString(m_tmp_folder->path().string());
    m_tmp_pdf_path = QDir(m_tmp_dir).filePath(QString::fromStdString(_sanitize_file_stem(m_title.toStdString())) +
                                              QStringLiteral(".pdf"));
    const QString script = QString::fromUtf8(kHideBeyondFirstPageScript)
                               .replace(QStringLiteral("%WIDTH%"), QString::number(kContentWidth))
                               .replace(QStringLiteral("%LIMIT%"), QString::number(2 * kContentHeight));
    QPointer<PdfFilePreviewDialog> self(this);
    m_render_page->runJavaScript(script, QWebEngineScript::MainWorld, [self](const QVariant& hidden) {
        if (!self)
            return;
        if (hidden.toInt() <= 0) {
            self->_print_whole_report();
            return;
        }
        self->m_first_pdf_path = QDir(self->m_tmp_dir).filePath(QStringLiteral("first-page.pdf"));
        QPageRanges first;
        first.addPage(1);
        self->_print_to_pdf(self->m_first_pdf_path, first);
    });
}

void PdfFilePreviewDialog::_print_whole_report() {
    _print_to_pdf(m_tmp_pdf_path);
}

void PdfFilePreviewDialog::_print_to_pdf(const QString& path, const QPageRanges& pages) {
    if (m_closing)
        return;
    m_pdf_printing = true;
    m_render_page->printToPdf(path, pdf_page_layout(), pages);
}

void PdfFilePreviewDialog::_on_pdf_printing_finished() {
    m_pdf_printing = false;
    if (m_closing)
        close();
}

// The web engine can crash when a page goes while it prints: a window closed then is hidden, and
// goes once the print has ended.
void PdfFilePreviewDialog::closeEvent(QCloseEvent* event) {
    if (m_pdf_printing) {
        m_closing = true;
        hide();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void PdfFilePreviewDialog::stamp_in_background(const QString& path, bool with_page_numbers,
                                               void (PdfFilePreviewDialog::*then)(bool)) {
    documents::PdfMarginTexts texts;
    texts.top_right = brand_domain().toStdString();
    texts.bottom_left = user_label(m_user_info).toStdString();
    if (!with_page_numbers)
        texts.bottom_center.clear();  // the count of pages is not known yet
    // Rewriting a long report takes a while: a worker does it, and a dialog destroyed meanwhile
    // hears nothing (its folder is gone, and the stamp fails without harm).
    QPointer<PdfFilePreviewDialog> self(this);
    QThreadPool::globalInstance()->start([self, then, target = path.toStdString(), texts] {
        bool stamped = true;
        try {
            documents::stamp_pdf_margin_texts(target, texts);
        } catch (const std::exception&) {
            stamped = false;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, then, stamped] {
                if (self)
                    (self.data()->*then)(stamped);
            },
            Qt::QueuedConnection);
    });
}

void PdfFilePreviewDialog::_on_pdf_ready(const QString& file_path, bool success) {
    // A report shown, or told failed, stays as it is; a closed window starts nothing more.
    if (m_loaded || m_rest_failed || m_closing)
        return;
    const QString path = file_path.trimmed();
    if (!m_first_pdf_path.isEmpty() && path == m_first_pdf_path) {
        // The whole report next, whatever became of its first page.
        QPointer<PdfFilePreviewDialog> self(this);
        m_render_page->runJavaScript(QString::fromUtf8(kShowAllScript), QWebEngineScript::MainWorld,
                                     [self](const QVariant&) {
                                         if (self)
                                             self->_print_whole_report();
                                     });
        if (success && QFileInfo::exists(path))
            stamp_in_background(path, false, &PdfFilePreviewDialog::_show_first_page);
        return;
    }
    if (!success || path.isEmpty() || path != m_tmp_pdf_path || !QFileInfo::exists(path)) {
        _conversion_failed();
        return;
    }
    stamp_in_background(path, true, &PdfFilePreviewDialog::_show_pdf);
}

void PdfFilePreviewDialog::_show_first_page(bool stamped) {
    // A first page that did not come out is no failure: the whole report follows.
    if (m_loaded || m_rest_failed || !stamped ||
        m_first_document->load(m_first_pdf_path) != QPdfDocument::Error::None || m_first_document->pageCount() <= 0)
        return;
    m_viewer->setDocument(m_first_document);
    m_first_shown = true;
    m_progress_label->show();
    m_save_btn->setEnabled(true);
    m_print_btn->setEnabled(true);
    _notify_ready();
}

void PdfFilePreviewDialog::_show_pdf(bool stamped) {
    if (m_loaded || m_rest_failed)
        return;
    if (!stamped || m_document->load(m_tmp_pdf_path) != QPdfDocument::Error::None || m_document->pageCount() <= 0) {
        _conversion_failed();
        return;
    }
    m_viewer->setDocument(m_document);
    const bool shown = m_first_shown;
    m_loaded = true;
    // The printed report is all that is shown from here: the page that printed it, and its
    // renderer, go now rather than with the window.
    m_render_page->deleteLater();
    m_render_page = nullptr;
    m_progress_label->hide();
    m_save_btn->setEnabled(true);
    m_print_btn->setEnabled(true);
    if (!m_first_pdf_path.isEmpty()) {
        m_first_document->close();
        QFile::remove(m_first_pdf_path);
    }
    if (!shown)
        _notify_ready();
    // A save or print pressed while the rest was printed goes on now.
    const Waiting waiting = std::exchange(m_waiting, Waiting::nothing);
    if (waiting == Waiting::save)
        QTimer::singleShot(0, this, [this] { _save_pdf_file(); });
    else if (waiting == Waiting::print)
        QTimer::singleShot(0, this, [this] { _print_pdf_file(); });
}

void PdfFilePreviewDialog::_save_pdf_file() {
    if (first_page_only()) {
        m_waiting = Waiting::save;
        return;
    }
    if (!m_loaded || m_tmp_pdf_path.isEmpty() || !QFileInfo::exists(m_tmp_pdf_path)) {
        preview_prompts().message(this, QMessageBox::Information, QStringLiteral("미리보기 준비 중"),
                                  QStringLiteral("PDF 미리보기가 준비되면 다시 시도해 주세요."));
        return;
    }
    const std::string name = _sanitize_file_stem(m_title.toStdString()) + ".pdf";
    const QString chosen =
        preview_prompts().save_path(this, QStringLiteral("PDF 저장"), QString::fromStdString(_default_pdf_path(name)),
                                    QStringLiteral("PDF 파일 (*.pdf)"));
    if (chosen.isEmpty())
        return;
    try {
        common::atomic_write_bytes(chosen.toStdString(), common::read_file_bytes(m_tmp_pdf_path.toStdString()));
        if (m_export_callback) {
            try {
                m_export_callback(Json{{"action", "save_pdf"}, {"source", "pdf_file_preview"}});
            } catch (const std::exception&) {
                // The opener's bookkeeping never spoils a saved file.
            }
        }
        _notify(QStringLiteral("PDF 저장 완료: ") + chosen, QStringLiteral("success"));
        preview_prompts().message(this, QMessageBox::Information, QStringLiteral("저장 완료"),
                                  QStringLiteral("PDF를 저장했습니다.\n") + chosen);
    } catch (const std::exception& error) {
        _notify(QStringLiteral("PDF 저장에 실패했습니다."), QStringLiteral("error"));
        preview_prompts().message(
            this, QMessageBox::Warning, QStringLiteral("저장 실패"),
            QStringLiteral("PDF 저장에 실패했습니다.\n") + QString::fromStdString(failure_text(error)));
    }
}

void PdfFilePreviewDialog::_print_pdf_file() {
    if (first_page_only()) {
        m_waiting = Waiting::print;
        return;
    }
    // The built-in viewer prints its page, not the document it shows: a blank sheet.
    m_print_job.start(m_loaded, QStringLiteral("PDF 미리보기가 준비되면 다시 시도해 주세요."), pdf_page_layout(),
                      [this](QPrinter& printer) {
                          const bool ok = print_pdf_file(m_tmp_pdf_path, printer);
                          QTimer::singleShot(0, this, [this, ok] { _on_print_finished(ok); });
                      });
}

void PdfFilePreviewDialog::_on_print_finished(bool success) {
    m_print_job.finish(success, m_loaded, m_toast_callback, [this] {
        if (!m_export_callback)
            return;
        try {
            m_export_callback(Json{{"action", "print_pdf"}, {"source", "pdf_file_preview"}});
        } catch (const std::exception&) {
            // The opener's bookkeeping never spoils a finished print.
        }
    });
}

}  // namespace ovra::report_preview
