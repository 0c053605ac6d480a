// The disclosure analysis in the real program against the stand-in server: a customer
// registered and given the three record CSVs of a test person through the customer register,
// the analysis run under "33155_general" on the disclosure page, the result disease by disease
// and the AI follow-up on screen, the switch to "3n5_simple", and the report saved as PDF
// through the preview's and the save dialog's own windows; a stored result marked once its
// record files are deleted and another one stored, until the analysis is run again; and a
// temporary session's result saved into a customer left unmarked.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/bridge/page_desk.h"
#include "app/disclosure/result_store.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

TEST(EndToEnd, DisclosureAnalysisOfARegisteredCustomer) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "disclosure_analysis.html"))
        FAIL() << "the build left no disclosure page";
    testing::E2eProgram app;
    testing::TempRoot& root = app.root;
    testing::StandinServer& server = app.server;
    server.set_state(Json{{"ai", {{"analysis", {{"summary", "당뇨 치료 이력은 고지해야 합니다."}}}}}});

    // The customer and their records, through the register the program uses.
    root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const Json added = features::customers::add_customer({{"name", "홍길동"}, {"phone", "010-1234-5678"}});
    const std::string code = added["code"].get<std::string>();
    const fs::path in = root.path() / "in";
    for (const auto& [from, to] :
         {std::pair{"basic_utf8.csv", "기본진료내역.csv"}, std::pair{"detail_utf8.csv", "세부진료내역.csv"},
          std::pair{"prescription_utf8.csv", "처방조제내역.csv"}})
        testing::write_bytes(in / to, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
    const Json saved = features::customers::save_customer_record_uploads(
        code, "홍길동",
        {(in / "기본진료내역.csv").string(), (in / "세부진료내역.csv").string(), (in / "처방조제내역.csv").string()});
    ASSERT_EQ(saved["saved_count"], 3);

    // The program opens what this test stored protected with the test's key.
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());

    // To the disclosure page through the sidebar.
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=disclosure_analysis]');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true")
        << app.log_text();
    const std::string page = "disclosure_analysis.html";
    const std::string tab = "document.querySelector('.da-tab.is-active')?.dataset.code";
    ASSERT_EQ(app.evaluate(page, tab), "\"" + code + "\"")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();

    // The run: the result disease by disease, then the AI follow-up in its card.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const b = document.querySelector('[data-run]');"
                           " if (!b || b.disabled) return false; b.click(); return true; })()"),
              "true");
    const std::string rows = app.evaluate(page,
                                          "document.querySelectorAll('.da-table tbody tr').length > 0 && "
                                          "document.querySelector('.da-summary h2').textContent");
    EXPECT_EQ(rows, "\"홍길동 · 일반심사 33155\"") << app.log_text();
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.da-ai')?.dataset.aiState === 'done' && "
                           "document.querySelector('.da-ai .ovra-ai-answer__text').textContent"),
              "\"당뇨 치료 이력은 고지해야 합니다.\"");
    EXPECT_EQ(server.requests("/api/ai/analyze").size(), 1u);
    // The first analysis of records is told to the server, once for this data folder.
    size_t firsts = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         firsts == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const Json& request : server.requests("/api/events/usage"))
            firsts += request["json"]["event_code"] == "records_analysis_first" ? 1 : 0;
    }
    EXPECT_EQ(firsts, 1u);
    EXPECT_NE(read_text(root.local_data() / "usage_state.json").find("\"records_analysis_first\""), std::string::npos);

    // The criteria switch shows the result recomputed from the stored one.
    EXPECT_EQ(app.evaluate(page,
                           "(() => { const s = document.querySelector('select[name=criteria]'); s.value = '3n5_simple';"
                           " s.dispatchEvent(new Event('change')); return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelector('.da-summary h2')?.textContent.includes('3N5') && "
                           "document.querySelector('.da-ai').dataset.aiState"),
              "\"stale\"");

    // The report goes to the PDF preview: stored for the criteria, then the preview opens.
    EXPECT_EQ(app.evaluate(page,
                           "(() => { const b = document.querySelector('.da-report-actions button:last-child');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true");
    const fs::path report =
        disclosure::get_report_path(features::customer_register::_test_db_dir(), code, "3n5_simple");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_text(report).find("3N5 간편심사") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string stored = read_text(report);
    EXPECT_NE(stored.find("3N5 간편심사"), std::string::npos);
    EXPECT_EQ(stored.find("group-actions"), std::string::npos);
    EXPECT_EQ(stored.find("report-body-fallback"), std::string::npos);

    // Saved as a planner does, from the program's own windows: the shown preview's save button
    // (its default button) by the keyboard, a path typed into the save dialog, the confirmation
    // box closed. The file is the report as PDF, the page's toast says where it went and the
    // save is counted.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { window.seenToasts = []; new MutationObserver(() => {"
                           " for (const t of document.querySelectorAll('.ovra-toast')) {"
                           "  const seen = t.className + '|' + t.querySelector('.ovra-toast__text').textContent;"
                           "  if (!window.seenToasts.includes(seen)) window.seenToasts.push(seen); } })"
                           ".observe(document.body, {childList: true, subtree: true}); return true; })()"),
              "true");
    const fs::path target = app.downloads() / "report-3n5.pdf";
    // The report is named after the person.
    ASSERT_EQ(app.save_pdf_preview("홍길동 고지의무 분석 레포트 PDF 미리보기", target.filename().string()), "")
        << app.log_text();

    const std::string pdf = read_text(target);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_GT(pdf.size(), 10000u);
    const std::string text = testing::run("pdf2txt " + testing::shell_quote(target.string()) + " 2>/dev/null");
    EXPECT_NE(text.find("홍길동"), std::string::npos) << text;
    EXPECT_NE(text.find("3N5 간편심사"), std::string::npos) << text;
    EXPECT_EQ(app.evaluate(page,
                           "window.seenToasts.some(t => t.includes('PDF 저장')) && "
                           "window.seenToasts.filter(t => t.includes('PDF 저장'))"),
              Json::array({"ovra-toast ovra-toast--success|PDF 저장 완료: " + target.string()}).dump());
    Json exports = Json::array();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         exports.empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const Json& request : server.requests("/api/events/usage"))
            if (request["json"]["event_code"] == "pdf_export")
                exports.push_back(request["json"]["metadata"]);
    }
    EXPECT_EQ(exports, Json::array({{{"source", "pdf_file_preview"}, {"action", "save_pdf"}}}));
    // The criteria switch analysed again: no second first use.
    size_t firsts_after = 0;
    for (const Json& request : server.requests("/api/events/usage"))
        firsts_after += request["json"]["event_code"] == "records_analysis_first" ? 1 : 0;
    EXPECT_EQ(firsts_after, 1u);
}

TEST(EndToEnd, AResultStaysMarkedWhenAnotherFileIsStoredAfterItsFilesAreDeleted) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "disclosure_analysis.html"))
        FAIL() << "the build left no disclosure page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "박서윤"}})["code"].get<std::string>();
    const fs::path in = app.root.path() / "in";
    const auto store = [&](const std::vector<std::pair<const char*, const char*>>& files) {
        std::vector<std::string> paths;
        for (const auto& [from, to] : files) {
            testing::write_bytes(in / to, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / from));
            paths.push_back((in / to).string());
        }
        return features::customers::save_customer_record_uploads(code, "박서윤", paths)["saved_count"];
    };
    ASSERT_EQ(store({{"basic_utf8.csv", "기본진료내역.csv"},
                     {"detail_utf8.csv", "세부진료내역.csv"},
                     {"prescription_utf8.csv", "처방조제내역.csv"}}),
              3);
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());

    const std::string page = "disclosure_analysis.html";
    const auto to_page = [&](const char* key) {
        return app.evaluate("sidebar", testing::click(std::string("[data-page=") + key + "]"));
    };
    const std::string offered =
        "document.querySelectorAll('.da-report-actions button').length === 3 && "
        "!document.querySelector('.da-files-gone')";
    ASSERT_EQ(to_page("disclosure_analysis"), "true") << app.log_text();
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.da-tab.is-active')?.dataset.code"), Json(code).dump());
    ASSERT_EQ(app.evaluate(page, testing::click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.da-ai')?.dataset.aiState === 'done' && (" + offered + ")"),
              "true")
        << app.log_text();

    // Away from the page, the three files go and one other is stored.
    ASSERT_EQ(to_page("customers"), "true");
    ASSERT_EQ(features::customers::delete_all_customer_files(code), 3);
    ASSERT_EQ(store({{"basic_cp949.csv", "기본진료내역_재발급.csv"}}), 1);
    ASSERT_EQ(to_page("disclosure_analysis"), "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.visibilityState === 'visible' && document.querySelectorAll('.da-files li').length "
                           "=== 1 && document.querySelector('.da-files-gone strong')?.textContent"),
              Json("이 결과를 만든 진료기록 파일이 삭제되었습니다.").dump())
        << app.evaluate(page, "document.body.innerText", 5000);
    EXPECT_EQ(app.evaluate(page, "document.querySelectorAll('.da-report-actions button').length === 0"), "true");

    // The analysis run again on the files as they are now is the customer's result.
    ASSERT_EQ(store({{"detail_utf8.csv", "세부진료내역_재발급.csv"}}), 1);
    ASSERT_EQ(to_page("customers"), "true");
    ASSERT_EQ(to_page("disclosure_analysis"), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelectorAll('.da-files li').length === 2"), "true");
    ASSERT_EQ(app.evaluate(page, testing::click("[data-run]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.da-ai')?.dataset.aiState === 'done' && (" + offered + ")"),
              "true")
        << app.evaluate(page, "document.body.innerText", 5000);
}

// Record files dropped on the disclosure page and analysed as a temporary session, then saved
// into a customer: the customer's result is the one made from those very files, shown unmarked
// and offered to print and save.
TEST(EndToEnd, ASessionsResultSavedIntoACustomerIsTheCustomersOwn) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "disclosure_analysis.html"))
        FAIL() << "the build left no disclosure page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "정하늘"}})["code"].get<std::string>();
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());
    const auto to_page = [&](const char* key) {
        return app.evaluate("sidebar", testing::click(std::string("[data-page=") + key + "]"));
    };
    const std::string page = "disclosure_analysis.html";
    const std::string offered =
        "!!document.querySelector('.da-output[data-files-checked]') && "
        "document.querySelectorAll('.da-report-actions button').length === 3 && "
        "!document.querySelector('.da-files-gone')";

    ASSERT_EQ(to_page("disclosure_analysis"), "true") << app.log_text();
    // One record PDF and two CSVs: the page's drop travels as one script argument, which holds
    // no more than a few PDFs.
    const fs::path data = fs::path(OVRA_TEST_DATA);
    ASSERT_EQ(
        app.evaluate(page, testing::drop_script({{"기본진료내역.pdf", data / "record_pdf" / "basic_1page.pdf"},
                                                 {"세부진료내역.csv", data / "record_csv" / "detail_utf8.csv"},
                                                 {"처방조제내역.csv", data / "record_csv" / "prescription_utf8.csv"}})),
        "true");
    ASSERT_EQ(app.evaluate(page, testing::click(".ovra-modal [data-submit]")), "true");
    ASSERT_EQ(app.evaluate(page,
                           "document.querySelector('.da-tab.is-active')?.dataset.code.startsWith("
                           "'__temp_records__:') && document.querySelectorAll('.da-files li').length === 3",
                           60000),
              "true")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
    ASSERT_EQ(app.evaluate(page, testing::click("[data-run]")), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.da-ai')?.dataset.aiState === 'done' && (" + offered + ")"),
              "true")
        << app.log_text();
    const std::string counts = app.evaluate(page,
                                            "[...document.querySelectorAll('.da-count strong')].map(e => "
                                            "e.textContent).join('/')");

    // Saved into the customer as the records page saves a session (which lists only its own).
    const std::string session = app.evaluate(page, "document.querySelector('.da-tab.is-active').dataset.code");
    ASSERT_EQ(session.rfind("\"__temp_records__:", 0), 0u) << session;
    ASSERT_EQ(to_page("records"), "true");
    features::records::save_temp_record_session(Json::parse(session).get<std::string>().substr(17), code);
    ASSERT_EQ(to_page("disclosure_analysis"), "true");
    ASSERT_EQ(app.evaluate(page, testing::click(".da-tab[data-code=" + Json(code).dump() + "]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelectorAll('.da-files li').length === 3 && (" + offered + ")"), "true")
        << app.evaluate(page, "document.body.innerText", 5000);
    EXPECT_EQ(
        app.evaluate(page, "[...document.querySelectorAll('.da-count strong')].map(e => e.textContent).join('/')"),
        counts);
}

// A report longer than the page's desk keeps, sent as the page sends a long text, is refused
// before its slot runs: the page says it is too large, and the customer's saved report stays.
TEST(EndToEnd, AReportTooLongToArriveLeavesTheSavedOneAsItWas) {
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path report =
        disclosure::get_report_path(features::customer_register::_test_db_dir(), code, "3n5_simple");
    const std::string saved = "<html><body><h1>홍길동 고지의무 분석</h1></body></html>";
    testing::write_bytes(report, saved);
    app.start({.signed_in = true,
               .without_gpu = true,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}}});
    ASSERT_TRUE(app.started());

    const std::string page = "disclosure_analysis.html";
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=disclosure_analysis]")), "true") << app.log_text();
    ASSERT_EQ(app.evaluate(page, "document.querySelector('main.da') !== null"), "true") << app.log_text();
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(app.evaluate(page,
                           "(() => { import(new URL('js/bridge.js', location.href).href).then((kit) =>"
                           "  kit.call('saveDisclosureReportHtmlForCriteria', " +
                               Json(code).dump() +
                               ", '<h1>새 레포트</h1>' + 'x'.repeat(130 * 1024 * 1024), '3n5_simple'))"
                               " .then(() => { window.sent = 'saved'; }, (e) => { window.sent = e.message; });"
                               " return true; })()"),
              "true");
    const std::string too_large = bridge::PIECES_TOO_LARGE_TEXT;
    EXPECT_EQ(app.evaluate(page, "window.sent", 180000), Json(too_large).dump()) << app.log_text();
    EXPECT_EQ(app.evaluate(page, "window.seenToasts.length > 0 && window.seenToasts"),
              testing::toast("error", too_large));
    EXPECT_EQ(read_text(report), saved);
}

}  // namespace
}  // namespace ovra
