// The customers page of the real program on a 1366x768 laptop screen: the full register form's
// 등록 button is in sight and takes the click, Escape closes the form, and a protected drop whose
// birth date is first typed in the wrong form and then wrong shows one error under the box, the
// answer to the last try.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

// Types `value` into the birth-date box of the open question and sends it.
std::string type_birth_date(const std::string& value) {
    return "(() => { const i = document.querySelector('.ovra-modal input[name=birth_date]'); if (!i) return false;"
           " i.value = " +
           Json(value).dump() +
           "; i.dispatchEvent(new Event('input', {bubbles: true}));"
           " document.querySelector('#ovra-birth-form').requestSubmit(); return true; })()";
}

constexpr const char* kErrors =
    "[...document.querySelectorAll('.ovra-modal .ovra-field__error')].map((e) => e.textContent)";

TEST(EndToEnd, TheCustomersPageOnALaptopScreen) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "customers.html"))
        GTEST_SKIP() << "the program ships no customers page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    features::customers::add_customer({{"name", "이영희"}});
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true,
               .screen = "1366x768"});
    ASSERT_TRUE(app.started());
    const std::string page = "customers.html";
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=customers]")), "true") << app.log_text();

    // The full form: 등록 in sight and under the pointer, then Escape closes the form.
    ASSERT_EQ(app.evaluate(page,
                           "document.visibilityState === 'visible' && (() => { const b = "
                           "document.querySelector('.ovra-page-header__actions .ovra-button--primary');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(page,
                           "!!document.querySelector('.cu-form') && (() => { const more = "
                           "document.querySelector('.cu-form__more'); if (more) more.click(); return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(page,
                           "!document.querySelector('.cu-form__more') && (() => {"
                           " const b = document.querySelector('.cu-form button[type=submit]');"
                           " const r = b.getBoundingClientRect();"
                           " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
                           " return [b.textContent.trim(), r.bottom <= innerHeight, b.contains(hit)]; })()"),
              R"(["등록",true,true])")
        << app.evaluate(page,
                        "[innerHeight, document.querySelector('.cu-form button[type=submit]')"
                        ".getBoundingClientRect().bottom]",
                        5000);
    ASSERT_EQ(app.evaluate(page,
                           "(() => { document.querySelector('.cu-form [name=name]').dispatchEvent(new "
                           "KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true})); return "
                           "true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(page, "!document.querySelector('.cu-form')"), "true");

    // A protected record PDF dropped on 이영희, who has no birth date.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const r = [...document.querySelectorAll('.ovra-table tbody tr')]"
                           ".find((r) => r.textContent.includes('이영희')); if (!r) return false; r.click();"
                           " return true; })()"),
              "true");
    ASSERT_EQ(app.evaluate(page, "!!document.querySelector('.ovra-dropzone')"), "true");
    ASSERT_EQ(app.evaluate(page, testing::drop_script({{"기본진료내역.pdf", fs::path(OVRA_TEST_DATA) / "record_pdf" /
                                                                                "basic_protected.pdf"}})),
              "true");
    ASSERT_EQ(app.evaluate(page, type_birth_date("1985")), "true") << app.log_text();
    EXPECT_EQ(app.evaluate(page, kErrors + std::string(".length > 0 && ") + kErrors),
              R"(["생년월일을 1983-07-21 또는 19830721처럼 입력해 주세요."])");
    ASSERT_EQ(app.evaluate(page, type_birth_date("19990101")), "true");
    EXPECT_EQ(app.evaluate(page, kErrors + std::string(".some((t) => t.includes('비밀번호')) && ") + kErrors),
              R"(["기본진료내역.pdf: PDF 비밀번호가 올바르지 않습니다. 생년월일 8자리(YYYYMMDD)를 확인해 주세요."])")
        << app.log_text();
}

}  // namespace
}  // namespace ovra
