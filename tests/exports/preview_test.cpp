// The report previews in real web views: the shared helpers, pagination of a multi-page
// report, saving it as PDF and HTML, printing it, and the PDF file preview's page chrome.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/common/files.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/report_preview/pdf_preview.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::report_preview {
namespace {

namespace fs = std::filesystem;

TEST(PreviewHelpers, FileStemsCoercionsAndTheDefaultPlace) {
    const std::vector<std::pair<Json, std::string>> stems = {
        {"보고서: 3/4", "보고서_ 3_4"},
        {" . . ", "OVRA"},
        {"고객 리포트 . .", "고객 리포트"},
        {"a\tb\nc", "a b c"},
        {nullptr, "OVRA"},
        {"a<>|b", "a_b"},
        {"..a..", "a"},
        {"", "OVRA"},
    };
    for (const auto& [value, expected] : stems)
        EXPECT_EQ(_sanitize_file_stem(value), expected) << value.dump();

    for (const auto& [value, expected] : std::vector<std::pair<Json, std::string>>{
             {" Landscape ", "landscape"}, {"portrait", "portrait"}, {"land", "portrait"}, {nullptr, "portrait"}})
        EXPECT_EQ(_orientation_value(value), expected) << value.dump();
    for (const auto& [value, expected] :
         std::vector<std::pair<Json, std::string>>{{"DARK", "dark"}, {" dark ", "dark"}, {"", "light"}, {5, "light"}})
        EXPECT_EQ(_theme_value(value), expected) << value.dump();

    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    ASSERT_FALSE(downloads.isEmpty());
    EXPECT_EQ(_default_pdf_path("보고서_ 3_4.pdf"),
              QDir(downloads).filePath(QStringLiteral("보고서_ 3_4.pdf")).toStdString());
    EXPECT_TRUE(_base_url().isLocalFile());
    EXPECT_TRUE(_base_url().toString().endsWith(QLatin1Char('/')));
}

TEST(PreviewHelpers, BodyClassesAreReadFromTheFirstDoubleQuotedAttribute) {
    const std::vector<std::pair<QString, bool>> cases = {
        {QStringLiteral("<body class=\"a pdf-multi-page\">"), true},
        {QStringLiteral("<body id=\"x\" class = \"pdf-multi-page\">"), true},
        {QStringLiteral("<body class='pdf-multi-page'>"), false},
        {QStringLiteral("<BODY CLASS=\"pdf-multi-page\">"), false},
        {QStringLiteral("<body class=\"pdf-multi-page-x\">"), false},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(body_has_class(html, QStringLiteral("pdf-multi-page")), expected) << html.toStdString();
}

// What the dialogs asked of the user and told them.
struct PromptLog {
    QString save_answer;
    QString printer_file;
    bool system_printer = false;  // the system's printer, as it is, instead of a file
    std::vector<std::pair<QString, QString>> boxes;
    PreviewPrompts saved = preview_prompts();

    PromptLog() {
        preview_prompts().save_path = [this](QWidget*, const QString&, const QString&, const QString&) {
            return save_answer;
        };
        preview_prompts().choose_printer = [this](QWidget*, QPrinter& printer, const QString&) {
            if (system_printer)
                return true;
            if (printer_file.isEmpty())
                return false;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(printer_file);
            return true;
        };
        preview_prompts().message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            boxes.emplace_back(title, text);
        };
    }
    ~PromptLog() { preview_prompts() = saved; }
};

QVariant run_js(QWebEnginePage* page, const QString& script) {
    // Shared with the callback: an answer that comes after the time-out must not write into
    // this function's ended frame.
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
    if (!ovra::testing::wait_until([&] { return answer->has_value(); }, 10000))
        return {};
    return **answer;
}

// Two wrappers of blocks that overflow their pages; the split must spread them over three.
QString three_page_report() {
    QString blocks;
    int n = 0;
    auto block = [&n](int rows) {
        QString html = QStringLiteral("<div class=\"block\"><h3>표 %1</h3>").arg(++n);
        for (int r = 0; r < rows; ++r)
            html += QStringLiteral("<div class=\"row\">항목 %1-%2</div>").arg(n).arg(r + 1);
        return html + QStringLiteral("</div>");
    };
    QString first, second;
    for (int i = 0; i < 4; ++i)
        first += block(9);
    for (int i = 0; i < 3; ++i)
        second += block(9);
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
               "html,body{margin:0;padding:0;}"
               ".pdf-page-wrap{box-sizing:border-box;width:794px;height:297mm;padding:57px 40px;overflow:hidden;"
               "break-after:page;}"
               ".pdf-page-wrap:last-child{break-after:auto;}"
               ".block{margin:0;} .block h3{height:30px;margin:0;font-size:14px;}"
               ".row{height:30px;font-size:12px;}"
               "</style><script>window.themes=[];"
               "window.__OVRA_SET_PDF_THEME__=function(t){window.themes.push(t);};</script></head>"
               "<body class=\"report pdf-multi-page\"><div id=\"pdf-export-shell\"><div class=\"result-area\">"
               "<div class=\"pdf-page-wrap\">%1</div><div class=\"pdf-page-wrap\">%2</div>"
               "</div></div></body></html>")
        .arg(first, second);
}

class HtmlPreview : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    QTemporaryDir m_out;
    PromptLog m_prompts;
    std::vector<std::pair<QString, QString>> m_toasts;
    std::vector<Json> m_exports;

    std::unique_ptr<HtmlPdfPreviewDialog> open(const QString& html, const QString& theme = QStringLiteral("dark")) {
        auto dialog = std::make_unique<HtmlPdfPreviewDialog>(
            QStringLiteral("월간 보고서: 3/4"), html, QStringLiteral("portrait"), theme,
            [this](const QString& m, const QString& l) { m_toasts.emplace_back(m, l); },
            [this](const Json& meta) { m_exports.push_back(meta); }, false,
            Json{{"name", " 김설계 "}, {"phone", "010-1111-2222"}});
        return dialog;
    }
    QString out(const char* name) const { return m_out.filePath(QString::fromUtf8(name)); }
};

TEST_F(HtmlPreview, ThreePageReportIsPaginatedSavedAndPrinted) {
    auto dialog = open(three_page_report());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("월간 보고서: 3/4 PDF 미리보기"));
    EXPECT_TRUE(dialog->is_multi_page());
    EXPECT_EQ(dialog->preview()->size(), QSize(794, 4000));
    EXPECT_FALSE(dialog->save_btn()->isEnabled());
    bool injected = false;
    QObject::connect(dialog.get(), &HtmlPdfPreviewDialog::pageBreaksInjected, dialog.get(),
                     [&injected] { injected = true; });
    ASSERT_TRUE(ovra::testing::wait_until([&] { return injected; }, 30000)) << "pagination never finished";
    EXPECT_TRUE(dialog->save_btn()->isEnabled());
    EXPECT_EQ(dialog->preview()->size(), QSize(794, 3 * 1123));
    EXPECT_EQ(run_js(dialog->page(), QStringLiteral("window.themes.join(',')")).toString(), QStringLiteral("dark"));

    // No block (nor continuation) ends below the footer band of its page.
    const QString check = QStringLiteral(
        "(function(){var out=[];document.querySelectorAll('.pdf-page-wrap').forEach(function(w){"
        "var top=w.getBoundingClientRect().top;Array.prototype.forEach.call(w.children,function(b){"
        "out.push(Math.round(b.getBoundingClientRect().bottom-top));});});return JSON.stringify({"
        "wraps:document.querySelectorAll('.pdf-page-wrap').length,bottoms:out,"
        "conts:document.querySelectorAll('.__ovra_cont__').length,"
        "pages:Array.prototype.map.call(document.querySelectorAll('#__ovra_page_breaks__ div'),"
        "function(d){return d.textContent;}).filter(function(t){return t.indexOf('쪽')>0;})});})()");
    const Json layout = common::json_parse(run_js(dialog->page(), check).toString().toStdString());
    EXPECT_EQ(layout["wraps"], 3) << layout.dump();
    EXPECT_GE(layout["conts"].get<int>(), 1) << layout.dump();
    for (const Json& bottom : layout["bottoms"])
        EXPECT_LE(bottom.get<int>(), 1066) << layout.dump();
    EXPECT_EQ(layout["pages"], (Json{"1 / 3쪽", "2 / 3쪽", "3 / 3쪽"}));
    const QString label =
        run_js(
            dialog->page(),
            QStringLiteral(
                "Array.prototype.map.call(document.querySelectorAll('#__ovra_page_breaks__ div'),"
                "function(d){return d.textContent;}).filter(function(t){return t.indexOf('김설계')===0;}).join('|')"))
            .toString();
    EXPECT_EQ(label, QStringLiteral("김설계 · 010-1111-2222|김설계 · 010-1111-2222|김설계 · 010-1111-2222"));

    // Saved as a PDF of three A4 pages.
    m_prompts.save_answer = out("report.pdf");
    dialog->_save_pdf();
    EXPECT_EQ(dialog->pending_pdf_path(), m_prompts.save_answer);
    EXPECT_FALSE(dialog->save_btn()->isEnabled());
    ASSERT_TRUE(ovra::testing::wait_until([&] { return dialog->pending_pdf_path().isEmpty(); }, 30000));
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(m_prompts.save_answer), QPdfDocument::Error::None);
    EXPECT_EQ(pdf.pageCount(), 3);
    for (int i = 0; i < pdf.pageCount(); ++i) {
        EXPECT_NEAR(pdf.pagePointSize(i).width(), 595.3, 1.0);
        EXPECT_NEAR(pdf.pagePointSize(i).height(), 841.9, 1.0);
    }
    ASSERT_EQ(m_exports.size(), 1u);
    EXPECT_EQ(m_exports[0], (Json{{"action", "save_pdf"}, {"orientation", "portrait"}, {"theme", "dark"}}));
    ASSERT_FALSE(m_toasts.empty());
    EXPECT_EQ(m_toasts.back(),
              std::make_pair(QStringLiteral("PDF 저장 완료: ") + m_prompts.save_answer, QStringLiteral("success")));
    EXPECT_EQ(m_prompts.boxes.back().first, QStringLiteral("저장 완료"));

    // The HTML is saved as the text it was given, with CR LF line ends.
    m_prompts.save_answer = out("report.html");
    dialog->_save_html_file();
    QString expected = three_page_report();
    EXPECT_EQ(QString::fromStdString(testing::read_bytes(out("report.html").toStdString())), expected);
    EXPECT_EQ(m_toasts.back().first, QStringLiteral("HTML 저장 완료: ") + out("report.html"));

    // Printing goes to the chosen printer (a PDF file here) and reports once done.
    m_prompts.printer_file = out("printed.pdf");
    dialog->_print_pdf();
    EXPECT_TRUE(dialog->printing());
    EXPECT_FALSE(dialog->print_btn()->isEnabled());
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !dialog->printing(); }, 30000));
    EXPECT_EQ(m_toasts.back(), std::make_pair(QStringLiteral("프린트 출력 완료"), QStringLiteral("success")));
    QPdfDocument printed;
    ASSERT_EQ(printed.load(m_prompts.printer_file), QPdfDocument::Error::None);
    EXPECT_EQ(printed.pageCount(), 3);
    // A print to a file keeps the report's text, as the saved PDF does.
    EXPECT_TRUE(printed.getAllText(0).text().contains(QStringLiteral("항목 1-1")))
        << printed.getAllText(0).text().toStdString();
    EXPECT_TRUE(printed.getAllText(2).text().contains(QStringLiteral("3 / 3쪽")))
        << printed.getAllText(2).text().toStdString();
    EXPECT_EQ(m_exports.size(), 1u);
}

// Closed while the system's printer takes the report: the window goes at once, but the dialog
// with its view and printer lives on until the print has ended and been told.
TEST_F(HtmlPreview, AWindowClosedDuringAPrintLivesUntilThePrintEnds) {
    QPointer<HtmlPdfPreviewDialog> dialog(open(three_page_report()).release());
    dialog->show();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return dialog->print_btn()->isEnabled(); }, 30000));
    m_prompts.system_printer = true;
    dialog->_print_pdf();
    ASSERT_TRUE(dialog->printing());
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(dialog.isNull()) << "deleted in the middle of its print";
    EXPECT_FALSE(dialog->isVisible());
    // The print ends (this machine has no printer: it fails), is told, and the dialog goes.
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        },
        30000));
    ASSERT_FALSE(m_prompts.boxes.empty());
    EXPECT_EQ(m_prompts.boxes.back(),
              std::make_pair(QStringLiteral("출력 실패"), QStringLiteral("프린트 출력에 실패했습니다.")));
}

TEST_F(HtmlPreview, SavingBeforeTheLoadAsksToWaitAndHtmlStillSaves) {
    auto dialog = open(QStringLiteral("<html><body>a\nb</body></html>"));
    dialog->_save_pdf();
    dialog->_print_pdf();
    ASSERT_EQ(m_prompts.boxes.size(), 2u);
    EXPECT_EQ(m_prompts.boxes[0], std::make_pair(QStringLiteral("미리보기 준비 중"),
                                                 QStringLiteral("미리보기가 준비되면 다시 시도해 주세요.")));
    m_prompts.save_answer = out("early.html");
    dialog->_save_html_file();
    EXPECT_EQ(testing::read_bytes(out("early.html").toStdString()), "<html><body>a\r\nb</body></html>");
    // A finished signal for another file than the pending one changes nothing.
    dialog->_on_pdf_printed(out("other.pdf"), true);
    EXPECT_TRUE(m_exports.empty());
}

// Both previews open within the screen they open on, buttons and all, close on Escape from
// inside their views, and take their web pages with them; the PDF file preview lets its
// printing page go as soon as the report is shown.
TEST(PreviewWindows, FitTheScreenCloseOnEscapeAndFreeTheirPages) {
    testing::TempRoot root;
    PromptLog prompts;
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body><p>보장</p></body></html>");
    int ready = 0;
    std::vector<QString> failures;
    QPointer<PdfFilePreviewDialog> file = new PdfFilePreviewDialog(
        QStringLiteral("보장분석 레포트"), html, Json::object(), nullptr, nullptr, [&ready] { ++ready; },
        [&failures](const QString& m) { failures.push_back(m); });
    QPointer<HtmlPdfPreviewDialog> page =
        new HtmlPdfPreviewDialog(QStringLiteral("진료기록"), html, QStringLiteral("portrait"), QStringLiteral("light"),
                                 nullptr, nullptr, false, Json::object());
    ASSERT_TRUE(ovra::testing::wait_until([&] { return ready + static_cast<int>(failures.size()) > 0; }, 30000));
    ASSERT_EQ(ready, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(file->findChildren<QWebEnginePage*>().isEmpty()) << "the printing page outlived the print";

    const std::vector<std::pair<QDialog*, QWidget*>> previews = {{file.data(), file->viewer()},
                                                                 {page.data(), page->preview()}};
    for (const auto& [dialog, view] : previews) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        dialog->show();
        EXPECT_TRUE(room.contains(dialog->geometry())) << room.width() << "x" << room.height();
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
                EXPECT_TRUE(room.contains(at)) << button->text().toStdString();
            }
        }
        QApplication::setActiveWindow(dialog);
        view->setFocus();
        QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : view;
        QTest::keyClick(keys, Qt::Key_Escape);
        EXPECT_TRUE(ovra::testing::wait_until([&] { return !dialog->isVisible(); }, 5000));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(file.isNull());
    EXPECT_TRUE(page.isNull());
}

TEST(PdfFilePreview, ReportBecomesA4PdfWithHeaderAndFooterOnEveryPage) {
    testing::TempRoot root;
    PromptLog prompts;
    QTemporaryDir out;
    std::vector<std::pair<QString, QString>> toasts;
    std::vector<Json> exports;
    int ready = 0;
    std::vector<QString> failures;
    QString body;
    for (int i = 1; i <= 90; ++i)
        body += QStringLiteral("<p>보장 항목 %1 설명 문장입니다.</p>").arg(i);
    auto dialog = std::make_unique<PdfFilePreviewDialog>(
        QStringLiteral("보장: 분석/레포트"),
        QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>%1</body></html>").arg(body),
        Json{{"name", "김\"설계\\"}, {"phone", " 010-1111-2222 "}, {"email", ""}},
        [&toasts](const QString& m, const QString& l) { toasts.emplace_back(m, l); },
        [&exports](const Json& meta) { exports.push_back(meta); }, [&ready] { ++ready; },
        [&failures](const QString& m) { failures.push_back(m); });
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("보장: 분석/레포트 PDF 미리보기"));
    EXPECT_EQ(dialog->html().count(QStringLiteral("__ovra_pdf_chrome__")), 1);
    EXPECT_TRUE(dialog->html().contains(QStringLiteral("content: \"김\\\"설계\\\\ · 010-1111-2222\"")))
        << dialog->html().toStdString();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return ready + static_cast<int>(failures.size()) > 0; }, 30000));
    ASSERT_EQ(ready, 1) << (failures.empty() ? "" : failures[0].toStdString());
    // The opener hears of the first page, printed alone, while the rest is printed; a save
    // pressed now goes on once the whole report is there.
    ASSERT_NE(dialog->viewer()->document(), nullptr);
    ASSERT_EQ(dialog->viewer()->document()->pageCount(), 1);
    // Its text reads back with blanks of its own between the glyphs: compared without blanks.
    const QString first_page =
        dialog->viewer()->document()->getAllText(0).text().remove(QRegularExpression(QStringLiteral("\\s")));
    EXPECT_TRUE(first_page.contains(QStringLiteral("보장항목1설명문장입니다.보장항목2설명")))
        << first_page.toStdString();
    EXPECT_FALSE(first_page.contains(QStringLiteral("쪽"))) << first_page.toStdString();
    EXPECT_FALSE(dialog->loaded());
    EXPECT_TRUE(dialog->save_btn()->isEnabled());
    prompts.save_answer = out.filePath(QStringLiteral("early.pdf"));
    dialog->_save_pdf_file();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return QFileInfo::exists(prompts.save_answer); }, 30000));
    EXPECT_TRUE(dialog->loaded());
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(prompts.boxes.back().first == QStringLiteral("저장 완료"));
    const QString tmp_pdf = dialog->tmp_pdf_path();
    EXPECT_TRUE(tmp_pdf.endsWith(QStringLiteral("/보장_ 분석_레포트.pdf"))) << tmp_pdf.toStdString();
    EXPECT_TRUE(QFileInfo(dialog->tmp_dir()).fileName().startsWith(QStringLiteral("ovra_pdf_")));
    // The first page alone is gone once the whole report is shown.
    EXPECT_EQ(QDir(dialog->tmp_dir()).entryList(QDir::Files), QStringList{QFileInfo(tmp_pdf).fileName()});
    EXPECT_EQ(testing::read_bytes(prompts.save_answer.toStdString()), testing::read_bytes(tmp_pdf.toStdString()));
    exports.clear();

    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(tmp_pdf), QPdfDocument::Error::None);
    ASSERT_GE(pdf.pageCount(), 2);
    EXPECT_EQ(dialog->viewer()->document()->pageCount(), pdf.pageCount());
    // The first page came out as the whole report's first page, the page number aside.
    const QString whole_first = pdf.getAllText(0).text();
    EXPECT_EQ(QString(whole_first)
                  .remove(QStringLiteral("1 / %1 쪽").arg(pdf.pageCount()))
                  .remove(QRegularExpression(QStringLiteral("\\s"))),
              first_page)
        << whole_first.toStdString();
    const auto doc = ovra::documents::PdfDocument::open(tmp_pdf.toStdString());
    for (int i = 0; i < pdf.pageCount(); ++i) {
        EXPECT_NEAR(pdf.pagePointSize(i).width(), 595.3, 1.0);
        EXPECT_NEAR(pdf.pagePointSize(i).height(), 841.9, 1.0);
        // A full-width middle dot reads back with a space of its own; one space is one gap here.
        const std::string text = common::replace_all(doc->page_text(i), "  ", " ");
        EXPECT_NE(text.find(PdfFilePreviewDialog::brand_domain().toStdString()), std::string::npos) << i << text;
        EXPECT_NE(text.find("김\"설계\\ · 010-1111-2222"), std::string::npos) << i << text;
        EXPECT_NE(text.find(std::to_string(i + 1) + " / " + std::to_string(pdf.pageCount()) + " 쪽"), std::string::npos)
            << i << text;
    }

    prompts.save_answer = out.filePath(QStringLiteral("copy.pdf"));
    dialog->_save_pdf_file();
    EXPECT_EQ(testing::read_bytes(prompts.save_answer.toStdString()), testing::read_bytes(tmp_pdf.toStdString()));
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0], (Json{{"action", "save_pdf"}, {"source", "pdf_file_preview"}}));
    EXPECT_EQ(toasts.back(),
              std::make_pair(QStringLiteral("PDF 저장 완료: ") + prompts.save_answer, QStringLiteral("success")));

    // Printing to a file gives the report's pages with their text, not the viewer's blank sheet.
    prompts.printer_file = out.filePath(QStringLiteral("printed.pdf"));
    dialog->_print_pdf_file();
    EXPECT_FALSE(dialog->print_btn()->isEnabled());
    ASSERT_TRUE(ovra::testing::wait_until([&] { return dialog->print_btn()->isEnabled(); }, 10000));
    EXPECT_EQ(toasts.back(), std::make_pair(QStringLiteral("프린트 출력 완료"), QStringLiteral("success")));
    EXPECT_EQ(exports.back(), (Json{{"action", "print_pdf"}, {"source", "pdf_file_preview"}}));
    const auto printed = ovra::documents::PdfDocument::open(prompts.printer_file.toStdString());
    ASSERT_EQ(printed->page_count(), pdf.pageCount());
    EXPECT_NE(printed->page_text(0).find("보장 항목 1 설명 문장입니다."), std::string::npos) << printed->page_text(0);
    EXPECT_NE(printed->page_text(pdf.pageCount() - 1).find("보장 항목 90 설명 문장입니다."), std::string::npos);

    // A temporary PDF gone meanwhile is a failed print, never a blank success.
    QFile::remove(tmp_pdf);
    prompts.printer_file = out.filePath(QStringLiteral("again.pdf"));
    dialog->_print_pdf_file();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return dialog->print_btn()->isEnabled(); }, 10000));
    EXPECT_EQ(toasts.back(), std::make_pair(QStringLiteral("프린트 출력에 실패했습니다."), QStringLiteral("error")));
    EXPECT_EQ(prompts.boxes.back(),
              std::make_pair(QStringLiteral("출력 실패"), QStringLiteral("프린트 출력에 실패했습니다.")));
    EXPECT_EQ(exports.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(prompts.printer_file));

    // Closing the window ends the dialog, and the folder with the report in clear goes with it.
    const QString folder = dialog->tmp_dir();
    QPointer<PdfFilePreviewDialog> closed(dialog.release());
    closed->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A preview has one outcome: once the opener heard that it is ready, a later report of the
// print (again, or with a file the stamp cannot read) changes nothing, and the opener may
// discard the dialog meanwhile without harm.
TEST(PdfFilePreview, AShownPreviewIsNeverToldFailedAfterwards) {
    testing::TempRoot root;
    std::vector<std::pair<QString, QString>> toasts;
    std::vector<QString> failures;
    int ready = 0;
    auto dialog = std::make_unique<PdfFilePreviewDialog>(
        QStringLiteral("리포트"), QStringLiteral("<p>보장 항목</p>"), nullptr,
        [&toasts](const QString& m, const QString& l) { toasts.emplace_back(m, l); }, nullptr, [&ready] { ++ready; },
        [&failures](const QString& m) { failures.push_back(m); });
    ASSERT_TRUE(ovra::testing::wait_until([&] { return ready + static_cast<int>(failures.size()) > 0; }, 30000));
    ASSERT_EQ(ready, 1);
    ASSERT_TRUE(dialog->loaded());
    const QString tmp_pdf = dialog->tmp_pdf_path();
    common::atomic_write_bytes(tmp_pdf.toStdString(), "%PDF-1.4 cut short");
    dialog->_on_pdf_ready(tmp_pdf, true);
    dialog->_show_pdf(false);
    EXPECT_TRUE(ovra::testing::wait_until([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(ready, 1);
    ASSERT_NE(dialog->viewer()->document(), nullptr);
    EXPECT_GT(dialog->viewer()->document()->pageCount(), 0);
    EXPECT_TRUE(dialog->save_btn()->isEnabled());

    dialog->_on_pdf_ready(tmp_pdf, true);
    dialog.reset();
    EXPECT_TRUE(ovra::testing::wait_until([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(ready, 1);
}

// The first page of a long report is on screen when the whole report fails: the window stays
// with that page and says the rest is missing, and the opener, told it is ready, never hears
// of a failure (it would discard the window the planner is looking at).
TEST(PdfFilePreview, AWholeReportFailingAfterItsFirstPageKeepsTheWindow) {
    testing::TempRoot root;
    std::vector<std::pair<QString, QString>> toasts;
    std::vector<QString> failures;
    int ready = 0;
    QString body;
    for (int i = 1; i <= 90; ++i)
        body += QStringLiteral("<p>보장 항목 %1 설명 문장입니다.</p>").arg(i);
    auto dialog = std::make_unique<PdfFilePreviewDialog>(
        QStringLiteral("리포트"), body, nullptr,
        [&toasts](const QString& m, const QString& l) { toasts.emplace_back(m, l); }, nullptr, [&ready] { ++ready; },
        [&failures](const QString& m) { failures.push_back(m); });
    ASSERT_TRUE(ovra::testing::wait_until([&] { return ready + static_cast<int>(failures.size()) > 0; }, 30000));
    ASSERT_EQ(ready, 1);
    ASSERT_TRUE(dialog->first_page_only());
    dialog->_show_pdf(false);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(toasts, (std::vector<std::pair<QString, QString>>{
                          {QStringLiteral("PDF 변환에 실패했습니다."), QStringLiteral("error")}}));
    EXPECT_TRUE(dialog->rest_failed());
    EXPECT_FALSE(dialog->loaded());
    EXPECT_FALSE(dialog->save_btn()->isEnabled());
    EXPECT_FALSE(dialog->print_btn()->isEnabled());
    EXPECT_EQ(dialog->progress_label()->text(),
              QStringLiteral("나머지 쪽을 만들지 못했습니다. 미리보기를 닫고 다시 열어 주세요."));
    ASSERT_NE(dialog->viewer()->document(), nullptr);
    EXPECT_EQ(dialog->viewer()->document()->pageCount(), 1);

    // The whole report's own report, arriving later, is no second outcome either.
    dialog->_on_pdf_ready(dialog->tmp_pdf_path(), true);
    EXPECT_TRUE(ovra::testing::wait_until([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(dialog->loaded());

    // Closed as the planner closes it, and gone before the test ends: deleting it at once, with
    // the web engine still printing the whole report, now and then crashed the engine at exit.
    QPointer<PdfFilePreviewDialog> closed(dialog.release());
    closed->close();
    EXPECT_TRUE(ovra::testing::wait_until([&closed] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closed.isNull();
    }));
}

// A window closed while the web engine prints its report hides at once and goes only when the
// print has ended, starting nothing more.
TEST(PdfFilePreview, AWindowClosedDuringItsPrintGoesWhenThePrintEnds) {
    testing::TempRoot root;
    int ready = 0;
    std::vector<QString> failures;
    QString body;
    for (int i = 1; i <= 90; ++i)
        body += QStringLiteral("<p>보장 항목 %1 설명 문장입니다.</p>").arg(i);
    QPointer<PdfFilePreviewDialog> dialog = new PdfFilePreviewDialog(
        QStringLiteral("리포트"), body, nullptr, nullptr, nullptr, [&ready] { ++ready; },
        [&failures](const QString& m) { failures.push_back(m); });
    dialog->show();
    ASSERT_TRUE(ovra::testing::wait_until([&dialog] { return dialog->pdf_printing(); }, 30000));
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(ovra::testing::wait_until(
        [&dialog] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return dialog.isNull();
        },
        30000));
    EXPECT_EQ(ready, 0);
    EXPECT_TRUE(failures.empty());
}

// The file preview's three buttons show their icons from the program's icons folder, beside
// their words.
TEST(PdfFilePreview, TheToolbarIconsShipWithTheProgram) {
    const fs::path shipped = fs::path(OVRA_BINARY_DIR) / "bin" / "app" / "assets" / "icons";
    for (const char* name : {"pdf-save.svg", "pdf-print.svg", "close.svg"}) {
        const QIcon icon(QString::fromStdString((shipped / name).string()));
        EXPECT_FALSE(icon.pixmap(QSize(20, 20)).isNull()) << name;
    }
}

TEST(PdfFilePreview, ChromeBlockGoesBeforeTheFirstHeadEnd) {
    PdfFilePreviewDialog dialog(QStringLiteral(" "), QStringLiteral("<HEAD></HEAD><p>x</p>"));
    EXPECT_EQ(dialog.title(), QStringLiteral("오브라"));
    EXPECT_TRUE(dialog.html().startsWith(QStringLiteral("<head>\n<style id=\"__ovra_pdf_chrome__\">")));
    EXPECT_TRUE(dialog.html().endsWith(QStringLiteral("</style>\n</head><HEAD></HEAD><p>x</p>")));
    const QString twice = dialog._inject_page_chrome_css(QStringLiteral("<head></head><head></head>"));
    EXPECT_EQ(twice.count(QStringLiteral("__ovra_pdf_chrome__")), 1);
    EXPECT_TRUE(twice.endsWith(QStringLiteral("</style>\n</head><head></head>")));
    EXPECT_EQ(PdfFilePreviewDialog::_css_escape_string(QStringLiteral("a\\\"b")), QStringLiteral("a\\\\\\\"b"));
}

}  // namespace
}  // namespace ovra::report_preview
