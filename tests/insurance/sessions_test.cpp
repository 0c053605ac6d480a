// Upload sessions: staging, the store with hydration and migration, saving to a customer, the
// workspace payload and the upload worker.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/common/base64.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/insurance/workers.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/storage/security.h"
#include "tests/insurance/insurance_fixture.h"
#include "tests/support/protection_switch_run.h"

namespace ovra::features::insurance::test {
namespace {

// An upload of `name`; reports of other names hold other bytes unless `bytes` says otherwise.
Json upload(const std::string& name, const std::string& bytes = "") {
    return Json{{"name", name}, {"content_base64", common::base64_encode(bytes.empty() ? "%PDF-1.4 " + name : bytes)}};
}

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ValueError& error) {
        return error.what();
    }
    return "(no error)";
}

using SessionsTest = InsuranceTest;

TEST_F(SessionsTest, UploadsAreNamedOncePerCallAndEachGetsASession) {
    const Json workspace = stage_temp_insurance_uploads(
        Json::array({upload("a.pdf"), upload("A.PDF"), upload("../dir\\a_1.pdf"), 7, upload("")}));
    const Json sessions = store()["sessions"];
    ASSERT_EQ(sessions.size(), 4u);
    std::vector<std::string> names;
    for (const Json& session : sessions) {
        names.push_back(session["files"][0]["file_name"]);
        EXPECT_EQ(fs::path(session["files"][0]["path"].get<std::string>()).parent_path(),
                  upload_root() / session["id"].get<std::string>());
        EXPECT_EQ(session["files"][0]["file_type"], "insurance_pdf");
        EXPECT_EQ(session["status"], "draft");
        EXPECT_EQ(session["code"], "__temp_insurance__:" + session["id"].get<std::string>());
        EXPECT_EQ(session["snapshot"]["id"], "temp_insurance_" + session["id"].get<std::string>());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.pdf", "A_1.PDF", "a_1_1.pdf", "insurance_4.pdf"}));
    EXPECT_EQ(store()["active_session_id"], sessions[0]["id"]);
    EXPECT_EQ(workspace["active_customer_code"], "__temp_insurance__:" + sessions[0]["id"].get<std::string>());
    EXPECT_EQ(sessions[0]["customer_name"], "홍길동");
    EXPECT_TRUE(fs::exists(insurance_pending_dir() / (sessions[0]["snapshot"]["id"].get<std::string>() + ".csv")));
}

TEST_F(SessionsTest, Refusals) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] {
             stage_temp_insurance_files(Json::array({" ", ""}));
         },
         "선택한 파일이 없습니다."},
        {[] {
             stage_temp_insurance_uploads(Json::array({1, "x"}));
         },
         "선택한 파일이 없습니다."},
        {[this] { stage_temp_insurance_files(Json::array({pdf("x.txt").string()})); },
         "x.txt 파일은 PDF만 업로드할 수 있습니다."},
        {[] { stage_temp_insurance_uploads(Json::array({upload("x.txt")})); },
         "x.txt 파일은 PDF만 업로드할 수 있습니다."},
        {[] {
             stage_temp_insurance_uploads(Json::array({Json{{"name", "b.pdf"}, {"content_base64", " "}}}));
         },
         "b.pdf 파일 데이터가 비어 있습니다."},
        {[] {
             stage_temp_insurance_uploads(
                 Json::array({upload("ok.pdf"), Json{{"name", "c.pdf"}, {"content_base64", "JVBE\nRi0x"}}}));
         },
         "c.pdf 파일을 읽을 수 없습니다."},
        {[] {
             stage_temp_insurance_uploads(Json::array({Json{{"name", "d.pdf"}, {"content_base64", "JVBER-_x"}}}));
         },
         "d.pdf 파일을 읽을 수 없습니다."},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(error_of(call), message);
    EXPECT_FALSE(fs::exists(temp_insurance_store_file()));
}

TEST_F(SessionsTest, PickedFilesKeepTheirNamesAndTheStoreKeepsFifty) {
    Json old_sessions = Json::array();
    for (int i = 0; i < 49; ++i) {
        const std::string id = "old_" + std::to_string(100 + i);
        fs::create_directories(upload_root() / id);
        old_sessions.push_back(
            Json{{"id", id}, {"dir", (upload_root() / id).string()}, {"snapshot", {{"id", "temp_insurance_" + id}}}});
    }
    common::write_json(temp_insurance_store_file(), Json{{"active_session_id", "old_100"}, {"sessions", old_sessions}},
                       customer_register::data_io_lock());

    stage_temp_insurance_files(
        Json::array({pdf("r1.PDF").string(), " " + pdf("r2.pdf").string() + " ", pdf("r3.pdf").string()}));
    const Json sessions = store()["sessions"];
    ASSERT_EQ(sessions.size(), 50u);
    EXPECT_EQ(sessions[0]["files"][0]["file_name"], "r1.PDF");
    EXPECT_EQ(sessions[2]["files"][0]["file_name"], "r3.pdf");
    EXPECT_EQ(sessions[3]["id"], "old_100");
    EXPECT_EQ(sessions[49]["id"], "old_146");
    EXPECT_EQ(store()["active_session_id"], sessions[0]["id"]);
    EXPECT_TRUE(fs::exists(upload_root() / "old_146"));
    EXPECT_FALSE(fs::exists(upload_root() / "old_147"));
    EXPECT_FALSE(fs::exists(upload_root() / "old_148"));
    EXPECT_TRUE(fs::exists(pdf("r1.PDF")));
}

// A report that cannot be read opens no session: its files go, and the upload says why. With
// reports that could be read beside it, those open and the workspace names the ones left out.
TEST_F(SessionsTest, AReportThatCannotBeReadOpensNoSession) {
    set_insurance_report_parser({});
    const std::string record_pdf =
        testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_pdf" / "producers" / "cairo_basic.pdf");
    const fs::path reports = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    struct Case {
        std::function<void()> stage;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[&] { stage_temp_insurance_files(Json::array({pdf("[12] 김철수 보장.pdf", "not a pdf at all").string()})); },
         "[12] 김철수 보장.pdf: "},
        // A PDF that is no coverage report (a record PDF) says so.
        {[&] { stage_temp_insurance_uploads(Json::array({upload("박민수 기본진료내역.pdf", record_pdf)})); },
         "박민수 기본진료내역.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."},
        {[&] {
             stage_temp_insurance_uploads(
                 Json::array({upload("a.pdf", "%PDF-1.4 x"), upload("박민수 기본진료내역.pdf", record_pdf)}));
         },
         "a.pdf: "},
        // A PDF of no pages, and a report cut short (its first 20 KB), read as empty reports.
        {[&] { stage_temp_insurance_files(Json::array({(reports / "no_pages.pdf").string()})); },
         "no_pages.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."},
        {[&] {
             stage_temp_insurance_uploads(
                 Json::array({upload("잘린 보고서.pdf", testing::read_bytes(reports / "truncated_report.pdf"))}));
         },
         "잘린 보고서.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."},
    };
    for (const Case& c : cases) {
        const std::string error = error_of(c.stage);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_FALSE(fs::exists(temp_insurance_store_file())) << error;  // no session was ever stored
        EXPECT_TRUE(fs::is_empty(upload_root())) << error;
    }
    EXPECT_NE(error_of(cases[2].stage).find(" / 박민수 기본진료내역.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다."),
              std::string::npos);

    // A report the file system refuses says so in Korean.
    set_insurance_report_parser([](const fs::path& path) -> documents::parse_insurance_pdf::ParseResult {
        if (path.filename() == "이영희 보장.pdf")
            throw fs::filesystem_error("cannot open", path, std::make_error_code(std::errc::permission_denied));
        return fake_report(path);
    });
    const Json workspace =
        stage_temp_insurance_uploads(Json::array({upload("홍길동 보장.pdf"), upload("이영희 보장.pdf")}));
    ASSERT_EQ(store()["sessions"].size(), 1u);
    EXPECT_EQ(store()["sessions"][0]["files"][0]["file_name"], "홍길동 보장.pdf");
    EXPECT_EQ(workspace["upload_failures"],
              (Json::array({{{"name", "이영희 보장.pdf"},
                             {"error", "파일이나 폴더에 접근할 권한이 없습니다. (이영희 보장.pdf)"}}})));
    EXPECT_EQ(upload_failures_text(workspace["upload_failures"]),
              "이영희 보장.pdf: 파일이나 폴더에 접근할 권한이 없습니다. (이영희 보장.pdf)");
    EXPECT_EQ(std::distance(fs::directory_iterator(upload_root()), fs::directory_iterator()), 1);
    set_insurance_report_parser({});
}

// Every PDF becomes a session of its own, the same report again too, and the first new one is
// the active one.
TEST_F(SessionsTest, EveryPdfBecomesASessionOfItsOwn) {
    const std::string bytes = "%PDF-1.4 the report";
    stage_temp_insurance_uploads(Json::array({upload("홍길동 보장.pdf", bytes)}));
    const Json workspace = stage_temp_insurance_files(Json::array(
        {pdf("복사본.pdf", bytes).string(), pdf("새 보고서.pdf").string(), pdf("복사본.pdf", bytes).string()}));
    const Json sessions = store()["sessions"];
    ASSERT_EQ(sessions.size(), 4u);
    std::vector<std::string> names;
    for (const Json& session : sessions)
        names.push_back(session["files"][0]["file_name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"복사본.pdf", "새 보고서.pdf", "복사본.pdf", "홍길동 보장.pdf"}));
    EXPECT_EQ(store()["active_session_id"], sessions[0]["id"]);
    EXPECT_EQ(workspace["active_customer_code"], sessions[0]["code"]);
    EXPECT_FALSE(workspace.contains("already_open"));
    EXPECT_EQ(std::distance(fs::directory_iterator(upload_root()), fs::directory_iterator()), 4);
}

// A protected report opens with the birth date the page sends beside it, also when it is read
// again; without one it is a parse failure that says why. Reports shut by three producers.
TEST_F(SessionsTest, AProtectedReportOpensWithTheBirthDateSentBesideIt) {
    set_insurance_report_parser({});
    struct Case {
        std::string file, birth_date, person, premium;
        bool read_again;  // a keyword report's snapshot holds all it shows: nothing to read again
    };
    for (const Case& c : std::vector<Case>{
             {"gap_report_protected.pdf", "1985-01-02", "홍길동", "289,900", true},
             {"producers/qpdf_user_keyword_report.pdf", "1973.2.14", "김영희", "98,500", false},
             {"producers/gs_user_full_27pages.pdf", "19800301", "홍길동", "289,900", true},
         }) {
        SCOPED_TRACE(c.file);
        clear_temp_insurance_session();
        const std::string bytes = testing::read_bytes(fs::path(OVRA_TEST_DATA) / "coverage_pdf" / c.file);
        Json with = upload("보장분석.pdf", bytes);
        with["birth_date"] = c.birth_date;
        const Json workspace = stage_temp_insurance_uploads(Json::array({upload("보장분석.pdf", bytes), with}));
        const Json sessions = store()["sessions"];
        ASSERT_EQ(sessions.size(), 1u);
        std::map<bool, Json> by_password;
        for (const Json& session : sessions)
            by_password[session.contains("birth_date")] = session;
        EXPECT_EQ(by_password[true]["customer_name"], c.person);
        EXPECT_EQ(by_password[true]["snapshot"]["summary"]["monthly_premium"], c.premium);
        ASSERT_EQ(workspace["upload_failures"].size(), 1u);
        EXPECT_NE(workspace["upload_failures"][0]["error"].get<std::string>().find("비밀번호로 보호된 PDF입니다."),
                  std::string::npos);

        // Read again without its cached rows, the session still opens its report.
        insurance_pending_cache()->erase(by_password[true]["snapshot"]["id"]);
        fs::remove(insurance_pending_dir() / (by_password[true]["snapshot"]["id"].get<std::string>() + ".csv"));
        const auto [again, changed] = hydrate_temp_insurance_session(by_password[true]);
        EXPECT_EQ(changed, c.read_again);
        EXPECT_EQ(again["snapshot"]["summary"]["monthly_premium"], c.premium);
    }
}

// An upload's entry names the person its report insures, whatever its file is called.
TEST_F(SessionsTest, AnUploadsEntryNamesTheReportsInsuredPerson) {
    set_insurance_report_parser({});
    const std::string bytes = testing::read_bytes(fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report.pdf");
    stage_temp_insurance_uploads(Json::array({upload("김민준 보장분석.pdf", bytes)}));
    const Json workspace = get_insurance_workspace(false);
    std::map<std::string, std::string> people;
    for (const Json& entry : workspace["customers"])
        people[fs::path(entry["latest"]["page_url"].get<std::string>()).filename().string()] = entry["person"];
    EXPECT_EQ(people, (std::map<std::string, std::string>{{"김민준 보장분석.pdf", "홍길동"}}));
}

// The customer's coverage files, as the customer list gives them.
Json coverage_file_items(const fs::path& folder) {
    Json items = Json::array();
    for (const auto& file : fs::directory_iterator(folder))
        if (file.path().extension() == ".csv")
            items.push_back(Json{{"file_type", "insurance_csv"},
                                 {"file_name", file.path().filename().string()},
                                 {"file_path", file.path().string()}});
    return items;
}

// Each entry is dated by its report, not by its upload: an upload, the same after a restart,
// a report saved to a customer (the last one saved where two were), a customer's coverage file.
TEST_F(SessionsTest, EveryEntryCarriesTheDateItsReportPrints) {
    set_insurance_report_parser([](const fs::path& pdf) {
        static const std::map<std::string, std::string> printed = {
            {"a", "2025-06-12 14:05:33"}, {"b", "2025-05-20 09:41:07 출력"}, {"c", "보장분석 리포트"}};
        auto report = fake_report(pdf);
        report.outputs[0].rows[0]["report_date"] = printed.at(pdf.stem().string());
        report.summary_rows = report.outputs[0].rows;
        return report;
    });
    stage_temp_insurance_files(Json::array({pdf("a.pdf").string(), pdf("b.pdf").string(), pdf("c.pdf").string()}));
    const auto dates = [](const Json& workspace) {
        std::map<std::string, Json> by_file;
        for (const Json& entry : workspace["customers"])
            by_file[fs::path(entry["latest"]["page_url"].get<std::string>()).stem().string()] = entry["report_date"];
        return by_file;
    };
    const std::map<std::string, Json> uploaded = {
        {"a", "2025-06-12 14:05:33"}, {"b", "2025-05-20 09:41:07"}, {"c", ""}};
    EXPECT_EQ(dates(get_insurance_workspace(false)), uploaded);
    // The summary stays as it was: the date is the entry's.
    EXPECT_FALSE(get_insurance_workspace(false)["customers"][0]["summary"].contains("report_date"));
    load_pending_insurance_csvs();  // a new start reads the kept rows again
    EXPECT_EQ(dates(get_insurance_workspace(false)), uploaded);

    // b is saved first, then a, which was uploaded before it: the customer shows a.
    m_customers = Json::array({Json{{"code", "12"}, {"name", "가나다"}, {"has_insurance", true}}});
    const Json sessions = store()["sessions"];
    const auto snapshot_of = [&](const std::string& file) {
        for (const Json& session : sessions)
            if (session["files"][0]["file_name"] == file)
                return session["snapshot"]["id"];
        return Json();
    };
    const fs::path folder = customer_register::_customer_storage_dir(Json("12"));
    for (const char* file : {"b.pdf", "a.pdf"}) {
        save_temp_insurance_session(snapshot_of(file), Json("12"));
        m_customers[0]["file_items"] = coverage_file_items(folder);
    }
    Json workspace = get_insurance_workspace(false);
    ASSERT_EQ(workspace["customers"].size(), 2u) << workspace.dump();
    const Json saved =
        workspace["customers"][0]["code"] == "12" ? workspace["customers"][0] : workspace["customers"][1];
    EXPECT_EQ(saved["code"], "12");
    EXPECT_TRUE(saved["latest"]["page_url"].get<std::string>().ends_with("a.pdf"));
    EXPECT_EQ(saved["report_date"], "2025-06-12 14:05:33");
    // Both files stay when the result is deleted; the one the customer is then shown from first.
    EXPECT_EQ(saved["folder_files"], Json::array({"가나다_보장분석_2.csv", "가나다_보장분석.csv"}));

    // Without its index entry the customer is shown from the newest coverage file.
    ASSERT_TRUE(delete_insurance_snapshot(saved["latest"]["id"]));
    workspace = get_insurance_workspace(false);
    const Json& file_entry =
        workspace["customers"][0]["code"] == "12" ? workspace["customers"][0] : workspace["customers"][1];
    EXPECT_FALSE(file_entry["source_file_path"].get<std::string>().empty());
    EXPECT_EQ(file_entry["report_date"], "2025-06-12 14:05:33");
}

// The readers' own dates: the first page's last line of the full report, the keyword report's
// pattern; a cover that ends in the insured's birth date prints none.
TEST_F(SessionsTest, RealReportsGiveTheDatesTheyPrint) {
    set_insurance_report_parser({});
    const fs::path reports = fs::path(OVRA_TEST_DATA) / "coverage_pdf";
    stage_temp_insurance_files(
        Json::array({(reports / "gap_report.pdf").string(), (reports / "keyword_report.pdf").string(),
                     (reports / "producers" / "itext_tables_undated_full_27pages.pdf").string()}));
    const Json workspace = get_insurance_workspace(false);
    std::map<std::string, Json> dates;
    for (const Json& entry : workspace["customers"])
        dates[fs::path(entry["latest"]["page_url"].get<std::string>()).stem().string()] = entry["report_date"];
    EXPECT_EQ(dates, (std::map<std::string, Json>{{"gap_report", "2025-03-01 10:20:30"},
                                                  {"keyword_report", "2025-04-02 09:15:00"},
                                                  {"itext_tables_undated_full_27pages", ""}}));
}

TEST_F(SessionsTest, ReadingRebuildsIncompleteSnapshotsFromCachedRows) {
    stage_temp_insurance_files(Json::array({pdf("a.pdf").string()}));
    Json data = store();
    const Json complete = data;
    EXPECT_EQ(read_temp_insurance_store(), complete);  // complete: nothing rewritten

    data["sessions"][0]["snapshot"]["sections"]["subscription_status"].erase("product_details");
    data["sessions"][0]["snapshot"]["captured_at"] = "2020-01-01 00:00:00";
    data["sessions"][0]["snapshot"]["saved_at"] = "2020-01-02 00:00:00";
    data["updated_at"] = "old";
    write_temp_insurance_store(data);
    fs::remove(data["sessions"][0]["files"][0]["path"].get<std::string>());
    const Json read = read_temp_insurance_store();
    const Json& snap = read["sessions"][0]["snapshot"];
    EXPECT_EQ(snap["captured_at"], "2020-01-01 00:00:00");
    EXPECT_EQ(snap["saved_at"], "2020-01-02 00:00:00");
    EXPECT_EQ(snap["sections"]["subscription_status"]["product_details"].size(), 1u);
    EXPECT_NE(store()["updated_at"], "old");
}

TEST_F(SessionsTest, OlderLayoutMigrates) {
    const fs::path first = pdf("one.pdf");
    const fs::path second = pdf("two.pdf");
    common::write_json(temp_insurance_store_file(),
                       Json{{"sessions", nullptr},
                            {"files", Json::array({Json{{"path", first.string()}}, Json{{"path", ""}},
                                                   Json{{"path", second.string()}}})},
                            {"snapshot", Json::object()}},
                       customer_register::data_io_lock());
    const Json read = read_temp_insurance_store();
    ASSERT_EQ(read["sessions"].size(), 2u);
    EXPECT_TRUE(read["sessions"][0]["id"].get<std::string>().starts_with("legacy_1_"));
    EXPECT_TRUE(read["sessions"][1]["id"].get<std::string>().starts_with("legacy_3_"));
    EXPECT_EQ(read["active_session_id"], read["sessions"][0]["id"]);
    EXPECT_FALSE(store().contains("files"));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(upload_root() / read["sessions"][1]["id"].get<std::string>() / "two.pdf"));
}

TEST_F(SessionsTest, SavingToACustomer) {
    m_customers = Json::array({Json{{"code", "12"}, {"name", "가나다"}}, Json{{"code", "13"}, {"name", "가나다"}}});
    stage_temp_insurance_files(Json::array({pdf("a.pdf").string(), pdf("b.pdf").string(), pdf("c.pdf").string()}));
    const Json sessions = store()["sessions"];
    const std::string first = sessions[0]["snapshot"]["id"];

    EXPECT_EQ(error_of([] { save_temp_insurance_session(Json(" "), Json(" ")); }),
              "저장할 보장 분석 세션을 찾을 수 없습니다.");
    EXPECT_EQ(error_of([&] { save_temp_insurance_session(Json(first), Json("")); }), "연결할 고객을 선택해 주세요.");
    EXPECT_EQ(error_of([] { save_temp_insurance_session(Json("none"), Json("99")); }),
              "선택한 고객을 찾을 수 없습니다.");
    EXPECT_EQ(error_of([] { save_temp_insurance_session(Json("none"), Json("12")); }),
              "저장할 보장 분석 세션을 찾을 수 없습니다.");

    write_insurance_snapshots(insurance_context(),
                              Json::array({Json{{"id", "a"}, {"customer_code", "12"}, {"captured_at", "2030"}},
                                           Json{{"id", "b"}, {"customer_code", ""}, {"customer_name", "가나다"}},
                                           Json{{"id", "c"}, {"customer_code", "13"}, {"customer_name", "가나다"}}}));
    const Json workspace = save_temp_insurance_session(Json(first), Json(" 12 "));
    const fs::path folder = customer_register::_customer_storage_dir(Json("12"));
    EXPECT_TRUE(fs::exists(folder / "가나다_보장분석.csv"));
    EXPECT_FALSE(fs::exists(folder / "a.pdf"));
    EXPECT_FALSE(fs::exists(sessions[0]["dir"].get<std::string>()));
    const Json index = get_insurance_snapshots();
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[0]["id"], "12_" + sessions[0]["id"].get<std::string>());
    EXPECT_EQ(index[0]["customer_name"], "가나다");
    EXPECT_FALSE(index[0]["saved_at"].get<std::string>().empty());
    EXPECT_EQ(index[1]["id"], "c");
    EXPECT_EQ(store()["sessions"].size(), 2u);
    EXPECT_EQ(store()["active_session_id"], sessions[1]["id"]);
    EXPECT_EQ(workspace["save_targets"],
              (Json::array({Json{{"code", "12"}, {"name", "가나다"}}, Json{{"code", "13"}, {"name", "가나다"}}})));

    // The setting is read at each save: now the report itself is kept too.
    testing::write_bytes(m_root.local_data() / "app_settings.json", R"({"store_original_uploads": true})");
    save_temp_insurance_session(sessions[1]["snapshot"]["id"], Json("12"));
    EXPECT_TRUE(fs::exists(folder / "가나다_보장분석_2.csv"));
    int pdfs = 0;
    for (const auto& e : fs::directory_iterator(folder))
        pdfs += e.path().extension() == ".pdf" ? 1 : 0;
    EXPECT_EQ(pdfs, 1);
    EXPECT_EQ(get_insurance_snapshots().size(), 2u);
    EXPECT_FALSE(insurance_pending_cache()->get(sessions[1]["snapshot"]["id"]).has_value());
}

TEST_F(SessionsTest, ACustomerNameNeverLeavesTheCustomersFolder) {
    m_customers = Json::array({Json{{"code", "5"}, {"name", "../x"}}, Json{{"code", "6"}, {"name", ".."}}});
    stage_temp_insurance_files(Json::array({pdf("a.pdf").string(), pdf("b.pdf").string()}));
    const Json sessions = store()["sessions"];
    save_temp_insurance_session(sessions[0]["snapshot"]["id"], Json("5"));
    save_temp_insurance_session(sessions[1]["snapshot"]["id"], Json("6"));
    std::vector<std::string> in5, in6;
    for (const auto& e : fs::directory_iterator(customer_register::_customer_storage_dir(Json("5"))))
        in5.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(customer_register::_customer_storage_dir(Json("6"))))
        in6.push_back(e.path().filename().string());
    EXPECT_EQ(in5, std::vector<std::string>{".._x_보장분석.csv"});
    EXPECT_EQ(in6, std::vector<std::string>{"고객_보장분석.csv"});
    EXPECT_FALSE(fs::exists(customer_register::_customer_storage_dir(Json("5")).parent_path() / "x_보장분석.csv"));
}

// Reports uploaded in clear, then protection switched on: the switch protects their pending
// tables as it protects the record files, so the save stores the customer's table protected; a
// table still in clear under protection (no switch ran) is protected on its way to the customer.
// Off turns the pending tables plain again; one that cannot be turned back stays as it was.
TEST_F(SessionsTest, UnderProtectionNoCoverageTableReachesACustomerInClear) {
    m_customers = Json::array({Json{{"code", "12"}, {"name", "김민준"}}});
    stage_temp_insurance_files(Json::array({pdf("a.pdf").string(), pdf("b.pdf").string(), pdf("c.pdf").string()}));
    const Json sessions = store()["sessions"];
    const auto pending_of = [&](size_t session) {
        return insurance_pending_dir() / (sessions[session]["snapshot"]["id"].get<std::string>() + ".csv");
    };
    std::map<fs::path, std::string> plain;
    for (const fs::path& file : pending_insurance_csv_files()) {
        ASSERT_FALSE(storage::is_file_encrypted(file)) << file;
        plain[file] = testing::read_bytes(file);
    }
    ASSERT_EQ(plain.size(), 3u);
    const RowSets uploaded = read_pending_insurance_csv(pending_of(0));
    ASSERT_EQ(uploaded.detail_view_rows.size(), 2u);
    const auto same_rows = [&](const fs::path& file) {
        const RowSets rows = read_pending_insurance_csv(file);
        EXPECT_EQ(rows.summary_row, uploaded.summary_row) << file;
        EXPECT_EQ(rows.summary_view_rows, uploaded.summary_view_rows) << file;
        EXPECT_EQ(rows.detail_view_rows, uploaded.detail_view_rows) << file;
    };
    const auto switch_to = [&](bool on) { return testing::run_protection_switch(m_root, on); };

    const auto [on, on_progress] = switch_to(true);
    EXPECT_EQ(on["failed"], 0) << on.dump();
    EXPECT_EQ(on_progress, std::make_pair(3LL, 3LL));
    for (const auto& [file, bytes] : plain) {
        EXPECT_TRUE(storage::is_file_encrypted(file)) << file;
        EXPECT_EQ(storage::read_decrypted_bytes(file), bytes) << file;
    }
    const fs::path folder = customer_register::_customer_storage_dir(Json("12"));
    save_temp_insurance_session(sessions[0]["snapshot"]["id"], Json("12"));
    EXPECT_TRUE(storage::is_file_encrypted(folder / "김민준_보장분석.csv"));
    same_rows(folder / "김민준_보장분석.csv");
    // The session store stays as it is stored.
    EXPECT_FALSE(storage::is_file_encrypted(temp_insurance_store_file()));

    // Off: the pending tables plain again, byte for byte; one sealed elsewhere stays and counts.
    const fs::path foreign = insurance_pending_dir() / "temp_insurance_foreign.csv";
    testing::switch_off_beside_a_foreign_file(m_root, foreign);
    fs::remove(foreign);
    for (const size_t session : {1u, 2u})
        EXPECT_EQ(testing::read_bytes(pending_of(session)), plain[pending_of(session)]) << session;

    // On again without a switch: the table still in clear reaches the customer protected.
    m_root.set_local_encryption(true);
    storage::invalidate_encryption_setting_cache();
    save_temp_insurance_session(sessions[1]["snapshot"]["id"], Json("12"));
    EXPECT_FALSE(fs::exists(pending_of(1)));
    EXPECT_TRUE(storage::is_file_encrypted(folder / "김민준_보장분석_2.csv"));
    same_rows(folder / "김민준_보장분석_2.csv");
}

TEST_F(SessionsTest, TwoUploadsAtOnceKeepBothSessions) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 3; ++i)
                stage_temp_insurance_uploads(
                    Json::array({upload("t" + std::to_string(t) + "_" + std::to_string(i) + ".pdf")}));
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(store()["sessions"].size(), 12u);
}

TEST_F(SessionsTest, WorkspaceEntries) {
    const fs::path csv_folder = m_root.path() / "files";
    testing::write_bytes(csv_folder / "보고서.pdf", "%PDF");
    m_customers = Json::array(
        {Json{{"code", "1"},
              {"name", "김하나"},
              {"has_insurance", true},
              {"phone", " 010 "},
              {"file_items", Json::array({Json{{"file_type", "insurance_pdf"},
                                               {"file_name", "보고서.pdf"},
                                               {"file_path", (csv_folder / "보고서.pdf").string()}}})}},
         Json{{"code", "2"}, {"name", "이둘"}, {"has_insurance", false}}, Json{{"code", ""}, {"name", "무코드"}}});
    write_insurance_snapshots(insurance_context(),
                              Json::array({Json{{"id", "s1"}, {"customer_name", "이둘"}, {"captured_at", "2000-01-01"}},
                                           Json{{"id", "s2"}, {"customer_name", ""}}}));
    common::write_json(temp_insurance_store_file(),
                       Json{{"active_session_id", "zz"},
                            {"sessions", Json::array({Json{{"id", "t1"}, {"customer_name", "홍*길동"}}, 5})}},
                       customer_register::data_io_lock());

    const Json ws = get_insurance_workspace(false);
    ASSERT_EQ(ws["customers"].size(), 4u) << ws.dump();
    EXPECT_EQ(ws["customers"][0]["code"], "1");
    EXPECT_EQ(ws["customers"][0]["phone"], "010");
    EXPECT_EQ(ws["customers"][0]["latest"]["summary"]["coverage_status"], "파일 보유");
    EXPECT_EQ(ws["customers"][0]["source_file_path"], (csv_folder / "보고서.pdf").string());
    EXPECT_EQ(ws["customers"][1]["code"], "2");
    const Json& temp = ws["customers"][2];
    EXPECT_EQ(temp["name"], "홍길동");
    EXPECT_EQ(temp["code"], "__temp_insurance__:t1");
    EXPECT_EQ(temp["history"], Json::array({Json::object()}));
    EXPECT_EQ(temp["is_temp"], true);
    EXPECT_EQ(ws["customers"][3]["name"], "고객");
    EXPECT_EQ(ws["customers"][3]["code"], "");
    EXPECT_EQ(ws["default_tabs"], Json::array({"김하나", "이둘"}));
    EXPECT_EQ(ws["active_customer_code"], "");
    EXPECT_EQ(ws["save_targets"],
              Json::array({Json{{"code", "1"}, {"name", "김하나"}}, Json{{"code", "2"}, {"name", "이둘"}}}));
}

TEST_F(SessionsTest, UploadWorker) {
    const auto run = [](const std::string& mode, const Json& payload) {
        InsuranceUploadWorker worker(mode, payload);
        std::string finished, failed;
        QObject::connect(&worker, &InsuranceUploadWorker::finished, &worker,
                         [&](const QString& text) { finished = text.toStdString(); });
        QObject::connect(&worker, &InsuranceUploadWorker::failed, &worker,
                         [&](const QString& text) { failed = text.toStdString(); });
        worker.run();
        return std::make_pair(finished, failed);
    };
    EXPECT_EQ(run("Paths", Json::array()),
              std::make_pair(std::string(), std::string("지원하지 않는 보장분석 업로드 방식입니다.")));
    EXPECT_EQ(run("paths", Json()), std::make_pair(std::string(), std::string("선택한 파일이 없습니다.")));
    const auto [finished, failed] = run(" uploads ", Json::array({upload("a.pdf")}));
    EXPECT_EQ(failed, "");
    const Json workspace = common::json_parse(finished);
    EXPECT_EQ(workspace["active_customer_code"],
              "__temp_insurance__:" + store()["sessions"][0]["id"].get<std::string>());
}

}  // namespace
}  // namespace ovra::features::insurance::test
