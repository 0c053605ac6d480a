// The real program against the stand-in server: a login result handed in at start opens
// the main window, and its dashboard page is on screen with the sidebar beside it; the
// login page filled over the DevTools protocol signs in, the logout returns to it, and a
// session the server revokes ends with its message.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QTcpServer>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/login/login_profile.h"
#include "tests/e2e/e2e_program.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::E2eProgram;
using testing::read_text;
using testing::run;
using testing::wait_for_text;

const fs::path BIN = testing::program_bin_dir();

TEST(EndToEnd, LoginOpensTheMainWindowWithTheDashboardOnScreen) {
    if (!fs::exists(BIN / "app" / "assets" / "dashboard.html"))
        FAIL() << "the build left no dashboard page";
    E2eProgram app;
    app.start({.signed_in = true, .without_gpu = false, .environment = {}});
    ASSERT_TRUE(app.started());

    const bool revealed = wait_for_text(app.log, "page reveal: dashboard", 60000);
    const std::string page =
        revealed ? app.evaluate("dashboard.html?embed=1",
                                "document.visibilityState === 'visible' && location.search === '?embed=1' && "
                                "location.pathname",
                                30000)
                 : std::string();
    const std::string sidebar =
        revealed ? app.evaluate("sidebar",
                                "document.readyState === 'complete' && location.pathname.includes('/sidebar') && "
                                "location.pathname",
                                30000)
                 : std::string();
    const Json heartbeat = app.server.requests("/api/auth/session/check");

    ASSERT_TRUE(revealed) << app.log_text();
    EXPECT_NE(page.find("/app/assets/dashboard.html\""), std::string::npos) << page;
    EXPECT_NE(sidebar.find("/app/assets/sidebar"), std::string::npos) << sidebar;
    EXPECT_NE(app.log_text().find("page enter: dashboard (first_load=True)"), std::string::npos);
    EXPECT_FALSE(heartbeat.empty()) << "the session did not start";
    // The program with the GPU on showed its pages itself, not a second one started without it.
    EXPECT_EQ(read_text(app.root.path() / "logs" / "launcher.log").find("child exited gpu_mode=on"), std::string::npos)
        << read_text(app.root.path() / "logs" / "launcher.log");
}


TEST(EndToEnd, SignInThroughTheLoginPageLogOutAndRevocation) {
    if (!fs::exists(BIN / "app" / "assets" / "dashboard.html"))
        FAIL() << "the build left no dashboard page";
    E2eProgram app;
    app.start({.signed_in = false, .without_gpu = true, .environment = {}});
    ASSERT_TRUE(app.started());

    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true") << app.log_text();
    const std::string dashboard = app.evaluate("dashboard.html", testing::DASHBOARD_SHOWN, 60000);
    EXPECT_NE(dashboard.find("/app/assets/dashboard.html\""), std::string::npos) << dashboard << app.log_text();

    // Logout from the sidebar: back to the login page, the server session ended.
    // Clicked after the answer: the page goes away with the main window.
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('.sb-logout'); "
                           "if (!b) return false; setTimeout(() => b.click(), 50); return true; })()"),
              "true")
        << run("curl -s http://127.0.0.1:" + std::to_string(app.port) + "/json") << app.log_text();
    ASSERT_TRUE(wait_for_text(app.log, "Logout residue cleanup completed", 30000)) << app.log_text();
    EXPECT_EQ(app.evaluate("/login.html", "document.getElementById('ovraRememberAccount') !== null"), "true");
    // The logout request leaves on a thread of its own after the clean-up's line.
    EXPECT_TRUE(testing::wait_until([&] { return app.server.requests("/api/auth/logout").size() == 1; }, 30000))
        << app.server.requests("/api/auth/logout").dump();

    // Signed in again; the server revokes the session at the next check.
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true");
    EXPECT_NE(app.evaluate("dashboard.html", testing::DASHBOARD_SHOWN, 60000).find("dashboard.html"), std::string::npos);
    app.server.set_state(Json{{"session", {{"status", "revoked"}}}});
    ASSERT_TRUE(wait_for_text(
        app.log, "Session ended by the server: 다른 기기에서 로그인되어 현재 세션이 종료되었습니다.", 45000))
        << app.log_text();
    EXPECT_NE(app.log_text().find("Revoked-session residue cleanup completed"), std::string::npos);
    EXPECT_EQ(app.evaluate("dashboard.html", "document.visibilityState === 'hidden'"), "true");
    EXPECT_EQ(app.server.requests("/api/auth/logout").size(), 1u);
    EXPECT_EQ(read_text(app.root.path() / "logs" / "launcher.log").find("exit_code=1"), std::string::npos)
        << "the program ended abnormally";
}

// On a 1366 by 768 screen the login window and its title bar fit, centred, at 100 % and at a
// display scale of 125 % (1093 by 614 window pixels), where 740 pixels of window would reach
// below the screen's edge.
TEST(EndToEnd, TheLoginWindowFitsASmallScreenCentredAtBothScales) {
    struct Case {
        const char* scale;
        int width, height;  // in screen pixels
    };
    for (const Case& c : {Case{"1", 430, 720}, Case{"1.25", 537, 707}}) {
        SCOPED_TRACE(c.scale);
        E2eProgram app;
        app.start({.signed_in = false,
                   .without_gpu = true,
                   .environment = {{"QT_SCALE_FACTOR", c.scale}},
                   .own_display = true,
                   .screen = "1366x768"});
        ASSERT_TRUE(app.started()) << app.describe();
        const std::string window = app.wait_for_window("오브라 \\(Ovra\\) — 로그인", 60000);
        ASSERT_FALSE(window.empty()) << app.describe() << "\napp.log:\n" << app.log_text();
        ASSERT_EQ(app.evaluate("/login.html", "document.getElementById('submit') !== null"), "true") << app.log_text();
        const testing::Geometry place = app.geometry_of(window);
        EXPECT_NEAR(place.width, c.width, 1);
        EXPECT_NEAR(place.height, c.height, 1);
        // Its middle is the screen's (683, 384), within the rounding of the scale.
        EXPECT_NEAR(place.x + place.width / 2, 683, 2) << place.x;
        EXPECT_NEAR(place.y + place.height / 2, 384, 2) << place.y;
    }
}

TEST(EndToEnd, ServerDownAtStartShowsTheLoginWindowsOwnMessageAndItsRetry) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::string down = "http://127.0.0.1:" + std::to_string(probe.serverPort());
    probe.close();
    E2eProgram app;
    app.start(
        {.signed_in = false, .without_gpu = true, .environment = {{"OVRA_SERVER_BASE", down}}, .own_display = true});
    ASSERT_TRUE(app.started());
    const std::string window = app.wait_for_window("오브라 \\(Ovra\\) — 로그인", 60000);
    ASSERT_FALSE(window.empty()) << app.log_text();
    // In the middle of the 1600 by 1000 screen.
    const testing::Geometry place = app.geometry_of(window);
    EXPECT_EQ(std::make_pair(place.x, place.y), std::make_pair(585, 130));
    EXPECT_EQ(std::make_pair(place.width, place.height), std::make_pair(430, 740));
    const fs::path debug = login::login_debug_log_file();
    ASSERT_TRUE(wait_for_text(debug, "server unreachable: retry offered", 60000)) << read_text(debug);
    EXPECT_NE(read_text(debug).find("page load failed: " + down + "/login.html"), std::string::npos);

    // The retry button has the focus: Enter loads the login page again, which fails again.
    app.xdotool("key --window " + window + " Return");
    ASSERT_TRUE(testing::wait_until(
        [&] {
            const std::string text = read_text(debug);
            size_t count = 0;
            for (size_t at = text.find("server unreachable: retry offered"); at != std::string::npos;
                 at = text.find("server unreachable: retry offered", at + 1))
                ++count;
            return count >= 2;
        },
        60000))
        << read_text(debug);
    EXPECT_NE(read_text(debug).rfind("loading login page: " + down + "/login.html"),
              read_text(debug).find("loading login page: " + down + "/login.html"));
}

TEST(EndToEnd, RecordsPageTakesAPersonsThreeRecordPdfsOneProtected) {
    if (!fs::exists(BIN / "app" / "assets" / "records.html"))
        FAIL() << "the build left no records page";
    E2eProgram app;
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();

    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=records]'); "
                           "if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_TRUE(wait_for_text(app.log, "page reveal: records", 60000)) << app.log_text();

    const fs::path pdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";
    const fs::path script = app.root.path() / "drop.js";
    testing::write_bytes(script, testing::drop_script({{"홍길동_기본진료내역.pdf", pdfs / "basic_protected_birth_date.pdf"},
                                              {"홍길동_세부진료정보.pdf", pdfs / "detail_with_surgery.pdf"},
                                              {"홍길동_처방조제정보.pdf", pdfs / "prescription_continued.pdf"}}));
    ASSERT_EQ(app.evaluate("records.html", "@" + script.string()), "true");

    // The protected file asks for the birth date.
    ASSERT_EQ(
        app.evaluate(
            "records.html",
            "(() => { const i = document.querySelector('.ovra-modal input[name=birth_date]'); if (!i) return false; "
            "i.value = '19850102'; document.querySelector('.ovra-modal form').requestSubmit(); return true; })()"),
        "true")
        << app.log_text();

    const std::string shown = app.evaluate(
        "records.html",
        "document.querySelector('#rec-dashboard-title') && !document.querySelector('.ovra-progress') && "
        "JSON.stringify({"
        "title: document.querySelector('#rec-dashboard-title').textContent, "
        "tab: document.querySelector('.rec-tab.is-active')?.textContent, "
        "figures: [...document.querySelectorAll('.rec-figure')].map((f) => f.textContent), "
        "surgeries: document.querySelector('[aria-labelledby=rec-surgery-title] .ovra-card__header')?.textContent, "
        "medication: [...document.querySelectorAll('[aria-labelledby=rec-medication-title] .ovra-state__title, "
        "[aria-labelledby=rec-medication-title] .ovra-state__message')].map((e) => e.textContent), "
        "progress: [...new Set(window.__progress.map((line) => line.split(' (페이지 ')[0]))]})",
        120000);
    ASSERT_NE(shown, "null") << app.log_text();
    const Json page = Json::parse(Json::parse(shown).get<std::string>());
    EXPECT_EQ(page["title"], "홍길동_기본진료내역 전체요약");
    EXPECT_EQ(page["tab"], "임시홍길동_기본진료내역 (임시)");
    EXPECT_EQ(page["figures"][0], "방문6회");
    EXPECT_EQ(page["surgeries"], "수술 내역2건");
    // The prescription PDF's fifty lines (49 of a day and a drug: 2024-11-14 노바스크정5mg is
    // prescribed and dispensed) are all of 2024: older than the recent window, not missing.
    EXPECT_EQ(page["medication"], Json::parse(R"(["최근 3개월 투약 이력이 없습니다.",
        "가져온 투약 기록 49건은 모두 3개월보다 오래되어 이 표에 넣지 않았습니다."])"));
    // Each file's progress was on screen in turn (with its pages when the page drew them in time).
    EXPECT_EQ(page["progress"],
              Json::parse(R"(["홍길동_기본진료내역.pdf", "홍길동_세부진료정보.pdf", "홍길동_처방조제정보.pdf"])"));

    // Excluding a surgery name stores it and reports it to the server.
    ASSERT_EQ(app.evaluate(
                  "records.html",
                  "(() => { const b = [...document.querySelectorAll('.rec-evidence__line')].find((l) => "
                  "l.textContent.startsWith('충수절제술'))?.querySelector('button'); if (!b) return false; b.click(); "
                  "return true; })()"),
              "true");
    // The records are classified again without it; it stays listed with its undo button.
    EXPECT_EQ(app.evaluate(
                  "records.html",
                  "document.querySelector('[aria-labelledby=rec-surgery-title] .ovra-card__header')?.textContent === "
                  "'수술 내역1건' && document.querySelector('.rec-excluded__item')?.textContent"),
              R"("충수절제술되돌리기")");
    ASSERT_TRUE(testing::wait_until([&] { return !app.server.requests("/api/app/rules/surgery-feedback").empty(); }));
    EXPECT_EQ(app.server.requests("/api/app/rules/surgery-feedback")[0]["json"]["target"], "충수절제술");
}

// The customers page of the running program: a customer added through its form, three
// record CSVs dropped on its import area, and the stored files listed under the customer.
TEST(EndToEnd, AddACustomerAndImportThreeRecordCsvs) {
    if (!fs::exists(BIN / "app" / "assets" / "customers.html"))
        FAIL() << "the build left no customers page";
    E2eProgram app;
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();

    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=customers]'); "
                           "if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_EQ(
        app.evaluate("customers.html",
                     "(() => { const b = document.querySelector('.ovra-page-header__actions button'); "
                     "if (!b || document.visibilityState !== 'visible') return false; b.click(); return true; })()"),
        "true")
        << app.log_text();
    ASSERT_EQ(
        app.evaluate("customers.html",
                     "(() => { const form = document.querySelector('.cu-form'); if (!form) return false;"
                     "for (const [name, value] of [['name', '김테스트'], ['birth_date', '1985-03-02']]) {"
                     "  const input = form.querySelector(`[name=${name}]`); input.value = value;"
                     "  input.dispatchEvent(new Event('input', {bubbles: true})); }"
                     "setTimeout(() => form.querySelector('button[type=submit]').click(), 50); return true; })()"),
        "true");
    ASSERT_EQ(app.evaluate("customers.html",
                           "document.querySelector('#cu-detail-title')?.textContent === '김테스트1' && "
                           "!!document.querySelector('.ovra-dropzone')"),
              "true")
        << app.log_text();

    std::string files = "[";
    for (const char* name : {"basic_utf8.csv", "detail_utf8.csv", "prescription_utf8.csv"}) {
        const std::string bytes = testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / name);
        files += std::string(files.size() > 1 ? "," : "") + "['" + name + "', '" +
                 QByteArray::fromStdString(bytes).toBase64().toStdString() + "']";
    }
    files += "]";
    ASSERT_EQ(app.evaluate("customers.html",
                           "(() => { const transfer = new DataTransfer();"
                           "for (const [name, data] of " +
                               files +
                               ") {"
                               "  const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));"
                               "  transfer.items.add(new File([bytes], name, {type: 'text/csv'})); }"
                               "document.querySelector('.ovra-dropzone').dispatchEvent("
                               "  new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
                               "return true; })()"),
              "true");
    const std::string listed = app.evaluate(
        "customers.html",
        "(() => { const names = [...document.querySelectorAll('.cu-file__name')].map((e) => e.textContent);"
        "return names.length === 3 ? names.sort().join('|') : false; })()",
        60000);
    EXPECT_EQ(listed, "\"[1] 기본진료내역.csv|[1] 세부진료정보.csv|[1] 처방조제정보.csv\"") << app.log_text();
}

// The pages' renderer ends while a new customer and a schedule are being typed in the running
// program: the window reloads the pages, which open their forms again with what was typed, held
// by the program.
TEST(EndToEnd, FormDraftsOutliveTheEndOfThePagesRenderer) {
    if (!fs::exists(BIN / "app" / "assets" / "customers.html"))
        FAIL() << "the build left no customers page";
    E2eProgram app;
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();
    // Opens the page's form with its button, types `value` into `field`, and sees the draft held by
    // the program under `key` before its renderer goes.
    const auto type_into_form = [&](const std::string& page_id, const std::string& page, const std::string& button,
                                    const std::string& form, const std::string& field, const std::string& value,
                                    const std::string& key) {
        ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=" + page_id + "]")), "true");
        ASSERT_EQ(app.evaluate(page, "(() => { const b = document.querySelector('" + button +
                                         "'); if (!b || document.visibilityState !== 'visible') return false;"
                                         " b.click(); return true; })()"),
                  "true")
            << app.log_text();
        ASSERT_EQ(
            app.evaluate(page, "(() => { const form = document.querySelector('" + form +
                                   "'); if (!form) return false; const input = form.querySelector('[name=" + field +
                                   "]'); input.value = '" + value +
                                   "'; input.dispatchEvent(new Event('input', {bubbles: true})); return true; })()"),
            "true");
        ASSERT_EQ(app.evaluate(page,
                               "(() => { import(new URL('js/bridge.js', location.href).href).then((kit) => "
                               "kit.call('takeFormDraft', '" +
                                   key + "')).then((text) => { window.__draft = String(text); }); return true; })()"),
                  "true");
        ASSERT_EQ(app.evaluate(page, "window.__draft?.includes('" + value + "') === true"), "true");
    };
    const std::string page = "customers.html";
    const std::string schedules = "schedules.html";
    type_into_form("customers", page, ".ovra-page-header__actions button", ".cu-form", "name", "최초안",
                   "customers.new");
    type_into_form("schedules", schedules, "[data-action=add]", ".sc-form", "title", "보장 점검 상담",
                   "schedules.form");
    if (HasFatalFailure())
        return;
    int killed = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == app.group())
            continue;
        if (::getpgid(std::stoi(pid)) != app.group())
            continue;
        // Renderers forked from the web engine's zygote keep its command line.
        const std::string stat = read_text(entry.path() / "stat");
        int parent = 0;
        if (stat.rfind(')') == std::string::npos ||
            std::sscanf(stat.c_str() + stat.rfind(')') + 2, "%*c %d", &parent) != 1)
            continue;
        const auto is_zygote = [](const std::string& cmdline) { return cmdline.find("--type=zygote") != std::string::npos; };
        const std::string cmdline = read_text(entry.path() / "cmdline");
        const bool renderer = cmdline.find("--type=renderer") != std::string::npos ||
                              (is_zygote(cmdline) && is_zygote(read_text("/proc/" + std::to_string(parent) + "/cmdline")));
        if (!renderer)
            continue;
        ::kill(std::stoi(pid), SIGKILL);
        ++killed;
    }
    ASSERT_GT(killed, 0);
    EXPECT_EQ(app.evaluate(schedules, "document.querySelector('.sc-form [name=title]')?.value", 60000),
              "\"보장 점검 상담\"")
        << app.log_text();
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=customers]")), "true");
    EXPECT_EQ(app.evaluate(page, "document.querySelector('.cu-form [name=name]')?.value", 60000), "\"최초안\"")
        << app.log_text();
}

// The customers page of the running program, driven as a planner would: a customer without a
// birth date gets a drop of three files, one named for another person, one protected, one that
// is no PDF. The page asks whose file it is and asks for the birth date, which it never offers
// to keep, since it opened the other person's file; the file that is no PDF then fails the
// upload with its own sentence.
TEST(EndToEnd, ADropWithAnotherPersonsProtectedFileAndABadOneOnTheCustomersPage) {
    if (!fs::exists(BIN / "app" / "assets" / "customers.html"))
        FAIL() << "the build left no customers page";
    E2eProgram app;
    ASSERT_TRUE(app.start_signed_in()) << app.log_text();
    const std::string page = "customers.html";
    ASSERT_EQ(app.evaluate("sidebar",
                           "(() => { const b = document.querySelector('[data-page=customers]'); "
                           "if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const b = document.querySelector('.ovra-page-header__actions button'); "
                           "if (!b || document.visibilityState !== 'visible') return false; b.click(); "
                           "return true; })()"),
              "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const form = document.querySelector('.cu-form'); if (!form) return false;"
                           "const input = form.querySelector('[name=name]'); input.value = '이하은';"
                           "input.dispatchEvent(new Event('input', {bubbles: true})); return true; })()"),
              "true");
    // Submitted once the form holds the typed name.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const form = document.querySelector('.cu-form');"
                           "const button = form?.querySelector('button[type=submit]');"
                           "if (!button || button.disabled || form.querySelector('[name=name]').value !== '이하은')"
                           "return false; button.click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(page,
                           "document.querySelector('#cu-detail-title')?.textContent.startsWith('이하은') && "
                           "!!document.querySelector('.ovra-dropzone')"),
              "true")
        << app.log_text();

    const fs::path pdfs = fs::path(OVRA_TEST_DATA) / "record_pdf";
    const fs::path fake = app.root.path() / "fake.pdf";
    testing::write_bytes(fake, "this is a text file, not a PDF");
    const fs::path script = app.root.path() / "drop.js";
    testing::write_bytes(script,
                         testing::drop_script({{"김민준_기본진료내역.pdf", pdfs / "basic_protected_birth_date.pdf"},
                                               {"이하은_세부진료정보.pdf", pdfs / "detail_with_surgery.pdf"},
                                               {"처방조제정보.pdf", fake}}));
    ASSERT_EQ(app.evaluate(page, "@" + script.string()), "true");

    // Whose file it is, asked first.
    ASSERT_EQ(
        app.evaluate(
            page,
            "(() => { const m = document.querySelector('.ovra-modal'); if (!m) return false;"
            "const said = m.querySelector('.ovra-modal__body').textContent; m.querySelector('[data-confirm]').click();"
            "return said; })()"),
        R"("이 파일은 김민준 님의 기록으로 보입니다. 이하은 님에게 저장할까요?")");
    // Then the birth date that opens the protected one.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const i = document.querySelector('.ovra-modal input[name=birth_date]');"
                           "if (!i) return false; i.value = '1985-01-02';"
                           "document.querySelector('.ovra-modal form').requestSubmit(); return true; })()"),
              "true")
        << app.log_text();
    // It opened 김민준's file: it is never offered to 이하은. The file that is no PDF fails the
    // whole upload with its own sentence and the number of its report, and nothing is stored.
    EXPECT_EQ(app.evaluate(page,
                           "[...document.querySelectorAll('.ovra-toast--error .ovra-toast__text')].map((t) => "
                           "t.textContent).find((t) => t.startsWith('추출 결과 저장 실패')) || false",
                           120000),
              Json("추출 결과 저장 실패: PDF 파일을 열 수 없습니다. PDF가 아니거나 손상된 파일입니다. (오류 번호: 1000)")
                  .dump())
        << app.log_text();
    EXPECT_EQ(
        app.evaluate(page,
                     "JSON.stringify({files: document.querySelectorAll('.cu-file__name').length,"
                     " asked: [...document.querySelectorAll('.ovra-modal')].map((m) => m.textContent).join(' | ')})"),
        Json(R"({"files":0,"asked":""})").dump());
    EXPECT_EQ(features::customers::get_customers_basic()[0]["birth_date"], "");
}

}  // namespace
}  // namespace ovra
