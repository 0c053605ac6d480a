// The main window's side of announcements and support: the announcement pop-up drained only on
// the dashboard with no sponsored pop-up visible, the support window opened with the login and
// its options, reply alerts to the tray and the pages, the manual in the outside browser.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/page_host/page_bridge.h"
#include "app/session/session_manager.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::main_window {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct Seen {
    Strings calls;
    bool ad_visible = false;
    bool tray = true;
};

struct FakeAnnouncements : AnnouncementPopup {
    explicit FakeAnnouncements(Seen* seen) : seen(seen) {}
    void queue_announcements(const Json& items, bool show_immediately, bool force) override {
        seen->calls.push_back("queue " + items.dump() + (show_immediately ? " now" : "") + (force ? " force" : ""));
    }
    bool show_next_if_available() override {
        seen->calls.push_back("show_next");
        return false;
    }
    void prepare_for_shutdown() override { seen->calls.push_back("shutdown"); }
    bool isVisible() const override { return false; }
    void hide() override { seen->calls.push_back("hide"); }
    Seen* seen;
};

struct FakeAdPopup : AdPopup {
    explicit FakeAdPopup(Seen* seen) : seen(seen) {}
    bool isVisible() const override { return seen->ad_visible; }
    void hide() override {
        if (seen->ad_visible && ad_closed) {
            seen->ad_visible = false;
            ad_closed();
        }
    }
    void set_config(const Json&) override {}
    void show_banner(const QString&) override { seen->ad_visible = true; }
    void show_advertise(const QString&) override {}
    Seen* seen;
};

struct FakeNotifier : SupportNotifier {
    explicit FakeNotifier(Seen* seen) : seen(seen) {}
    bool show_reply_notification(const QString& title, const QString& body, int ticket_id) override {
        seen->calls.push_back("tray " + title.toStdString() + " | " + body.toStdString() + " | " +
                              std::to_string(ticket_id));
        return seen->tray;
    }
    Seen* seen;
};

class SupportHooksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new testing::TempRoot;
        features::settings::load_settings_runtime(storage::storage_paths());
    }
    static void TearDownTestSuite() {
        window_services() = WindowServices{};
        delete s_root;
    }
    void SetUp() override {
        common::set_login_account({{"token", "login-token"}, {"session_token", "session-token"}, {"user", {{"id", 1}}}});
        window_services() = WindowServices{};
        window_services().make_announcement_popup = [this](QWidget*) {
            return std::make_unique<FakeAnnouncements>(&seen);
        };
        window_services().make_ad_popup = [this](session::SessionManager*, QWidget*) {
            return std::make_unique<FakeAdPopup>(&seen);
        };
        window_services().make_support_notifier = [this](QObject*) { return std::make_unique<FakeNotifier>(&seen); };
    }
    void TearDown() override {
        window.reset();
        window_services() = WindowServices{};
        common::clear_account();
        features::settings::update_app_settings(
            Json{{"web_base", "https://ovra.kr"}, {"support_notifications_enabled", false}});
    }
    void open(session::SessionManager* session = nullptr) {
        window = std::make_unique<MainWindow>(session, fs::path(OVRA_TEST_FIXTURES) / "main_window");
        spy = std::make_unique<QSignalSpy>(window->bridge().native(), &ovra::bridge::NativeEvents::dataReady);
        toasts = std::make_unique<QSignalSpy>(&window->bridge(), &bridge::Bridge::toastMessage);
        window->set_support_window_factory([this](SupportWindowOptions options) {
            opened.push_back(options);
            return new QWidget(window.get(), Qt::Window);
        });
        window->set_external_opener([this](const std::string& url) {
            outside.push_back(url);
            return true;
        });
    }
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
    void announcements_arrive() {
        window->bridge().emit_data_ready(QStringLiteral("announcements"),
                                         QStringLiteral(R"({"ok": true, "items": [{"title": "점검"}]})"));
    }

    static testing::TempRoot* s_root;
    Seen seen;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSignalSpy> spy;
    std::unique_ptr<QSignalSpy> toasts;
    std::vector<SupportWindowOptions> opened;
    Strings outside;
};

testing::TempRoot* SupportHooksTest::s_root = nullptr;

TEST_F(SupportHooksTest, AnnouncementsShowOnlyOnTheDashboardWithNoSponsoredPopUpVisible) {
    open();
    ASSERT_EQ(window->current_page(), "dashboard");
    announcements_arrive();
    EXPECT_EQ(seen.calls, (Strings{R"(queue [{"title":"점검"}])", "show_next"}));

    seen.calls.clear();
    window->_on_show_page(QStringLiteral("records"));
    ASSERT_EQ(window->current_page(), "records");
    announcements_arrive();
    EXPECT_EQ(seen.calls, (Strings{R"(queue [{"title":"점검"}])"})) << "queued, not shown, off the dashboard";

    seen.calls.clear();
    window->bridge().showBannerAd(QStringLiteral("side"));  // hides a visible announcement first
    window->_on_show_page(QStringLiteral("dashboard"));
    announcements_arrive();
    EXPECT_EQ(seen.calls, (Strings{R"(queue [{"title":"점검"}])"})) << "nothing while the banner is up";

    seen.calls.clear();
    window->ad_popup()->hide();  // the banner closes: the waiting announcement follows
    EXPECT_EQ(seen.calls, (Strings{"show_next"}));

    seen.calls.clear();
    window->_on_show_page(QStringLiteral("records"));
    window->_on_show_page(QStringLiteral("dashboard"));
    EXPECT_EQ(seen.calls, (Strings{"show_next"})) << "entering the dashboard drains too";

    seen.calls.clear();
    window->bridge().emit_data_ready(QStringLiteral("announcements"), QStringLiteral("not json"));
    EXPECT_EQ(seen.calls, (Strings{"queue []", "show_next"}));
    window->prepare_for_logout();
    EXPECT_EQ(seen.calls.back(), "shutdown");
}

TEST_F(SupportHooksTest, TheSupportWindowOpensSignedInWithItsContext) {
    features::settings::update_app_settings(Json{{"web_base", "http://127.0.0.1:8123//"}});
    open();
    window->_on_show_page(QStringLiteral("records"));
    window->notify_runtime_exception(QStringLiteral("  KeyError: 'x' "));
    emit window->bridge().showPage(QStringLiteral("support_center"));
    window->open_support_window(true);
    ASSERT_EQ(opened.size(), 2u);
    const SupportWindowOptions& first = opened[0];
    EXPECT_EQ(first.web_base, "http://127.0.0.1:8123");
    EXPECT_EQ(first.token, "login-token");
    EXPECT_EQ(first.session_token, "session-token");
    EXPECT_FALSE(first.compose_bug);
    EXPECT_EQ(first.ticket_id, 0);
    EXPECT_EQ(first.route, "support");
    EXPECT_EQ(first.title, "1:1 문의 — 오브라");
    EXPECT_EQ(first.parent, window.get());
    EXPECT_EQ(first.app_context["current_screen"], "records");
    EXPECT_EQ(first.app_context["last_error"], "KeyError: 'x'");
    EXPECT_FALSE(first.app_context["app_version"].get<std::string>().empty());
    EXPECT_TRUE(opened[1].compose_bug);
    EXPECT_EQ(window->support_windows().size(), 2u);

    // A closed and destroyed window leaves the list; the other keeps its place.
    delete window->support_windows()[0].data();
    ASSERT_EQ(window->support_windows().size(), 1u);

    // The page's notices: a tray notice when notices are on, else nothing.
    first.notify_callback("문의가 접수되었습니다.");
    EXPECT_TRUE(seen.calls.empty());
    window->bridge().emit_data_ready(QStringLiteral("appSettingsUpdated"),
                                     QStringLiteral(R"({"support_notifications_enabled": true})"));
    seen.tray = false;
    first.notify_callback("문의가 접수되었습니다.");
    EXPECT_EQ(seen.calls, (Strings{"tray 오브라 | 문의가 접수되었습니다. | 0"}));
    EXPECT_EQ(toast_texts(), (Strings{"문의가 접수되었습니다.|info"})) << "no tray: the notice as a toast";

    // A link of another site leaves for the outside browser as it is.
    first.open_external(QUrl(QStringLiteral("https://partner.example/terms")));
    EXPECT_EQ(outside, (Strings{"https://partner.example/terms"}));
}

TEST_F(SupportHooksTest, WithoutBothTokensTheSupportWindowIsRefused) {
    common::set_login_account({{"token", "login-token"}, {"session_token", "  "}, {"user", {{"id", 1}}}});
    open();
    window->open_support_window();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(toast_texts(), (Strings{"로그인 세션이 없어 1:1 문의를 열 수 없습니다. 다시 로그인해 주세요.|error"}));
}

TEST_F(SupportHooksTest, RepliesRaiseTheTrayNoticeAndTheToastAndCountOnThePages) {
    session::SessionManager session;
    open(&session);
    const Json alert = {{"new_admin_reply_count", 3},
                        {"new_replies", {{{"id", 7}, {"subject", "환불 문의"}, {"ticket_id", 12}}}},
                        {"open_count", 1},
                        {"server_time", "2026-12-19T05:00:00"}};
    // Notices off: nothing, but the state still reaches the pages.
    emit session.support_notification_alert(alert);
    emit session.support_notifications_updated(Json{{"badge_count", 3}, {"extra", "kept"}});
    EXPECT_TRUE(seen.calls.empty());
    EXPECT_EQ(events("supportNotifications"),
              (Strings{R"({"badge_count": 3, "extra": "kept", "new_admin_reply_count": 0, "open_count": 0, )"
                       R"("new_replies": [], "server_time": ""})"}));

    features::settings::update_app_settings(Json{{"support_notifications_enabled", true}});
    window->bridge().emit_data_ready(QStringLiteral("appSettingsUpdated"),
                                     QStringLiteral(R"({"support_notifications_enabled": true})"));
    // Hidden window: the balloon only.
    emit session.support_notification_alert(alert);
    EXPECT_EQ(seen.calls, (Strings{"tray 1:1 문의 답변이 도착했습니다 | 환불 문의 외 2건 | 12"}));
    EXPECT_TRUE(events("supportNotificationToast").empty());

    // Working in the program: the balloon and the toast.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(testing::wait_until([] { return QApplication::activeWindow() != nullptr; }, 5000));
    seen.calls.clear();
    emit session.support_notification_alert(alert);
    EXPECT_EQ(seen.calls, (Strings{"tray 1:1 문의 답변이 도착했습니다 | 환불 문의 외 2건 | 12"}));
    EXPECT_EQ(events("supportNotificationToast"),
              (Strings{R"({"message": "환불 문의 외 2건", "level": "info", "duration_ms": 4000})"}));

    // A click on the balloon opens that inquiry.
    dynamic_cast<FakeNotifier*>(window->support_notifier())->notification_clicked(12);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].ticket_id, 12);
    EXPECT_FALSE(opened[0].compose_bug);
}

TEST_F(SupportHooksTest, TheManualOpensOutsideAtTheSiteBase) {
    features::settings::update_app_settings(Json{{"web_base", "http://127.0.0.1:8123/"}});
    open();
    emit window->bridge().showPage(QStringLiteral("manual"));
    features::settings::update_app_settings(Json{{"web_base", ""}});
    window->open_manual_window();
    EXPECT_EQ(outside, (Strings{"http://127.0.0.1:8123/manual", "https://ovra.kr/manual"}));
    EXPECT_TRUE(toast_texts().empty());

    // No browser could be opened: the planner is told so, with the address to open by hand.
    window->set_external_opener([](const std::string&) { return false; });
    window->open_manual_window();
    EXPECT_EQ(toast_texts(), (Strings{"브라우저를 열 수 없어 사용 설명서를 띄우지 못했습니다. 브라우저에서 이 주소를 "
                                      "열어 주세요: https://ovra.kr/manual|warning"}));
}

}  // namespace
}  // namespace ovra::main_window
