// The main window's rules without a window: geometry, start page, relocation notice,
// console lines, renderer ends, the error toast, outside links and the
// export dialog.

#include <string>
#include <vector>

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/main_window/error_report_toast.h"
#include "app/main_window/external_links.h"
#include "app/main_window/window_rules.h"

namespace ovra::main_window {
namespace {

// A screen smaller than the default window is given whole; larger ones get 86% up to the default.
TEST(WindowGeometry, FitsTheAvailableScreen) {
    const std::pair<std::optional<QRect>, QRect> cases[] = {
        {QRect(0, 0, 1920, 1040), QRect(175, 90, 1570, 860)},
        {QRect(0, 0, 1366, 728), QRect(0, 0, 1366, 728)},
        {QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768)},
        {QRect(1920, 0, 2560, 1400), QRect(2415, 270, 1570, 860)},
        {QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)},
        {QRect(0, 0, 1700, 1000), QRect(119, 70, 1462, 860)},
        {std::nullopt, QRect(60, 40, 1570, 860)},
    };
    for (const auto& [available, expected] : cases)
        EXPECT_EQ(initial_window_geometry(available), expected) << (available ? available->width() : 0);
}

TEST(StartPage, SettingThenOlderSwitch) {
    struct Case {
        Json startup_page, show_dashboard;
        std::string expected;
    };
    const Case cases[] = {
        {" schedules ", true, "schedules"},
        {"customers", false, "customers"},
        {"Schedules", true, "dashboard"},
        {"settings", false, "customers"},
        {"", true, "dashboard"},
        {nullptr, 0, "customers"},
        {5, "", "customers"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_start_page(c.startup_page, c.show_dashboard), c.expected) << c.startup_page.dump();
}

TEST(RelocationNotice, LinesByCounts) {
    const std::string warnings =
        "⚠ 파일명에 고객 이름이 포함되어 있습니다.\n개인정보 보호를 위해 파일명에서 고객 이름을 제거해 주세요.\n"
        "이 원본의 관리 책임은 이용자에게 있습니다.";
    EXPECT_EQ(relocation_notice_text({{"migrated_count", 3}, {"dest_dir", "  /docs/원본PDF  "}}),
              "원본 진료기록 PDF 3개를 아래 폴더로 이동했습니다.\n\n/docs/원본PDF\n\n" + warnings);
    EXPECT_EQ(relocation_notice_text(
                  {{"migrated_count", 3}, {"failed_count", 2}, {"duplicate_count", 1}, {"dest_dir", "/d"}}),
              "원본 진료기록 PDF 3개를 아래 폴더로 이동했습니다.\n\n/d\n\n" + warnings +
                  "\n\n이관 실패: 2개 (로그 확인 필요)\n정리 대기(duplicate): 1개 (다음 실행 시 자동 처리)");
    EXPECT_EQ(relocation_notice_text({{"duplicate_count", 1}}),
              "원본 진료기록 PDF 0개를 아래 폴더로 이동했습니다.\n\n\n\n" + warnings +
                  "\n정리 대기(duplicate): 1개 (다음 실행 시 자동 처리)");
    const std::string audit = relocation_notice_text(
        {{"migrated_count", 1},
         {"audit_other_locations", Json::array({{{"dir", "/t"}, {"count", 4}}, {{"count", 1}}})}});
    EXPECT_NE(audit.find(warnings + "\n\n※ 임시폴더 등 다른 위치에 PDF 5개가 감지되었습니다.\n"
                                    "  자동 이관 제외 대상 — 직접 확인 후 필요 시 삭제하세요."),
              std::string::npos);
    EXPECT_NE(
        relocation_notice_text({{"audit_other_locations", Json::array({{{"dir", "/t"}}})}}).find("PDF 0개가 감지"),
        std::string::npos);
    EXPECT_THROW(relocation_notice_text(Json::array()), ValueError);
    EXPECT_THROW(relocation_notice_text({{"migrated_count", "many"}}), ValueError);
}

TEST(PageConsole, LineFormAndFilter) {
    EXPECT_EQ(console_line("dashboard", "ErrorMessageLevel", "", 12, "msg  "),
              "[js-console][dashboard][ErrorMessageLevel] <inline>:12 msg");
    EXPECT_EQ(console_line("p", "InfoMessageLevel", " file:///a.js ", 3, "  two\nlines \n"),
              "[js-console][p][InfoMessageLevel] file:///a.js:3   two\nlines");
    EXPECT_EQ(console_line("p", "InfoMessageLevel", "qrc:///qtwebchannel/qwebchannel.js", 1, "in execCallbacks"),
              std::nullopt);
    EXPECT_TRUE(console_line("p", "InfoMessageLevel", "qrc:///qtwebchannel/qwebchannel.js", 1, "other").has_value());
    EXPECT_TRUE(console_line("p", "InfoMessageLevel", "page.js", 1, "execCallbacks").has_value());
}

// Every end counts; only a crashed or killed renderer at the first end is reloaded.
TEST(RendererEnd, EveryEndCountsAndOnlyAFirstCrashOrKillReloads) {
    struct Step {
        RendererEnd status;
        int count;
        bool reload, gave_up;
    };
    const std::vector<std::vector<Step>> runs = {
        {{RendererEnd::Killed, 1, true, false}, {RendererEnd::Killed, 2, false, true}},
        {{RendererEnd::Crashed, 1, true, false}, {RendererEnd::Crashed, 2, false, true}},
        {{RendererEnd::Abnormal, 1, false, false}, {RendererEnd::Killed, 2, false, true}},
        {{RendererEnd::Normal, 1, false, false},
         {RendererEnd::Normal, 2, false, false},
         {RendererEnd::Crashed, 3, false, true}},
    };
    for (const auto& run : runs) {
        int count = 0;
        for (const Step& step : run) {
            RendererEndDecision decision = decide_renderer_end(step.status, count);
            EXPECT_EQ(decision.count, step.count) << renderer_end_name(step.status);
            EXPECT_EQ(decision.reload, step.reload) << renderer_end_name(step.status);
            EXPECT_EQ(decision.gave_up, step.gave_up) << renderer_end_name(step.status);
            count = decision.count;
        }
    }
}

TEST(ErrorToast, CornerPlacementAndReportText) {
    EXPECT_EQ(error_toast_position(QSize(1570, 860), QSize(420, 96)), QPoint(1132, 746));
    EXPECT_EQ(error_toast_position(QSize(400, 100), QSize(420, 96)), QPoint(18, 18));
    EXPECT_EQ(error_report_text(QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7)), QStringLiteral("1.3.7"),
                                QStringLiteral("ValueError: bad")),
              QStringLiteral("[Ovra 오류] 2026-03-01 09:05:07\n앱 버전: 1.3.7\n메시지: ValueError: bad"));
    // Without a version the line goes; an empty summary reads as the fallback.
    EXPECT_EQ(error_report_text(QDateTime(QDate(2025, 5, 3), QTime(14, 5, 9)), QString(), QStringLiteral("  ")),
              QStringLiteral("[Ovra 오류] 2025-05-03 14:05:09\n메시지: 원인을 확인할 수 없는 오류입니다."));
}

TEST(ExternalLinks, OnlyWebAddressesReachABrowser) {
    QStringList started;
    QStringList desktop;
    bool chrome_starts = true;
    UrlOpeners openers{[&](const QString& program, const QStringList& arguments) {
                           started << program << arguments;
                           return chrome_starts;
                       },
                       [&](const QString& url) {
                           desktop << url;
                           return true;
                       }};
    EXPECT_TRUE(open_external_url(" https://example.com/manual ", "/opt/chrome", openers));
    EXPECT_EQ(started, (QStringList{QStringLiteral("/opt/chrome"), QStringLiteral("--new-window"),
                                    QStringLiteral("https://example.com/manual")}));
    chrome_starts = false;
    EXPECT_TRUE(open_external_url("http://example.com", "/opt/chrome", openers));
    EXPECT_EQ(desktop, (QStringList{QStringLiteral("http://example.com")}));
    for (const char* refused : {"", "  ", "file:///etc/passwd", "--renderer-cmd-prefix=x", "javascript:alert(1)",
                                "ms-settings:x", "https://"}) {
        started.clear();
        desktop.clear();
        EXPECT_FALSE(open_external_url(refused, "/opt/chrome", openers)) << refused;
        EXPECT_TRUE(started.isEmpty() && desktop.isEmpty()) << refused;
    }

    ChromeLookup none{[](const std::string&) { return std::string(); },
                      [](const std::string&) { return std::string(); }, [](const std::string&) { return false; }};
    EXPECT_EQ(resolve_chrome_executable(none), "");
    ChromeLookup program_files{
        [](const std::string& name) { return name == "PROGRAMFILES" ? std::string("/pf") : ""; },
        [](const std::string&) { return std::string(); },
        [](const std::string& path) { return path == "/pf/Google/Chrome/Application/chrome.exe"; }};
    EXPECT_EQ(resolve_chrome_executable(program_files), "/pf/Google/Chrome/Application/chrome.exe");
}

TEST(ExportDialog, TitleProposedFileAndExtension) {
    QStringList asked;
    QString answer;
    SaveDialog dialog = [&](QWidget*, const QString& title, const QString& proposed, const QString& filter) {
        asked = {title, proposed, filter};
        return answer;
    };
    answer = QStringLiteral(" /home/u/Downloads/list ");
    EXPECT_EQ(select_export_csv_path(nullptr, QStringLiteral("customers"), "/home/u/Downloads", dialog),
              QStringLiteral("/home/u/Downloads/list.csv"));
    EXPECT_EQ(asked,
              (QStringList{QStringLiteral("고객목록 CSV 내보내기"),
                           QStringLiteral("/home/u/Downloads/OVRA_고객목록.csv"), QStringLiteral("CSV 파일 (*.csv)")}));
    answer = QStringLiteral("/d/x.CSV");
    EXPECT_EQ(select_export_csv_path(nullptr, QStringLiteral(" foo "), "/d", dialog), QStringLiteral("/d/x.CSV"));
    EXPECT_EQ(asked[1], QStringLiteral("/d/OVRA_foo.csv"));
    answer.clear();
    EXPECT_EQ(select_export_csv_path(nullptr, QStringLiteral("records"), "/d", dialog), QString());
    EXPECT_EQ(asked[0], QStringLiteral("진료기록 CSV 내보내기"));
}

}  // namespace
}  // namespace ovra::main_window
