// The integrated analysis page's bridge slots in a temporary root: what the page receives for
// each slot (the workspace as "integratedAnalysis", then the toast), the file dialog per
// kind, and the failures that end in a toast alone.

#include <functional>

#include <gtest/gtest.h>

#include <QDialog>
#include <QStringList>
#include <QThread>

#include "app/common/account_state.h"
#include "app/common/base64.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_services.h"
#include "app/documents/pdf_document.h"
#include "app/features/customers/runtime.h"
#include "app/features/exports/service.h"
#include "app/features/insurance/runtime.h"
#include "app/features/integrated_analysis/handler.h"
#include "app/features/records/handler.h"
#include "app/features/records/pdf_parser.h"
#include "app/page_host/page_bridge.h"
#include "app/report_preview/pdf_preview.h"
#include "app/storage/security.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/integrated_analysis/integrated_fixture.h"
#include "tests/records/pdf_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::integrated_analysis::test {
namespace {

using testing::PageEvent;

const char* const BASIC_CSV =
    "진료시작일,병·의원&약국,진단과,입원/외래,주상병코드,주상병명,총진료비(건강보험적용분),내가낸의료비(진료비)\r\n"
    "20240105,서울내과의원,내과,외래,C16,위암,120000,30000\r\n";
const char* const DETAIL_CSV =
    "진료시작일,병·의원&약국,코드명,진료내역\r\n20240105,서울내과의원,위절제술,처치 및 수술료\r\n";

PageEvent toast(const std::string& text, const std::string& level) {
    return {"toastMessage", {text, level}};
}

bridge::HandlerTable integrated_only() {
    return {{"_integrated_analysis_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                 return std::make_unique<IntegratedAnalysisBridgeHandler>(bridge);
             }}};
}

struct DialogCall {
    QString title;
    QString folder;
    QString filter;
};

class HandlerTest : public IntegratedTest {
protected:
    void SetUp() override {
        IntegratedTest::SetUp();
        ovra::disclosure::set_surgery_master_matcher({});
        m_saved_dialog = records::open_files_dialog();
        records::open_files_dialog() = [this](const QString& title, const QString& folder, const QString& filter) {
            m_dialogs.push_back({title, folder, filter});
            return m_picked;
        };
    }
    void TearDown() override {
        records::open_files_dialog() = m_saved_dialog;
        ovra::disclosure::restore_surgery_master_matcher();
    }

    // The events since the last call.
    std::vector<PageEvent> fresh() {
        const auto all = m_page.events();
        std::vector<PageEvent> out(all.begin() + static_cast<long>(m_seen), all.end());
        m_seen = all.size();
        return out;
    }
    // The one data-ready answer followed by the one toast; the workspace it carried.
    Json answer_then(const PageEvent& expected_toast) {
        const auto events = fresh();
        EXPECT_EQ(events.size(), 2u);
        if (events.size() != 2u)
            return nullptr;
        EXPECT_EQ(events[0].signal, "dataReady");
        EXPECT_EQ(events[0].args[0], "integratedAnalysis");
        EXPECT_EQ(events[1], expected_toast);
        return common::json_parse(events[0].args[1]);
    }
    void pick(const std::string& session_id, const std::string& kind, QStringList paths) {
        m_picked = std::move(paths);
        m_bridge.selectIntegratedAnalysisFiles(QString::fromStdString(session_id), QString::fromStdString(kind));
    }
    // Files sent by the page: the staging's answer and toast, without the page progress reports.
    std::vector<PageEvent> upload(const QString& session_id, const char* kind, const QString& items,
                                  const char* birth) {
        m_bridge.uploadIntegratedAnalysisFiles(session_id, QString::fromUtf8(kind), items, QString::fromUtf8(birth));
        std::vector<PageEvent> answer;
        EXPECT_TRUE(testing::wait_until(
            [&] {
                for (const PageEvent& e : fresh())
                    if (e.signal == "toastMessage" || (e.signal == "dataReady" && e.args[0] == "integratedAnalysis"))
                        answer.push_back(e);
                return !answer.empty() && answer.back().signal == "toastMessage";
            },
            120000));
        return answer;
    }
    static QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
    static fs::path report() { return fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "full_27pages.pdf"; }

    page_host::PageBridge m_bridge{integrated_only()};
    testing::PageRecorder m_page{m_bridge};
    size_t m_seen = 0;
    QStringList m_picked;
    std::vector<DialogCall> m_dialogs;
    records::OpenFilesDialog m_saved_dialog;
};

TEST_F(HandlerTest, TheWorkspaceComesFromAFetchAndASecondAskInFlightIsDropped) {
    m_bridge.getIntegratedAnalysisWorkspace();
    m_bridge.getIntegratedAnalysisWorkspace();
    ASSERT_TRUE(testing::wait_until([&] { return m_page.size() >= 1; }));
    testing::settle_workers(m_bridge);
    const auto events = fresh();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], "integratedAnalysis");
    EXPECT_EQ(common::json_parse(events[0].args[1]),
              Json::parse(R"({"active_session": null, "recent_sessions": [], "customers": [],
                              "required_customer_fields": ["name", "gender", "birth_date", "phone"]})"));

    // A store that cannot be read: the failure toast alone.
    testing::write_bytes(store_file(), R"({"sessions": [1]})");
    m_bridge.getIntegratedAnalysisWorkspace();
    ASSERT_TRUE(testing::wait_until([&] { return m_page.size() >= 2; }));
    const auto failed = fresh();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].signal, "toastMessage");
    EXPECT_EQ(failed[0].args[1], "error");
    EXPECT_TRUE(common::starts_with(failed[0].args[0], "통합 분석 로딩 실패: ")) << failed[0].args[0];
}

TEST_F(HandlerTest, CreatingAndDeletingSessions) {
    m_bridge.createIntegratedAnalysisSession();
    const Json first = answer_then(toast("새 통합 분석 세션을 만들었습니다.", "success"));
    const std::string id = first["active_session"]["id"];
    EXPECT_EQ(first["active_session"]["status"], "draft");
    m_bridge.createIntegratedAnalysisSession();
    EXPECT_EQ(answer_then(toast("새 통합 분석 세션을 만들었습니다.", "success"))["recent_sessions"].size(), 2u);

    // An unknown id still re-sends the workspace.
    m_bridge.deleteIntegratedAnalysisSession(QStringLiteral("19990101_000000_000000"));
    EXPECT_EQ(answer_then(toast("삭제할 세션을 찾을 수 없습니다.", "info"))["recent_sessions"].size(), 2u);
    m_bridge.deleteIntegratedAnalysisSession(QString::fromStdString(" " + id + " "));
    const Json after = answer_then(toast("통합 분석 세션을 삭제했습니다.", "success"));
    ASSERT_EQ(after["recent_sessions"].size(), 1u);
    EXPECT_NE(after["recent_sessions"][0]["id"], id);
    EXPECT_FALSE(fs::exists(dir() / id));

    m_bridge.deleteAllIntegratedAnalysisSessions();
    const Json none = answer_then(toast("통합 분석 세션 1건을 삭제했습니다.", "success"));
    EXPECT_TRUE(none["active_session"].is_null());
    EXPECT_EQ(none["recent_sessions"], Json::array());
    m_bridge.deleteAllIntegratedAnalysisSessions();
    answer_then(toast("통합 분석 세션 0건을 삭제했습니다.", "success"));

    // A store the handler cannot read ends in the failure toast alone.
    testing::write_bytes(store_file(), R"({"sessions": [1]})");
    m_bridge.createIntegratedAnalysisSession();
    const auto events = fresh();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[1], "error");
    EXPECT_TRUE(common::starts_with(events[0].args[0], "새 세션 생성 실패: ")) << events[0].args[0];
    struct Refusal {
        std::function<void()> call;
        const char* prefix;
    };
    for (const Refusal& refusal : std::vector<Refusal>{
             {[&] { m_bridge.deleteIntegratedAnalysisSession(QString::fromStdString(id)); }, "통합 분석 세션 삭제 실패: "},
             {[&] { m_bridge.deleteAllIntegratedAnalysisSessions(); }, "통합 분석 세션 전체 삭제 실패: "}}) {
        refusal.call();
        const auto refused = fresh();
        ASSERT_EQ(refused.size(), 1u) << refusal.prefix;
        EXPECT_EQ(refused[0].args[1], "error");
        EXPECT_TRUE(common::starts_with(refused[0].args[0], refusal.prefix)) << refused[0].args[0];
    }
}

struct DialogCase {
    const char* kind;
    const char* title;
    const char* filter;
};

TEST_F(HandlerTest, TheDialogFollowsTheTrimmedKind) {
    for (const DialogCase& row : std::vector<DialogCase>{
             {"basic_records", "기본 진료 기록 파일 선택", "기본 진료 기록 파일 (*.csv *.pdf);;모든 파일 (*.*)"},
             {" detail_records ", "상세 진료 기록 파일 선택", "상세 진료 기록 파일 (*.csv *.pdf);;모든 파일 (*.*)"},
             {"\tinsurance_pdf ", "KB 보장분석 PDF 선택", "KB 보장분석 PDF (*.pdf);;모든 파일 (*.*)"},
             {"INSURANCE_PDF", "파일 선택", "모든 파일 (*.*)"},
             {"", "파일 선택", "모든 파일 (*.*)"}}) {
        m_dialogs.clear();
        pick("", row.kind, {});
        ASSERT_EQ(m_dialogs.size(), 1u) << row.kind;
        EXPECT_EQ(m_dialogs[0].title.toStdString(), row.title) << row.kind;
        EXPECT_EQ(m_dialogs[0].filter.toStdString(), row.filter) << row.kind;
        EXPECT_EQ(m_dialogs[0].folder.toStdString(), exports::downloads_dir().string());
    }
    // Nothing picked, whatever the kind: no answer, no toast, no session.
    EXPECT_TRUE(fresh().empty());
    EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(HandlerTest, StagingCountsThePickedFilesAndRefusalsEndInAToast) {
    pick("", " basic_records ", {q(source("a/기본.csv", BASIC_CSV)), q(source("b/기본.csv", BASIC_CSV)),
                                 q(source("c/기본.csv", BASIC_CSV))});
    const Json workspace = answer_then(toast("3개 파일을 업로드했습니다.", "success"));
    const Json& basic = workspace["active_session"]["uploaded_files"]["basic_records"];
    EXPECT_EQ(basic["count"], 3);
    EXPECT_EQ(basic["items"][1]["file_name"], "기본_2.csv");
    EXPECT_EQ(workspace["active_session"]["status"], "staged");

    const std::string id = workspace["active_session"]["id"];
    pick(id, "INSURANCE_PDF", {q(report())});
    EXPECT_EQ(fresh(), std::vector<PageEvent>{toast("파일 업로드 실패: 지원하지 않는 파일 구분입니다.", "error")});
    pick(id, "insurance_pdf", {q(source("보장.csv", "x"))});
    EXPECT_EQ(fresh(), std::vector<PageEvent>{toast(
                           "파일 업로드 실패: 보장.csv 파일 형식은 보장분석 PDF에 맞지 않습니다.", "error")});
}

TEST_F(HandlerTest, AnalysisNeedsStagedFilesThenShowsCardsAndGaps) {
    m_bridge.createIntegratedAnalysisSession();
    const std::string id = answer_then(toast("새 통합 분석 세션을 만들었습니다.", "success"))["active_session"]["id"];
    m_bridge.analyzeIntegratedAnalysisSession(QString::fromStdString(id));
    EXPECT_EQ(fresh(), std::vector<PageEvent>{toast("통합 분석 실패: 보장정보 PDF를 먼저 업로드해 주세요.", "error")});
    pick(id, "insurance_pdf", {q(report())});
    fresh();
    m_bridge.analyzeIntegratedAnalysisSession(QString::fromStdString(id));
    EXPECT_EQ(fresh(), std::vector<PageEvent>{toast(
                           "통합 분석 실패: 심평원 기본 또는 세부 파일을 먼저 업로드해 주세요.", "error")});
    EXPECT_EQ(store()["sessions"][0]["status"], "staged");

    pick(id, "basic_records", {q(source("기본진료내역.csv", BASIC_CSV))});
    pick(id, "detail_records", {q(source("세부진료정보.csv", DETAIL_CSV))});
    fresh();
    m_bridge.analyzeIntegratedAnalysisSession(QString::fromStdString(id));
    const Json workspace = answer_then(toast("통합 분석을 완료했습니다.", "success"));
    const Json& analysis = workspace["active_session"]["analysis"];
    EXPECT_EQ(workspace["active_session"]["status"], "analyzed");
    EXPECT_EQ(analysis["dashboard_cards"], Json::parse(R"([
        {"label": "진료건수", "value": 1, "sub": "최신 20240105"},
        {"label": "수술의심", "value": 1, "sub": "세부 1건"},
        {"label": "월보험료", "value": "289,900", "sub": "정상계약 5건"},
        {"label": "보장공백", "value": 2, "sub": "미가입 1건"}])"));
    EXPECT_EQ(analysis["medical_summary"]["top_diseases"], Json::array({"위암"}));
    EXPECT_EQ(analysis["gaps"].size(), 2u);
    EXPECT_EQ(analysis["gaps"][1]["coverage_name"], "질병수술비");
    EXPECT_EQ(analysis["gaps"][1]["diagnosis_status"], "미가입");
}

TEST_F(HandlerTest, SavingParsesThePageTextAndNeverTakesAnExistingCustomersCode) {
    customers::add_customer(Json{{"name", "홍길동"}, {"phone", "010-0000-0000"}});
    pick("", "basic_records", {q(source("기본진료내역.csv", BASIC_CSV))});
    const std::string id = answer_then(toast("1개 파일을 업로드했습니다.", "success"))["active_session"]["id"];
    const QString sid = QString::fromStdString(id);

    for (const char* bad : {"", "not json", "[1]"}) {
        m_bridge.saveIntegratedAnalysisSession(sid, QString::fromUtf8(bad));
        const auto events = fresh();
        ASSERT_EQ(events.size(), 1u) << bad;
        EXPECT_EQ(events[0].args[1], "error");
        EXPECT_TRUE(common::starts_with(events[0].args[0], "통합 분석 저장 실패: ")) << events[0].args[0];
    }
    m_bridge.saveIntegratedAnalysisSession(sid, QStringLiteral(R"({"mode": "existing", "customer_code": "7"})"));
    EXPECT_EQ(fresh(), std::vector<PageEvent>{toast("통합 분석 저장 실패: 선택한 고객을 찾을 수 없습니다.", "error")});
    EXPECT_EQ(store()["sessions"][0]["status"], "staged");

    // A new customer sent with the code of an existing one gets a code of its own.
    m_bridge.saveIntegratedAnalysisSession(
        sid, QStringLiteral(R"({"mode": "new", "customer": {"code": "1", "name": "김영희", "gender": "여",
                                "birth_date": "1980-01-02", "phone": "010-1234-5678"}})"));
    const Json workspace = answer_then(toast("통합 분석 결과를 고객과 연결했습니다.", "success"));
    EXPECT_EQ(workspace["active_session"]["status"], "saved");
    EXPECT_EQ(workspace["active_session"]["saved_customer"]["code"], "2");
    EXPECT_EQ(workspace["active_session"]["saved_customer"]["name"], "김영희");
    const Json list = customers::get_customers();
    ASSERT_EQ(list.size(), 2u);
    for (const Json& customer : list) {
        if (customer["code"] == "1") {
            EXPECT_EQ(customer["name"], "홍길동");
            EXPECT_EQ(customer["phone"], "010-0000-0000");
        } else {
            EXPECT_EQ(customer["code"], "2");
            EXPECT_EQ(customer["file_count"], "1");
        }
    }
    EXPECT_EQ(workspace["customers"].size(), 2u);
}

TEST_F(HandlerTest, OpeningACustomerNeedsAKeyAndBothKindsOfData) {
    customers::add_customer(Json{{"name", "홍길동"}});
    m_bridge.createIntegratedAnalysisSessionForCustomer(QStringLiteral("  "));
    EXPECT_EQ(fresh(), std::vector<PageEvent>{
                           toast("고객 미연동 통합 분석 세션 생성 실패: 고객 정보가 없습니다.", "error")});
    m_bridge.createIntegratedAnalysisSessionForCustomer(QStringLiteral("홍길동"));
    EXPECT_EQ(fresh(), std::vector<PageEvent>{
                           toast("고객 미연동 통합 분석 세션 생성 실패: 진료정보와 보장분석 정보가 함께 있는 고객만 열 "
                                 "수 있습니다.",
                                 "error")});
    EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(HandlerTest, ACustomerWithRecordsAndCoverageOpensALinkedSession) {
    // A customer with a record export (saved from a session) and a coverage report linked to them.
    pick("", "basic_records", {q(source("기본진료내역.csv", BASIC_CSV))});
    const QString sid = QString::fromStdString(
        answer_then(toast("1개 파일을 업로드했습니다.", "success"))["active_session"]["id"].get<std::string>());
    m_bridge.saveIntegratedAnalysisSession(
        sid, QStringLiteral(R"({"mode": "new", "customer": {"name": "김영희", "gender": "여",
                                "birth_date": "1980-01-02", "phone": "010-1234-5678"}})"));
    const std::string code =
        answer_then(toast("통합 분석 결과를 고객과 연결했습니다.", "success"))["active_session"]["saved_customer"]["code"];
    const Json uploaded = insurance::stage_temp_insurance_files(Json::array({report().string()}));
    insurance::save_temp_insurance_session(uploaded["customers"][0]["latest"]["id"], Json(code));

    m_bridge.createIntegratedAnalysisSessionForCustomer(QStringLiteral(" 김영희 "));
    const Json workspace = answer_then(toast("고객 미연동 통합 분석 세션을 생성했습니다.", "success"));
    const Json& session = workspace["active_session"];
    EXPECT_EQ(session["status"], "linked");
    EXPECT_EQ(store()["sessions"][0]["source_customer"], (Json{{"code", code}, {"name", "김영희"}}));
    EXPECT_EQ(session["analysis"]["dashboard_cards"][0], Json::parse(R"({"label": "진료건수", "value": 1, "sub": "수술 0건"})"));
    EXPECT_EQ(session["analysis"]["dashboard_cards"][2]["value"], "289,900");
    EXPECT_EQ(workspace["recent_sessions"].size(), 2u);
}

// Files as the page sends them: {"name", "content_base64"}.
QString items_of(const std::vector<std::pair<std::string, fs::path>>& files) {
    Json items = Json::array();
    for (const auto& [name, path] : files)
        items.push_back({{"name", name}, {"content_base64", common::base64_encode(ovra::testing::read_bytes(path))}});
    return QString::fromStdString(items.dump());
}

TEST_F(HandlerTest, RecordPdfsSentByThePageAreReadWithTheBirthDateThenAnalysed) {
    const fs::path records = fs::path(OVRA_TEST_DATA) / "record_pdf";
    m_bridge.uploadIntegratedAnalysisFiles({}, QStringLiteral("basic_records"), QStringLiteral("not json"), {});
    EXPECT_EQ(fresh(), std::vector<PageEvent>{toast("파일 업로드 실패: 잘못된 파일 데이터입니다.", "error")});

    // The protected export without the birth date: refused, nothing staged.
    const QString basic = items_of({{"홍길동_기본진료내역.pdf", records / "basic_protected_birth_date.pdf"},
                                    {"홍길동_기본진료내역_2.pdf", records / "basic_1page.pdf"}});
    auto events = upload({}, "basic_records", basic, "");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[1], "error");
    EXPECT_TRUE(common::starts_with(events[0].args[0], "파일 업로드 실패: ")) << events[0].args[0];
    EXPECT_FALSE(fs::exists(store_file()));

    // With it, each PDF is staged as the record CSV of the same name, each read by a runner of
    // its own, side by side (up to the cores).
    const fs::path starts = m_root.path() / "starts.txt";
    {
        const std::string node = features::records::_assets().node;
        const testing::FakeNode wrapper(m_root.path() / "bin",
                                        "echo \"$2\" >> '" + starts.string() + "'\nexec '" + node + "' \"$@\"");
        events = upload({}, "basic_records", basic, " 19850102 ");
    }
    // A warm-up may follow the runner, keeping the code it compiled.
    EXPECT_EQ(common::replace_all(testing::read_bytes(starts), "--warm\n", ""),
              QThread::idealThreadCount() > 1 ? "--serve\n--serve\n" : "--serve\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], toast("2개 파일을 업로드했습니다.", "success"));
    Json workspace = common::json_parse(events[0].args[1]);
    const std::string id = workspace["active_session"]["id"];
    const Json& staged = workspace["active_session"]["uploaded_files"]["basic_records"]["items"];
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[0]["file_name"], "홍길동_기본진료내역.csv");
    EXPECT_EQ(staged[1]["file_name"], "홍길동_기본진료내역_2.csv");
    EXPECT_EQ(staged[1]["person"], "홍길동");

    const QString sid = QString::fromStdString(id);
    events = upload(sid, "detail_records", items_of({{"세부진료정보.pdf", records / "detail_with_surgery.pdf"}}), "");
    ASSERT_EQ(events.size(), 2u);
    // The coverage report is staged as it is.
    events = upload(sid, "insurance_pdf",
                    items_of({{"보장분석.pdf", fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report.pdf"}}), "");
    ASSERT_EQ(events.size(), 2u);
    workspace = common::json_parse(events[0].args[1]);
    EXPECT_EQ(workspace["active_session"]["uploaded_files"]["detail_records"]["items"][0]["file_name"],
              "세부진료정보.csv");
    EXPECT_EQ(workspace["active_session"]["uploaded_files"]["insurance_pdf"]["items"][0]["file_name"], "보장분석.pdf");

    m_bridge.analyzeIntegratedAnalysisSession(sid);
    const Json analysed = answer_then(toast("통합 분석을 완료했습니다.", "success"));
    const Json& cards = analysed["active_session"]["analysis"]["dashboard_cards"];
    ASSERT_EQ(cards.size(), 4u);
    // Six visits in the protected export, twelve in the other; two operations in the detail.
    EXPECT_EQ(cards[0]["label"], "진료건수");
    EXPECT_EQ(cards[0]["value"], 18);
    EXPECT_EQ(cards[1]["label"], "수술의심");
    EXPECT_EQ(cards[1]["value"], 2);
    EXPECT_EQ(cards[2]["value"], "289,900");
    EXPECT_EQ(cards[3]["label"], "보장공백");
    EXPECT_EQ(cards[3]["value"], 2);

    // A PDF whose name tells nothing is for the person its name line names, kept with the session.
    events =
        upload({}, "basic_records", items_of({{"진료내역.pdf", records / "basic_named_protected.pdf"}}), "19850102");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(common::json_parse(
                  events[0].args[1])["active_session"]["uploaded_files"]["basic_records"]["items"][0]["person"],
              "김민준");
}

// A protected coverage report is staged only with the birth date that opens it, which its
// entry keeps for the analysis and never shows the page.
TEST_F(HandlerTest, AProtectedReportIsStagedWithItsBirthDateAndAnalysed) {
    const fs::path basic = m_root.path() / "홍길동_기본진료내역.csv";
    testing::write_bytes(basic, BASIC_CSV);
    auto events = upload({}, "basic_records", items_of({{"홍길동_기본진료내역.csv", basic}}), "");
    ASSERT_EQ(events.size(), 2u);
    const QString sid =
        QString::fromStdString(common::json_parse(events[0].args[1])["active_session"]["id"].get<std::string>());
    const QString report =
        items_of({{"보장분석.pdf", fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report_protected.pdf"}});
    const struct {
        const char* birth;
        const char* toast;
    } refused[] = {
        {"", "파일 업로드 실패: 비밀번호로 보호된 PDF입니다. 비밀번호(생년월일)를 입력해 주세요."},
        {"1990-12-31", "파일 업로드 실패: PDF 비밀번호가 맞지 않습니다. 비밀번호(생년월일)를 확인해 주세요."},
    };
    for (const auto& c : refused) {
        events = upload(sid, "insurance_pdf", report, c.birth);
        EXPECT_EQ(events, std::vector<PageEvent>{toast(c.toast, "error")}) << c.birth;
    }
    EXPECT_EQ(store()["sessions"][0]["uploaded_files"].value("insurance_pdf", Json::array()), Json::array());

    events = upload(sid, "insurance_pdf", report, " 1985-01-02 ");
    ASSERT_EQ(events.size(), 2u) << events.back().args[0];
    const Json shown = common::json_parse(events[0].args[1])["active_session"]["uploaded_files"]["insurance_pdf"];
    ASSERT_EQ(shown["items"].size(), 1u);
    EXPECT_FALSE(shown["items"][0].contains("birth_date"));
    EXPECT_EQ(storage::decrypt_pii(store()["sessions"][0]["uploaded_files"]["insurance_pdf"][0]["birth_date"]),
              "19850102");

    m_bridge.analyzeIntegratedAnalysisSession(sid);
    const Json analysed = answer_then(toast("통합 분석을 완료했습니다.", "success"));
    const Json& cards = analysed["active_session"]["analysis"]["dashboard_cards"];
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[2]["value"], "289,900");
}

TEST_F(HandlerTest, APickedRecordPdfGoesBackToThePageForTheBirthDateCheck) {
    const fs::path pdf = fs::path(OVRA_TEST_DATA) / "record_pdf" / "basic_1page.pdf";
    pick("", "basic_records", {q(source("기본.csv", BASIC_CSV)), q(pdf)});
    const auto events = fresh();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[0], "integratedAnalysisPicked");
    const Json picked = common::json_parse(events[0].args[1]);
    EXPECT_EQ(picked["session_id"], "");
    EXPECT_EQ(picked["kind"], "basic_records");
    ASSERT_EQ(picked["items"].size(), 2u);
    EXPECT_EQ(picked["items"][0], Json({{"name", "기본.csv"}, {"content_base64", common::base64_encode(BASIC_CSV)}}));
    EXPECT_EQ(picked["items"][1]["name"], "basic_1page.pdf");
    EXPECT_FALSE(fs::exists(store_file()));
    // A coverage report picked is staged at once, unless it is protected: then it goes back too.
    pick("", "insurance_pdf", {q(report())});
    answer_then(toast("1개 파일을 업로드했습니다.", "success"));
    const fs::path shut = fs::path(OVRA_TEST_DATA) / "coverage_pdf" / "gap_report_protected.pdf";
    pick("", "insurance_pdf", {q(report()), q(shut)});
    const auto back = fresh();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].args[0], "integratedAnalysisPicked");
    const Json reports = common::json_parse(back[0].args[1]);
    EXPECT_EQ(reports["kind"], "insurance_pdf");
    ASSERT_EQ(reports["items"].size(), 2u);
    EXPECT_EQ(reports["items"][1]["name"], "gap_report_protected.pdf");
}

TEST(IntegratedReportPerson, TheCustomerItWasSavedToOrOpenedFromElseTheInsuredPerson) {
    const Json insured{{"analysis", {{"insurance_summary", {{"customer_name", " 이하은 "}}}}}};
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"saved_customer", {{"name", "박서윤"}}}, {"source_customer", {{"name", "김민준"}}}}, "박서윤"},
        {Json{{"saved_customer", Json::object()}, {"source_customer", {{"name", "김민준"}}}}, "김민준"},
        {insured, "이하은"},
        {Json{{"saved_customer", {{"name", "  "}}}, {"analysis", insured["analysis"]}}, "이하은"},
        {Json::object(), ""},
    };
    for (const auto& [session, person] : cases)
        EXPECT_EQ(IntegratedAnalysisBridgeHandler::session_person(session), person) << session.dump();
}

// The printed result names its customer and its day on the page, and the PDF preview's margins
// carry the site, the planner and the page numbers: a printed analysis is not mixed up with
// another customer's.
TEST_F(IntegratedTest, ThePrintedResultNamesTheCustomerAndTheDay) {
    put_store(Json{{"active_session_id", "s1"},
                   {"sessions", Json::array({session("s1", {{"saved_customer", {{"name", "박서윤"}, {"code", "7"}}},
                                                            {"analysis", {{"dashboard_cards", Json::array()}}}})})}});
    common::set_login_account(
        Json{{"token", "t"}, {"user", {{"login_id", "planner01"}, {"name", "김설계"}, {"phone", "010-1111-2222"}}}});
    page_host::PageBridge bridge{
        {{"_integrated_analysis_handler", [](bridge::Bridge& owner, const bridge::HandlerExtras&) {
              auto handler = std::make_unique<IntegratedAnalysisBridgeHandler>(owner, OVRA_SOURCE_DIR);
              handler->set_clock([] { return common::DateTime{2026, 3, 1, 9, 30, 0, 0}; });
              return handler;
          }}}};
    testing::PageRecorder page{bridge};
    const auto answers = [&page] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const PageEvent& e : page.events())
            if (e.signal == "dataReady" && e.args[0].starts_with("integrated_report_preview_"))
                out.emplace_back(e.args[0], e.args[1]);
        return out;
    };
    bridge.previewIntegratedAnalysisPdf(QStringLiteral("s1"),
                                        QStringLiteral("<section class=\"ia-result\"><p>진료건수 3건</p></section>"),
                                        QStringLiteral("<style>.ia-result p { color: #111; }</style>"));
    ASSERT_TRUE(testing::wait_until([&] { return !answers().empty(); }, 60000));
    ASSERT_EQ(answers()[0], std::make_pair(std::string("integrated_report_preview_ready"), std::string("{}")));
    ASSERT_EQ(bridge._pdf_preview_dialogs.size(), 1u);
    auto* dialog = qobject_cast<report_preview::PdfFilePreviewDialog*>(bridge._pdf_preview_dialogs[0]);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("박서윤 고객 통합 분석 PDF 미리보기"));
    EXPECT_TRUE(dialog->html().contains(QStringLiteral("<title>박서윤 고객 통합 분석</title>")));
    ASSERT_TRUE(testing::wait_until([&] { return dialog->loaded(); }, 60000));
    const auto pdf = documents::PdfDocument::open(dialog->tmp_pdf_path().toStdString());
    ASSERT_EQ(pdf->page_count(), 1);
    const std::string text = common::replace_all(pdf->page_text(0), "  ", " ");
    for (const char* shown : {"박서윤 고객 통합 분석", "분석일 2026-03-01", "진료건수 3건", "ovra.co.kr",
                              "김설계 · 010-1111-2222", "1 / 1 쪽"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;

    // A session gone meanwhile, and an empty result, open nothing.
    bridge.previewIntegratedAnalysisPdf(QStringLiteral("gone"), QStringLiteral("<p>x</p>"));
    bridge.previewIntegratedAnalysisPdf(QStringLiteral("s1"), QStringLiteral("  "));
    const auto all = answers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], std::make_pair(std::string("integrated_report_preview_failed"),
                                     std::string("통합 분석 세션을 찾을 수 없습니다. 세션을 다시 열어 주세요.")));
    EXPECT_EQ(all[2], std::make_pair(
                          std::string("integrated_report_preview_failed"),
                          std::string("PDF로 저장할 통합 분석 결과가 없습니다. 분석을 실행한 뒤 다시 눌러 주세요.")));
    EXPECT_EQ(bridge._pdf_preview_dialogs.size(), 1u);
    dialog->close();
}

}  // namespace
}  // namespace ovra::features::integrated_analysis::test
