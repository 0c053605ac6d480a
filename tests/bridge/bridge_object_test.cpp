// The bridge object: handler table and proxies, runtime fields, shared operations and the
// slots that need no feature.

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QUrl>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_utils.h"
#include "app/common/app_identity.h"
#include "app/common/errors.h"
#include "app/common/exception_hooks.h"
#include "app/common/server_base.h"
#include "app/features/app_shell/handler.h"
#include "app/page_host/page_bridge.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/url_catcher.h"
#include "tests/support/test_env.h"

using ovra::Json;
using ovra::bridge::Bridge;
using ovra::bridge::FeatureHandler;
using ovra::bridge::HandlerExtras;
using ovra::bridge::HandlerTable;
using ovra::testing::LogCapture;
using ovra::testing::PageEvent;
using ovra::testing::PageRecorder;
using ovra::testing::records_of;

namespace {

const std::vector<std::string> MEMBERS = {
    "_account_handler",     "_ads_handler",       "_activities_handler",          "_app_shell_handler",
    "_ai_analysis_handler", "_customers_handler", "_dashboard_handler",           "_disclosure_handler",
    "_exports_handler",     "_insurance_handler", "_integrated_analysis_handler", "_notifications_handler",
    "_pams_handler",        "_records_handler",   "_schedules_handler",           "_settings_handler",
    "_support_handler"};

const std::vector<std::string> LABELS = {
    "account",    "ads",      "activities", "app_shell",           "ai_analysis",   "customers", "dashboard",
    "disclosure", "exports",  "insurance",  "integrated_analysis", "notifications", "pams",      "records",
    "schedules",  "settings", "support"};

// A fake handler: records what it saw at construction and answers a few operations.
struct FakeHandler : FeatureHandler {
    FakeHandler(ovra::bridge::Bridge& bridge, std::string member, std::vector<std::string>& built)
        : session_manager_at_build(bridge._session_manager.data()), member(std::move(member)) {
        built.push_back(this->member);
    }
    int add(int a, int b) { return a + b; }
    void fail(const std::string& text) { throw ovra::ValueError(text); }
    void silent(bool flag) { last_flag = flag; }
    QObject* session_manager_at_build;
    std::string member;
    bool last_flag = false;
};

ovra::bridge::HandlerTable fake_table(std::vector<std::string>& built, const std::string& failing = {}) {
    ovra::bridge::HandlerTable table;
    for (const std::string& member : MEMBERS) {
        table.push_back({member,
                         [&built, member, failing](ovra::bridge::Bridge& bridge, const ovra::bridge::HandlerExtras&)
                             -> std::unique_ptr<FeatureHandler> {
                             if (member == failing)
                                 throw ovra::RuntimeError("cannot build " + member);
                             return std::make_unique<FakeHandler>(bridge, member, built);
                         }});
    }
    return table;
}

}  // namespace

TEST(BridgeConstruction, HandlersInTableOrderWithLabelsAndFreshRuntimeState) {
    std::vector<std::string> built;
    ovra::page_host::PageBridge bridge(fake_table(built));
    EXPECT_EQ(built, MEMBERS);
    ASSERT_EQ(bridge.handlers().size(), 17u);
    for (size_t i = 0; i < MEMBERS.size(); ++i) {
        EXPECT_EQ(bridge.handlers()[i].first, MEMBERS[i]);
        EXPECT_EQ(bridge.handlers()[i].second.label(), LABELS[i]);
        EXPECT_EQ(bridge.handler(MEMBERS[i]), &bridge.handlers()[i].second);
    }
    EXPECT_EQ(bridge.handler("_nothing_handler"), nullptr);
    // A handler sees the runtime fields, with no session manager yet.
    EXPECT_EQ(bridge.handler("_settings_handler")->target<FakeHandler>().session_manager_at_build, nullptr);
    EXPECT_FALSE(bridge._shutting_down);
    EXPECT_FALSE(bridge._ai_abort_flag);
    EXPECT_TRUE(bridge._current_page.empty());
    EXPECT_TRUE(bridge._active_import_processors.empty());
    EXPECT_TRUE(bridge._insurance_upload_threads.empty());
    EXPECT_TRUE(bridge._data_fetch_threads.empty());
    EXPECT_TRUE(bridge._data_fetch_actions_inflight.empty());
    EXPECT_TRUE(bridge._pdf_preview_dialogs.empty());
    EXPECT_TRUE(bridge._session_manager.isNull());
    EXPECT_FALSE(bridge._sidebar_view_ref.has_value());
}

TEST(BridgeConstruction, DefaultTableHasTheSeventeenMembersInOrder) {
    ovra::page_host::PageBridge bridge;
    std::vector<std::string> members;
    for (const auto& [member, proxy] : bridge.handlers())
        members.push_back(member);
    EXPECT_EQ(members, MEMBERS);
    EXPECT_EQ(
        bridge.handler("_app_shell_handler")->target<ovra::features::app_shell::AppShellBridgeHandler>().app_version(),
        ovra::common::APP_VERSION);
}

TEST(BridgeConstruction, FailingHandlerConstructorFailsTheBridgeWithThatError) {
    std::vector<std::string> built;
    try {
        ovra::page_host::PageBridge bridge(fake_table(built, "_dashboard_handler"));
        FAIL() << "constructed";
    } catch (const ovra::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "cannot build _dashboard_handler");
    }
    EXPECT_EQ(built, std::vector<std::string>(MEMBERS.begin(), MEMBERS.begin() + 6));
}

TEST(BridgeConstruction, AddressesAndExtras) {
    const ovra::bridge::HandlerExtras extras = ovra::bridge::bridge_handler_extras();
    EXPECT_EQ(extras.app_version, ovra::common::APP_VERSION);
    EXPECT_EQ(extras.api_base, ovra::common::api_base());
    EXPECT_EQ(extras.ai_analyze_url, ovra::common::api_base() + "/ai/analyze");
    EXPECT_EQ(extras.ai_disclosure_url, extras.ai_analyze_url);
    EXPECT_EQ(extras.announcements_url, ovra::common::api_base() + "/announcements");
    EXPECT_FALSE(extras.root_dir.empty());
}

TEST(HandlerLabel, DerivedFromTheMemberName) {
    EXPECT_EQ(ovra::bridge::handler_label("_ai_analysis_handler"), "ai_analysis");
    EXPECT_EQ(ovra::bridge::handler_label("_pams_handler"), "pams");
    EXPECT_EQ(ovra::bridge::handler_label("__x_handler_handler__"), "x");
}

TEST(LoggingProxy, LogsCallAndDoneAndReturnsTheResult) {
    std::vector<std::string> built;
    ovra::page_host::PageBridge bridge(fake_table(built));
    LogCapture log;
    const int sum = bridge.forward("_records_handler", "add", &FakeHandler::add, 2, 3);
    EXPECT_EQ(sum, 5);
    const auto records = records_of(log, "ovra.action");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, spdlog::level::info);
    EXPECT_EQ(records[0].message, "call records.add(args=2)");
    EXPECT_EQ(records[1].level, spdlog::level::info);
    EXPECT_THAT(records[1].message, ::testing::MatchesRegex(R"(done records\.add \([0-9]+ms\))"));
}

TEST(LoggingProxy, FailLineThenTheSameErrorAndNoDoneLine) {
    std::vector<std::string> built;
    ovra::page_host::PageBridge bridge(fake_table(built));
    LogCapture log;
    const ovra::bridge::LoggingHandlerProxy& proxy = *bridge.handler("_ai_analysis_handler");
    try {
        proxy.call("fail", &FakeHandler::fail, std::string("bad 'x'"));
        FAIL();
    } catch (const ovra::ValueError& e) {
        EXPECT_STREQ(e.what(), "bad 'x'");
    }
    const auto records = records_of(log, "ovra.action");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "call ai_analysis.fail(args=1)");
    EXPECT_EQ(records[1].level, spdlog::level::err);
    EXPECT_THAT(records[1].message,
                ::testing::MatchesRegex(R"(fail ai_analysis\.fail \([0-9]+ms\): ValueError\("bad 'x'"\))"));
}

TEST(LoggingProxy, NamedArgumentsAreNotCountedAndDirectAccessIsNotLogged) {
    std::vector<std::string> built;
    ovra::page_host::PageBridge bridge(fake_table(built));
    LogCapture log;
    const auto& proxy = *bridge.handler("_pams_handler");
    proxy.call("run_collect", &FakeHandler::silent, ovra::bridge::named(true));
    EXPECT_TRUE(proxy.target<FakeHandler>().last_flag);
    proxy.target<FakeHandler>().last_flag = false;  // a data value: no line
    const auto records = records_of(log, "ovra.action");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "call pams.run_collect(args=0)");
    EXPECT_THAT(records[1].message, ::testing::MatchesRegex(R"(done pams\.run_collect \([0-9]+ms\))"));
}

TEST(LoggingProxy, SlotFailureEndsTheCallAndReachesTheUnhandledErrorHook) {
    std::vector<std::string> summaries;
    ovra::common::set_global_exception_hook(
        [&](std::exception_ptr e) { summaries.push_back(ovra::common::exception_summary(e)); });
    std::vector<std::string> built;
    ovra::page_host::PageBridge bridge(fake_table(built));
    LogCapture log;
    bridge.forward("_settings_handler", "fail", &FakeHandler::fail, std::string("m"));
    // A handler of another type: no such operation, no log line.
    EXPECT_FALSE(bridge.copyTextToClipboard(QStringLiteral("x")));
    ovra::common::set_global_exception_hook({});
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0], "ValueError: m");
    EXPECT_EQ(summaries[1].rfind("RuntimeError: ", 0), 0u);
    EXPECT_EQ(records_of(log, "ovra.action").size(), 2u);
}

TEST(SharedOperations, ProgressGoesOutOnBothChannelsInOrder) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge._emit_progress("", "", 0, 0);
    bridge._emit_progress("고지의무 룰 갱신 중...", "Stage1 \"재계산\"", 1, 2);
    EXPECT_EQ(page.events(),
              (std::vector<PageEvent>{
                  {"progressUpdate", {"", "", "0", "0"}},
                  {"dataReady", {"progressUpdate", R"({"text": "", "sub": "", "current": 0, "total": 0})"}},
                  {"progressUpdate", {"고지의무 룰 갱신 중...", "Stage1 \"재계산\"", "1", "2"}},
                  {"dataReady",
                   {"progressUpdate",
                    R"({"text": "고지의무 룰 갱신 중...", "sub": "Stage1 \"재계산\"", "current": 1, "total": 2})"}},
              }));
}

TEST(SharedOperations, ToastFormatsTheCatalogTextOrFailsWithoutEmitting) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge._toast("csv.exported", "success", {{"dest_path", "/tmp/a.csv"}, {"unused", 1}});
    bridge._toast("settings.saved", "info", {{"x", 1}});
    EXPECT_THROW(bridge._toast("csv.exported", "success"), ovra::KeyError);
    EXPECT_THROW(bridge._toast("csv.nope", "success"), ovra::KeyError);
    EXPECT_EQ(page.events(), (std::vector<PageEvent>{
                                 {"toastMessage", {"CSV 내보내기 완료: /tmp/a.csv", "success"}},
                                 {"toastMessage", {"설정을 저장했습니다.", "info"}},
                             }));
}

namespace {
struct FakeSession : QObject, ovra::session::UsageEventTracker {
    void track_usage(const std::string& code, const Json& quantity, const Json& metadata) override {
        calls.push_back({{"code", code}, {"quantity", quantity}, {"metadata", metadata}});
    }
    std::vector<Json> calls;
};
}  // namespace

TEST(SharedOperations, UsageEventsGoToTheSessionManagerWhenThereIsOne) {
    ovra::page_host::PageBridge bridge;
    bridge._track_usage_quiet("no.session");  // nothing to call, no failure
    QObject not_a_tracker;
    bridge._session_manager = &not_a_tracker;
    bridge._track_usage_quiet("no.tracker");
    FakeSession session;
    bridge._session_manager = &session;
    bridge._track_usage_quiet("a");
    bridge._track_usage_quiet("b", Json::object());
    bridge._track_usage_quiet("c", Json{{"k", "v"}});
    bridge._track_usage_quiet("d", Json::array({1}));
    EXPECT_EQ(session.calls, (std::vector<Json>{
                                 {{"code", "a"}, {"quantity", 1}, {"metadata", Json::object()}},
                                 {{"code", "b"}, {"quantity", 1}, {"metadata", Json::object()}},
                                 {{"code", "c"}, {"quantity", 1}, {"metadata", {{"k", "v"}}}},
                                 {{"code", "d"}, {"quantity", 1}, {"metadata", Json::object()}},
                             }));
}

TEST(SharedOperations, DetachPreviewRemovesOneOccurrence) {
    ovra::page_host::PageBridge bridge;
    // Registered previews belong to the bridge, which destroys them when it ends.
    auto* a = new QObject;
    auto* b = new QObject;
    bridge._pdf_preview_dialogs = {a, b, a};
    bridge._detach_pdf_preview(a);
    EXPECT_EQ(bridge._pdf_preview_dialogs, (std::vector<QObject*>{b, a}));
    QObject other;
    bridge._detach_pdf_preview(&other);
    EXPECT_EQ(bridge._pdf_preview_dialogs, (std::vector<QObject*>{b, a}));
}

TEST(SharedOperations, ExportIsShownThroughItsFolderWhenNoFileManagerAnswers) {
    ovra::testing::TempRoot root;
    const auto file = root.path() / "export dir" / "a.csv";
    std::filesystem::create_directories(file.parent_path());
    ovra::testing::write_bytes(file, "x");
    // A program that happens to be called "explorer" must never be run.
    const auto marker = root.path() / "explorer-ran";
    ovra::testing::write_bytes(root.path() / "bin" / "explorer", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::filesystem::permissions(root.path() / "bin" / "explorer", std::filesystem::perms::owner_all);
    const std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root.path() / "bin").string() + ":" + path_before).c_str(), 1);
    // No session bus to ask (a desktop's own file manager stays out of the test).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root.path() / "no-bus").string()).c_str(), 1);

    ovra::testing::UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    ovra::page_host::PageBridge bridge;
    bridge._show_export_in_explorer("");
    bridge._show_export_in_explorer("   ");
    bridge._show_export_in_explorer((root.path() / "missing.csv").string());
    bridge._show_export_in_explorer("  " + file.string() + " ");
    QElapsedTimer waited;
    waited.start();
    while (catcher.urls.empty() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ::setenv("PATH", path_before.c_str(), 1);
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ShellSlots, NavigateAndRenderReports) {
    ovra::page_host::PageBridge bridge;
    PageRecorder page(bridge);
    bridge.navigateTo(QStringLiteral("  customers "));
    bridge.pageRenderReady(QStringLiteral(" records "));
    EXPECT_EQ(bridge._current_page, "records");
    EXPECT_FALSE(bridge._ai_abort_flag);  // no AI analysis in flight

    bridge._data_fetch_actions_inflight.insert("aiAnalysisGemini");
    bridge.pageRenderReady(QStringLiteral("records"));  // same page: no abort
    EXPECT_FALSE(bridge._ai_abort_flag);
    bridge.pageRenderReady(QStringLiteral("dashboard"));
    EXPECT_TRUE(bridge._ai_abort_flag);
    EXPECT_EQ(page.events(), (std::vector<PageEvent>{
                                 {"showPage", {"  customers "}},
                                 {"pageReady", {"records"}},
                                 {"pageReady", {"records"}},
                                 {"pageReady", {"dashboard"}},
                             }));
}

TEST(ShellSlots, CopyTextToClipboardPutsTheTextThere) {
    ovra::page_host::PageBridge bridge;
    LogCapture log;
    EXPECT_TRUE(bridge.copyTextToClipboard(QStringLiteral("보험 123\t")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("보험 123\t"));
    EXPECT_TRUE(bridge.copyTextToClipboard(QString()));
    const auto records = records_of(log, "ovra.action");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].message, "call app_shell.copy_text_to_clipboard(args=1)");
    EXPECT_EQ(records[1].message.rfind("done app_shell.copy_text_to_clipboard (", 0), 0u);
}

namespace {
struct SidebarCase {
    int target;
    int width;
};
void PrintTo(const SidebarCase& c, std::ostream* os) {
    *os << c.target << "->" << c.width;
}

// The slot's own lines from captured standard error (the platform plugin writes there too).
std::string slot_lines(const std::string& err) {
    std::string out;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, 18, "[syncSidebarWidth]") == 0)
            out += err.substr(start, end - start);
        start = end;
    }
    return out;
}
class SyncSidebarWidth : public ::testing::TestWithParam<SidebarCase> {};
}  // namespace

TEST_P(SyncSidebarWidth, HoldsTheWidthWithinBounds) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* sidebar = new QWidget;
    sidebar->setMinimumWidth(240);
    sidebar->setMaximumWidth(320);
    layout->addWidget(sidebar);
    layout->addWidget(new QWidget);
    window.resize(1000, 600);
    window.show();
    std::vector<QString> scripts;
    ovra::page_host::PageBridge bridge;
    bridge._sidebar_view_ref = ovra::bridge::SidebarViewRef{sidebar, [&](const QString& s) { scripts.push_back(s); }};
    const int old_width = sidebar->width();
    ::testing::internal::CaptureStderr();
    bridge.syncSidebarWidth(GetParam().target);
    const std::string err = slot_lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(sidebar->minimumWidth(), GetParam().width);
    EXPECT_EQ(sidebar->maximumWidth(), GetParam().width);
    EXPECT_EQ(sidebar->width(), GetParam().width);
    EXPECT_EQ(scripts,
              std::vector<QString>{QStringLiteral("if(typeof applyFontScale==='function'){applyFontScale();}")});
    const std::string t = std::to_string(GetParam().target);
    const std::string w = std::to_string(GetParam().width);
    EXPECT_EQ(err, "[syncSidebarWidth] called target=" + t + "\n[syncSidebarWidth] applied target=" + t +
                       " clamped=" + w + " old_w=" + std::to_string(old_width) + " new_w=" + w + "\n");
}

INSTANTIATE_TEST_SUITE_P(Bounds, SyncSidebarWidth,
                         ::testing::Values(SidebarCase{100, 240}, SidebarCase{500, 320}, SidebarCase{280, 280},
                                           SidebarCase{240, 240}, SidebarCase{320, 320}));

TEST(SyncSidebarWidthEdges, WithoutViewOrScriptRunner) {
    ovra::page_host::PageBridge bridge;
    ::testing::internal::CaptureStderr();
    bridge.syncSidebarWidth(250);
    EXPECT_EQ(slot_lines(::testing::internal::GetCapturedStderr()),
              "[syncSidebarWidth] called target=250\n[syncSidebarWidth] _sidebar_view_ref is None — skip\n");

    QWidget lone;  // no parent: no relayout
    bridge._sidebar_view_ref =
        ovra::bridge::SidebarViewRef{&lone, [](const QString&) { throw std::runtime_error("no page"); }};
    const int old_width = lone.width();
    ::testing::internal::CaptureStderr();
    bridge.syncSidebarWidth(250);
    EXPECT_EQ(slot_lines(::testing::internal::GetCapturedStderr()),
              "[syncSidebarWidth] called target=250\n[syncSidebarWidth] runJavaScript failed: no page\n"
              "[syncSidebarWidth] applied target=250 clamped=250 old_w=" +
                  std::to_string(old_width) + " new_w=250\n");
}
