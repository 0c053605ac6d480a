// The records page of the real program with its tabs over the drop zone: a record export
// dropped on a tab is taken as on the zone and opens as a temporary session of its own.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"
#include "tests/e2e/e2e_records.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, ARecordExportDroppedOnTheTabsOpensAsASession) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    const std::string code = testing::customer_with_a_basic_record(app);
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(testing::open_records_page_on_one_tab(app));
    const std::string page = "records.html";

    ASSERT_EQ(app.evaluate(page, testing::drop_script({{"김철수_기본진료내역.csv",
                                                        fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv"}},
                                                      ".rec-tab")),
              "true");
    EXPECT_EQ(app.evaluate(page,
                           "document.querySelectorAll('.rec-tab').length === 2 && "
                           "[...document.querySelectorAll('.rec-tab')].map((t) => t.textContent.trim())",
                           60000),
              R"j(["임시김철수_기본진료내역 (임시)","홍길동"])j")
        << app.evaluate(page, "document.body.innerText", 5000) << app.log_text();
}

}  // namespace
}  // namespace ovra
