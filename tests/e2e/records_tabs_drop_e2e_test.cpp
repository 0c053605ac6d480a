// The records page of the real program with its tabs over the drop zone: a record export
// dropped on a tab is taken as on the zone and opens as a temporary session of its own.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, ARecordExportDroppedOnTheTabsOpensAsASession) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "records.html"))
        GTEST_SKIP() << "the program ships no records page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "홍길동"}})["code"].get<std::string>();
    const fs::path in = app.root.path() / "in";
    testing::write_bytes(in / "기본진료내역.csv",
                         testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "basic_utf8.csv"));
    ASSERT_EQ(features::customers::save_customer_record_uploads(code, "홍길동",
                                                                {(in / "기본진료내역.csv").string()})["saved_count"],
              1);
    app.start({.signed_in = true,
               .without_gpu = false,
               .environment = {{"OVRA_PROTECTION_KEY_FILE", (app.root.path() / "protection.key").string()}},
               .own_display = true});
    ASSERT_TRUE(app.started());
    ASSERT_EQ(app.evaluate("sidebar", testing::click("[data-page=records]")), "true") << app.log_text();
    const std::string page = "records.html";
    // Once the tabs are drawn: an empty list is a true value too.
    ASSERT_EQ(app.evaluate(page, "document.querySelectorAll('.rec-tab').length > 0 && "
                                 "[...document.querySelectorAll('.rec-tab')].map((t) => t.textContent.trim())"),
              R"(["홍길동"])")
        << app.log_text();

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
