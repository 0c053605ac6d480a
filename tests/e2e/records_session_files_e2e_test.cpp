// A temporary session of a record CSV and a medication workbook saved into a customer in the
// real program: every file of the session is stored under its own name, the record the customer
// already has as well, and the toast says the session was linked.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/e2e/e2e_records.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, EveryFileOfASavedSessionIsStored) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    const std::string code = testing::customer_with_a_basic_record(app);
    ASSERT_FALSE(code.empty());
    const fs::path basic = fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv";
    const fs::path folder = features::customer_register::_customer_storage_dir(Json(code));
    ASSERT_TRUE(testing::open_records_page_on_one_tab(app));
    const std::string page = "records.html";

    // The same record the customer has, and a medication workbook, dropped as one session.
    ASSERT_EQ(
        app.evaluate(page, testing::drop_script({{"2024 기본.csv", basic},
                                                 {"개인투약이력.xlsx", fs::path(OVRA_TEST_FIXTURES) / "medication_xls" /
                                                                           "history_plain.xlsx"}})),
        "true");
    ASSERT_EQ(app.evaluate(page, "!!document.querySelector('.rec-tab.is-active .ovra-badge')", 60000), "true")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();

    ASSERT_EQ(app.evaluate(page, testing::click_button_later("고객에 저장")), "true");
    ASSERT_EQ(app.evaluate(page, "(s => { if (!s) return false; s.value = " + Json(code).dump() +
                                     "; s.dispatchEvent(new Event('change', {bubbles: true})); return true; })"
                                     "(document.querySelector('.ovra-modal select'))"),
              "true");
    ASSERT_EQ(app.evaluate(page, testing::click(".ovra-modal__footer .ovra-button--primary")), "true");
    EXPECT_EQ(app.toasts_with(page, "고객과 연결"),
              testing::toast("success", "진료기록 임시 세션을 기존 고객과 연결했습니다."))
        << app.log_text();
    std::vector<std::string> stored;
    for (const fs::path& file : testing::files_under(folder))
        if (file.extension() == ".csv")
            stored.push_back(file.filename().string());
    EXPECT_EQ(stored,
              (std::vector<std::string>{"[" + code + "] 기본진료내역 2024 기본.csv", "[" + code + "] 기본진료내역.csv",
                                        "[" + code + "] 처방조제정보 개인투약이력.csv"}));
}

}  // namespace
}  // namespace ovra
