// The exports runtime against the real customer register and a stand-in record workspace,
// and the bridge's exports handler with its toasts.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QSignalSpy>

#include "app/bridge/bridge.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/exports/handler.h"
#include "app/features/exports/runtime.h"
#include "app/page_host/page_bridge.h"
#include "app/report_preview/pdf_preview.h"
#include "app/storage/storage_paths.h"
#include "tests/exports/exports_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::exports {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

const std::string kCustomerHeader =
    "Unnamed: 0,code,이름,성별,생년월일,나이,휴대폰 번호,이메일,주소,세부주소,직업,주민번호,통신사,계좌번호,"
    "특이사항,운전 여부,결혼기념일,자녀1 생년월일,자녀2 생년월일,증권 갱신예정일\r\n";

fs::path customers_file() {
    return customer_register::_customers_file();
}

TEST(CustomersExport, MissingListGivesTheHeaderInEucKr) {
    testing::TempRoot root;
    const fs::path dest = root.path() / "out" / "OVRA_고객목록.csv";
    export_csv("customers", dest.string());
    EXPECT_EQ(read_bytes(dest), common::encode(kCustomerHeader, "euc-kr"));
    EXPECT_TRUE(fs::exists(customers_file()));
}

TEST(CustomersExport, ProtectedCellsArePlainAndEveryHangulSyllableFits) {
    testing::TempRoot root;
    root.set_local_encryption(true);
    customers::add_customer(Json{{"name", "김똠"}, {"phone", "010-1234-5678"}, {"memo", "메모, \"인용\""}});
    ASSERT_EQ(read_bytes(customers_file()).find(common::encode("010-1234-5678", "cp949")), std::string::npos)
        << "the stored list should hold the phone protected";
    const fs::path dest = root.path() / "out.csv";
    export_csv("customers", dest.string());
    const std::string bytes = read_bytes(dest);
    EXPECT_EQ(bytes.rfind(common::encode(kCustomerHeader, "euc-kr"), 0), 0u);
    EXPECT_NE(bytes.find(",010-1234-5678,"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(",\"\xB8\xDE\xB8\xF0, \"\"\xC0\xCE\xBF\xEB\"\"\","), std::string::npos) << bytes;
    // 김 (B1 E8) lies in KS X 1001; 똠 does not and is written as the make-up sequence of
    // filler, ㄸ, ㅗ, ㅁ (no CP949 extension code, 8C 63).
    EXPECT_NE(bytes.find(",\xB1\xE8\xA4\xD4\xA4\xA8\xA4\xC7\xA4\xB1,"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("\x8C\x63"), std::string::npos);
}

TEST(CustomersExport, AnEmojiFailsAndLeavesTheEarlierFileAlone) {
    testing::TempRoot root;
    // Only a protected cell can hold what the stored list's encoding cannot.
    root.set_local_encryption(true);
    customers::add_customer(Json{{"name", "홍길동"}, {"address", "서울 \U0001F3E0"}});
    const fs::path dest = root.path() / "out.csv";
    write_bytes(dest, "earlier export");
    EXPECT_THROW(export_csv("customers", dest.string()), EncodeError);
    EXPECT_EQ(read_bytes(dest), "earlier export");
    EXPECT_EQ(fs::directory_iterator(root.path()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(root.path()))
        EXPECT_EQ(entry.path().filename().string().find(".out.csv."), std::string::npos) << "temporary left behind";
}

TEST(RecordsWorkspaceExport, OneLinePerBasicThenDetailRow) {
    testing::TempRoot root;
    const fs::path dest = root.path() / "records.csv";
    set_record_workspace_source({});
    EXPECT_THROW(export_csv("records", dest.string()), RuntimeError);
    EXPECT_FALSE(fs::exists(dest));

    set_record_workspace_source([] {
        return Json{{"customers",
                     {{{"code", "1001"},
                       {"name", "홍길동"},
                       {"basic_rows",
                        {{{"date", "2024-01-02"},
                          {"year", "2024"},
                          {"hospital_name", "가의원"},
                          {"department", "내과"},
                          {"id", "b1"}},
                         {{"date", "2024-02-03"}, {"amount", 12000}, {"car_keyword", "교통"}}}},
                       {"detail_rows", {{{"date", "2024-01-02"}, {"code_name", "주사"}, {"days", 3}, {"id", "d1"}}}},
                       {"prescription_rows", {{{"date", "2024-01-02"}}}}},
                      {{"code", "T-9"}, {"name", "임시"}}}}};
    });
    export_csv("records", dest.string());
    set_record_workspace_source({});
    const std::string text = read_bytes(dest);
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF고객코드,고객명,구분,진료시작일,", 0), 0u);
    std::vector<std::string> lines;
    for (size_t at = 3; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(common::split(lines[0], ",").size(), RECORD_WORKSPACE_EXPORT_FIELDS.size());
    EXPECT_EQ(lines[1], "1001,홍길동,기본,2024-01-02,2024,가의원,내과,,,,,,,,,,,,,,,,,,,,,,,,,,b1");
    EXPECT_EQ(lines[2], "1001,홍길동,기본,2024-02-03,,,,,,,,12000,,,,,교통,,,,,,,,,,,,,,,,");
    EXPECT_EQ(lines[3], "1001,홍길동,세부,2024-01-02,,,,,,,,,,,,,,,주사,,,,,,,,,,,,,3,d1");
}

TEST(StoreExports, SchedulesWithoutTheirStoreFailAndWriteNothing) {
    testing::TempRoot root;
    const fs::path dest = root.path() / "schedules.csv";
    EXPECT_THROW(export_csv("schedules", dest.string()), FileNotFoundError);
    EXPECT_FALSE(fs::exists(dest));
    write_bytes(ovra::storage::storage_paths().local_data_dir / "activities.csv", "id\r\n7\r\n");
    export_csv("activities", dest.string());
    EXPECT_EQ(read_bytes(dest), "id\r\n7\r\n");
}

// --- the bridge handler

struct Toast {
    std::string text;
    std::string level;
};

class ExportsHandler : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    HomeScope m_home{m_root.path() / "home"};
    ovra::page_host::PageBridge m_bridge;
    std::vector<Toast> m_toasts;
    std::vector<std::pair<std::string, std::string>> m_events;

    void SetUp() override {
        QObject::connect(&m_bridge, &ovra::bridge::Bridge::toastMessage, &m_bridge,
                         [this](const QString& t, const QString& l) {
                             m_toasts.push_back({t.toStdString(), l.toStdString()});
                         });
        QObject::connect(
            m_bridge.native(), &ovra::bridge::NativeEvents::dataReady, &m_bridge,
            [this](const QString& a, const QString& p) { m_events.emplace_back(a.toStdString(), p.toStdString()); });
    }
    fs::path downloads() const { return m_home.path() / "Downloads"; }
};

TEST_F(ExportsHandler, CustomersExportToastsThePath) {
    fs::create_directories(downloads());
    const fs::path dest = downloads() / "OVRA_고객목록.csv";
    export_chosen_csv(m_bridge, "customers", dest.string());
    ASSERT_EQ(m_toasts.size(), 1u);
    EXPECT_EQ(m_toasts[0].text, "CSV 내보내기 완료: " + dest.string());
    EXPECT_EQ(m_toasts[0].level, "success");
    EXPECT_EQ(read_bytes(dest), common::encode(kCustomerHeader, "euc-kr"));

    export_chosen_csv(m_bridge, "Customers", (downloads() / "x.csv").string());
    ASSERT_EQ(m_toasts.size(), 2u);
    EXPECT_EQ(m_toasts[1].text.rfind("내보내기 실패: ", 0), 0u) << m_toasts[1].text;
    EXPECT_NE(m_toasts[1].text.find("Customers"), std::string::npos);
    EXPECT_EQ(m_toasts[1].level, "error");
    EXPECT_FALSE(fs::exists(downloads() / "x.csv"));
}

TEST_F(ExportsHandler, PagesCannotPickWhereTheCustomerListGoes) {
    fs::create_directories(downloads());
    const fs::path chosen = downloads() / "list.csv";
    const fs::path work = m_root.path() / "cwd";
    fs::create_directories(work / "a");
    const fs::path before = fs::current_path();
    fs::current_path(work);
    const std::string with_nul("list.csv\0.txt", 12);
    const std::vector<std::string> hostile = {"../x", "a/x", "CON", "list\n.csv", with_nul, chosen.string()};
    for (const std::string& path : hostile) {
        SCOPED_TRACE(path);
        m_toasts.clear();
        m_bridge.exportCsv(QStringLiteral("customers"), QString::fromUtf8(path.data(), static_cast<int>(path.size())));
        ASSERT_EQ(m_toasts.size(), 1u);
        EXPECT_EQ(m_toasts[0].text, "내보내기 실패: 저장 위치 선택 창에서 고른 경로에만 내보낼 수 있습니다.");
        EXPECT_EQ(m_toasts[0].level, "error");
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(work / "a"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(m_root.path() / "x"));
    EXPECT_FALSE(fs::exists(chosen));

    // A dialog's answer is good for one export: a page cannot reuse it afterwards.
    export_chosen_csv(m_bridge, "customers", chosen.string());
    EXPECT_TRUE(fs::exists(chosen));
    fs::remove(chosen);
    m_bridge.exportCsv(QStringLiteral("customers"), QString::fromStdString(chosen.string()));
    EXPECT_FALSE(fs::exists(chosen));
}

TEST_F(ExportsHandler, RecordsScreenExportWritesIntoDownloadsWithoutAsking) {
    fs::create_directories(downloads());
    const Json payload = {{"fields", {"날짜", "병원"}},
                          {"rows", {{{"날짜", "2024-05-01"}, {"병원", "가의원"}}, {{"날짜", "2024-06-02"}}}},
                          {"filename_parts", {"홍길동", "진료기록"}}};
    // A save question would be a dialog in the planner's way: none may be asked.
    int asked = 0;
    const auto saved = report_preview::preview_prompts();
    report_preview::preview_prompts().save_path = [&](QWidget*, const QString&, const QString& proposed,
                                                      const QString&) {
        ++asked;
        return proposed;
    };
    m_bridge.exportRecordsScreenCsv(QString::fromStdString(payload.dump()));
    m_bridge.exportRecordsScreenCsv(QString::fromStdString(payload.dump()));
    report_preview::preview_prompts() = saved;
    EXPECT_EQ(asked, 0);
    const fs::path written = downloads() / "홍길동_진료기록.CSV";
    const fs::path again = downloads() / "홍길동_진료기록(1).CSV";
    EXPECT_EQ(read_bytes(written), "\xEF\xBB\xBF날짜,병원\r\n2024-05-01,가의원\r\n2024-06-02,\r\n");
    EXPECT_EQ(read_bytes(again), read_bytes(written));
    ASSERT_EQ(m_toasts.size(), 2u);
    EXPECT_EQ(m_toasts[0].text, "CSV 내보내기 완료: " + written.string());
    EXPECT_EQ(m_toasts[0].level, "success");
    EXPECT_EQ(m_toasts[1].text, "CSV 내보내기 완료: " + again.string());
}

TEST_F(ExportsHandler, BadTablesGiveTheFailureToastAndWriteNothing) {
    m_bridge.exportRecordsScreenCsv(QStringLiteral("{\"fields\": [\"a\"], \"rows\": [{\"a\": 1}"));
    m_bridge.exportRecordsScreenCsv(QString());
    m_bridge.exportRecordsScreenCsv(QStringLiteral("{\"fields\": [\"a\"], \"rows\": []}"));
    ASSERT_EQ(m_toasts.size(), 3u);
    EXPECT_EQ(m_toasts[0].text.rfind("내보내기 실패: ", 0), 0u);
    EXPECT_GT(m_toasts[0].text.size(), std::string("내보내기 실패: ").size());
    EXPECT_EQ(m_toasts[1].text, "내보내기 실패: 내보낼 CSV 컬럼을 찾을 수 없습니다.");
    EXPECT_EQ(m_toasts[2].text, "내보내기 실패: 내보낼 진료기록 데이터가 없습니다.");
    for (const Toast& toast : m_toasts)
        EXPECT_EQ(toast.level, "error");
    EXPECT_FALSE(fs::exists(downloads()));
    EXPECT_TRUE(fs::is_empty(m_home.path()));
}

TEST_F(ExportsHandler, BlankPreviewsFailWithoutADialog) {
    m_bridge.previewHtmlPdf(QStringLiteral("보고서"), QStringLiteral(" \n\t "), QStringLiteral("portrait"),
                            QStringLiteral("light"));
    m_bridge.previewInsuranceReportPdf(QStringLiteral("  "));
    ASSERT_EQ(m_toasts.size(), 2u);
    EXPECT_EQ(m_toasts[0].text, "PDF 미리보기 열기 실패: PDF로 저장할 본문을 찾을 수 없습니다.");
    EXPECT_EQ(m_toasts[1].text, "PDF 미리보기 열기 실패: PDF로 저장할 보장분석 본문이 비어 있습니다.");
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0], std::make_pair(std::string("insurance_report_preview_failed"),
                                          std::string("PDF로 저장할 보장분석 본문이 비어 있습니다.")));
    EXPECT_TRUE(m_bridge._pdf_preview_dialogs.empty());
}

// The insurance report's page lies in clear in a folder of its own beside the preview's PDF:
// both go when the planner closes the window.
TEST_F(ExportsHandler, ClosingTheInsurancePreviewRemovesItsFolders) {
    const fs::path tmp = m_root.path() / "tmp";
    testing::SystemTempScope scope(tmp);
    const auto folders = [&tmp] {
        std::map<std::string, fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("ovra_") && name.size() > 6)
                found[name.substr(0, name.size() - 6)] = entry.path();
        }
        return found;
    };
    // The report's template from the sources: the test binary has no installation beside it.
    ExportsBridgeHandler handler(m_bridge, OVRA_SOURCE_DIR);
    handler.preview_insurance_report_pdf("<p>홍길동 010-1234-5678</p>");
    ASSERT_TRUE(ovra::testing::wait_until([this] { return !m_events.empty(); }, 60000));
    ASSERT_EQ(m_events[0], std::make_pair(std::string("insurance_report_preview_ready"), std::string("{}")));
    const auto open = folders();
    ASSERT_EQ(open.size(), 2u);
    ASSERT_TRUE(open.count("ovra_insurance_") && open.count("ovra_pdf_"));
    EXPECT_NE(read_bytes(open.at("ovra_insurance_") / "report.html").find("010-1234-5678"), std::string::npos);

    ASSERT_EQ(m_bridge._pdf_preview_dialogs.size(), 1u);
    QPointer<QDialog> dialog = qobject_cast<QDialog*>(m_bridge._pdf_preview_dialogs[0]);
    ASSERT_FALSE(dialog.isNull());
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_TRUE(folders().empty());
    EXPECT_TRUE(m_bridge._pdf_preview_dialogs.empty());
}

TEST(ExportsHandlerRules, ProfileGivesUserInfoAndTheDevtoolsSwitch) {
    EXPECT_EQ(ExportsBridgeHandler::user_info_from_profile(Json::object()),
              (Json{{"name", ""}, {"phone", ""}, {"email", ""}}));
    EXPECT_EQ(ExportsBridgeHandler::user_info_from_profile({{"name", " 김 "}, {"phone", nullptr}, {"email", "a@b"}}),
              (Json{{"name", "김"}, {"phone", ""}, {"email", "a@b"}}));
    const std::vector<std::pair<Json, bool>> cases = {
        {{{"role", "  ADMIN "}, {"is_admin", false}}, true},
        {{{"role", "super_admin"}}, true},
        {{{"role", "superadmin"}}, true},
        {{{"role", "staff"}, {"is_admin", false}}, false},
        {{{"role", "user"}, {"is_admin", true}}, true},
        {Json::object(), false},
    };
    for (const auto& [profile, expected] : cases)
        EXPECT_EQ(ExportsBridgeHandler::shows_devtools(profile), expected) << profile.dump();
}

TEST(ExportsHandlerRules, TemplateMarkersAreReplacedFromTheEnd) {
    EXPECT_EQ(ExportsBridgeHandler::fill_insurance_template(
                  "<head><!--HEAD_STYLES--><!--HEAD_STYLES--></head><body><!--REPORT_BODY--></body>", "<p>본문</p>",
                  "<style></style>"),
              "<head><!--HEAD_STYLES--><style></style></head><body><p>본문</p></body>");
    EXPECT_EQ(ExportsBridgeHandler::fill_insurance_template("<head><!--HEAD_STYLES--></head><body></body>", "x", ""),
              "<head></head><body></body>");
    // The title as text of the page's own title element.
    EXPECT_EQ(ExportsBridgeHandler::fill_insurance_template(
                  "<title><!--REPORT_TITLE--></title><body><!--REPORT_BODY--></body>", "<p>본문</p>", "",
                  "김&이 <고객> 통합 분석"),
              "<title>김&amp;이 &lt;고객&gt; 통합 분석</title><body><p>본문</p></body>");
}

}  // namespace
}  // namespace ovra::features::exports
