// The records page handler through the bridge's slots: workspace and tab list fetches, the
// rule sync on first use, exclusions with their feedback, the password check, uploads with
// progress, pickers, and saving or closing temporary sessions.

#include <cstdlib>
#include <regex>

#include <set>

#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/base64.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/handler.h"
#include "app/features/records/record_file_items.h"
#include "app/features/records/runtime.h"
#include "app/features/records/tab_lists.h"
#include "app/features/settings/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/page_host/page_bridge.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::records {
namespace {

namespace fs = std::filesystem;
using testing::PageEvent;

const fs::path kPdfData = fs::path(OVRA_TEST_DATA) / "record_pdf";
const fs::path kWorkbooks = fs::path(OVRA_TEST_FIXTURES) / "medication_xls";
constexpr const char* kPdfBirthDate = "850102";
constexpr const char* kWorkbookBirthDate = "19800521";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

Json file_item(const std::string& name, const std::string& bytes) {
    return Json{{"name", name}, {"content_base64", common::base64_encode(bytes)}};
}

Json fixture_item(const fs::path& file, const std::string& name) {
    return file_item(name, testing::read_bytes(file));
}

ovra::bridge::HandlerTable records_only_table() {
    ovra::bridge::HandlerTable table = ovra::page_host::feature_handler_table();
    std::erase_if(table, [](const ovra::bridge::HandlerRow& row) { return row.member != "_records_handler"; });
    return table;
}

class RecordsHandler : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    testing::StandinServer m_server;
    std::string m_old_tmpdir;
    std::unique_ptr<ovra::page_host::PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_page;
    OpenFilesDialog m_saved_dialog = open_files_dialog();

    void SetUp() override {
        // A private temporary folder shows what the handler leaves there.
        if (const char* old = std::getenv("TMPDIR"))
            m_old_tmpdir = old;
        fs::create_directories(tmp());
        ::setenv("TMPDIR", tmp().c_str(), 1);
        common::clear_account();
        settings::load_settings_runtime();
        ovra::storage::configure_records_temp_root(std::nullopt);
        clear_record_classification_cache();
        m_bridge = std::make_unique<ovra::page_host::PageBridge>(records_only_table());
        m_page = std::make_unique<testing::PageRecorder>(*m_bridge);
    }
    void TearDown() override {
        m_bridge->shutdown();
        m_page.reset();
        m_bridge.reset();
        open_files_dialog() = m_saved_dialog;
        if (m_old_tmpdir.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_old_tmpdir.c_str(), 1);
        common::clear_account();
    }

    fs::path tmp() const { return m_root.path() / "tmp"; }

    // Waits until every worker of the bridge has reported.
    void settle() {
        ASSERT_TRUE(testing::wait_until([&] { return m_bridge->_data_fetch_threads.empty(); }));
        QCoreApplication::processEvents();
    }
    std::vector<PageEvent> events(const std::string& signal = "") const {
        std::vector<PageEvent> out;
        for (const PageEvent& e : m_page->events())
            if (signal.empty() || e.signal == signal)
                out.push_back(e);
        return out;
    }
    std::vector<PageEvent> data(const std::string& action) const {
        std::vector<PageEvent> out;
        for (const PageEvent& e : events("dataReady"))
            if (e.args[0] == action)
                out.push_back(e);
        return out;
    }
    Json last_json(const std::string& action) const {
        const auto found = data(action);
        return found.empty() ? Json() : Json::parse(found.back().args[1]);
    }
    std::vector<std::string> leftover(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp()))
            if (common::starts_with(entry.path().filename().string(), prefix))
                names.push_back(entry.path().filename().string());
        return names;
    }
    // Customer 17 with one visit on file.
    void add_customer_with_a_visit() {
        customers::add_customer(Json{{"code", "17"}, {"name", "고객A"}});
        testing::write_bytes(customers::file_store().test_db_dir() / "17" / "[17] 기본진료내역.csv",
                             "진료시작일,병·의원&약국,총진료비(건강보험적용분)\r\n20240105,A의원,12000\r\n");
    }
    std::string stage_csv_session(const std::string& file_name) {
        const fs::path csv = m_root.path() / "in" / file_name;
        testing::write_bytes(csv, "진료시작일,병·의원&약국\r\n2024-01-01,서울내과의원\r\n");
        const Json session = ovra::features::temp_sessions::stage_temp_session({csv.string()});
        return session["session_id"].get<std::string>();
    }
};

// --- workspace and tab list

TEST_F(RecordsHandler, WorkspaceFetchesAreDeduplicatedAndFailuresToastWithoutAnEvent) {
    m_bridge->getRecords();
    m_bridge->getRecords();
    settle();
    ASSERT_EQ(data("records").size(), 1u);
    const Json workspace = last_json("records");
    EXPECT_EQ(workspace["customers"], Json::array());
    EXPECT_EQ(workspace["default_tabs"], Json::array());

    // A customer folder that cannot be listed makes the build fail.
    const fs::path db = customers::file_store().test_db_dir();
    fs::remove_all(db);
    testing::write_bytes(db, "not a folder");
    std::string error;
    try {
        synced_record_workspace();
    } catch (const std::exception& e) {
        error = e.what();
    }
    ASSERT_FALSE(error.empty());
    m_bridge->getRecords();
    settle();
    EXPECT_EQ(data("records").size(), 1u);
    // The planner reads Korean with the folder's name, not the system's words.
    EXPECT_EQ(
        events("toastMessage").back(),
        (PageEvent{"toastMessage",
                   {"진료기록 로딩 실패: 폴더 자리에 파일이 있습니다. (" + db.filename().string() + ")", "error"}}));
}

// One tab's workspace is built on a worker, announced to every page by its key and the asker's
// ticket alone, and taken once, as a direct answer, by the asker holding its claim.
TEST_F(RecordsHandler, AWorkspaceIsAnnouncedByItsTicketAndTakenOnceByThePageThatAsked) {
    add_customer_with_a_visit();
    // The answer is the claim: the announced ticket and a secret only the asker's call heard.
    const QString claim = m_bridge->requestRecordWorkspace(q(" code:17 "));
    const QString ticket = claim.section(u'.', 0, 0);
    ASSERT_FALSE(ticket.isEmpty());
    ASSERT_GT(claim.size(), ticket.size() + 16);
    settle();
    ASSERT_EQ(data("records_workspace_ready").size(), 1u);
    EXPECT_EQ(last_json("records_workspace_ready"),
              (Json{{"key", "code:17"}, {"ticket", ticket.toStdString()}, {"ok", true}}));
    for (const PageEvent& event : events("dataReady"))
        EXPECT_EQ(event.args[1].find("basic_rows"), std::string::npos) << event.args[0];
    EXPECT_EQ(m_bridge->takeRecordWorkspace(q("code:17")), QString());
    // Another page heard the ticket: it takes nothing, and the asker still gets its rows.
    EXPECT_EQ(m_bridge->takeRecordWorkspace(ticket), QString());
    const Json entry = Json::parse(m_bridge->takeRecordWorkspace(claim).toStdString());
    EXPECT_EQ(entry["name"], "고객A");
    ASSERT_EQ(entry["basic_rows"].size(), 1u);
    EXPECT_EQ(entry["basic_rows"][0]["hospital_name"], "A의원");
    EXPECT_EQ(m_bridge->takeRecordWorkspace(claim), QString());

    const QString missing = m_bridge->requestRecordWorkspace(q(R"({"key": "code:99"})"));
    settle();
    EXPECT_EQ(last_json("records_workspace_ready"), (Json{{"key", "code:99"},
                                                          {"ticket", missing.section(u'.', 0, 0).toStdString()},
                                                          {"ok", false},
                                                          {"error", "이 고객의 진료기록 파일이 없습니다."}}));
    EXPECT_EQ(m_bridge->takeRecordWorkspace(missing), QString());
    // No key, or a part no page asks for: no ticket and no build.
    EXPECT_EQ(m_bridge->requestRecordWorkspace(q("  ")), QString());
    EXPECT_EQ(m_bridge->requestRecordWorkspace(q(R"({"key": "code:17", "part": "everything"})")), QString());
    settle();
    EXPECT_EQ(data("records_workspace_ready").size(), 2u);
}

// The records page and the AI page ask for the same person at the same moment: one build, and
// each asker takes its own answer (whoever takes first, the other still gets the rows).
TEST_F(RecordsHandler, TwoAskersOfTheSamePersonAtOnceEachGetTheirOwnAnswer) {
    add_customer_with_a_visit();
    const QString records_page = m_bridge->requestRecordWorkspace(q("code:17"));
    const QString ai_page = m_bridge->requestRecordWorkspace(q("code:17"));
    ASSERT_NE(records_page, ai_page);
    settle();
    const auto ready = data("records_workspace_ready");
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(Json::parse(ready[0].args[1])["ticket"], records_page.section(u'.', 0, 0).toStdString());
    EXPECT_EQ(Json::parse(ready[1].args[1])["ticket"], ai_page.section(u'.', 0, 0).toStdString());
    const QString first = m_bridge->takeRecordWorkspace(ai_page);
    const QString second = m_bridge->takeRecordWorkspace(records_page);
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(Json::parse(second.toStdString())["basic_rows"][0]["hospital_name"], "A의원");
}

// Record files of the older forms copied into a customer's folder of a book already converted,
// while the program runs: no conversion looks at them again, and the tab shows their figures as
// the files hold them (8 visits, 5,641,130원, 43 days, two of them inpatient stays).
TEST_F(RecordsHandler, OldFormFilesCopiedIntoAConvertedFolderShowTheirFigures) {
    customers::add_customer(Json{{"code", "17"}, {"name", "고객A"}});
    testing::write_bytes(settings::current_customer_data_paths().original_data_dir / "_record_tables_converted.json",
                         R"({"converted_at": "2025-03-02 09:00:00", "unreadable": []})");
    const fs::path folder = customers::file_store().test_db_dir() / "17";
    testing::write_bytes(
        folder / "[17] 세부진료내역.csv",
        "진료시작일,병·의원&약국,진료내역,코드명\r\n2024-06-22,분당서울대학교병원,처치및수술료,백내장수술\r\n");
    const auto workspace = [&] {
        const QString claim = m_bridge->requestRecordWorkspace(q("code:17"));
        settle();
        return Json::parse(m_bridge->takeRecordWorkspace(claim).toStdString());
    };
    EXPECT_EQ(workspace()["dashboard"]["summary"]["visit_count"], 0);

    fs::copy_file(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_printed_names_cp949.csv",
                  folder / "[17] 기본진료내역.csv");
    // The table the earlier file pick stored of a prescription PDF: no "주상병명" or "주상병코드".
    testing::write_bytes(
        folder / "[17] 처방조제정보.csv",
        common::encode("진료시작일,처방/조제,처방기관,조제기관,약품명,성분명,1회투약량,총투약일수\r\n"
                       "2024-11-23,처방,서울내과의원,행복한약국,아모잘탄정5/50밀리그램,암로디핀,1,30\r\n"
                       "2024-11-23,처방,서울내과의원,행복한약국,다이아벡스정500밀리그램,메트포르민,1,30\r\n",
                       "cp949"));
    const Json entry = workspace();
    const Json& summary = entry["dashboard"]["summary"];
    EXPECT_EQ(summary["visit_count"], 8);
    EXPECT_EQ(summary["total_amount"], 5641130);
    EXPECT_EQ(summary["total_days"], 43);
    std::multiset<std::string> visit_types;
    for (const Json& row : entry["basic_rows"])
        visit_types.insert(row["visit_type"].get<std::string>() + " " + std::to_string(row["visit_days"].get<int>()));
    EXPECT_EQ(visit_types, (std::multiset<std::string>{"외래 1", "외래 1", "외래 1", "외래 2", "외래 2", "외래 3",
                                                       "입원 12", "입원 21"}));
    EXPECT_EQ(entry["prescription_total"], 2);
}

TEST_F(RecordsHandler, RuleSyncIsTriedOncePerResetAndAFailureOnlyLogs) {
    for (const char* path : {"/api/app/rules/disclosure-bundle", "/api/app/rules/surgery-master"})
        m_server.answer("GET", path, {{"status", 503}, {"json", {{"ok", false}}}});
    ::testing::internal::CaptureStdout();
    m_bridge->getRecords();
    settle();
    m_bridge->getRecords();
    settle();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(data("records").size(), 2u);
    const auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("[records] disclosure rule bundle sync skipped: "), 1u);
    EXPECT_EQ(count("[records] surgery master sync skipped: "), 1u);
    EXPECT_EQ(m_server.requests("/api/app/rules/disclosure-bundle").size(), 1u);
    EXPECT_EQ(m_server.requests("/api/app/rules/surgery-master").size(), 1u);

    const size_t before = m_page->size();
    m_bridge->refreshRecordClassificationCache();
    EXPECT_EQ(m_page->size(), before);  // nothing reaches the page
    m_bridge->getRecords();
    settle();
    EXPECT_EQ(m_server.requests("/api/app/rules/disclosure-bundle").size(), 2u);
    EXPECT_EQ(m_server.requests("/api/app/rules/surgery-master").size(), 2u);
}

TEST_F(RecordsHandler, TabListOfAnEmptyBook) {
    m_bridge->getRecordsTabsLite();
    settle();
    EXPECT_EQ(last_json("records_tabs_lite"), Json::parse(R"({"customers": [], "default_tabs": [], "lite": true})"));
}

TEST_F(RecordsHandler, TabListsCountRecordFilesPerPersonAndSplitSessionsByPage) {
    customers::add_customer(Json{{"code", "17"}, {"name", "고객A"}, {"phone", "010-1234-5678"}});
    const fs::path db = customers::file_store().test_db_dir();
    testing::write_bytes(db / "17" / "[17] 기본진료내역.csv", "a\r\n1\r\n");
    testing::write_bytes(db / "17" / "[17] 세부진료내역.csv", "a\r\n1\r\n");
    testing::write_bytes(db / "17" / "[17] 처방조제정보.csv", "a\r\n1\r\n");  // no basic or detail file
    testing::write_bytes(db / "홍길동 기본진료내역.csv", "a\r\n1\r\n");
    const std::string records_session = stage_csv_session("김철수 기본진료내역.csv");
    const fs::path other = m_root.path() / "in2" / "박영희 기본진료내역.csv";
    testing::write_bytes(other, "진료시작일\r\n2024-02-02\r\n");
    ovra::features::temp_sessions::StageOptions disclosure;
    disclosure.source = "disclosure_pdf_upload";
    const std::string disclosure_session =
        ovra::features::temp_sessions::stage_temp_session({other.string()}, disclosure)["session_id"];

    const Json tabs = get_records_tabs_lite();
    ASSERT_EQ(tabs["customers"].size(), 3u) << tabs.dump();
    const Json& temp = tabs["customers"][0];
    EXPECT_EQ(temp["code"], "__temp_records__:" + records_session);
    EXPECT_EQ(temp["name"], "김철수 (임시)");
    EXPECT_EQ(temp["temp_source"], "manual_upload");
    EXPECT_EQ(temp["record_file_count"], 1);
    // People by name: "고객A" before "홍길동".
    EXPECT_EQ(tabs["customers"][1], Json::parse(R"({"code": "17", "name": "고객A", "gender": "", "age": "",
        "phone": "010-1234-5678", "is_temp_session": false, "has_records": true, "record_file_count": 2})"));
    EXPECT_EQ(tabs["customers"][2]["code"], "");
    EXPECT_EQ(tabs["customers"][2]["name"], "홍길동");
    EXPECT_EQ(tabs["customers"][2]["record_file_count"], 1);

    const Json disclosure_tabs = get_disclosure_tabs_lite();
    ASSERT_EQ(disclosure_tabs["customers"].size(), 2u) << disclosure_tabs.dump();
    EXPECT_EQ(disclosure_tabs["customers"][0]["temp_session_id"], disclosure_session);
    EXPECT_EQ(disclosure_tabs["customers"][0]["temp_source"], "disclosure_pdf_upload");
    EXPECT_EQ(disclosure_tabs["customers"][1],
              Json::parse(R"({"code": "17", "name": "고객A", "gender": "", "age": "", "phone": "010-1234-5678",
                              "is_temp_session": false})"));
}

// --- surgery-evidence exclusion

TEST_F(RecordsHandler, ExclusionSignedOutStoresTheNameAndSkipsTheFeedback) {
    m_bridge->excludeSurgeryEvidence(q(R"({"code_name":" 수술A "})"));
    settle();
    const auto all = events("dataReady");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].args[0], "records_surgery_exclusion_saved");
    const Json saved = Json::parse(all[0].args[1]);
    EXPECT_EQ(saved["ok"], true);
    EXPECT_EQ(saved["item"], Json::parse(R"({"target": "수술A", "source": "records", "match_type": "exact",
        "reason": "사용자 제외 요청", "metadata": {}})"));
    const Json keywords = settings::get_app_settings()["surgery_exclude_keywords"];
    EXPECT_EQ(keywords.back(), "수술A");
    EXPECT_EQ(saved["settings"]["surgery_exclude_keywords"], keywords);
    EXPECT_EQ(all[1].args[0], "appSettingsUpdated");
    EXPECT_EQ(Json::parse(all[1].args[1])["surgery_exclude_keywords"], keywords);
    EXPECT_EQ(all[2].args, (std::vector<std::string>{"records_surgery_feedback_submitted",
                                                     R"({"ok": false, "skipped": true, "reason": "no_token"})"}));
}

TEST_F(RecordsHandler, ExclusionRequestsThatStoreNothing) {
    m_bridge->excludeSurgeryEvidence(q(R"({"target": "Abc"})"));
    ASSERT_EQ(last_json("records_surgery_exclusion_saved")["ok"], true);
    settle();
    const Json before = settings::get_app_settings()["surgery_exclude_keywords"];
    // The settings refuse a name that differs from a stored one only in letter case.
    m_bridge->excludeSurgeryEvidence(q(R"({"target": "abc"})"));
    EXPECT_EQ(last_json("records_surgery_exclusion_saved"),
              Json::parse(R"({"ok": false, "error": "중복 항목이 있습니다: abc"})"));
    const struct {
        std::string payload;
        std::string error_prefix;
    } cases[] = {
        {"", "제외할 키워드를 입력해 주세요."},
        {"null", "제외할 키워드를 입력해 주세요."},
        {"[1]", "제외할 키워드를 입력해 주세요."},
        {R"({"target": "  ", "code_name": "수술B"})", "제외할 키워드를 입력해 주세요."},
        // In Korean alone: the JSON reader's own words stay in the log.
        {"{bad", "요청 내용을 읽을 수 없습니다."},
    };
    for (const auto& c : cases) {
        m_bridge->excludeSurgeryEvidence(QString::fromStdString(c.payload));
        const Json reply = last_json("records_surgery_exclusion_saved");
        EXPECT_EQ(reply["ok"], false) << c.payload;
        EXPECT_EQ(reply["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << c.payload << " " << reply["error"];
        EXPECT_FALSE(reply["error"].get<std::string>().empty());
    }
    settle();
    EXPECT_EQ(data("records_surgery_feedback_submitted").size(), 1u);  // the first, stored exclusion only
    EXPECT_EQ(settings::get_app_settings()["surgery_exclude_keywords"], before);
}

TEST_F(RecordsHandler, SignedInFeedbackReachesTheServerAfterTheLocalEvents) {
    common::set_login_account(Json{{"token", "tok-1"}, {"user", {{"login_id", "planner01"}}}});
    m_server.answer("POST", "/api/app/rules/surgery-feedback",
                    {{"delay_ms", 800}, {"json", {{"ok", true}, {"data", {{"id", 7}}}}}});
    m_bridge->excludeSurgeryEvidence(q(R"({"target":"수술C","metadata":[1],"reason":"","source":"disclosure"})"));
    // The local part is answered before the server replies.
    ASSERT_EQ(events("dataReady").size(), 2u);
    settle();
    const Json feedback = last_json("records_surgery_feedback_submitted");
    EXPECT_EQ(feedback, Json::parse(R"({"ok": true, "data": {"id": 7}})"));
    const Json sent = m_server.requests("/api/app/rules/surgery-feedback");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"]["target"], "수술C");
    EXPECT_EQ(sent[0]["json"]["source"], "disclosure");
    EXPECT_EQ(sent[0]["json"]["reason"], "사용자 제외 요청");
    EXPECT_EQ(sent[0]["json"]["metadata"], Json::object());

    // Undo keeps the target as given and withdraws the report.
    m_bridge->undoSurgeryEvidenceExclusion(q(" 수술C "));
    const Json undone = last_json("records_surgery_exclusion_undone");
    EXPECT_EQ(undone["ok"], true);
    EXPECT_EQ(undone["changed"], true);
    EXPECT_EQ(undone["target"], " 수술C ");
    settle();
    ASSERT_EQ(m_server.requests("/api/app/rules/surgery-feedback/cancel").size(), 1u);
    EXPECT_EQ(m_server.requests("/api/app/rules/surgery-feedback/cancel")[0]["json"]["target"], "수술C");
    const Json keywords = settings::get_app_settings()["surgery_exclude_keywords"];
    EXPECT_EQ(std::count(keywords.begin(), keywords.end(), Json("수술C")), 0);
}

TEST_F(RecordsHandler, FeedbackFailureAndUndoOfAnUnknownName) {
    common::set_login_account(Json{{"token", "tok-1"}, {"user", {{"login_id", "planner01"}}}});
    m_server.answer("POST", "/api/app/rules/surgery-feedback", {{"status", 500}, {"json", {{"ok", false}}}});
    m_bridge->excludeSurgeryEvidence(q(R"({"name":"수술D"})"));
    settle();
    EXPECT_EQ(last_json("records_surgery_exclusion_saved")["ok"], true);
    const Json feedback = last_json("records_surgery_feedback_submitted");
    EXPECT_EQ(feedback["ok"], false);
    EXPECT_FALSE(feedback["error"].get<std::string>().empty());

    m_bridge->undoSurgeryEvidenceExclusion(q("없는수술"));
    settle();
    EXPECT_EQ(last_json("records_surgery_exclusion_undone")["changed"], false);
    common::clear_account();
    m_bridge->undoSurgeryEvidenceExclusion(q(""));
    settle();
    EXPECT_EQ(last_json("records_surgery_feedback_cancelled"),
              Json::parse(R"({"ok": false, "skipped": true, "reason": "no_token"})"));
}

// --- password check

TEST_F(RecordsHandler, PasswordCheckAnswersOncePerCallAndLeavesNoFolder) {
    const Json pdf = fixture_item(kPdfData / "basic_protected.pdf", "기본진료내역.pdf");
    const Json open_pdf = fixture_item(kPdfData / "basic_1page.pdf", "세부.PDF");
    const Json workbook = fixture_item(kWorkbooks / "history_agile.xlsx", "투약이력.xlsx");
    const Json broken = file_item("가짜.pdf", "this is no pdf");
    const Json csv = file_item("표.csv", "a,b\r\n");
    const std::string pdf_wrong = PDF_PASSWORD_WRONG;
    const std::string workbook_wrong = WORKBOOK_PASSWORD_WRONG;
    const std::string cannot_open = "PDF 파일을 열 수 없습니다: PdfOpenError";
    const Json opened = {{"ok", true}};
    const auto refused = [](const std::string& error, const std::string& file) {
        return Json{{"ok", false}, {"error", error}, {"file", file}};
    };
    // A name no file system takes: writing it would fail the whole check.
    const Json unwritable = file_item(std::string(300, 'a') + ".pdf", "JVBERi0xLjc=");
    // A neutral file name; the first page's name line says whose records these are.
    const Json named = fixture_item(kPdfData / "basic_named_protected.pdf", "진료내역.pdf");
    const struct {
        std::string files;
        std::string birth_date;
        Json expected;
    } cases[] = {
        {"[]", "", opened},
        {Json::array({csv}).dump(), "", opened},
        {Json::array({open_pdf}).dump(), "", opened},
        {Json::array({pdf}).dump(), std::string(" ") + kPdfBirthDate + " ", opened},
        {Json::array({pdf}).dump(), "19990101", refused(pdf_wrong, "기본진료내역.pdf")},
        {Json::array({pdf}).dump(), "", refused(pdf_wrong, "기본진료내역.pdf")},
        {Json::array({workbook}).dump(), kWorkbookBirthDate, opened},
        {Json::array({workbook}).dump(), "19990101", refused(workbook_wrong, "투약이력.xlsx")},
        // A file named .pdf that is no PDF fails with the kind of failure.
        {Json::array({broken}).dump(), "", {{"ok", false}, {"error", cannot_open}, {"file", "가짜.pdf"}}},
        {Json::array({broken, pdf}).dump(), "", {{"ok", false}, {"error", cannot_open}, {"file", "가짜.pdf"}}},
        // The first failing file is the answer; the files after it are neither written nor opened.
        {Json::array({pdf, broken, unwritable}).dump(), "", refused(pdf_wrong, "기본진료내역.pdf")},
        {Json::array({csv, named, open_pdf}).dump(),
         "19850102",
         {{"ok", true}, {"people", Json::parse(R"([{"file": "진료내역.pdf", "person": "김민준"}])")}}},
        {Json::array({named}).dump(), "", refused(pdf_wrong, "진료내역.pdf")},
        {Json::array({csv, workbook, open_pdf, pdf}).dump(), "19990101", refused(workbook_wrong, "투약이력.xlsx")},
        {Json::array({unwritable}).dump(),
         "",
         {{"ok", false}, {"error", "파일 이름이 너무 깁니다. 이름을 줄여 다시 올려 주세요."}}},
        {Json::array({file_item("  ", "x"), Json{{"name", "a.pdf"}, {"content_base64", " "}}}).dump(), "", opened},
        {R"([{"name": "a.pdf", "content_base64": "QUJD="}, 5])",
         "",
         {{"ok", false}, {"error", "파일 항목은 객체여야 합니다."}}},
    };
    for (const auto& c : cases) {
        const size_t before = data("pdfPasswordVerify:x").size();
        m_bridge->verifyPdfPasswords(q("x"), QString::fromStdString(c.files), QString::fromStdString(c.birth_date));
        settle();
        ASSERT_EQ(data("pdfPasswordVerify:x").size(), before + 1) << c.files.substr(0, 80);
        EXPECT_EQ(last_json("pdfPasswordVerify:x"), c.expected) << c.files.substr(0, 80);
    }
    m_bridge->verifyPdfPasswords(q("x"), q("not json"), q(""));
    EXPECT_EQ(data("pdfPasswordVerify:x").back().args[1], R"({"ok": false, "error": "잘못된 파일 데이터입니다."})");
    // The worker trims the action of its result; the handler's own replies keep it whole.
    m_bridge->verifyPdfPasswords(q("y "), q("[]"), q(""));
    m_bridge->verifyPdfPasswords(q("y "), q("{"), q(""));
    settle();
    EXPECT_EQ(data("pdfPasswordVerify:y").size(), 1u);
    EXPECT_EQ(data("pdfPasswordVerify:y ").size(), 1u);
    EXPECT_TRUE(leftover("ovra_verify_").empty());
}

// --- uploads

TEST_F(RecordsHandler, UploadWithoutFilesFailsWithItsTimingLines) {
    ::testing::internal::CaptureStdout();
    m_bridge->processRecordPdfFiles(q("[]"), q(""));
    settle();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::regex lines(
        R"(\[fetcher-rec\] \+\d+\.\d{3}s \(dt=\d+\.\d{3}s\) START\n)"
        R"(\[fetcher-rec\] \+\d+\.\d{3}s \(dt=\d+\.\d{3}s\) base64 decode \+ tmp write 완료 \(files=0\)\n)"
        R"(\[fetcher-rec\] \+\d+\.\d{3}s \(dt=\d+\.\d{3}s\) END \(cleanup\)\n)");
    EXPECT_TRUE(std::regex_search(out, lines)) << out;
    EXPECT_EQ(events(), (std::vector<PageEvent>{
                            {"dataReady", {"records_stage_failed", "처리할 파일이 없습니다."}},
                            {"toastMessage", {"진료 기록 파일 업로드 실패: 처리할 파일이 없습니다.", "error"}}}));
    EXPECT_TRUE(leftover("ovra_rec_").empty());

    m_bridge->processRecordPdfFiles(q("not json"), q(""));
    EXPECT_EQ(events().back(),
              (PageEvent{"toastMessage", {"진료 기록 파일 업로드 실패: 잘못된 파일 데이터입니다.", "error"}}));
    // A name no file system takes is refused in Korean.
    const Json long_name = Json::array({{{"name", std::string(300, 'a') + ".csv"}, {"content_base64", "eA=="}}});
    m_bridge->processRecordPdfFiles(QString::fromStdString(long_name.dump()), q(""));
    settle();
    EXPECT_EQ(events().back(), (PageEvent{"toastMessage",
                                          {"진료 기록 파일 업로드 실패: 파일 이름이 너무 깁니다. "
                                           "이름을 줄여 다시 올려 주세요.",
                                           "error"}}));
    EXPECT_TRUE(m_bridge->_data_fetch_threads.empty());

    // A legal name of 243 bytes is staged: the writer's temporary names never refuse it.
    std::string name = "홍길동 기본진료내역 ";
    name += std::string(243 - name.size() - 4, 'x') + ".csv";
    ASSERT_EQ(name.size(), 243u);
    m_bridge->processRecordPdfFiles(
        QString::fromStdString(Json::array({file_item(name, "진료일자,병·의원&약국\r\n2024-01-02,가\r\n")}).dump()),
        q(""));
    settle();
    EXPECT_EQ(events().back(), (PageEvent{"toastMessage", {"진료 기록 파일을 불러왔습니다.", "success"}}));
    const Json sessions = ovra::features::temp_sessions::list_sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["files"][0]["file_name"], name);

    // So is a record PDF of 250 bytes, which is copied rather than written.
    std::string pdf_name = "홍길동 기본진료내역 ";
    pdf_name += std::string(250 - pdf_name.size() - 4, 'y') + ".pdf";
    m_bridge->processRecordPdfFiles(
        QString::fromStdString(Json::array({fixture_item(kPdfData / "basic_1page.pdf", pdf_name)}).dump()), q(""));
    settle();
    EXPECT_EQ(events().back(), (PageEvent{"toastMessage", {"진료 기록 파일을 불러왔습니다.", "success"}}));
    bool staged = false;
    for (const Json& session : ovra::features::temp_sessions::list_sessions())
        staged = staged || session["files"][0]["file_name"] == pdf_name;
    EXPECT_TRUE(staged);

    // The same file again: the answer names the session it already made, as its tab shows it
    // (the second session of 홍길동).
    m_bridge->processRecordPdfFiles(
        QString::fromStdString(Json::array({fixture_item(kPdfData / "basic_1page.pdf", pdf_name)}).dump()), q(""));
    settle();
    const auto all = m_page->events();
    ASSERT_EQ(all[all.size() - 2].args[0], "records");
    const Json answer = Json::parse(all[all.size() - 2].args[1]);
    EXPECT_EQ(answer["same_files_as"], "홍길동 (임시-1)");
    bool listed = false;
    for (const Json& tab : answer["customers"])
        listed = listed || tab["name"] == answer["same_files_as"];
    EXPECT_TRUE(listed);
}

TEST_F(RecordsHandler, AnUploadOverFiftyMegabytesIsRefusedAtOnce) {
    // One byte over the limit, as the page sends it.
    const std::string content = ovra::common::base64_encode(std::string(50 * 1024 * 1024 + 1, '%'));
    const Json files = Json::array({{{"name", "큰파일.pdf"}, {"content_base64", content}}});
    m_bridge->processRecordPdfFiles(QString::fromStdString(files.dump()), q(""));
    const std::string message = "큰파일.pdf 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다.";
    EXPECT_EQ(events(),
              (std::vector<PageEvent>{{"dataReady", {"records_stage_failed", message}},
                                      {"toastMessage", {"진료 기록 파일 업로드 실패: " + message, "error"}}}));
    EXPECT_TRUE(m_bridge->_data_fetch_threads.empty());
    EXPECT_TRUE(leftover("ovra_rec_").empty());
}

// A file name that names nobody leaves the session's name to the first page's name line. The
// person the files name (the name line before a file name; nobody for "업로드" or "진단서") comes
// with the session's tab, so that saving it into another customer asks first.
TEST_F(RecordsHandler, ASessionNamesThePersonItsFilesName) {
    const std::string csv = "진료시작일,병·의원&약국,주상병코드\r\n2024-01-02,가나의원,J00\r\n";
    const struct {
        Json files;
        std::string name;
        std::string person;
    } cases[] = {
        {Json::array({file_item("기본진료내역.csv", csv),
                      fixture_item(kPdfData / "basic_named_protected.pdf", "진료내역.pdf")}),
         "김민준", "김민준"},
        {Json::array({file_item("[7] 박서윤 기본진료내역.csv", csv)}), "박서윤", "박서윤"},
        {Json::array({file_item("박서윤_기본진료내역.csv", csv),
                      fixture_item(kPdfData / "basic_named_protected.pdf", "진료내역.pdf")}),
         "김민준", "김민준"},
        {Json::array({file_item("업로드 분석.csv", csv)}), "업로드", ""},
        {Json::array({file_item("진단서.csv", csv)}), "진단서", ""},
        {Json::array({file_item("기본 2024.csv", csv)}), "기본", ""},
    };
    std::set<std::string> seen;
    for (const auto& c : cases) {
        m_bridge->processRecordPdfFiles(QString::fromStdString(c.files.dump()), q("1985-01-02"));
        settle();
        Json session;
        for (const Json& candidate : ovra::features::temp_sessions::list_sessions())
            if (seen.insert(candidate["session_id"].get<std::string>()).second)
                session = candidate;
        ASSERT_TRUE(session.is_object()) << c.files.dump();
        EXPECT_EQ(session["name"], c.name) << c.files.dump();
        EXPECT_EQ(session["person"], c.person) << c.files.dump();
        for (const Json& file : session["files"])
            EXPECT_FALSE(file["metadata"].contains("person_name"));
        const auto all = m_page->events();
        ASSERT_GE(all.size(), 2u);
        const Json workspace = Json::parse(all[all.size() - 2].args[1]);
        Json tab;
        for (const Json& entry : workspace["customers"])
            if (entry["temp_session_id"] == session["session_id"])
                tab = entry;
        EXPECT_EQ(tab["person"], c.person) << workspace.dump();
    }
}

TEST_F(RecordsHandler, UploadStagesAProtectedPdfWithProgressBeforeTheWorkspace) {
    const Json files = Json::array({fixture_item(kPdfData / "basic_protected.pdf", "folder/홍길동_기본진료내역.pdf"),
                                    fixture_item(kPdfData / "basic_old_header.pdf", "홍길동_기본진료내역_이전.pdf"),
                                    file_item("  ", "skipped")});
    m_bridge->processRecordPdfFiles(QString::fromStdString(files.dump()), q(std::string(" ") + kPdfBirthDate));
    settle();
    const auto all = m_page->events();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0].signal, "progressUpdate");
    EXPECT_EQ(all[0].args[0], "PDF 분석 중...");
    const PageEvent& records = all[all.size() - 2];
    ASSERT_EQ(records.args[0], "records") << records.args[1];
    EXPECT_EQ(all.back(), (PageEvent{"toastMessage", {"진료 기록 파일을 불러왔습니다.", "success"}}));
    // The answer is the tab list with the new session named; its rows wait for its tab.
    const Json workspace = Json::parse(records.args[1]);
    EXPECT_EQ(workspace["skipped_files"], Json::array());
    ASSERT_EQ(workspace["customers"].size(), 1u);
    EXPECT_EQ(workspace["customers"][0]["is_temp_session"], true);
    EXPECT_FALSE(workspace["customers"][0].contains("basic_rows"));
    const Json sessions = ovra::features::temp_sessions::list_sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(workspace["staged"], Json({{"code", "__temp_records__:" + sessions[0]["session_id"].get<std::string>()},
                                         {"temp_session_id", sessions[0]["session_id"]},
                                         {"temp_source", "manual_upload"}}));
    EXPECT_EQ(sessions[0]["source"], "manual_upload");
    EXPECT_TRUE(leftover("ovra_rec_").empty());
    // The older layout's headers are stored under today's names.
    std::vector<std::vector<std::string>> headers;
    for (const Json& file : sessions[0]["files"])
        headers.push_back(ovra::storage::read_external_csv(fs::path(file["csv_path"].get<std::string>())).columns);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1], (std::vector<std::string>{"진료시작일", "병·의원&약국", "진단과", "입원/외래", "주상병코드",
                                                    "주상병명", "내원일수", "총진료비"}));

    // A wrong birth date fails the upload with the file's own sentence and the number of its
    // report; nothing is staged or left behind.
    m_bridge->processRecordPdfFiles(QString::fromStdString(files.dump()), q("19990101"));
    settle();
    ASSERT_EQ(data("records_stage_failed").size(), 1u);
    const std::string failed = data("records_stage_failed")[0].args[1];
    EXPECT_EQ(failed.rfind(std::string(ovra::documents::kPdfPasswordWrongMessage) + " (오류 번호", 0), 0u) << failed;
    EXPECT_EQ(m_page->events().back(),
              (PageEvent{"toastMessage", {std::string("진료 기록 파일 업로드 실패: ") + failed, "error"}}));
    EXPECT_EQ(ovra::features::temp_sessions::list_sessions().size(), 1u);
    EXPECT_TRUE(leftover("ovra_rec_").empty());
}

// --- pickers

TEST_F(RecordsHandler, PickersOpenInDownloadsAndAnswerOnlyWhenFilesWereChosen) {
    std::vector<QStringList> asked;
    QStringList answer;
    open_files_dialog() = [&](const QString& caption, const QString& folder, const QString& filter) {
        asked.push_back({caption, folder, filter});
        return answer;
    };
    m_bridge->selectRecordFilesToStage();
    m_bridge->selectStandaloneRecordFiles();
    settle();
    EXPECT_TRUE(m_page->events().empty());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0][0].toStdString(), "진료 기록 파일 선택 (CSV / PDF / XLS)");
    EXPECT_EQ(asked[0][1].toStdString(), downloads_dir().string());
    EXPECT_EQ(
        asked[0][2].toStdString(),
        "진료기록 파일 (*.csv *.pdf *.xls *.xlsx);;CSV (*.csv);;PDF (*.pdf);;투약이력 (*.xls *.xlsx);;모든 파일 (*.*)");
    EXPECT_EQ(asked[1][0].toStdString(), "진료 기록 파일 선택");
    EXPECT_EQ(asked[1][2].toStdString(), "진료 기록 파일 (*.csv *.pdf);;모든 파일 (*.*)");

    const fs::path csv = m_root.path() / "pick" / "홍길동 기본진료내역.csv";
    testing::write_bytes(csv, "진료시작일\r\n2024-03-03\r\n");
    testing::write_bytes(m_root.path() / "pick" / "empty.pdf", "");
    answer = {QString::fromStdString(csv.string()),
              QString::fromStdString((m_root.path() / "pick" / "gone.csv").string()),
              QString::fromStdString((m_root.path() / "pick" / "empty.pdf").string())};
    m_bridge->selectRecordFilesToStage();
    settle();
    EXPECT_EQ(data("records_file_picker").back().args[1],
              R"([{"name": "홍길동 기본진료내역.csv", "content_base64": ")" +
                  common::base64_encode("진료시작일\r\n2024-03-03\r\n") +
                  R"("}, {"name": "empty.pdf", "content_base64": ""}])");

    answer = {QString::fromStdString(csv.string())};
    m_bridge->selectStandaloneRecordFiles();
    settle();
    const auto all = m_page->events();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].args[0], "records");
    EXPECT_EQ(Json::parse(all[1].args[1])["customers"][0]["name"], "홍길동 (임시)");
    EXPECT_EQ(all[2], (PageEvent{"toastMessage", {"진료 기록 파일을 불러왔습니다.", "success"}}));
}

// --- saving and closing sessions

TEST_F(RecordsHandler, SavingASessionIntoACustomer) {
    m_bridge->saveStandaloneRecordSession(q("s1"), q(""));
    EXPECT_EQ(m_page->events(),
              (std::vector<PageEvent>{
                  {"toastMessage", {"진료기록 임시 세션 저장 실패: 연결할 고객을 선택해 주세요.", "error"}}}));

    customers::add_customer(Json{{"code", "21"}, {"name", "고객B"}});
    const std::string id = stage_csv_session("고객B 기본진료내역.csv");
    m_bridge->saveStandaloneRecordSession(QString::fromStdString(id), q("21"));
    const auto all = m_page->events();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].args[0], "records");
    const Json workspace = Json::parse(all[1].args[1]);
    ASSERT_EQ(workspace["customers"].size(), 1u);
    EXPECT_EQ(workspace["customers"][0]["name"], "고객B");
    EXPECT_EQ(all[2], (PageEvent{"toastMessage", {"진료기록 임시 세션을 기존 고객과 연결했습니다.", "success"}}));
    EXPECT_TRUE(ovra::features::temp_sessions::list_sessions().empty());
}

TEST_F(RecordsHandler, ClosingOneSessionOrAll) {
    const std::string first = stage_csv_session("가 기본진료내역.csv");
    const std::string second = stage_csv_session("나 기본진료내역.csv");
    const std::string third = stage_csv_session("다 기본진료내역.csv");
    m_bridge->closeTempRecordSession(q("  " + first + " "));
    EXPECT_EQ(ovra::features::temp_sessions::list_sessions().size(), 2u);
    m_bridge->closeTempRecordSession(q("no-such-session"));
    EXPECT_EQ(ovra::features::temp_sessions::list_sessions().size(), 2u);
    m_bridge->closeTempRecordSession();
    EXPECT_TRUE(ovra::features::temp_sessions::list_sessions().empty());
    const auto all = m_page->events();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(Json::parse(all[0].args[1])["customers"].size(), 2u);
    EXPECT_EQ(all[1], (PageEvent{"toastMessage", {"임시 진료기록 세션을 폐기했습니다.", "success"}}));
    // An id that names no session (a stale tab) still refreshes and says the session is gone.
    EXPECT_EQ(all[2].args[0], "records");
    EXPECT_EQ(Json::parse(all[2].args[1])["customers"].size(), 2u);
    EXPECT_EQ(all[3], all[1]);
    EXPECT_EQ(Json::parse(all[4].args[1])["customers"], Json::array());
    EXPECT_EQ(all[5], all[1]);
    (void)second;
    (void)third;
}

}  // namespace
}  // namespace ovra::features::records
