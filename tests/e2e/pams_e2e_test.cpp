// The performance page in the real program against the stand-in's PAMS site: log in with the
// one-time code, collect twelve months, see the figures, collect again (the stored login, no
// code) without a second snapshot, and reset everything kept of PAMS.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/text.h"
#include "app/features/pams/pams_credentials.h"
#include "app/features/pams/pams_store.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

using testing::click;
using testing::type_into;

std::string text_when(const std::string& selector, const std::string& expected) {
    return "document.querySelector(" + Json(selector).dump() + ")?.textContent === " + Json(expected).dump() +
           " && document.querySelector(" + Json(selector).dump() + ").textContent";
}

// The program on the stand-in's PAMS site, its performance page open with nothing collected.
class PamsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(open_page(own_display()));
        if (IsSkipped())
            return;
        ASSERT_EQ(app.evaluate(page, text_when(".ovra-state__title", "수집한 실적이 없습니다.")),
                  "\"수집한 실적이 없습니다.\"")
            << body();
    }

    void open_page(bool own_display = false) {
        if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "pams.html"))
            FAIL() << "the build left no performance page";
        app.start({.signed_in = true,
                   .without_gpu = true,
                   .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()},
                                   {"OVRA_PAMS_BASE_URL", app.server.url("/pams")}},
                   .own_display = own_display});
        ASSERT_TRUE(app.started());
        ASSERT_EQ(app.evaluate("sidebar", click("[data-page=pams]")), "true") << app.log_text();
    }

    std::string body() const { return app.evaluate(page, "document.body.innerText", 5000) + app.log_text(); }

    // Types a login into the open login form and sends it, as the planner would.
    void send_login(const std::string& id, const std::string& password) {
        ASSERT_EQ(app.evaluate(page, type_into("#pams-login [name=id]", id)), "true") << body();
        ASSERT_EQ(app.evaluate(page, type_into("#pams-login [name=pw]", password)), "true");
        ASSERT_EQ(app.evaluate(page, click(".ovra-modal button[type=submit]")), "true");
    }
    void send_code(const std::string& code) {
        ASSERT_EQ(app.evaluate(page, type_into("#pams-otp [name=code]", code)), "true") << body();
        ASSERT_EQ(app.evaluate(page, click(".ovra-modal button[type=submit]")), "true");
    }

    virtual bool own_display() const { return false; }

    testing::E2eProgram app;
    const std::string page = "pams.html";
};

// On a display of its own, where every mapped window can be listed.
class PamsOnScreen : public PamsEndToEnd {
protected:
    bool own_display() const override { return true; }

    // The names of the visible windows but the screen's root that lie on the screen (`on`
    // true) or wholly off it, sorted.
    std::vector<std::string> visible_names(bool on = true) const {
        std::vector<std::string> names;
        const std::string root = app.xdotool("search --maxdepth 0 --name ''");
        const std::vector<std::string> screen = common::split(common::rstrip(app.xdotool("getdisplaygeometry")), " ");
        const int width = std::stoi(screen.at(0));
        const int height = std::stoi(screen.at(1));
        for (const std::string& id : common::split(app.xdotool("search --onlyvisible --name ''"), "\n")) {
            if (id.empty() || id + "\n" == root)
                continue;
            const testing::Geometry g = app.geometry_of(id);
            const bool shown = g.x < width && g.y < height && g.x + g.width > 0 && g.y + g.height > 0;
            if (shown == on)
                names.push_back(common::rstrip(app.xdotool("getwindowname " + id)));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(PamsEndToEnd, PerformanceFromPamsWithTheCodeCollectedTwiceAndReset) {
    testing::StandinServer& server = app.server;

    // The login and the code, typed as the planner would.
    ASSERT_EQ(app.evaluate(page, click("[data-action=collect]")), "true");
    ASSERT_NO_FATAL_FAILURE(send_login("A1234", "pw-1234"));
    ASSERT_NO_FATAL_FAILURE(send_code("123456"));

    // Twelve months of five contracts, each month on its own row.
    ASSERT_EQ(
        app.evaluate(page, text_when(".pams-notice__text", "수집을 마쳤습니다. 계약 60건을 저장했습니다."), 120000),
        "\"수집을 마쳤습니다. 계약 60건을 저장했습니다.\"")
        << body();
    EXPECT_EQ(app.evaluate(page, "[...document.querySelectorAll('.pams-total')].map(t => t.textContent)"),
              R"(["계약60건","보험료 합계12,291,840원","환산보험료 합계6,145,920원"])");
    EXPECT_EQ(app.evaluate(page, "document.querySelectorAll('.pams-months tbody tr').length"), "12");
    EXPECT_EQ(app.evaluate(page,
                           "[...document.querySelectorAll('.pams-months tbody tr')].every(r => "
                           "r.cells[1].textContent === '5건')"),
              "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.pams-contracts .ovra-table__count').textContent"),
              "\"전체 60건\"");
    EXPECT_EQ(server.requests("/pams/otp.jsp").size(), 1u);
    ASSERT_TRUE(features::pams::has_pams_login());

    // Again with the stored login and no code asked: the same contracts, no second snapshot.
    server.set_state({{"pams", {{"otp_required", false}}}});
    ASSERT_EQ(app.evaluate(page, click(".pams-notice [aria-label=닫기]")), "true");
    ASSERT_EQ(app.evaluate(page, click("[data-action=collect]")), "true");
    ASSERT_EQ(
        app.evaluate(page, text_when(".pams-notice__text", "수집을 마쳤습니다. 계약 60건을 저장했습니다."), 120000),
        "\"수집을 마쳤습니다. 계약 60건을 저장했습니다.\"")
        << body();
    EXPECT_EQ(server.requests("/pams/login.jsp").size(), 2u);
    EXPECT_EQ(app.evaluate(page, "document.querySelectorAll('.ovra-modal').length === 0", 5000), "true");
    {
        features::pams::PamsStore store(features::pams::pams_db_path());
        EXPECT_EQ(store.list_snapshots().size(), 1u);
        EXPECT_EQ((*store.load_latest())["records"].size(), 60u);
    }

    // The reset asks, then removes the login, the session and the figures.
    ASSERT_EQ(app.evaluate(page, click("[data-action=reset]")), "true");
    ASSERT_EQ(app.evaluate(page, click(".ovra-modal [data-confirm]")), "true");
    EXPECT_EQ(app.evaluate(page, text_when(".ovra-state__title", "수집한 실적이 없습니다.")),
              "\"수집한 실적이 없습니다.\"")
        << body();
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.ovra-page-header__scope').textContent"),
              "\"수집 기록 없음\"");
    EXPECT_FALSE(features::pams::has_pams_login());
    EXPECT_FALSE(fs::exists(features::pams::pams_db_path()));
    EXPECT_EQ(app.evaluate(page, "document.querySelectorAll('.pams-notice--error').length === 0", 5000), "true")
        << body();
}

TEST_F(PamsEndToEnd, PamsRefusesAWrongPasswordAndCodeAtOnce) {
    // A wrong password with "로그인 정보 저장" left ticked: told in seconds. The login was stored
    // as it was sent; the next run tries it, and its refusal then forgets it.
    ASSERT_EQ(app.evaluate(page, click("[data-action=collect]")), "true");
    ASSERT_EQ(app.evaluate(page, type_into("#pams-login [name=id]", "A1234")), "true") << body();
    ASSERT_EQ(app.evaluate(page, type_into("#pams-login [name=pw]", "wrong-pw")), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('#pams-login [name=save]').checked"), "true");
    ASSERT_EQ(app.evaluate(page, click(".ovra-modal button[type=submit]")), "true");
    ASSERT_EQ(app.evaluate(page, text_when(".pams-notice__text", "아이디 또는 비밀번호가 맞지 않습니다"), 20000),
              "\"아이디 또는 비밀번호가 맞지 않습니다\"")
        << body();
    EXPECT_EQ(features::pams::load_pams_login(), (Json{{"sabun", "A1234"}, {"passwd", "wrong-pw"}}));
    ASSERT_EQ(app.evaluate(page, click("[data-action=retry]")), "true");
    ASSERT_TRUE(testing::wait_until([] { return !features::pams::has_pams_login(); }, 20000)) << body();
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.pams-notice--error') !== null", 20000), "true") << body();
    EXPECT_EQ(app.server.requests("/pams/login.jsp").size(), 2u);

    // "다시 수집" asks for the login again; the right one, then a wrong code.
    ASSERT_EQ(app.evaluate(page, click("[data-action=retry]")), "true");
    ASSERT_NO_FATAL_FAILURE(send_login("A1234", "pw-1234"));
    ASSERT_NO_FATAL_FAILURE(send_code("000000"));
    ASSERT_EQ(app.evaluate(page, text_when(".pams-notice__text", "인증번호가 맞지 않습니다"), 20000),
              "\"인증번호가 맞지 않습니다\"")
        << body();
    EXPECT_EQ(app.server.requests("/pams/otp.jsp").size(), 1u);
    EXPECT_TRUE(app.server.requests("/pams/fc/contractList_data/aleftData.jsp").empty());
    // Still running: the page answers after the failures.
    EXPECT_EQ(app.evaluate(page, "document.querySelectorAll('.pams-notice--error').length === 1", 5000), "true");
}

// A site whose login page answers with a server error: the planner is told within seconds,
// not after the two minutes a login page without its form is given.
TEST_F(PamsEndToEnd, ALoginPageAnsweringAServerErrorEndsTheLoginAtOnce) {
    app.server.answer("GET", "/pams/", {{"status", 500}, {"body", "<html><body>error</body></html>"}});
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(app.evaluate(page, click("[data-action=collect]")), "true");
    ASSERT_EQ(app.evaluate(page, text_when(".pams-notice__text", "로그인 실패/시간초과(자격증명·OTP 확인)"), 15000),
              "\"로그인 실패/시간초과(자격증명·OTP 확인)\"")
        << body();
    EXPECT_EQ(app.toasts_with(page, "실적 수집 실패"),
              testing::toast("error", "실적 수집 실패: 로그인 실패/시간초과(자격증명·OTP 확인)"));
    EXPECT_EQ(app.evaluate(page, "document.querySelector('#pams-login') === null", 5000), "true");
    EXPECT_TRUE(app.server.requests("/pams/login.jsp").empty());
}

// A reset is refused while the contracts are being fetched, which would go on into the
// emptied store; once the collection is done it resets and says what it removed.
TEST_F(PamsEndToEnd, TheResetIsRefusedDuringACollectionAndSaysWhatItRemoved) {
    features::pams::save_pams_login("A1234", "pw-1234");
    app.server.set_state({{"pams", {{"otp_required", false}}}});
    // The contract list answers slowly, so the collection is seen running.
    app.server.answer("POST", "/pams/fc/ContractListaFc.jsp", {{"delay_ms", 1500}});
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true");
    ASSERT_EQ(app.evaluate(page, click("[data-action=collect]")), "true");
    ASSERT_EQ(app.evaluate(page,
                           "document.querySelector('.pams-run') !== null && "
                           "document.querySelector('[data-action=reset]').disabled"),
              "true")
        << body();
    // A reset asked for anyway (the page's button is off) is turned down, in words.
    ASSERT_TRUE(
        testing::wait_until([&] { return app.server.requests("/pams/fc/ContractListaFc.jsp").size() >= 2; }, 30000));
    ASSERT_EQ(app.evaluate(page, "(import('./js/bridge.js').then((m) => m.call('resetPamsData')), true)"), "true");
    EXPECT_EQ(app.toasts_with(page, "초기화할 수 없습니다"),
              testing::toast("warning",
                             "실적을 수집하는 동안에는 초기화할 수 없습니다. 수집이 끝나거나 취소한 뒤 다시 "
                             "시도하세요."));
    EXPECT_TRUE(features::pams::has_pams_login());
    ASSERT_EQ(
        app.evaluate(page, text_when(".pams-notice__text", "수집을 마쳤습니다. 계약 60건을 저장했습니다."), 120000),
        "\"수집을 마쳤습니다. 계약 60건을 저장했습니다.\"")
        << body();

    ASSERT_EQ(app.evaluate(page, click("[data-action=reset]")), "true");
    ASSERT_EQ(app.evaluate(page, click(".ovra-modal [data-confirm]")), "true");
    EXPECT_EQ(app.evaluate(page, text_when(".pams-notice__text",
                                           "초기화했습니다. 저장된 PAMS 로그인 정보와 로그인 세션, 수집한 계약 "
                                           "60건을 삭제했습니다.")),
              "\"초기화했습니다. 저장된 PAMS 로그인 정보와 로그인 세션, 수집한 계약 60건을 삭제했습니다.\"")
        << body();
    EXPECT_FALSE(features::pams::has_pams_login());
    EXPECT_FALSE(fs::exists(features::pams::pams_db_path()));
}

// A day-old collection and a stored login that PAMS no longer takes: opening the page
// refreshes quietly and PAMS refuses it.
class PamsStaleEndToEnd : public PamsEndToEnd {
protected:
    void SetUp() override {
        features::pams::save_pams_login("A1234", "old-pw");
        {
            features::pams::PamsStore store(features::pams::pams_db_path());
            const Json contract = {{"번호", "1"},          {"소속", "강남1팀"},     {"담당자", "김설계"},
                                   {"보험사", "한빛생명"}, {"증권번호", "P-1"},     {"계약일", "2026-05-03"},
                                   {"상태", "정상"},       {"최종납월", "2026-05"}, {"회차", "1"},
                                   {"보험료", "1,000"},    {"계약자", "홍길동"},    {"생년월일", "1980-01-01"},
                                   {"상품명", "종신"},     {"납방", "월납"},        {"환산보험료", "500"}};
            store.save_snapshot(Json::array({contract}), {"2025-06-01", "2026-05-31", "2026-05-31 10:00:00"});
        }
        ASSERT_NO_FATAL_FAILURE(open_page());
    }
};

TEST_F(PamsStaleEndToEnd, RefusedQuietRefreshLeavesTheNextCollectionFree) {
    ASSERT_TRUE(testing::wait_until([] { return !features::pams::has_pams_login(); }, 30000)) << body();
    ASSERT_EQ(app.evaluate(page, "!document.querySelector('.pams-run') && !document.querySelector('.pams-notice')"),
              "true")
        << body();

    // The planner's own collection asks for the login instead of waiting on the refused one.
    ASSERT_EQ(app.evaluate(page, click("[data-action=collect]")), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('#pams-login [name=id]') !== null", 20000), "true") << body();
    EXPECT_EQ(app.server.requests("/pams/login.jsp").size(), 1u);
}

}  // namespace
}  // namespace ovra

namespace ovra {

using testing::click;

// The hidden session behind a collection lays the site out in a window of its own, which
// stays off the screen: nothing new shows over the program.
TEST_F(PamsOnScreen, CollectingShowsNoWindowOfTheHiddenSession) {
    ASSERT_FALSE(app.wait_for_window("오브라", 30000).empty());
    const std::vector<std::string> before = visible_names();
    ASSERT_EQ(app.evaluate(page, click("[data-action=collect]")), "true");
    // The session has reached the site's login form and asks the planner for a login.
    ASSERT_EQ(app.evaluate(page, "document.querySelector('#pams-login [name=id]') !== null"), "true") << body();
    EXPECT_EQ(visible_names(), before);
    EXPECT_EQ(visible_names(false), std::vector<std::string>{"PAMS 로그인"});
    ASSERT_NO_FATAL_FAILURE(send_login("A1234", "pw-1234"));
    ASSERT_EQ(app.evaluate(page, "document.querySelector('#pams-otp [name=code]') !== null"), "true") << body();
    EXPECT_EQ(visible_names(), before);
    // Once logged in the window goes.
    ASSERT_NO_FATAL_FAILURE(send_code("123456"));
    ASSERT_EQ(
        app.evaluate(page, "document.querySelector('.pams-notice__text')?.textContent.startsWith('수집을 마쳤습니다')",
                     120000),
        "true")
        << body();
    EXPECT_TRUE(visible_names(false).empty());
    EXPECT_EQ(visible_names(), before);
}

}  // namespace ovra
