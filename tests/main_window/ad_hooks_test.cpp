// The main window's side of the sponsored pop-ups: banners a page asks for, their closing
// reported once, and the administrators' ad remote control, with a recording pop-up and
// scheduler in place of the real ones.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/common/server_base.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/page_host/page_bridge.h"
#include "app/session/session_manager.h"
#include "app/storage/storage_paths.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::main_window {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct Seen {
    Strings calls;
    bool popup_visible = false;
    bool test_banner_answer = true;
};

struct FakePopup : AdPopup {
    explicit FakePopup(Seen* seen) : seen(seen) {}
    bool isVisible() const override { return seen->popup_visible; }
    // A hide of a shown pop-up reports its closing, as the real window does.
    void hide() override {
        seen->calls.push_back("popup.hide");
        if (seen->popup_visible) {
            seen->popup_visible = false;
            if (ad_closed)
                ad_closed();
        }
    }
    void set_config(const Json&) override {}
    void show_banner(const QString& slot) override {
        seen->calls.push_back("popup.show_banner " + slot.toStdString());
        seen->popup_visible = true;
    }
    void show_advertise(const QString&) override {}
    void reload_view() override { seen->calls.push_back("popup.reload_view"); }
    Seen* seen;
};

struct FakeScheduler : AdScheduler {
    explicit FakeScheduler(Seen* seen) : seen(seen) {}
    void start(bool immediate) override { seen->calls.push_back(std::string("scheduler.start ") + (immediate ? "1" : "0")); }
    void stop() override { seen->calls.push_back("scheduler.stop"); }
    void reload_config() override { seen->calls.push_back("scheduler.reload_config"); }
    bool request_test_banner(const std::string& key, bool force) override {
        seen->calls.push_back("scheduler.test_banner " + key + (force ? " force" : ""));
        return seen->test_banner_answer;
    }
    Json debug_status() const override { return Json{{"running", true}, {"counts", {{"app_start", 1}}}}; }
    Seen* seen;
};

class AdHooksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new testing::TempRoot;
        features::settings::load_settings_runtime(ovra::storage::storage_paths());
    }
    static void TearDownTestSuite() {
        window_services() = WindowServices{};
        delete s_root;
    }
    void SetUp() override {
        common::clear_account();
        window_services() = WindowServices{};
        window_services().make_ad_popup = [this](session::SessionManager*, QWidget*) {
            return std::make_unique<FakePopup>(&seen);
        };
        window_services().make_ad_scheduler = [this](session::SessionManager*, QObject*) {
            return std::make_unique<FakeScheduler>(&seen);
        };
    }
    void TearDown() override {
        window.reset();
        window_services() = WindowServices{};
        common::clear_account();
    }
    void open(session::SessionManager* session = nullptr) {
        window = std::make_unique<MainWindow>(session, fs::path(OVRA_TEST_FIXTURES) / "main_window");
        spy = std::make_unique<QSignalSpy>(window->bridge().native(), &ovra::bridge::NativeEvents::dataReady);
        toasts = std::make_unique<QSignalSpy>(&window->bridge(), &bridge::Bridge::toastMessage);
    }
    // The data-ready events of `action`, in order.
    Strings events(const char* action) const {
        Strings out;
        for (const auto& args : *spy)
            if (args.at(0).toString() == QLatin1String(action))
                out.push_back(args.at(1).toString().toStdString());
        return out;
    }
    Strings toast_texts() const {
        Strings out;
        for (const auto& args : *toasts)
            out.push_back(args.at(0).toString().toStdString() + "|" + args.at(1).toString().toStdString());
        return out;
    }

    static testing::TempRoot* s_root;
    Seen seen;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSignalSpy> spy;
    std::unique_ptr<QSignalSpy> toasts;
};

testing::TempRoot* AdHooksTest::s_root = nullptr;

}  // namespace

TEST_F(AdHooksTest, ManualBannersAreAnsweredOnceWhenTheyClose) {
    open();
    ::testing::internal::CaptureStdout();
    window->bridge().showBannerAd(QStringLiteral("   "));
    window->bridge().showBannerAd(QStringLiteral(" side "));
    EXPECT_EQ(seen.calls, (Strings{"popup.show_banner side"}));
    window->bridge().showBannerAd(QStringLiteral("second"));  // replaces the first: no answer for it
    seen.calls.clear();
    seen.popup_visible = true;
    dynamic_cast<FakePopup*>(window->ad_popup())->hide();
    dynamic_cast<FakePopup*>(window->ad_popup())->hide();
    EXPECT_EQ(events("bannerAdClosed"), (Strings{R"({"slot": "", "shown": false})", R"({"slot": "second", "shown": true})"}));

    // A banner the scheduler asked for closes without an answer to the pages.
    window->ad_popup()->show_banner(QStringLiteral("idle_popup"));
    window->ad_popup()->hide();
    EXPECT_EQ(events("bannerAdClosed").size(), 2u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(R"([ad-packet][main][banner.request.manual] {"slot": "", "ads_enabled": false})"), std::string::npos);
    EXPECT_NE(out.find(R"([ad-packet][main][banner.closed] {"slot": "second"})"), std::string::npos);
}

TEST_F(AdHooksTest, BannersAreRefusedWhileTheAccountsAdsAreOff) {
    session::SessionManager session;
    session.set_ads_enabled(false);
    open(&session);
    window->bridge().showBannerAd(QStringLiteral("app_start"));
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_EQ(events("bannerAdClosed"), (Strings{R"({"slot": "app_start", "shown": false, "reason": "ads_disabled"})"}));
    session.set_ads_enabled(true);
    window->bridge().showBannerAd(QStringLiteral("app_start"));
    EXPECT_EQ(seen.calls, (Strings{"popup.show_banner app_start"}));
}

TEST_F(AdHooksTest, RemoteControlIsForAdministratorsAndAnswersEveryCommand) {
    open();
    window->bridge().getAdDebugStatus();
    EXPECT_EQ(toast_texts(), (Strings{"admin 계정에서만 광고 리모콘을 사용할 수 있습니다.|error"}));
    EXPECT_EQ(events("adDebugStatus"),
              (Strings{R"({"running": true, "counts": {"app_start": 1}, "admin": false, "popup_visible": false, "current_page": "dashboard", "message": "권한이 없습니다."})"}));
    EXPECT_TRUE(seen.calls.empty());

    common::set_login_account(Json{{"token", "t"}, {"session_token", "s"}, {"user", {{"id", 1}, {"role", "admin"}}}});
    spy->clear();
    toasts->clear();
    window->bridge().getAdDebugStatus();
    window->bridge().runAdDebugAction(QStringLiteral("banner"));
    seen.test_banner_answer = false;
    window->bridge().runAdDebugAction(QStringLiteral("banner"), QStringLiteral(R"({"key": "idle_popup"})"));
    window->bridge().runAdDebugAction(QStringLiteral("start"), QStringLiteral(R"({"immediate_app_start": true})"));
    seen.popup_visible = true;
    window->bridge().runAdDebugAction(QStringLiteral("stop"));
    window->bridge().runAdDebugAction(QStringLiteral("reload_config"));
    window->bridge().runAdDebugAction(QStringLiteral("reload_html"));
    window->bridge().runAdDebugAction(QStringLiteral("close"));
    window->bridge().runAdDebugAction(QStringLiteral("hide"));
    EXPECT_EQ(seen.calls, (Strings{"scheduler.test_banner app_start force", "scheduler.test_banner idle_popup force",
                                   "scheduler.start 1", "scheduler.stop", "popup.hide", "scheduler.reload_config",
                                   "popup.reload_view", "popup.hide"}));
    Strings messages;
    for (const std::string& text : events("adDebugStatus")) {
        const Json status = common::json_parse(text);
        EXPECT_EQ(status["admin"], true);
        messages.push_back(status.value("message", "(none)"));
    }
    EXPECT_EQ(messages, (Strings{"(none)", "배너 광고를 요청했습니다.", "배너 광고 요청이 차단되었습니다.",
                                 "광고 스케줄러를 시작했습니다.", "광고 스케줄러를 중지했습니다.",
                                 "광고 설정을 다시 요청했습니다.", "광고 HTML을 새로고침했습니다.", "광고 팝업을 닫았습니다.",
                                 "알 수 없는 명령입니다."}));
    EXPECT_EQ(toast_texts(), (Strings{"알 수 없는 광고 리모콘 명령입니다.|error"}));
}

// The remote control's forced announcements say a failed fetch in the planner's words; the
// transfer's English goes to the log.
TEST_F(AdHooksTest, AForcedAnnouncementFetchThatFailsIsSaidInKorean) {
    // A port nothing listens on, before the announcements' address is first taken.
    ::setenv("OVRA_SERVER_BASE", "http://127.0.0.1:1", 1);
    common::reload_server_base();
    testing::LogCapture logs;
    open();
    common::set_login_account(Json{{"token", "t"}, {"session_token", "s"}, {"user", {{"id", 1}, {"role", "admin"}}}});
    window->bridge().runAdDebugAction(QStringLiteral("announcement"));
    std::string message;
    ASSERT_TRUE(testing::wait_until(
        [&] {
            const Strings statuses = events("adDebugStatus");
            message = statuses.empty() ? "" : common::json_parse(statuses.back()).value("message", "");
            return message.starts_with("공지사항 로드 실패: ");
        },
        20000))
        << message;
    EXPECT_EQ(message, "공지사항 로드 실패: 서버에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도하세요.");
    EXPECT_EQ(logs.find(spdlog::level::warn, "forced announcements failed: ").size(), 1u);
}

}  // namespace ovra::main_window
