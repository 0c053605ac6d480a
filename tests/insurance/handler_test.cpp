// The insurance page handler through the bridge: the workspace fetch, uploads from the page,
// the file dialog and the bridge's upload entry (each on a worker, with its loading events,
// workspace and toast in order), saving an upload to a customer and deleting one or all.

#include <set>

#include <gtest/gtest.h>

#include "app/common/base64.h"
#include "app/common/json.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/insurance/handler.h"
#include "app/features/records/handler.h"
#include "app/features/records/runtime.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/insurance/insurance_fixture.h"
#include "tests/support/wait.h"

namespace ovra::features::insurance::test {
namespace {

using testing::PageEvent;

const std::string LOADING_ON = R"({"loading": true, "message": "KB 보장분석 PDF를 분석하는 중입니다..."})";
const std::string LOADING_OFF = R"({"loading": false, "message": ""})";

PageEvent data(const std::string& action, const std::string& payload) {
    return {"dataReady", {action, payload}};
}
PageEvent toast(const std::string& text, const std::string& level) {
    return {"toastMessage", {text, level}};
}
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

using page_host::PageBridge;

bridge::HandlerTable rows_of(const std::set<std::string>& members) {
    bridge::HandlerTable table = page_host::feature_handler_table();
    std::erase_if(table, [&](const bridge::HandlerRow& row) { return !members.count(row.member); });
    return table;
}

class InsuranceHandler : public InsuranceTest {
protected:
    void SetUp() override {
        InsuranceTest::SetUp();
        m_bridge = std::make_unique<PageBridge>(rows_of({"_insurance_handler"}));
        m_page = std::make_unique<testing::PageRecorder>(*m_bridge);
    }
    void TearDown() override {
        m_bridge->shutdown();
        m_page.reset();
        m_bridge.reset();
        records::open_files_dialog() = m_saved_dialog;
        InsuranceTest::TearDown();
    }

    // Waits until every worker has reported and its report has been delivered.
    void settle() {
        ASSERT_TRUE(testing::wait_until(
            [&] { return m_bridge->_insurance_upload_threads.empty() && m_bridge->_data_fetch_threads.empty(); },
            20000));
        QCoreApplication::processEvents();
    }
    std::vector<PageEvent> events() const { return m_page->events(); }
    // The last "insurance" event's workspace.
    Json workspace() const {
        Json last;
        for (const PageEvent& e : events())
            if (e.signal == "dataReady" && e.args[0] == "insurance")
                last = common::json_parse(e.args[1]);
        return last;
    }
    // Uploads one report and returns the new session's snapshot id.
    std::string upload(const std::string& name = "홍길동_보장분석.pdf") {
        const Json items = Json::array(
            {{{"name", name},
              {"content_base64", common::base64_encode("%PDF-1.4 " + name + " " + std::to_string(++m_uploads))}}});
        m_bridge->uploadStandaloneInsuranceFiles(q(items.dump()));
        settle();
        return workspace()["customers"][0]["latest"]["id"].get<std::string>();
    }

    std::unique_ptr<PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_page;
    int m_uploads = 0;  // each upload holds other bytes
    records::OpenFilesDialog m_saved_dialog = records::open_files_dialog();
};

TEST_F(InsuranceHandler, TheWorkspaceIsFetchedOnAWorkerAndAFailureIsOneToast) {
    m_bridge->getInsuranceWorkspace();
    m_bridge->getInsuranceWorkspace();  // still in flight: dropped
    settle();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], data("insurance", R"({"customers": [], "default_tabs": [], "active_customer_code": "", )"
                                             R"("save_targets": []})"));

    set_insurance_customer_source([]() -> Json { throw RuntimeError("고객 목록을 읽지 못했습니다."); });
    m_bridge->getInsuranceWorkspace();
    settle();
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1], toast("보장분석 로딩 실패: 고객 목록을 읽지 못했습니다.", "error"));
}

TEST_F(InsuranceHandler, AnUploadFromThePageReportsLoadingThenTheWorkspaceThenTheToast) {
    m_customers = Json::array({{{"code", "7"}, {"name", "김철수"}}});
    const std::string id = upload();
    const auto seen = events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], data("insuranceLoading", LOADING_ON));
    EXPECT_EQ(seen[1], data("insuranceLoading", LOADING_OFF));
    EXPECT_EQ(seen[2].args[0], "insurance");
    EXPECT_EQ(seen[3], toast("KB 보장분석 PDF를 불러왔습니다.", "success"));
    // Korean arrives unescaped; the new session is the active entry.
    EXPECT_NE(seen[2].args[1].find(R"("name": "홍길동")"), std::string::npos);
    const Json ws = workspace();
    EXPECT_EQ(ws["active_customer_code"], ws["customers"][0]["code"]);
    EXPECT_EQ(ws["customers"][0]["latest"]["summary"]["coverage_status"], "공백 1건");
    EXPECT_EQ(ws["save_targets"], Json::parse(R"([{"code": "7", "name": "김철수"}])"));
    EXPECT_EQ(id.rfind("temp_insurance_", 0), 0u) << id;
}

// A report that cannot be read is a failure on screen: it opens no session and the toast names
// it, also beside a report that opened.
TEST_F(InsuranceHandler, AnUnreadableReportEndsInAFailureToastNotInLoaded) {
    set_insurance_report_parser([](const fs::path& pdf) -> documents::parse_insurance_pdf::ParseResult {
        if (pdf.filename() == "스캔본.pdf")
            throw ValueError("보장분석 레포트로 읽을 수 없는 PDF입니다.");
        return fake_report(pdf);
    });
    int round = 0;
    const auto item = [&round](const char* name) {
        return Json{{"name", name}, {"content_base64", common::base64_encode("%PDF-1.4 " + std::to_string(++round))}};
    };
    for (const Json& items :
         {Json::array({item("스캔본.pdf")}), Json::array({item("홍길동_보장분석.pdf"), item("스캔본.pdf")})}) {
        const size_t before = events().size();
        m_bridge->uploadStandaloneInsuranceFiles(q(items.dump()));
        settle();
        EXPECT_EQ(events().back(),
                  toast("KB 보장분석 PDF 업로드 실패: 스캔본.pdf: 보장분석 레포트로 읽을 수 없는 PDF입니다.", "error"));
        EXPECT_EQ(events().size(), before + (items.size() == 1 ? 3 : 4));
    }
    ASSERT_EQ(workspace()["customers"].size(), 1u);
    EXPECT_EQ(workspace()["customers"][0]["name"], "홍길동");

    // The same report again is a session of its own, loaded as any other.
    const Json again = Json::array({{{"name", "다시.pdf"}, {"content_base64", common::base64_encode("%PDF-1.4 2")}}});
    m_bridge->uploadStandaloneInsuranceFiles(q(again.dump()));
    settle();
    EXPECT_EQ(events().back(), toast("KB 보장분석 PDF를 불러왔습니다.", "success"));
    EXPECT_EQ(workspace()["customers"].size(), 2u);
}

TEST_F(InsuranceHandler, RefusedUploadsEndInOneFailureToast) {
    struct Case {
        std::string payload;
        bool starts;  // a worker ran, with its loading events
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"name": "a.pdf"})", false, "업로드 데이터 형식이 올바르지 않습니다."},
        {"[]", true, "선택한 파일이 없습니다."},
        {R"([{"name": "a.png", "content_base64": "eA=="}])", true, "a.png 파일은 PDF만 업로드할 수 있습니다."},
    };
    for (const Case& c : cases) {
        const size_t before = events().size();
        m_bridge->uploadStandaloneInsuranceFiles(q(c.payload));
        settle();
        const auto seen = events();
        std::vector<PageEvent> fresh(seen.begin() + static_cast<long>(before), seen.end());
        ASSERT_EQ(fresh.size(), c.starts ? 3u : 1u) << c.payload;
        if (c.starts) {
            EXPECT_EQ(fresh[0], data("insuranceLoading", LOADING_ON));
            EXPECT_EQ(fresh[1], data("insuranceLoading", LOADING_OFF));
        }
        EXPECT_EQ(fresh.back().args[1], "error");
        EXPECT_EQ(fresh.back().args[0].rfind("KB 보장분석 PDF 업로드 실패: ", 0), 0u) << fresh.back().args[0];
        if (!c.error.empty()) {
            EXPECT_EQ(fresh.back().args[0], "KB 보장분석 PDF 업로드 실패: " + c.error);
        }
    }
    // Text that is no JSON: the parser's message, and no worker.
    const size_t before = events().size();
    m_bridge->uploadStandaloneInsuranceFiles(q("not json"));
    settle();
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(events().back().signal, "toastMessage");
    EXPECT_EQ(events().back().args[0].rfind("KB 보장분석 PDF 업로드 실패: ", 0), 0u);
    EXPECT_GT(events().back().args[0].size(), std::string("KB 보장분석 PDF 업로드 실패: ").size());

    // An unknown mode through the bridge's upload entry.
    m_bridge->start_insurance_upload_worker("zip", Json::array(), "KB 보장분석 PDF를 분석하는 중입니다...");
    settle();
    const auto seen = events();
    ASSERT_EQ(seen.size(), before + 4);
    EXPECT_EQ(seen[before + 1], data("insuranceLoading", LOADING_ON));
    EXPECT_EQ(seen[before + 3],
              toast("KB 보장분석 PDF 업로드 실패: 지원하지 않는 보장분석 업로드 방식입니다.", "error"));
}

// The dialog's picks go back to the page as files, so that a protected one asks for its birth
// date before anything is uploaded; a cancelled dialog does nothing.
TEST_F(InsuranceHandler, TheFileDialogHandsThePicksToThePageUnlessCancelled) {
    std::vector<QStringList> asked;
    QStringList answer;
    records::open_files_dialog() = [&](const QString& caption, const QString& folder, const QString& filter) {
        asked.push_back({caption, folder, filter});
        return answer;
    };
    m_bridge->selectStandaloneInsuranceFiles();
    settle();
    EXPECT_TRUE(events().empty());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (QStringList{QStringLiteral("KB 보장분석 PDF 선택"),
                                     QString::fromStdString(records::downloads_dir().string()),
                                     QStringLiteral("KB 보장분석 PDF (*.pdf);;모든 파일 (*.*)")}));

    const fs::path picked = pdf("이영희 보장분석.pdf");
    answer = {QString::fromStdString(picked.string())};
    m_bridge->selectStandaloneInsuranceFiles();
    settle();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].args[0], "insuranceFilesPicked");
    EXPECT_EQ(
        Json::parse(events()[0].args[1]),
        (Json{{"files", Json::array({{{"name", "이영희 보장분석.pdf"},
                                      {"content_base64", common::base64_encode(testing::read_bytes(picked))}}})}}));
    EXPECT_TRUE(workspace()["customers"].empty());
}

TEST_F(InsuranceHandler, SavingAnUploadToACustomer) {
    m_customers = Json::array({{{"code", "7"}, {"name", "김철수"}}});
    const std::string id = upload();
    const size_t before = events().size();
    m_bridge->saveStandaloneInsuranceSession(q(id), q("7"));
    ASSERT_EQ(events().size(), before + 2);
    EXPECT_EQ(events()[before].args[0], "insurance");
    EXPECT_EQ(events()[before + 1], toast("보장 분석 결과를 기존 고객과 연결했습니다.", "success"));
    const Json ws = workspace();
    ASSERT_EQ(ws["customers"].size(), 1u);
    EXPECT_EQ(ws["customers"][0]["code"], "7");
    EXPECT_EQ(ws["customers"][0]["name"], "김철수");

    // The same upload again: nothing to save, one toast and no workspace.
    m_bridge->saveStandaloneInsuranceSession(q(id), q("7"));
    ASSERT_EQ(events().size(), before + 3);
    EXPECT_EQ(events().back(), toast("보장 분석 저장 실패: 저장할 보장 분석 세션을 찾을 수 없습니다.", "error"));
}

TEST_F(InsuranceHandler, DeletingOneOrAllSendsTheWorkspaceThenTheToast) {
    m_bridge->deleteAllInsuranceSnapshots();
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].args[0], "insurance");
    EXPECT_EQ(events()[1], toast("보장 분석 결과 0건을 삭제했습니다.", "success"));

    const std::string id = upload();
    size_t before = events().size();
    m_bridge->deleteInsuranceSnapshot(q("no-such-id"));
    ASSERT_EQ(events().size(), before + 2);
    EXPECT_EQ(common::json_parse(events()[before].args[1])["customers"].size(), 1u);
    EXPECT_EQ(events()[before + 1], toast("삭제할 분석 결과를 찾을 수 없습니다.", "info"));

    m_bridge->deleteInsuranceSnapshot(q(id));
    ASSERT_EQ(events().size(), before + 4);
    EXPECT_EQ(workspace()["customers"], Json::array());
    EXPECT_EQ(events()[before + 3], toast("보장 분석 결과를 삭제했습니다.", "success"));

    upload();
    upload("이영희_보장분석.pdf");
    before = events().size();
    m_bridge->deleteAllInsuranceSnapshots();
    ASSERT_EQ(events().size(), before + 2);
    EXPECT_EQ(workspace()["customers"], Json::array());
    EXPECT_EQ(events()[before + 1], toast("보장 분석 결과 2건을 삭제했습니다.", "success"));

    // The deletion is done even when the workspace read after it fails; the toast says it failed.
    const std::string last = upload();
    set_insurance_customer_source([]() -> Json { throw RuntimeError("고객 목록을 읽지 못했습니다."); });
    before = events().size();
    m_bridge->deleteInsuranceSnapshot(q(last));
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(events()[before], toast("보장 분석 결과 삭제 실패: 고객 목록을 읽지 못했습니다.", "error"));
    EXPECT_EQ(read_temp_insurance_store()["sessions"], Json::array());

    // Likewise for deleting all.
    set_insurance_customer_source([this]() -> Json { return m_customers; });
    upload();
    set_insurance_customer_source([]() -> Json { throw RuntimeError("고객 목록을 읽지 못했습니다."); });
    before = events().size();
    m_bridge->deleteAllInsuranceSnapshots();
    ASSERT_EQ(events().size(), before + 1);
    EXPECT_EQ(events()[before], toast("보장 분석 결과 전체 삭제 실패: 고객 목록을 읽지 못했습니다.", "error"));
    EXPECT_EQ(read_temp_insurance_store()["sessions"], Json::array());
}

// A result saved to a customer is also that customer's coverage file, which the delete leaves:
// the toast says the page shows the customer from that file; where no file is left, the result
// is gone and the toast says so. The other customer's result stays in the index as it was.
TEST_F(InsuranceHandler, DeletingASavedResultTellsWhatThePageThenShows) {
    m_customers = Json::array({{{"code", "7"}, {"name", "김철수"}, {"has_insurance", true}},
                               {{"code", "8"}, {"name", "이영희"}, {"has_insurance", true}}});
    const fs::path folder = customer_register::_customer_storage_dir(Json("7"));
    const fs::path csv = folder / "김철수_보장분석.csv";
    m_bridge->saveStandaloneInsuranceSession(q(upload("김철수_보장분석.pdf")), q("7"));
    m_bridge->saveStandaloneInsuranceSession(q(upload("이영희_보장분석.pdf")), q("8"));
    ASSERT_TRUE(fs::exists(csv));
    m_customers[0]["file_items"] = Json::array(
        {{{"file_type", "insurance_csv"}, {"file_name", csv.filename().string()}, {"file_path", csv.string()}}});
    // 이영희's file was deleted from her folder.
    fs::remove(customer_register::_customer_storage_dir(Json("8")) / "이영희_보장분석.csv");
    const auto entry_of = [](const Json& workspace, const std::string& code) {
        for (const Json& entry : workspace["customers"])
            if (entry["code"] == code)
                return entry;
        return Json();
    };
    m_bridge->getInsuranceWorkspace();
    settle();
    const Json saved = entry_of(workspace(), "7");
    EXPECT_EQ(saved["folder_files"], Json::array({"김철수_보장분석.csv"}));
    EXPECT_EQ(entry_of(workspace(), "8")["folder_files"], Json::array());
    Json others = Json::array();
    for (const Json& snapshot : get_insurance_snapshots(false))
        if (snapshot["customer_code"] != "7")
            others.push_back(snapshot);
    ASSERT_EQ(others.size(), 1u);

    size_t before = events().size();
    m_bridge->deleteInsuranceSnapshot(q(saved["latest"]["id"].get<std::string>()));
    ASSERT_EQ(events().size(), before + 2);
    EXPECT_EQ(events()[before + 1],
              toast("고객 폴더의 보장분석 파일은 남아 그 파일에서 읽은 결과를 보여 줍니다.", "info"));
    EXPECT_EQ(entry_of(workspace(), "7")["source_file_path"], csv.string());
    EXPECT_TRUE(fs::exists(csv));
    EXPECT_EQ(get_insurance_snapshots(false), others);

    const std::string gone = entry_of(workspace(), "8")["latest"]["id"].get<std::string>();
    before = events().size();
    m_bridge->deleteInsuranceSnapshot(q(gone));
    ASSERT_EQ(events().size(), before + 2);
    EXPECT_EQ(events()[before + 1], toast("보장 분석 결과를 삭제했습니다.", "success"));
    EXPECT_TRUE(entry_of(workspace(), "8").is_null());
    EXPECT_EQ(get_insurance_snapshots(false), Json::array());
    EXPECT_EQ(entry_of(workspace(), "7")["source_file_path"], csv.string());
}

TEST_F(InsuranceHandler, NothingStartsOrArrivesOnceTheBridgeShutsDown) {
    const Json items = Json::array({{{"name", "a.pdf"}, {"content_base64", common::base64_encode("%PDF-1.4 test")}}});
    m_bridge->uploadStandaloneInsuranceFiles(q(items.dump()));
    m_bridge->shutdown();  // the upload started before; its report is dropped
    m_bridge->uploadStandaloneInsuranceFiles(q(items.dump()));
    m_bridge->start_insurance_upload_worker("paths", Json::array({pdf("b.pdf").string()}), "분석 중");
    testing::settle(200);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], data("insuranceLoading", LOADING_ON));
    EXPECT_TRUE(m_bridge->_insurance_upload_threads.empty());
}

TEST_F(InsuranceHandler, ACustomerChangeRefreshesTheWorkspace) {
    PageBridge bridge(rows_of({"_customers_handler", "_insurance_handler", "_records_handler"}));
    testing::PageRecorder page(bridge);
    bridge.addCustomer(q(R"({"name": "김철수"})"));
    ASSERT_TRUE(testing::wait_until([&] {
        for (const PageEvent& e : page.events())
            if (e.signal == "dataReady" && e.args[0] == "insurance")
                return true;
        return false;
    }));
    bridge.shutdown();
}

}  // namespace
}  // namespace ovra::features::insurance::test
