// The sidebar and the dashboard in a real web view against the fake bridge: what they ask the
// native side for and what they show for what it sends.

#include <filesystem>

#include <QDate>
#include <QString>

#include <gtest/gtest.h>

#include "tests/pages/page_harness.h"
#include "tests/support/wait.h"

using ovra::Json;
using ovra::testing::PageHarness;
using ovra::testing::SlotCall;

namespace {

const char* const ACCOUNT = R"({"id": "7", "login_id": "kim.planner", "name": "김설계", "email": "kim@example.com",
                                "organization_name": "오브라 보험대리점", "is_admin": false})";

// Leaves only the shell pages in the test's copy of the assets, so that each test decides
// which work pages exist, whatever pages the program ships.
void without_work_pages(const PageHarness& page) {
    for (const auto& entry : std::filesystem::directory_iterator(page.assets())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".html" && name != "sidebar.html" && name != "dashboard.html")
            std::filesystem::remove(entry.path());
    }
}

class Sidebar : public ::testing::Test {
protected:
    void SetUp() override {
        without_work_pages(m_page);
        // Two pages besides the dashboard have their files; the rest do not exist yet.
        m_page.write_asset("customers.html", "<!doctype html><title>고객</title>");
        m_page.write_asset("records.html", "<!doctype html><title>진료기록</title>");
        m_page.bridge.answers[QStringLiteral("currentAccount")] = QString::fromUtf8(ACCOUNT);
        ASSERT_TRUE(m_page.load("sidebar.html")) << "sidebar did not load";
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.sb-item').length > 0")));
    }

    Json labels() {
        return m_page.json(QStringLiteral("[...document.querySelectorAll('.sb-item')].map(i => i.textContent.trim())"));
    }
    Json active() {
        return m_page.json(QStringLiteral("[...document.querySelectorAll('[aria-current=page]')].map(i => i.dataset.page)"));
    }

    PageHarness m_page{QSize(240, 768)};
};

TEST_F(Sidebar, ListsThePagesThatHaveFilesAndMarksTheActiveOne) {
    // The support center and the manual are the window's own, always offered.
    EXPECT_EQ(labels(), Json::parse(R"(["대시보드", "고객 관리", "진료기록", "1:1 문의", "사용 설명서"])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.sb-group__name')].map(g => g.textContent)")),
              Json::parse(R"(["고객", "분석"])"));
    EXPECT_EQ(active(), Json::array());

    m_page.eval(QStringLiteral("if (typeof window.__OVRA_SET_ACTIVE_NAV__ === 'function') window.__OVRA_SET_ACTIVE_NAV__(\"records\");"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('[aria-current=page]')")));
    EXPECT_EQ(active(), Json::parse(R"(["records"])"));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.sb-item.is-active').textContent.trim()")).toString(),
              QStringLiteral("진료기록"));

    // A page without a nav item (the fallback of a missing page) leaves nothing marked.
    m_page.eval(QStringLiteral("window.__OVRA_SET_ACTIVE_NAV__(\"\");"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('[aria-current=page]')")));
}

TEST_F(Sidebar, AsksForThePageClickedAndForTheLogout) {
    m_page.eval(QStringLiteral("document.querySelector('[data-page=customers]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("navigateTo")).empty(); }, 5000));
    m_page.eval(QStringLiteral("document.querySelector('.sb-logout').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(QStringLiteral("navigateTo")).size() == 2; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo")),
              (std::vector<SlotCall>{{QStringLiteral("navigateTo"), {QStringLiteral("customers")}},
                                     {QStringLiteral("navigateTo"), {QStringLiteral("logout")}}}));
    // The window moves the mark after it has shown the page, not the click.
    EXPECT_EQ(active(), Json::array());
}

TEST_F(Sidebar, CountsNewSupportRepliesAndOpensTheSupportCenterAndTheManual) {
    const QString badge = QStringLiteral("document.querySelector('[data-page=support_center] .sb-badge')");
    emit m_page.bridge.dataReady(QStringLiteral("supportNotifications"),
                                 QStringLiteral(R"({"new_admin_reply_count": 2, "open_count": 1, "badge_count": 3,
                                                   "new_replies": [], "server_time": ""})"));
    ASSERT_TRUE(m_page.wait_until(badge));
    EXPECT_EQ(m_page.eval(badge + QStringLiteral(".textContent")).toString(), QStringLiteral("3"));
    EXPECT_EQ(m_page.eval(badge + QStringLiteral(".getAttribute('aria-label')")).toString(),
              QStringLiteral("새 답변 3건"));
    emit m_page.bridge.dataReady(QStringLiteral("supportNotifications"),
                                 QStringLiteral(R"({"new_admin_reply_count": 0, "badge_count": 0})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!") + badge));

    m_page.eval(QStringLiteral("document.querySelector('[data-page=support_center]').click(); "
                               "document.querySelector('[data-page=manual]').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(QStringLiteral("navigateTo")).size() == 2; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo")),
              (std::vector<SlotCall>{{QStringLiteral("navigateTo"), {QStringLiteral("support_center")}},
                                     {QStringLiteral("navigateTo"), {QStringLiteral("manual")}}}));
}

TEST_F(Sidebar, ShowsTheAccountItAskedFor) {
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sb-account__detail')")));
    EXPECT_EQ(m_page.json(QStringLiteral("['.sb-account__avatar', '.sb-account__name', '.sb-account__detail']"
                                         ".map(s => document.querySelector(s).textContent)")),
              Json::parse(R"(["김", "김설계", "오브라 보험대리점"])"));
    emit m_page.bridge.dataReady(QStringLiteral("currentAccountUpdated"),
                                 QStringLiteral(R"({"name": "", "login_id": "planner2", "email": "p2@example.com"})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.sb-account__name').textContent === 'planner2'")));
    EXPECT_EQ(m_page.eval(QStringLiteral("document.querySelector('.sb-account__detail').textContent")).toString(),
              QStringLiteral("p2@example.com"));
}

TEST_F(Sidebar, AsksForItsWidthOncePerFontScaleAndNeverReportsReady) {
    // The fake bridge answers each width request the way the window does: by running
    // applyFontScale() in the sidebar again.
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("syncSidebarWidth")).empty(); }, 5000));
    m_page.eval(QStringLiteral("localStorage.setItem('ovra_font_scale', '125'); applyFontScale(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(QStringLiteral("syncSidebarWidth")).size() >= 2; }, 5000));
    m_page.eval(QStringLiteral("applyFontScale(); applyFontScale(); 0"));
    m_page.eval(QStringLiteral("localStorage.setItem('ovra_font_scale', '110'); applyFontScale(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return m_page.bridge.calls_of(QStringLiteral("syncSidebarWidth")).size() >= 3; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("syncSidebarWidth")),
              (std::vector<SlotCall>{{QStringLiteral("syncSidebarWidth"), {QStringLiteral("240")}},
                                     {QStringLiteral("syncSidebarWidth"), {QStringLiteral("310")}},
                                     {QStringLiteral("syncSidebarWidth"), {QStringLiteral("270")}}}));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getCurrentAccount")).size(), 1u);
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getAppSettings")).size(), 1u);
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty());
}

// On a 1366x768 screen the window leaves the sidebar about 680 pixels: every entry shows whole,
// uncovered by the footer, at each font scale and with the administrator's extra entry.
TEST(SidebarOnASmallScreen, ShowsEveryEntryWithoutScrollingAtEachFontScale) {
    const struct {
        const char* scale;
        int width;  // what the sidebar asks the window for at that scale
    } cases[] = {{"100", 240}, {"110", 270}, {"125", 310}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("font scale ") + c.scale);
        PageHarness page(QSize(c.width, 680));
        page.bridge.answers[QStringLiteral("currentAccount")] =
            QStringLiteral(R"({"name": "김설계", "email": "kim@example.com", "is_admin": true})");
        ASSERT_TRUE(page.load("sidebar.html")) << "sidebar did not load";
        page.eval(QStringLiteral("localStorage.setItem('ovra_font_scale', '%1'); applyFontScale(); 0")
                      .arg(QString::fromUtf8(c.scale)));
        ASSERT_TRUE(
            page.wait_until(QStringLiteral("document.querySelector('[data-page=ad_remote]') &&"
                                           " document.querySelector('.sb-account__detail')")));
        // An entry is seen when the point in its middle hits it, not the footer over it.
        const QString hidden = QStringLiteral(
            "[...document.querySelectorAll('.sb-item, .sb-account__open, .sb-logout')].filter(e => {"
            " const r = e.getBoundingClientRect();"
            " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            " return r.top < 0 || r.bottom > innerHeight || !hit || !e.contains(hit); })"
            ".map(e => e.dataset.page || e.className)");
        EXPECT_TRUE(page.wait_until(hidden + QStringLiteral(".length === 0"), 3000)) << page.json(hidden).dump();
        EXPECT_EQ(page.json(QStringLiteral("document.querySelectorAll('.sb-item').length")), 15);
        EXPECT_EQ(page.eval(QStringLiteral("(() => { const n = document.querySelector('.sb-nav');"
                                           " return n.scrollHeight <= n.clientHeight; })()"))
                      .toBool(),
                  true);
    }
}

// The sidebar with the settings it asks for: the pinned shortcuts and the groups' folding.
class SidebarMenus : public ::testing::Test {
protected:
    void load(const char* settings) {
        without_work_pages(m_page);
        m_page.write_asset("customers.html", "<!doctype html><title>고객</title>");
        m_page.write_asset("records.html", "<!doctype html><title>진료기록</title>");
        m_page.bridge.answers[QStringLiteral("appSettings")] = QString::fromUtf8(settings);
        ASSERT_TRUE(m_page.load("sidebar.html")) << "sidebar did not load";
        ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.sb-nav .sb-item').length > 0")));
    }
    void send(const char* action, const char* payload) {
        emit m_page.bridge.dataReady(QString::fromUtf8(action), QString::fromUtf8(payload));
    }
    // The menu's entries a planner sees, by page key or shortcut key.
    Json shown() {
        return m_page.json(
            QStringLiteral("[...document.querySelectorAll('.sb-nav .sb-item')].filter(e => e.offsetParent)"
                           ".map(e => e.dataset.page || e.dataset.shortcut)"));
    }
    bool shows(const char* expected) {
        const QString want = QString::fromStdString(Json::parse(expected).dump());
        return m_page.wait_until(
            QStringLiteral(
                "JSON.stringify([...document.querySelectorAll('.sb-nav .sb-item')].filter(e => e.offsetParent)"
                ".map(e => e.dataset.page || e.dataset.shortcut)) === %1")
                .arg(QString::fromStdString(Json(want.toStdString()).dump())),
            5000);
    }
    void click(const QString& selector) {
        m_page.eval(QStringLiteral("document.querySelector(%1).click(); 0")
                        .arg(QString::fromStdString(Json(selector.toStdString()).dump())));
    }

    PageHarness m_page{QSize(240, 768)};
};

TEST_F(SidebarMenus, PinnedShortcutsOpenTheirAddressInTheirStoredOrder) {
    load(R"({"shortcuts": [
        {"key": "support", "name": "설계지원", "url": "https://support.example/p?a=1", "pinned": true},
        {"key": "hira", "name": "진료정보", "url": "https://hira.example", "pinned": false},
        {"key": "custom_4", "name": "", "url": "", "pinned": true},
        {"key": "analysis", "name": "보장분석", "url": "https://analysis.example", "pinned": true}]})");
    ASSERT_TRUE(shows(R"(["dashboard", "customers", "records", "support", "custom_4", "analysis"])")) << shown().dump();
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.sb-shortcut')].map(e => [e.textContent.trim(), e.disabled])")),
              Json::parse(R"([["설계지원", false], ["단축키 4", true], ["보장분석", false]])"));
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.sb-group__name')].map(g => g.textContent)")),
              Json::parse(R"(["고객", "분석", "바로가기"])"));

    click(QStringLiteral("[data-shortcut=custom_4]"));
    click(QStringLiteral("[data-shortcut=analysis]"));
    click(QStringLiteral("[data-shortcut=support]"));
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("openExternal")).size() == 2; }, 5000));
    EXPECT_EQ(
        m_page.bridge.calls_of(QStringLiteral("openExternal")),
        (std::vector<SlotCall>{{QStringLiteral("openExternal"), {QStringLiteral("https://analysis.example")}},
                               {QStringLiteral("openExternal"), {QStringLiteral("https://support.example/p?a=1")}}}));

    // The list the settings page saves replaces the menu's at once; none pinned, no group.
    send("shortcutsSaved", R"([{"key": "hira", "name": "진료정보", "url": "https://hira.example", "pinned": true}])");
    ASSERT_TRUE(shows(R"(["dashboard", "customers", "records", "hira"])")) << shown().dump();
    send("shortcutsSaved", R"([{"key": "hira", "name": "진료정보", "url": "https://hira.example", "pinned": false}])");
    ASSERT_TRUE(shows(R"(["dashboard", "customers", "records"])")) << shown().dump();
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.sb-group__name')].map(g => g.textContent)")),
              Json::parse(R"(["고객", "분석"])"));
}

TEST_F(SidebarMenus, GroupsFoldAsThePlannerLeftThemAndTheStateIsStored) {
    load(R"({"collapsed_categories": ["analysis"], "expand_all_menus_on_start": false, "shortcuts": [
        {"key": "hira", "name": "진료정보", "url": "https://hira.example", "pinned": true}]})");
    ASSERT_TRUE(shows(R"(["dashboard", "customers", "hira"])")) << shown().dump();
    EXPECT_EQ(m_page.json(QStringLiteral(
                  "[...document.querySelectorAll('.sb-group__name')].map(g => g.getAttribute('aria-expanded'))")),
              Json::parse(R"(["true", "false", "true"])"));

    click(QStringLiteral("[data-category=shortcuts] .sb-group__name"));
    ASSERT_TRUE(shows(R"(["dashboard", "customers"])")) << shown().dump();
    click(QStringLiteral("[data-category=analysis] .sb-group__name"));
    ASSERT_TRUE(shows(R"(["dashboard", "customers", "records"])")) << shown().dump();
    ASSERT_TRUE(ovra::testing::wait_until(
        [&] { return m_page.bridge.calls_of(QStringLiteral("updateAppSettings")).size() == 2; }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("updateAppSettings")),
              (std::vector<SlotCall>{{QStringLiteral("updateAppSettings"),
                                      {QStringLiteral(R"({"collapsed_categories":["analysis","shortcuts"]})")}},
                                     {QStringLiteral("updateAppSettings"),
                                      {QStringLiteral(R"({"collapsed_categories":["shortcuts"]})")}}}));

    // The answers to those saves change nothing; the switch turned on opens every group at once.
    send("appSettingsUpdated",
         R"({"collapsed_categories": ["analysis", "shortcuts"], "expand_all_menus_on_start": false,
                                   "shortcuts": [{"key": "hira", "name": "진료정보", "url": "https://hira.example", "pinned": true}]})");
    send("appSettingsUpdated", R"({"collapsed_categories": ["shortcuts"], "expand_all_menus_on_start": true,
                                   "shortcuts": [{"key": "hira", "name": "진료정보", "url": "https://hira.example", "pinned": true}]})");
    ASSERT_TRUE(shows(R"(["dashboard", "customers", "records", "hira"])")) << shown().dump();
    // A fold made while it is on holds against the answer to its own save.
    click(QStringLiteral("[data-category=customers] .sb-group__name"));
    send("appSettingsUpdated", R"({"collapsed_categories": ["customers"], "expand_all_menus_on_start": true,
                                   "shortcuts": [{"key": "hira", "name": "진료정보", "url": "https://hira.example", "pinned": true}]})");
    ASSERT_TRUE(shows(R"(["dashboard", "records", "hira"])")) << shown().dump();
}

TEST_F(SidebarMenus, EveryGroupIsOpenAtStartWhenTheSwitchIsOn) {
    load(R"({"collapsed_categories": ["customers", "analysis"], "expand_all_menus_on_start": true})");
    ASSERT_TRUE(shows(R"(["dashboard", "customers", "records"])")) << shown().dump();
    EXPECT_TRUE(m_page.bridge.calls_of(QStringLiteral("updateAppSettings")).empty());
}

class Dashboard : public ::testing::Test {
protected:
    void load() {
        ASSERT_TRUE(m_page.load("dashboard.html", QStringLiteral("embed=1"))) << "dashboard did not load";
        ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).empty(); }, 10000))
            << "the dashboard never reported ready";
    }
    QString text(const QString& selector) {
        return m_page.eval(QStringLiteral("document.querySelector('%1').textContent.trim()").arg(selector)).toString();
    }

    PageHarness m_page;
};

// The native object's own deleteLater is no slot of a page's bridge.
TEST_F(Dashboard, ThePagesBridgeOffersNoDeleteLater) {
    load();
    m_page.eval(QStringLiteral(
        "window.__probe = null; import(new URL('js/bridge.js', document.baseURI).href).then((m) => m.connect())"
        ".then((b) => { window.__probe = [typeof b.deleteLater, typeof b.getCurrentAccount]; }, (e) => { "
        "window.__probe = String(e); });"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("window.__probe !== null")));
    EXPECT_EQ(m_page.json(QStringLiteral("window.__probe")), Json::array({"undefined", "function"}));
}

TEST_F(Dashboard, ReportsReadyOnceDrawnAndGreetsTheAccount) {
    load();
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")),
              (std::vector<SlotCall>{{QStringLiteral("pageRenderReady"), {QStringLiteral("dashboard")}}}));
    EXPECT_EQ(text(QStringLiteral("h1")), QStringLiteral("대시보드"));
    EXPECT_EQ(text(QStringLiteral("#db-greeting-title")), QStringLiteral("안녕하세요."));
    static const char* const WEEKDAYS[] = {"월", "화", "수", "목", "금", "토", "일"};
    const QDate today = QDate::currentDate();
    EXPECT_EQ(text(QStringLiteral(".ovra-page-header__scope")),
              QStringLiteral("%1년 %2월 %3일 (%4)")
                  .arg(today.year())
                  .arg(today.month())
                  .arg(today.day())
                  .arg(QString::fromUtf8(WEEKDAYS[today.dayOfWeek() - 1])));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("getCurrentAccount")).size(), 1u);
    // The window puts the server's announcements over the dashboard.
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("getAnnouncements")).empty(); }, 5000));

    emit m_page.bridge.dataReady(QStringLiteral("currentAccount"), QString::fromUtf8(ACCOUNT));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('#db-greeting-title').textContent === '김설계 님, 안녕하세요.'")));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("pageRenderReady")).size(), 1u);
}

TEST_F(Dashboard, LinksToTheWorkPagesThatExistAndMarksTheOthers) {
    without_work_pages(m_page);
    m_page.write_asset("customers.html", "<!doctype html><title>고객</title>");
    load();
    EXPECT_EQ(m_page.json(QStringLiteral("[...document.querySelectorAll('.db-step')].map(s => [s.dataset.page, "
                                         "s.querySelector('h3').textContent, s.querySelector('button').disabled, "
                                         "s.querySelector('.ovra-badge')?.textContent ?? ''])")),
              Json::parse(R"([["customers", "고객 관리", false, ""],
                              ["records", "진료기록", true, "준비 중"],
                              ["disclosure_analysis", "고지의무 분석", true, "준비 중"]])"));
    m_page.eval(QStringLiteral("document.querySelector('[data-page=customers] button').click(); 0"));
    ASSERT_TRUE(ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("navigateTo")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo")),
              (std::vector<SlotCall>{{QStringLiteral("navigateTo"), {QStringLiteral("customers")}}}));
}

// "빠른 실행 사용" puts the quick buttons on the dashboard, from the settings it reads and from
// each save of the settings page.
TEST_F(Dashboard, QuickButtonsFollowTheirSwitchAndOpenTheirPages) {
    without_work_pages(m_page);
    m_page.write_asset("customers.html", "<!doctype html><title>고객</title>");
    m_page.write_asset("schedules.html", "<!doctype html><title>일정</title>");
    m_page.bridge.answers[QStringLiteral("appSettings")] = QStringLiteral(R"({"quick_actions_enabled": true})");
    load();
    const QString buttons = QStringLiteral(
        "[...document.querySelectorAll('.db-quick button')].map(b => [b.dataset.page, b.textContent.trim(), "
        "b.disabled])");
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.db-quick')")));
    EXPECT_EQ(m_page.json(buttons), Json::parse(R"([["customers", "고객 등록", false],
                                                    ["records", "진료기록 가져오기", true],
                                                    ["disclosure_analysis", "고지의무 분석", true],
                                                    ["schedules", "일정 추가", false]])"));
    m_page.eval(QStringLiteral("document.querySelector('.db-quick [data-page=schedules]').click(); 0"));
    ASSERT_TRUE(
        ovra::testing::wait_until([&] { return !m_page.bridge.calls_of(QStringLiteral("navigateTo")).empty(); }, 5000));
    EXPECT_EQ(m_page.bridge.calls_of(QStringLiteral("navigateTo")),
              (std::vector<SlotCall>{{QStringLiteral("navigateTo"), {QStringLiteral("schedules")}}}));
    // With its add form asked for.
    EXPECT_EQ(m_page.json(QStringLiteral("localStorage.getItem('ovra_quick_action_form')")), "schedules");

    // Turned off on the settings page, they are gone once the planner is back; turned on again
    // while the dashboard is on screen, they come at once.
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"),
                                 QStringLiteral(R"({"quick_actions_enabled": false})"));
    m_page.eval(QStringLiteral("window.__OVRA_ON_PAGE_SHOW__(); 0"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("!document.querySelector('.db-quick')")));
    emit m_page.bridge.dataReady(QStringLiteral("appSettingsUpdated"),
                                 QStringLiteral(R"({"quick_actions_enabled": true})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelectorAll('.db-quick button').length === 4")));
}

TEST_F(Dashboard, ShowsTheToastsThePagesReceive) {
    load();
    emit m_page.bridge.toastMessage(QStringLiteral("홍길동 고객을 등록했습니다."), QStringLiteral("success"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--success')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-toast__text")), QStringLiteral("홍길동 고객을 등록했습니다."));
    // A reply to a 1:1 inquiry while the planner works in the program.
    emit m_page.bridge.dataReady(QStringLiteral("supportNotificationToast"),
                                 QStringLiteral(R"({"message": "환불 문의 외 2건", "level": "info", "duration_ms": 4000})"));
    ASSERT_TRUE(m_page.wait_until(QStringLiteral("document.querySelector('.ovra-toast--info')")));
    EXPECT_EQ(text(QStringLiteral(".ovra-toast--info .ovra-toast__text")), QStringLiteral("환불 문의 외 2건"));
}

}  // namespace
