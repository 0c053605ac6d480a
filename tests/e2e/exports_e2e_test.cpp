// The ways out of the pages in the real program: the stored data sets exported through the save
// dialog, the records page's visits exported into the downloads folder and shown in the
// desktop's file manager, and the disclosure result opened as A4 pages, saved as PDF and printed
// to a file, each told by the page's toasts. The program's dialogs are answered by the test's
// dialog plugin, which writes each one it answered to a log.

#include <filesystem>
#include <string>

#include <QUrl>

#include <gtest/gtest.h>

#include "app/common/http_client.h"
#include "app/common/text.h"
#include "app/features/activities/runtime.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/schedules/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::click;
using testing::click_later;
using testing::read_text;
using testing::toast;

// The program with one customer, 홍길동, and his three record files, on a display of its own
// whose dialogs the dialog plugin answers; the desktop's file manager is the test's.
class ExportsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_bus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(m_file_manager.serve_on(m_bus.address()));
        app.server.set_state(Json{{"ai", {{"analysis", {{"summary", "당뇨 치료 이력은 고지해야 합니다."}}}}}});
        root().set_local_encryption(false);
        features::settings::load_settings_runtime();
        code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
        const fs::path in = root().path() / "in";
        std::vector<std::string> uploads;
        for (const auto& [from, to] :
             {std::pair{"basic_utf8.csv", "기본진료내역.csv"}, std::pair{"detail_utf8.csv", "세부진료내역.csv"},
              std::pair{"prescription_utf8.csv", "처방조제내역.csv"}}) {
            testing::write_bytes(in / to, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
            uploads.push_back((in / to).string());
        }
        ASSERT_EQ(features::customers::save_customer_record_uploads(code, "홍길동", uploads)["saved_count"], 3);
    }

    void start() {
        auto environment = testing::dialog_driver(dialog_log());
        environment.emplace_back("OVRA_PROTECTION_KEY_FILE", (root().path() / "protection.key").string());
        environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toStdString());
        environment.emplace_back("OVRA_E2E_PRINT_TO", printed().string());
        app.start({.signed_in = true, .without_gpu = false, .environment = environment, .own_display = true});
        ASSERT_TRUE(app.started());
    }

    // Opens a page from the sidebar and watches its toasts.
    void open(const std::string& key) {
        ASSERT_EQ(app.evaluate("sidebar", click("[data-page=" + key + "]")), "true") << app.log_text();
        ASSERT_EQ(app.evaluate(key + ".html", testing::WATCH_TOASTS_SCRIPT), "true") << app.log_text();
    }

    // True once the dialog plugin has answered a dialog whose log line holds `line`.
    bool answered(const std::string& line, int ms = 30000) const {
        return testing::wait_for_text(dialog_log(), line, ms);
    }

    // Presses `keys` on the window until the dialog plugin has answered the dialog they open: the
    // preview's keys do nothing until its pages are laid out.
    bool press_until_answered(const std::string& window, const std::string& keys, const std::string& line) {
        return testing::wait_until(
            [&] {
                app.xdotool("windowfocus --sync " + window + " key --clearmodifiers " + keys);
                return answered(line, 10000);
            },
            90000);
    }

    // Exports `data_type` from `page` through the save dialog into the file it proposes, the
    // list's label after "OVRA_"; the page tells where it went.
    fs::path proposed(const std::string& label) const { return app.downloads() / ("OVRA_" + label + ".csv"); }
    void export_as_proposed(const std::string& page, const std::string& data_type, const std::string& label) {
        const fs::path file = proposed(label);
        ASSERT_EQ(app.evaluate(page, click_later("[data-export=" + data_type + "]")), "true");
        ASSERT_TRUE(answered("file|" + label + " CSV 내보내기|" + file.string())) << read_text(dialog_log());
        EXPECT_EQ(app.toasts_with(page, "OVRA_" + label), toast("success", "CSV 내보내기 완료: " + file.string()));
    }

    // The program's live web pages, as its DevTools lists them.
    int live_pages() const {
        int pages = 0;
        for (const Json& target : common::http_get("http://127.0.0.1:" + std::to_string(app.port) + "/json").json())
            if (target.value("type", "") == "page")
                ++pages;
        return pages;
    }

    testing::TempRoot& root() { return app.root; }
    fs::path dialog_log() const { return app.root.path() / "dialogs.log"; }
    fs::path printed() const { return app.root.path() / "printed" / "a4.pdf"; }
    QStringList shown() const { return m_file_manager.shown(); }

    // The program's root first: it sets this process's variables, which no other thread may be
    // reading then (the file manager's is started after).
    testing::E2eProgram app;
    testing::PrivateSessionBus m_bus;
    testing::FakeFileManager m_file_manager;
    std::string code;
};

TEST_F(ExportsEndToEnd, StoredDataAndTheVisitsOnScreenAreWrittenAndTheVisitsShown) {
    features::schedules::add_schedule({{"title", "홍길동 상담"}, {"date", "2026-12-21"}});
    const std::string schedules_store = read_text(features::schedules::schedules_file());
    ASSERT_FALSE(schedules_store.empty());
    start();

    // The visits on screen: into the downloads folder under the person's name, unasked, then shown.
    ASSERT_NO_FATAL_FAILURE(open("records"));
    const std::string records = "records.html";
    ASSERT_EQ(app.evaluate(records,
                           "(() => { const t = [...document.querySelectorAll('.rec-tab')]"
                           ".find(t => t.textContent.includes('홍길동')); if (!t) return false;"
                           " t.click(); return true; })()"),
              "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(records, click("[data-export-visits]")), "true")
        << app.evaluate(records, "document.body.innerText", 5000);
    const fs::path visits = app.downloads() / "홍길동_방문내역.CSV";
    ASSERT_TRUE(testing::wait_until([&] { return !shown().isEmpty(); }, 30000)) << app.log_text();
    EXPECT_EQ(shown(),
              QStringList{QUrl::fromLocalFile(QString::fromStdString(visits.string())).toString(QUrl::FullyEncoded)});
    const std::string visit_csv = read_text(visits);
    EXPECT_EQ(visit_csv.rfind(
                  "\xEF\xBB\xBF진료시작일,병원명,진단과,주상병코드,주상병명,입원/외래,내원일수,총진료비,자부담\r\n", 0),
              0u)
        << visit_csv;
    EXPECT_NE(visit_csv.find(",서울내과의원,내과,"), std::string::npos) << visit_csv;
    EXPECT_EQ(app.toasts_with(records, "방문내역"), toast("success", "CSV 내보내기 완료: " + visits.string()));

    // The whole record workspace, where the save dialog proposes it.
    ASSERT_NO_FATAL_FAILURE(export_as_proposed(records, "records", "진료기록"));
    const fs::path workspace = proposed("진료기록");
    const std::string workspace_csv = read_text(workspace);
    EXPECT_EQ(workspace_csv.rfind("\xEF\xBB\xBF고객코드,고객명,구분,진료시작일,연도,병원명", 0), 0u) << workspace_csv;
    EXPECT_NE(workspace_csv.find(",홍길동,기본,"), std::string::npos) << workspace_csv;

    // The customer list in EUC-KR for spreadsheet programs: "이름" is C0 CC B8 A7, 홍길동 is
    // C8 AB B1 E6 B5 BF.
    ASSERT_NO_FATAL_FAILURE(open("customers"));
    ASSERT_NO_FATAL_FAILURE(export_as_proposed("customers.html", "customers", "고객목록"));
    const fs::path customers = proposed("고객목록");
    const std::string customer_csv = read_text(customers);
    EXPECT_EQ(customer_csv.rfind("Unnamed: 0,code,\xC0\xCC\xB8\xA7,", 0), 0u) << customer_csv;
    EXPECT_NE(customer_csv.find("," + code + ",\xC8\xAB\xB1\xE6\xB5\xBF,"), std::string::npos) << customer_csv;

    // A character the list's encoding cannot hold fails the export, told in Korean: the list
    // saved by another program in UTF-8, a second customer's 특이사항 (the 15th column) holding
    // an emoji.
    const fs::path list = features::customer_register::_customers_file();
    std::string text = common::decode(testing::read_bytes(list), "cp949");
    text += "1,900,김영희,,,,,,,,,,,,VIP \xF0\x9F\x98\x80,,,,,\r\n";
    testing::write_bytes(list, common::encode(text, "utf-8-sig"));
    fs::remove(customers);
    ASSERT_EQ(app.evaluate("customers.html", "window.seenToasts = []; true"), "true");
    ASSERT_EQ(app.evaluate("customers.html", click_later("[data-export=customers]")), "true");
    const std::string failed = app.toasts_with("customers.html", "내보내기 실패");
    EXPECT_NE(failed.find("ovra-toast ovra-toast--error|내보내기 실패: "), std::string::npos) << failed;
    EXPECT_NE(
        failed.find("로 저장할 수 없는 글자(이모지 등)가 있습니다. 그 글자를 지우거나 바꾼 뒤 다시 시도해 주세요."),
        std::string::npos)
        << failed;
    EXPECT_EQ(failed.find("codec"), std::string::npos) << failed;

    // The schedules as stored, byte for byte.
    ASSERT_NO_FATAL_FAILURE(open("schedules"));
    ASSERT_NO_FATAL_FAILURE(export_as_proposed("schedules.html", "schedules", "일정목록"));
    EXPECT_EQ(read_text(proposed("일정목록")), schedules_store);

    // The activities as stored, byte for byte: the store the program keeps from its start.
    ASSERT_NO_FATAL_FAILURE(open("activities"));
    ASSERT_NO_FATAL_FAILURE(export_as_proposed("activities.html", "activities", "영업활동"));
    EXPECT_EQ(read_text(proposed("영업활동")), read_text(features::activities::activities_file()));
    EXPECT_FALSE(read_text(proposed("영업활동")).empty());
}

TEST_F(ExportsEndToEnd, TheDisclosureResultIsOpenedAsA4PagesSavedAndPrinted) {
    start();
    ASSERT_NO_FATAL_FAILURE(open("disclosure_analysis"));
    const std::string disclosure = "disclosure_analysis.html";
    ASSERT_EQ(app.evaluate(disclosure, "document.querySelector('.da-tab.is-active')?.dataset.code"),
              "\"" + code + "\"");
    ASSERT_EQ(app.evaluate(disclosure, click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(disclosure, "document.querySelectorAll('.da-table tbody tr').length > 0"), "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(disclosure, click("[data-a4-preview]")), "true");
    const std::string preview = app.wait_for_window("홍길동 고지의무 분석 PDF 미리보기", 60000);
    ASSERT_FALSE(preview.empty()) << app.log_text();

    // Saved with the desktop's save key.
    const fs::path saved = app.downloads() / "홍길동 고지의무 분석.pdf";
    ASSERT_TRUE(press_until_answered(preview, "ctrl+s", "file|PDF 저장|")) << app.log_text();
    ASSERT_TRUE(answered("box|저장 완료|PDF를 저장했습니다.\\n" + saved.string())) << read_text(dialog_log());
    EXPECT_NE(read_text(dialog_log()).find("file|PDF 저장|" + saved.string() + "\n"), std::string::npos)
        << read_text(dialog_log());
    EXPECT_EQ(app.toasts_with(disclosure, "PDF 저장"), toast("success", "PDF 저장 완료: " + saved.string()));
    EXPECT_EQ(read_text(saved).substr(0, 5), "%PDF-");
    const std::string saved_text = testing::run("pdf2txt " + testing::shell_quote(saved.string()) + " 2>/dev/null");
    // The record files' diseases, as the result table names them.
    for (const char* shown : {"홍길동 · 일반심사", "AK359 급성 충수염", "AE119 2형 당뇨병"})
        EXPECT_NE(saved_text.find(shown), std::string::npos) << shown << "\n" << saved_text;

    // Printed with the desktop's print key to a PDF file.
    fs::create_directories(printed().parent_path());
    ASSERT_TRUE(press_until_answered(preview, "ctrl+p", "print|프린트 출력|")) << app.log_text();
    ASSERT_TRUE(answered("box|출력 완료|프린트 출력을 완료했습니다.", 60000)) << read_text(dialog_log());
    EXPECT_EQ(app.toasts_with(disclosure, "프린트 출력"), toast("success", "프린트 출력 완료"));
    EXPECT_EQ(read_text(printed()).substr(0, 5), "%PDF-");
    const std::string printed_text =
        testing::run("pdf2txt " + testing::shell_quote(printed().string()) + " 2>/dev/null");
    // The same report as saved, text and all.
    EXPECT_NE(printed_text.find("AK359 급성 충수염"), std::string::npos) << printed_text;
    EXPECT_EQ(printed_text, saved_text);
}

// Each preview holds a web page of its own (90 to 100 MB with its renderer) only while it is
// needed: the A4 preview while it is open, the PDF preview while it prints its PDF. Closed with
// Escape, each leaves the program with the pages it had before.
TEST_F(ExportsEndToEnd, APreviewsWebPageGoesWhenThePreviewCloses) {
    start();
    ASSERT_NO_FATAL_FAILURE(open("disclosure_analysis"));
    const std::string disclosure = "disclosure_analysis.html";
    ASSERT_EQ(app.evaluate(disclosure, click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(disclosure, "document.querySelectorAll('.da-table tbody tr').length > 0"), "true")
        << app.log_text();
    const int before = live_pages();
    ASSERT_GT(before, 0);
    const auto close_with_escape = [&](const std::string& window, const std::string& title) {
        ASSERT_TRUE(testing::wait_until(
            [&] {
                app.xdotool("windowfocus --sync " + window + " key --clearmodifiers Escape");
                return app.wait_for_window_gone(title, 2000);
            },
            60000))
            << title;
        EXPECT_TRUE(testing::wait_until([&] { return live_pages() == before; }, 30000))
            << title << ": " << live_pages() << " pages, " << before << " before";
    };

    ASSERT_EQ(app.evaluate(disclosure, click("[data-a4-preview]")), "true");
    const std::string a4_title = "홍길동 고지의무 분석 PDF 미리보기";
    const std::string a4 = app.wait_for_window(a4_title, 60000);
    ASSERT_FALSE(a4.empty()) << app.log_text();
    EXPECT_GT(live_pages(), before);
    close_with_escape(a4, a4_title);

    // The PDF preview's page lives while its PDF is printed: seen while the window comes.
    ASSERT_EQ(app.evaluate(disclosure,
                           "(() => { const b = [...document.querySelectorAll('button')].find(b => "
                           "b.textContent.trim() === 'PDF 미리보기 · 저장'); if (!b) return false;"
                           " setTimeout(() => b.click(), 0); return true; })()"),
              "true");
    const std::string pdf_title = "홍길동 고지의무 분석 레포트 PDF 미리보기";
    int most = 0;
    std::string pdf;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            most = std::max(most, live_pages());
            pdf = app.wait_for_window(pdf_title, 1);
            return !pdf.empty();
        },
        60000))
        << app.log_text();
    EXPECT_GT(most, before);
    close_with_escape(pdf, pdf_title);
}

}  // namespace
}  // namespace ovra
