// The main window's account and session hooks: a changed profile from the session reaches
// every page as "currentAccount", a support window sent back to the login is one toast, and a
// support page's notice becomes a tray balloon or, without a tray, an in-app toast.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/common/account_state.h"
#include "app/features/settings/runtime.h"
#include "app/main_window/main_window.h"
#include "app/page_host/page_bridge.h"
#include "app/session/session_manager.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

namespace ovra::main_window {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct Tray {
    bool available = true;
    Strings balloons;
};

struct FakeNotifier : SupportNotifier {
    explicit FakeNotifier(Tray* tray) : tray(tray) {}
    bool show_reply_notification(const QString& title, const QString& body, int ticket_id) override {
        if (!tray->available)
            return false;
        tray->balloons.push_back(title.toStdString() + "|" + body.toStdString() + "|" + std::to_string(ticket_id));
        return true;
    }
    Tray* tray;
};

class AccountHooksTest : public ::testing::Test {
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
        window_services().make_support_notifier = [this](QObject*) { return std::make_unique<FakeNotifier>(&tray); };
        window = std::make_unique<MainWindow>(&session, fs::path(OVRA_TEST_FIXTURES) / "main_window");
        events = std::make_unique<QSignalSpy>(window->bridge().native(), &ovra::bridge::NativeEvents::dataReady);
        toasts = std::make_unique<QSignalSpy>(&window->bridge(), &bridge::Bridge::toastMessage);
    }
    void TearDown() override {
        window.reset();
        window_services() = WindowServices{};
        common::clear_account();
    }
    Strings accounts() const {
        Strings out;
        for (const auto& args : *events)
            if (args.at(0).toString() == QLatin1String("currentAccount"))
                out.push_back(args.at(1).toString().toStdString());
        return out;
    }
    Strings toast_texts() const {
        Strings out;
        for (const auto& args : *toasts)
            out.push_back(args.at(0).toString().toStdString() + "|" + args.at(1).toString().toStdString());
        return out;
    }
    void notices_enabled(bool on) {
        window->bridge().emit_data_ready(QStringLiteral("appSettings"),
                                         on ? QStringLiteral(R"({"support_notifications_enabled": true})")
                                            : QStringLiteral(R"({"support_notifications_enabled": false})"));
    }

    static testing::TempRoot* s_root;
    Tray tray;
    session::SessionManager session;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QSignalSpy> events;
    std::unique_ptr<QSignalSpy> toasts;
};

testing::TempRoot* AccountHooksTest::s_root = nullptr;

TEST_F(AccountHooksTest, AChangedProfileGoesToThePagesAsItCameOrElseTheHeldOne) {
    emit session.accountInfoUpdated(Json{{"name", "김설계"}, {"email", "kim@example.com"}});
    common::set_login_account({{"token", "t"}, {"user", {{"login_id", "planner01"}, {"name", "로그인"}}}});
    for (const Json& other : {Json(), Json::array({1}), Json("text")})
        emit session.accountInfoUpdated(other);
    const Strings sent = accounts();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], R"({"name": "김설계", "email": "kim@example.com"})");
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(common::json_parse(sent[i]), common::get_profile()) << i;
}

TEST_F(AccountHooksTest, AnExpiredSupportSessionIsOneErrorToast) {
    window->_notify_session_expired();
    EXPECT_EQ(toast_texts(), (Strings{"세션이 만료되었습니다. 다시 로그인해 주세요.|error"}));
}

TEST_F(AccountHooksTest, ASupportNoticeIsABalloonOrAToastAndNothingWhenSwitchedOffOrBlank) {
    window->_notify_from_webview("새 답변이 있습니다.");
    notices_enabled(true);
    window->_notify_from_webview("   ");
    EXPECT_TRUE(tray.balloons.empty());
    EXPECT_TRUE(toast_texts().empty());

    window->_notify_from_webview("  새 답변이 있습니다. ");
    EXPECT_EQ(tray.balloons, (Strings{"오브라|새 답변이 있습니다.|0"}));
    EXPECT_TRUE(toast_texts().empty());

    tray.available = false;
    window->_notify_from_webview("문의가 접수되었습니다.");
    EXPECT_EQ(tray.balloons.size(), 1u);
    EXPECT_EQ(toast_texts(), (Strings{"문의가 접수되었습니다.|info"}));
}

}  // namespace
}  // namespace ovra::main_window
