// The records page in the real program: another person's record export, picked in the page's
// own file dialog, is saved into a registered customer only once the planner confirms that the
// records go to that customer. Refusing stores nothing; confirming moves them into the
// customer's folder under the customer's naming. The save dialog offers the customer as soon as
// the register's answer arrives, after the dialog opened.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

// The last modal on the page (a question opens over the dialog that asked it) as [title, text].
constexpr const char* kQuestion =
    "document.querySelector('.ovra-modal [data-confirm]') && (() => {"
    " const m = [...document.querySelectorAll('.ovra-modal')].pop();"
    " return [m.querySelector('h2').textContent, m.querySelector('.ovra-modal__body p').textContent]; })()";

TEST(EndToEnd, RecordsOfAnotherPersonAreSavedToACustomerOnlyOnceConfirmed) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        FAIL() << "the build left no records page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path folder = features::customer_register::_customer_storage_dir(Json(code));
    const fs::path export_file = app.downloads() / "김철수_기본진료내역.csv";
    testing::write_bytes(export_file, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv"));
    const fs::path answers = app.root.path() / "open-files.txt";
    const fs::path dialogs = app.root.path() / "dialogs.log";
    testing::write_bytes(answers, export_file.string() + "\n");
    auto environment = testing::dialog_driver(dialogs, answers);
    environment.emplace_back("OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string());
    app.start({.signed_in = true, .without_gpu = false, .environment = environment, .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=records]")), "true") << app.log_text();
    const std::string page = "records.html";
    ASSERT_EQ(app.evaluate(page, testing::WATCH_TOASTS_SCRIPT), "true") << app.log_text();

    // The export picked in the dialog opens as a temporary session of its own.
    ASSERT_EQ(app.evaluate(page, testing::click_button_later("진료기록 가져오기")), "true") << app.log_text();
    ASSERT_TRUE(
        testing::wait_for_text(dialogs, "open|진료 기록 파일 선택 (CSV / PDF / XLS)|" + export_file.string(), 30000))
        << read_text(dialogs) << app.log_text();
    ASSERT_EQ(app.evaluate(page,
                           "document.querySelector('.rec-tab.is-active .ovra-badge')?.textContent === '임시' && "
                           "document.querySelector('.rec-tab.is-active').textContent.trim()",
                           60000),
              R"j("임시김철수_기본진료내역 (임시)")j")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();

    // Saved to 홍길동: nobody is chosen for the planner (no customer is 김철수); once 홍길동 is
    // picked the page asks first, naming both.
    ASSERT_EQ(app.evaluate(page, testing::click_button_later("고객에 저장")), "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.ovra-modal select')?.selectedOptions[0]?.textContent"),
              Json("고객을 선택하세요").dump())
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
    ASSERT_EQ(app.evaluate(page, "(s => { s.value = " + Json(code).dump() +
                                     "; s.dispatchEvent(new Event('change', {bubbles: true})); return true; })"
                                     "(document.querySelector('.ovra-modal select'))"),
              "true");
    ASSERT_EQ(app.evaluate(page, "document.querySelector('.ovra-modal select')?.selectedOptions[0]?.textContent"),
              Json("홍길동 (" + code + ")").dump());
    ASSERT_EQ(app.evaluate(page, testing::click(".ovra-modal__footer .ovra-button--primary")), "true");
    EXPECT_EQ(app.evaluate(page, kQuestion),
              R"(["다른 사람의 파일","이 파일은 김철수 님의 기록으로 보입니다. 홍길동 님에게 저장할까요?"])");

    // Refused: the question closes over the dialog it came from, and nothing is stored.
    ASSERT_EQ(app.evaluate(page,
                           "(() => { const b = [...[...document.querySelectorAll('.ovra-modal')].pop()"
                           ".querySelectorAll('button')].find(b => b.textContent.trim() === '취소');"
                           " if (!b) return false; b.click(); return true; })()"),
              "true");
    EXPECT_EQ(app.evaluate(page,
                           "!document.querySelector('.ovra-modal [data-confirm]') && "
                           "[...document.querySelectorAll('.ovra-modal h2')].map(h => h.textContent)"),
              R"(["고객에 저장"])");
    EXPECT_EQ(testing::files_under(folder), std::vector<fs::path>{});
    EXPECT_EQ(app.log_text().find("save_standalone_record_session"), std::string::npos);

    // Confirmed: the records move into the customer's folder and the session closes.
    ASSERT_EQ(app.evaluate(page, testing::click(".ovra-modal__footer .ovra-button--primary")), "true");
    ASSERT_NE(app.evaluate(page, kQuestion), "null");
    ASSERT_EQ(app.evaluate(page, testing::click(".ovra-modal [data-confirm]")), "true");
    EXPECT_EQ(app.toasts_with(page, "고객과 연결"),
              testing::toast("success", "진료기록 임시 세션을 기존 고객과 연결했습니다."))
        << app.log_text();
    EXPECT_EQ(app.evaluate(page,
                           "!document.querySelector('.ovra-modal') && "
                           "!document.querySelector('.rec-tab .ovra-badge') && "
                           "[...document.querySelectorAll('.rec-tab')].map(t => t.textContent.trim())"),
              R"(["홍길동"])")
        << app.evaluate(page, "document.body.innerText", 5000);
    // Named by its kind and the upload's own name under the customer's code.
    const std::string stored = "[" + code + "] 기본진료내역 김철수_기본진료내역.csv";
    ASSERT_EQ(testing::files_under(folder), std::vector<fs::path>{folder / stored});
    EXPECT_EQ(testing::read_bytes(folder / stored), testing::read_bytes(export_file));
}

}  // namespace
}  // namespace ovra
