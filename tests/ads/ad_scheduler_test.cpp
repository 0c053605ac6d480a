// The sponsored pop-up scheduler on a clock the test sets: its three triggers, daily caps and
// the shared cool-down, the exposure store across restarts and days, and the ad settings from
// "/ads/config" with their cache.

#include <cstdlib>
#include <string>
#include <vector>

#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/common/datetime.h"
#include "app/features/ads/ad_scheduler.h"
#include "app/features/ads/ad_state.h"
#include "app/session/session_manager.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::common::DateTime;
namespace ads = ovra::features::ads;
namespace fs = std::filesystem;

namespace {

// A clock the test moves, the exposure store in the test's own root, and no packets in the
// test output.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ads::set_ad_clock([this] { return now; });
        ads::ad_state::init(state_file());
    }
    void TearDown() override { ads::set_ad_clock({}); }
    fs::path state_file() const { return root.local_data() / "ad_state.json"; }
    void advance(int seconds) { now = plus_seconds(now, seconds); }
    static DateTime plus_seconds(DateTime value, long long seconds) {
        long long total = value.hour * 3600LL + value.minute * 60LL + value.second + seconds;
        long long days = total / 86400;
        total %= 86400;
        if (total < 0) {
            total += 86400;
            --days;
        }
        value = ovra::common::add_days(value, days);
        value.hour = static_cast<int>(total / 3600);
        value.minute = static_cast<int>(total / 60 % 60);
        value.second = static_cast<int>(total % 60);
        return value;
    }

    ovra::testing::TempRoot root;
    DateTime now{2026, 3, 4, 9, 0, 0, 0};
};

std::vector<std::string> slots_of(const QSignalSpy& spy) {
    std::vector<std::string> out;
    for (const auto& args : spy)
        out.push_back(args.at(0).toString().toStdString());
    return out;
}

}  // namespace

TEST_F(SchedulerTest, ForcedAppStartAtStartAndTheTimedOneRespectsTheDailyCap) {
    ads::AdScheduler scheduler(nullptr, nullptr, root.local_data() / "ad_config_cache.json");
    QSignalSpy banners(&scheduler, &ads::AdScheduler::showBannerRequested);
    QSignalSpy configs(&scheduler, &ads::AdScheduler::configChanged);
    scheduler.start(true);
    EXPECT_TRUE(scheduler.running());
    EXPECT_EQ(configs.size(), 1);
    EXPECT_TRUE(scheduler.app_start_timer()->isActive());
    EXPECT_EQ(scheduler.app_start_timer()->interval(), 30000);
    EXPECT_TRUE(scheduler.idle_timer()->isActive());
    EXPECT_TRUE(banners.empty());  // the forced request runs on the next turn of the loop
    ASSERT_TRUE(ovra::testing::wait_until([&] { return banners.size() == 1; }, 5000));
    EXPECT_EQ(slots_of(banners), std::vector<std::string>{"app_start"});
    EXPECT_EQ(ads::ad_state::get("app_start_count"), 1);
    EXPECT_EQ(ads::ad_state::get("app_start_shown"), true);
    EXPECT_EQ(ads::ad_state::get("last_banner_at"), "2026-03-04T09:00:00");

    // The timer's own banner finds the day's cap of 1 reached.
    scheduler._try_app_start(false);
    EXPECT_EQ(banners.size(), 1);
    // A second start while running only fetches again; forced, it asks once more past the cap.
    scheduler.start(true);
    ASSERT_TRUE(ovra::testing::wait_until([&] { return banners.size() == 2; }, 5000));
    EXPECT_EQ(configs.size(), 1);
    EXPECT_EQ(ads::ad_state::get("app_start_count"), 2);

    scheduler.stop();
    EXPECT_FALSE(scheduler.app_start_timer()->isActive());
    EXPECT_FALSE(scheduler.idle_timer()->isActive());
    scheduler._try_app_start(true);  // stopped: blocked even when forced
    EXPECT_EQ(banners.size(), 2);
}

TEST_F(SchedulerTest, TheTimedStartBannerComesAfterItsDelayOnceADayAcrossARestart) {
    const fs::path cache = root.local_data() / "ad_config_cache.json";
    ovra::testing::write_bytes(cache, R"({"schedule": {"app_start_delay_seconds": 1}})");
    {
        ads::AdScheduler scheduler(nullptr, nullptr, cache);
        QSignalSpy banners(&scheduler, &ads::AdScheduler::showBannerRequested);
        scheduler.start(false);
        EXPECT_EQ(scheduler.app_start_timer()->interval(), 1000);
        EXPECT_TRUE(banners.empty());
        ASSERT_TRUE(banners.wait(5000));
        EXPECT_EQ(slots_of(banners), std::vector<std::string>{"app_start"});
        EXPECT_EQ(ads::ad_state::get("app_start_count"), 1);
        EXPECT_FALSE(scheduler.app_start_timer()->isActive());
    }
    // A new process the same day: the day's one start banner was shown, so nothing is armed.
    ads::ad_state::init(state_file());
    ads::AdScheduler again(nullptr, nullptr, cache);
    again.start(false);
    EXPECT_FALSE(again.app_start_timer()->isActive());
    EXPECT_TRUE(again.idle_timer()->isActive());
    again.stop();
    // The next day it is armed again.
    now = ovra::common::add_days(now, 1);
    ads::ad_state::init(state_file());
    again.start(false);
    EXPECT_TRUE(again.app_start_timer()->isActive());
    again.stop();
}

TEST_F(SchedulerTest, IdleBannerAfterTheIdleTimeThenTheSharedCooldownHolds) {
    ads::AdScheduler scheduler(nullptr, nullptr, root.local_data() / "ad_config_cache.json");
    QSignalSpy banners(&scheduler, &ads::AdScheduler::showBannerRequested);
    scheduler.start(false);
    advance(4 * 60 + 59);
    scheduler._try_idle();
    EXPECT_TRUE(banners.empty());
    advance(1);  // exactly five minutes without input
    scheduler._try_idle();
    EXPECT_EQ(slots_of(banners), std::vector<std::string>{"idle_popup"});
    EXPECT_EQ(ads::ad_state::get("idle_count"), 1);

    advance(119 * 60 + 59);  // the cool-down of 120 minutes has not passed
    scheduler._try_idle();
    EXPECT_EQ(banners.size(), 1);
    advance(1);
    scheduler._try_idle();
    EXPECT_EQ(banners.size(), 2);

    // Input resets the idle clock (the filter sits on the application).
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(scheduler.eventFilter(nullptr, &move));
    EXPECT_EQ(scheduler.last_activity_at(), now);
    scheduler.stop();
}

TEST_F(SchedulerTest, FocusReturnNeedsThirtySecondsAwayItsCapAndTheCooldown) {
    ads::AdScheduler scheduler(nullptr, nullptr, root.local_data() / "ad_config_cache.json");
    QSignalSpy banners(&scheduler, &ads::AdScheduler::showBannerRequested);
    scheduler.start(false);
    advance(29);
    scheduler._on_application_state_changed(Qt::ApplicationActive);
    EXPECT_TRUE(banners.empty());
    advance(1);
    scheduler._on_application_state_changed(Qt::ApplicationInactive);
    scheduler._on_application_state_changed(Qt::ApplicationHidden);
    EXPECT_TRUE(banners.empty());
    scheduler._on_application_state_changed(Qt::ApplicationActive);
    EXPECT_EQ(slots_of(banners), std::vector<std::string>{"focus_return"});

    // Cool-down of 180 minutes after any banner, then the cap of 3 a day.
    advance(179 * 60);
    scheduler._on_application_state_changed(Qt::ApplicationActive);
    EXPECT_EQ(banners.size(), 1);
    for (int i = 0; i < 4; ++i) {
        advance(180 * 60);
        scheduler._on_application_state_changed(Qt::ApplicationActive);
    }
    EXPECT_EQ(banners.size(), 3);
    EXPECT_EQ(scheduler.debug_status()["counts"], (Json{{"app_start", 0}, {"idle_popup", 0}, {"focus_return", 3}}));
    scheduler.stop();
}

TEST_F(SchedulerTest, ExposureIsKeptPerDayAcrossARestart) {
    {
        ads::AdScheduler scheduler;
        scheduler._request_banner(ads::IDLE_POPUP);
        scheduler._request_banner(ads::IDLE_POPUP);
        scheduler._request_banner(ads::APP_START);
    }
    // The same day: a new process (a new store load) finds the counts.
    ads::ad_state::init(state_file());
    ads::AdScheduler again;
    EXPECT_EQ(again.debug_status()["counts"], (Json{{"app_start", 1}, {"idle_popup", 2}, {"focus_return", 0}}));
    EXPECT_EQ(again.debug_status()["last_banner_at"], "2026-03-04T09:00:00");
    EXPECT_FALSE(again._limit_ok(ads::APP_START));
    EXPECT_EQ(ovra::testing::read_bytes(state_file()),
              "{\n  \"date\": \"2026-03-04\",\n  \"app_start_shown\": true,\n  \"idle_count\": 2,\n"
              "  \"focus_return_count\": 0,\n  \"last_banner_at\": \"2026-03-04T09:00:00\",\n  \"app_start_count\": 1\n}");

    // The next day starts afresh and writes its fresh record at once.
    now = ovra::common::add_days(now, 1);
    ads::ad_state::init(state_file());
    EXPECT_EQ(again.debug_status()["counts"], (Json{{"app_start", 0}, {"idle_popup", 0}, {"focus_return", 0}}));
    EXPECT_EQ(ovra::testing::read_bytes(state_file()),
              "{\n  \"date\": \"2026-03-05\",\n  \"app_start_shown\": false,\n  \"idle_count\": 0,\n"
              "  \"focus_return_count\": 0,\n  \"last_banner_at\": \"\"\n}");

    // A damaged file is today's fresh record too.
    ovra::testing::write_bytes(state_file(), "{\"date\": \"2026-03-05\", \"idle_co");
    ads::ad_state::init(state_file());
    EXPECT_EQ(ads::ad_state::get("idle_count"), 0);
}

TEST_F(SchedulerTest, CapsCountsAndCooldownEdges) {
    ads::AdScheduler scheduler;
    ads::ad_state::set("app_start_shown", true);
    EXPECT_EQ(scheduler._daily_count(ads::APP_START), 1);  // only the flag: one banner
    EXPECT_FALSE(scheduler._limit_ok(ads::APP_START));
    ads::ad_state::set("app_start_count", 2);
    ads::ad_state::set("app_start_shown", false);
    EXPECT_EQ(scheduler._daily_count(ads::APP_START), 2);
    ads::ad_state::set("idle_count", 4);
    EXPECT_TRUE(scheduler._limit_ok(ads::IDLE_POPUP));
    ads::ad_state::set("idle_count", 5);
    EXPECT_FALSE(scheduler._limit_ok(ads::IDLE_POPUP));

    EXPECT_TRUE(scheduler._cooldown_ok(100000));  // no banner yet
    ads::ad_state::set("last_banner_at", "2026-03-04T07:00:00");
    EXPECT_TRUE(scheduler._cooldown_ok(120));
    ads::ad_state::set("last_banner_at", "2026-03-04T07:00:01");
    EXPECT_FALSE(scheduler._cooldown_ok(120));
    ads::ad_state::set("last_banner_at", "soon");
    EXPECT_TRUE(scheduler._cooldown_ok(120));
    EXPECT_EQ(ads::parse_local_iso("2025-03-04"), (DateTime{2025, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(ads::parse_local_iso("2025-03-04 09:15:02.123"), (DateTime{2025, 3, 4, 9, 15, 2, 123000}));
    EXPECT_FALSE(ads::parse_local_iso("09:15:02"));

    // A test banner passes caps and cool-downs but not an unknown key.
    EXPECT_TRUE(scheduler.request_test_banner(" idle_popup ", false));
    EXPECT_EQ(ads::ad_state::get("idle_count"), 6);
    EXPECT_FALSE(scheduler.request_test_banner("dashboard_side", true));
    EXPECT_FALSE(scheduler.request_test_banner("", true));
}

TEST(AdConfig, NormalisedOverTheDefaultsWithBounds) {
    struct Case {
        Json payload;
        const char* section;  // nullptr: top level
        const char* key;
        Json value;
    };
    const std::vector<Case> cases = {
        {Json{{"popup", {{"duration_seconds", "0"}}}}, "popup", "duration_seconds", 1},
        {Json{{"popup", {{"rotation_interval_ms", 100}}}}, "popup", "rotation_interval_ms", 500},
        {Json{{"popup", {{"rotation_interval_ms", "fast"}}}}, "popup", "rotation_interval_ms", 5000},
        {Json{{"popup", {{"duration_seconds", 45.9}}}}, "popup", "duration_seconds", 45},
        {Json{{"daily_limits", {{"idle_popup", -3}}}}, "daily_limits", "idle_popup", 0},
        {Json{{"schedule", {{"idle_minutes", "2.7"}}}}, "schedule", "idle_minutes", 5},
        {Json{{"schedule", {{"idle_minutes", 2.7}}}}, "schedule", "idle_minutes", 2},
        {Json{{"enabled", " OFF "}}, nullptr, "enabled", false},
        {Json{{"enabled", 0}}, nullptr, "enabled", false},
        {Json{{"enabled", "disabled"}}, nullptr, "enabled", true},
        {Json{{"enabled", nullptr}}, nullptr, "enabled", true},
        {Json{{"enabled", "1.0"}}, nullptr, "enabled", true},
        {Json{{"enabled", 1.0}}, nullptr, "enabled", true},
        {Json{{"slots", "idle"}}, "slots", "idle_popup", "idle_popup"},
        {Json{{"slots", {{"idle_popup", "idle_b"}}}}, "slots", "idle_popup", "idle_b"},
        {Json{{"popup", {{"extra", "kept"}}}}, "popup", "extra", "kept"},
    };
    for (const Case& c : cases) {
        Json expected = ads::default_ad_config();
        (c.section ? expected[c.section][c.key] : expected[c.key]) = c.value;
        EXPECT_EQ(ads::normalize_ad_config(c.payload), expected) << c.payload.dump();
    }
    EXPECT_EQ(ads::normalize_ad_config(Json{{"unknown", 1}}), ads::default_ad_config());
    for (const Json& other : {Json::array(), Json(3), Json()})
        EXPECT_EQ(ads::normalize_ad_config(other), ads::default_ad_config());
    const Json normal = ads::normalize_ad_config(Json{{"enabled", "no"}, {"schedule", {{"idle_minutes", 1}}}});
    EXPECT_EQ(ads::normalize_ad_config(normal), normal);
}

TEST(AdConfig, FetchedFromTheServerAppliedAndCachedOrKeptOnFailure) {
    ovra::testing::TempRoot root;
    ovra::testing::StandinServer server;
    ::setenv("OVRA_ADS_BASE_URL", server.base().c_str(), 1);
    ovra::session::SessionManager session;
    session.set_request_timeout(2);
    session.start("login-token", "session-token");
    const fs::path cache = root.local_data() / "ad_config_cache.json";
    ovra::testing::write_bytes(cache, R"({"enabled": "no"})");
    ads::AdScheduler scheduler(&session, nullptr, cache);
    EXPECT_EQ(scheduler.config()["enabled"], false);  // the cache, completed
    QSignalSpy configs(&scheduler, &ads::AdScheduler::configChanged);

    server.set_state(Json{{"ads", {{"config", {{"popup", {{"duration_seconds", 7}}}}}}}});
    scheduler.reload_config();
    ASSERT_TRUE(ovra::testing::wait_until([&] { return configs.size() == 1; }, 10000));
    EXPECT_EQ(scheduler.config()["popup"]["duration_seconds"], 7);
    EXPECT_EQ(scheduler.config()["enabled"], true);
    EXPECT_FALSE(scheduler.app_start_timer()->isActive());  // stopped: nothing armed
    EXPECT_EQ(ovra::common::json_parse(ovra::testing::read_bytes(cache)), scheduler.config());
    const Json requests = server.requests("/api/ads/config");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer login-token");

    // The manager reports a reply after the reply's own handlers have run.
    auto* network = scheduler.findChild<QNetworkAccessManager*>();
    ASSERT_NE(network, nullptr);
    QSignalSpy replies(network, &QNetworkAccessManager::finished);
    server.set_state(Json{{"ads", {{"config_status", 500}}}});
    scheduler.reload_config();
    ASSERT_TRUE(replies.wait(10000));
    EXPECT_EQ(server.requests("/api/ads/config").size(), 2u);
    EXPECT_EQ(configs.size(), 1);
    EXPECT_EQ(scheduler.config()["popup"]["duration_seconds"], 7);

    // A banner is counted and reported as an impression of its slot.
    ads::ad_state::init(root.local_data() / "ad_state.json");
    EXPECT_TRUE(scheduler.request_test_banner("focus_return", true));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !server.requests("/api/events/ad").empty(); }, 10000));
    EXPECT_EQ(server.requests("/api/events/ad")[0]["body"], R"({"slot": "focus_return", "event": "impression"})");
    session.stop();
    ::unsetenv("OVRA_ADS_BASE_URL");
}
