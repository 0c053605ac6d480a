// The ways out of the pages in the real program: the records page's visits exported into the
// downloads folder and shown in the desktop's file manager, the whole record workspace exported
// through the save dialog, and the disclosure result opened as A4 pages, saved as PDF and
// printed, each told by the page's toasts.

#include <filesystem>
#include <string>

#include <QUrl>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/session_bus.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// Records in window.seenToasts every toast the page shows, as "class|text".
constexpr const char* kWatchToasts =
    "(() => { window.seenToasts = []; new MutationObserver(() => {"
    " for (const t of document.querySelectorAll('.ovra-toast')) {"
    "  const seen = t.className + '|' + t.querySelector('.ovra-toast__text').textContent;"
    "  if (!window.seenToasts.includes(seen)) window.seenToasts.push(seen); } })"
    ".observe(document.body, {childList: true, subtree: true}); return true; })()";

std::string click(const std::string& selector) {
    return "(() => { const b = document.querySelector(" + Json(selector).dump() +
           "); if (!b || b.disabled) return false; b.click(); return true; })()";
}

// The same, the click made just after the answer: a click that opens a modal dialog holds the
// program's window thread, and with it any answer to the test, until the dialog closes.
std::string click_later(const std::string& selector) {
    return "(() => { const b = document.querySelector(" + Json(selector).dump() +
           "); if (!b || b.disabled) return false; setTimeout(() => b.click(), 200); return true; })()";
}

// The toasts seen so far that hold `part`, once there is one.
std::string toasts_with(const testing::E2eProgram& app, const std::string& page, const std::string& part) {
    const std::string quoted = Json(part).dump();
    return app.evaluate(page, "window.seenToasts.some(t => t.includes(" + quoted +
                                  ")) && window.seenToasts.filter(t => t.includes(" + quoted + "))");
}

TEST(EndToEnd, ExportsAreWrittenAndShownAndTheA4PreviewIsSavedAndPrinted) {
    testing::PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    testing::FakeFileManager file_manager;
    ASSERT_TRUE(file_manager.serve_on(bus.address()));

    testing::E2eProgram app;
    testing::TempRoot& root = app.root;
    app.server.set_state(Json{{"ai", {{"analysis", {{"summary", "당뇨 치료 이력은 고지해야 합니다."}}}}}});
    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path in = root.path() / "in";
    for (const auto& [from, to] :
         {std::pair{"basic_utf8.csv", "기본진료내역.csv"}, std::pair{"detail_utf8.csv", "세부진료내역.csv"},
          std::pair{"prescription_utf8.csv", "처방조제내역.csv"}})
        testing::write_bytes(in / to, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
    ASSERT_EQ(features::customers::save_customer_record_uploads(
                  code, "홍길동",
                  {(in / "기본진료내역.csv").string(), (in / "세부진료내역.csv").string(),
                   (in / "처방조제내역.csv").string()})["saved_count"],
              3);

    // The desktop's file manager is the test's, and a print to a file lands in the root.
    fs::create_directories(root.path() / "home");
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment =
                   {
                       {"OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string()},
                       {"DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString()},
                   },
               .own_display = true});
    ASSERT_TRUE(app.started());

    // The visits on screen: into the downloads folder under the person's name, then shown.
    ASSERT_EQ(app.evaluate("sidebar", click("[data-page=records]")), "true") << app.log_text();
    const std::string records = "records.html";
    ASSERT_EQ(app.evaluate(records,
                           "(() => { const t = [...document.querySelectorAll('.rec-tab')]"
                           ".find(t => t.textContent.includes('홍길동')); if (!t) return false;"
                           " t.click(); return true; })()"),
              "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(records, kWatchToasts), "true");
    ASSERT_EQ(app.evaluate(records, click("[data-export-visits]")), "true")
        << app.evaluate(records, "document.body.innerText", 5000);
    const fs::path visits = app.downloads() / "홍길동_방문내역.CSV";
    ASSERT_TRUE(testing::wait_until([&] { return !file_manager.shown.isEmpty(); }, 30000)) << app.log_text();
    EXPECT_EQ(file_manager.shown,
              QStringList{QUrl::fromLocalFile(QString::fromStdString(visits.string())).toString(QUrl::FullyEncoded)});
    const std::string visit_csv = read_text(visits);
    EXPECT_EQ(visit_csv.rfind(
                  "\xEF\xBB\xBF진료시작일,병원명,진단과,주상병코드,주상병명,입원/외래,내원일수,총진료비,자부담\r\n", 0),
              0u)
        << visit_csv;
    EXPECT_NE(visit_csv.find(",서울내과의원,내과,"), std::string::npos) << visit_csv;
    EXPECT_EQ(toasts_with(app, records, "CSV 내보내기"),
              Json::array({"ovra-toast ovra-toast--success|CSV 내보내기 완료: " + visits.string()}).dump());

    // The whole workspace, where the save dialog proposes it.
    ASSERT_EQ(app.evaluate(records, click_later("[data-export=records]")), "true");
    const std::string chooser = app.wait_for_window("진료기록 CSV 내보내기");
    ASSERT_FALSE(chooser.empty()) << app.log_text();
    app.xdotool("windowfocus --sync " + chooser + " key --clearmodifiers Return");
    const fs::path workspace = app.downloads() / "OVRA_진료기록.csv";
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(workspace); }, 30000))
        << testing::run("ls -R " + testing::shell_quote(app.downloads().string())) << app.log_text();
    const std::string workspace_csv = read_text(workspace);
    EXPECT_EQ(workspace_csv.rfind("\xEF\xBB\xBF고객코드,고객명,구분,진료시작일,연도,병원명", 0), 0u) << workspace_csv;
    EXPECT_NE(workspace_csv.find(",홍길동,기본,"), std::string::npos) << workspace_csv;
    EXPECT_EQ(toasts_with(app, records, "OVRA_진료기록"),
              Json::array({"ovra-toast ovra-toast--success|CSV 내보내기 완료: " + workspace.string()}).dump());

    // The disclosure result as A4 pages.
    ASSERT_EQ(app.evaluate("sidebar", click("[data-page=disclosure_analysis]")), "true");
    const std::string disclosure = "disclosure_analysis.html";
    ASSERT_EQ(app.evaluate(disclosure, "document.querySelector('.da-tab.is-active')?.dataset.code"),
              "\"" + code + "\"");
    ASSERT_EQ(app.evaluate(disclosure, click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(disclosure, "document.querySelectorAll('.da-table tbody tr').length > 0"), "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(disclosure, kWatchToasts), "true");
    ASSERT_EQ(app.evaluate(disclosure, click("[data-a4-preview]")), "true");
    const std::string preview = app.wait_for_window("홍길동 고지의무 분석 PDF 미리보기", 60000);
    ASSERT_FALSE(preview.empty()) << app.log_text();

    // Saved with the desktop's save key once the pages are laid out.
    std::string saver;
    testing::wait_until(
        [&] {
            app.xdotool("windowfocus --sync " + preview + " key --clearmodifiers ctrl+s");
            saver = app.wait_for_window("PDF 저장", 2000);
            return !saver.empty();
        },
        60000);
    ASSERT_FALSE(saver.empty()) << app.log_text();
    app.xdotool("windowfocus --sync " + saver + " key --clearmodifiers ctrl+a type --delay 5 " +
                testing::shell_quote("a4.pdf"));
    app.xdotool("key --clearmodifiers Return");
    const std::string saved_box = app.wait_for_window("저장 완료");
    ASSERT_FALSE(saved_box.empty()) << app.log_text();
    app.xdotool("windowfocus --sync " + saved_box + " key --clearmodifiers Return");
    ASSERT_TRUE(app.wait_for_window_gone("저장 완료"));
    const fs::path a4 = app.downloads() / "a4.pdf";
    EXPECT_EQ(read_text(a4).substr(0, 5), "%PDF-");
    const std::string text = testing::run("pdf2txt " + testing::shell_quote(a4.string()) + " 2>/dev/null");
    EXPECT_NE(text.find("홍길동"), std::string::npos) << text;
    EXPECT_EQ(toasts_with(app, disclosure, "PDF 저장"),
              Json::array({"ovra-toast ovra-toast--success|PDF 저장 완료: " + a4.string()}).dump());

    // Printed with the desktop's print key on the printer the print dialog offers.
    app.xdotool("windowfocus --sync " + preview + " key --clearmodifiers ctrl+p");
    const std::string printer = app.wait_for_window("프린트 출력");
    ASSERT_FALSE(printer.empty()) << app.log_text();
    // Enter accepts the dialog once it has drawn its printers.
    EXPECT_TRUE(testing::wait_until(
        [&] {
            app.xdotool("windowfocus --sync " + printer + " key --clearmodifiers Return");
            return app.wait_for_window_gone("프린트 출력", 2000);
        },
        60000));
    EXPECT_EQ(toasts_with(app, disclosure, "프린트 출력"),
              Json::array({"ovra-toast ovra-toast--success|프린트 출력 완료"}).dump())
        << app.log_text();
}

}  // namespace
}  // namespace ovra
