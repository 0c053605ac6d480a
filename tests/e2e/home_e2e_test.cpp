// The home of the running program against the stand-in server: the signed-in account in the
// sidebar, two customers added on the customers page and shown on the dashboard with the
// birthday of today, the reminder found by a check on demand, and a new name saved on the
// account page that the sidebar then shows.

#include <QDate>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

std::string click_script(const std::string& selector) {
    return "(() => { const e = document.querySelector(" + Json(selector).dump() +
           "); if (!e || e.disabled || document.visibilityState !== 'visible') return false; e.click(); return true; })()";
}

// Opens the customers page's form, fills name and birth date and submits it; true once sent.
std::string add_customer_script(const std::string& name, const std::string& birth_date) {
    return "(() => { if (document.visibilityState !== 'visible') return false;"
           "let form = document.querySelector('.cu-form');"
           "if (!form) { document.querySelector('.ovra-page-header__actions button')?.click(); return false; }"
           "for (const [field, value] of [['name', " + Json(name).dump() + "], ['birth_date', " + Json(birth_date).dump() + "]]) {"
           "  const input = form.querySelector(`[name=${field}]`); input.value = value;"
           "  input.dispatchEvent(new Event('input', {bubbles: true})); }"
           "setTimeout(() => form.querySelector('button[type=submit]').click(), 50); return true; })()";
}

TEST(EndToEnd, TheHomeShowsTheAccountTheMonthAndTodaysBirthdayAndTheAccountNameChanges) {
    const fs::path assets = testing::program_bin_dir() / "app" / "assets";
    for (const char* page : {"customers.html", "notifications.html", "account.html"})
        if (!fs::exists(assets / page))
            FAIL() << "the build left no " << page;
    testing::E2eProgram app;
    app.start({.signed_in = false, .without_gpu = true, .environment = {}});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("/login.html", testing::SIGN_IN_SCRIPT), "true") << app.log_text();

    // The stand-in's account, in the sidebar and the greeting.
    EXPECT_EQ(app.evaluate("sidebar", "document.querySelector('.sb-account__name')?.textContent === '김설계'"), "true")
        << app.log_text();
    // The greeting may come before the account does: wait for the name.
    EXPECT_EQ(app.evaluate("dashboard.html",
                           "document.querySelector('#db-greeting-title')?.textContent.includes('님') && "
                           "document.querySelector('#db-greeting-title').textContent"),
              "\"김설계 님, 안녕하세요.\"");
    // An empty book: the empty state, no figures made up.
    EXPECT_EQ(app.evaluate("dashboard.html", "document.querySelector('.db-overview .ovra-state__title')?.textContent"),
              "\"아직 표시할 현황이 없습니다.\"");
    // The reminder scheduler runs from the login on.
    EXPECT_TRUE(testing::wait_for_text(app.log, "NotificationScheduler started (initial=5000ms, interval=21600000ms)", 30000))
        << app.log_text();

    // Born in a leap year: on 29 February the birthday is today too.
    const QDate today = QDate::currentDate();
    const std::string birthday_today =
        QDate(1984, today.month(), today.day()).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    // Another birthday this month that no reminder is due for today.
    const int other_day = today.day() > 10 ? 1 : 28;
    const std::string birthday_later =
        QDate(1990, today.month(), other_day).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
    ASSERT_EQ(app.evaluate("sidebar", click_script("[data-page=customers]")), "true");
    ASSERT_EQ(app.evaluate("customers.html", add_customer_script("김하나", birthday_today)), "true") << app.log_text();
    ASSERT_EQ(app.evaluate("customers.html", "document.querySelector('#cu-detail-title')?.textContent.startsWith('김하나')"),
              "true")
        << app.log_text();
    ASSERT_EQ(app.evaluate("customers.html", add_customer_script("이두리", birthday_later)), "true");
    ASSERT_EQ(app.evaluate("customers.html", "document.querySelector('#cu-detail-title')?.textContent.startsWith('이두리')"),
              "true")
        << app.log_text();

    ASSERT_EQ(app.evaluate("sidebar", click_script("[data-page=dashboard]")), "true");
    EXPECT_EQ(app.evaluate("dashboard.html",
                           "document.visibilityState === 'visible' && "
                           "document.querySelector('.db-figure .db-figure__value')?.textContent === '2명'"),
              "true")
        << app.log_text();
    EXPECT_EQ(app.evaluate("dashboard.html",
                           "(() => { const items = [...document.querySelectorAll('.db-dates .rm-item')];"
                           "return items.length === 2 && items.map((i) => i.querySelector('.rm-item__name').textContent + ' ' +"
                           "  i.querySelector('.rm-item__label').textContent + (i.querySelector('.ovra-badge') ? ' 오늘' : ''))"
                           "  .sort().join('|'); })()"),
              "\"김하나 생일 오늘|이두리 생일\"");

    // The check on demand lists today's birthday with its customer. The timed check 5 s after
    // the login may have found it first; then the check on demand finds nothing new.
    ASSERT_EQ(app.evaluate("sidebar", click_script("[data-page=notifications]")), "true");
    ASSERT_EQ(app.evaluate("notifications.html", click_script(".nt-check")), "true") << app.log_text();
    const std::string due = app.evaluate(
        "notifications.html", "document.querySelector('.nt-due') && [...document.querySelectorAll('.nt-due li')]"
                              ".map((li) => li.textContent).join('|') || document.querySelector('.nt-due')?.textContent");
    EXPECT_TRUE(due == "\"🎂 김하나 님 생일이 오늘입니다.\"" || due.find("새 알림 없음") != std::string::npos) << due;
    EXPECT_EQ(app.evaluate("notifications.html",
                           "(() => { const i = [...document.querySelectorAll('.nt-history .rm-item')];"
                           "return i.length === 1 && i[0].querySelector('.rm-item__name').textContent + ' ' +"
                           "  i[0].querySelector('.rm-item__label').textContent; })()"),
              "\"김하나 생일\"")
        << app.log_text();

    // "고객 보기" takes the planner to that customer.
    ASSERT_EQ(app.evaluate("notifications.html", click_script(".nt-history .rm-item__open")), "true");
    EXPECT_EQ(app.evaluate("customers.html", "document.visibilityState === 'visible' && "
                                             "document.querySelector('#cu-detail-title')?.textContent.startsWith('김하나')"),
              "true")
        << app.log_text();

    // A new name saved on the account page reaches the server and the sidebar.
    ASSERT_EQ(app.evaluate("sidebar", click_script("button.sb-account__open")), "true");
    ASSERT_EQ(app.evaluate("account.html",
                           "(() => { const i = document.querySelector('input[name=name]');"
                           "if (!i || i.value !== '김설계' || document.visibilityState !== 'visible') return false;"
                           "i.value = '김설계사'; i.dispatchEvent(new Event('input', {bubbles: true}));"
                           "setTimeout(() => document.querySelector('.ac-save').click(), 50); return true; })()"),
              "true")
        << app.log_text();
    EXPECT_EQ(app.evaluate("sidebar", "document.querySelector('.sb-account__name')?.textContent === '김설계사'"), "true")
        << app.log_text();
    const Json sent = app.server.requests("/api/account/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"], (Json{{"display_name", "김설계사"}}));
}

// Types `value` into the account page's e-mail field as a planner does; true once typed.
std::string type_email_script(const std::string& value) {
    return "(() => { const i = document.querySelector('input[name=email]');"
           "if (!i || document.visibilityState !== 'visible') return false; i.value = " +
           Json(value).dump() + "; i.dispatchEvent(new Event('input', {bubbles: true})); return true; })()";
}

// An e-mail shown as wrong stops saying so once it is mended, before any save, and the save
// button stays where the pointer left it as the message comes and goes.
TEST(EndToEnd, AMendedEmailLosesItsMessageAndTheSaveButtonStaysPut) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "account.html"))
        GTEST_SKIP() << "the program ships no account page";
    testing::E2eProgram app;
    app.start({.signed_in = true, .without_gpu = true, .environment = {}});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("sidebar", click_script("button.sb-account__open")), "true") << app.log_text();
    const char* button_top = "Math.round(document.querySelector('.ac-save').getBoundingClientRect().top)";
    ASSERT_EQ(app.evaluate("account.html", "document.querySelector('input[name=name]')?.value === '김설계'"), "true");
    ASSERT_EQ(app.evaluate("account.html", type_email_script("haneul@example")), "true");
    // Where the button was as it was clicked.
    const std::string before = app.evaluate(
        "account.html", "(() => { const b = document.querySelector('.ac-save'); if (!b || b.disabled) return false;"
                        "const top = Math.round(b.getBoundingClientRect().top); b.click(); return top; })()");
    const char* email_error =
        "document.querySelector('input[name=email]')?.closest('.ovra-field')?.querySelector('.ovra-field__error')"
        "?.textContent ?? ''";
    EXPECT_EQ(app.evaluate("account.html", email_error), "\"이메일은 name@example.com 형식으로 입력해 주세요.\"");
    EXPECT_EQ(app.evaluate("account.html", button_top), before);

    ASSERT_EQ(app.evaluate("account.html", type_email_script("haneul@example.com")), "true");
    EXPECT_EQ(app.evaluate("account.html", std::string("(") + email_error + ") === '' && 'gone'"), "\"gone\"");
    EXPECT_EQ(app.evaluate("account.html", button_top), before);
    // Nothing was sent to be saved meanwhile.
    for (const Json& request : app.server.requests("/api/account/me"))
        EXPECT_EQ(request.value("method", ""), "GET");
}

}  // namespace
}  // namespace ovra
