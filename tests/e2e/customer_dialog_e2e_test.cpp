// Record files picked with the customers page's "파일 선택" in the real program: a file over
// 50 MB is refused at once with the words a drop on the page says, before it is read, and the
// rest of the pick is imported.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/settings/runtime.h"
#include "tests/e2e/e2e_dialogs.h"
#include "tests/e2e/e2e_program.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, ADialogPickOverFiftyMegabytesIsRefusedBeforeItIsRead) {
    if (!fs::exists(testing::program_bin_dir() / "app" / "assets" / "customers.html"))
        FAIL() << "the build left no customers page";
    testing::E2eProgram app;
    app.root.set_local_encryption(false);
    features::settings::load_settings_runtime();
    const std::string code = features::customers::add_customer({{"name", "김철수"}})["code"].get<std::string>();
    const fs::path big = app.downloads() / "큰 진료기록.pdf";
    const fs::path csv = app.downloads() / "세부진료내역.csv";
    testing::write_bytes(big, "%PDF-1.4\n");
    fs::resize_file(big, 200ull * 1024 * 1024);  // sparse: the test writes nothing more
    testing::write_bytes(csv, testing::read_bytes(fs::path(OVRA_TEST_DATA) / "record_csv" / "detail_utf8.csv"));
    ASSERT_TRUE(testing::pick_files_for_first_customer(app, {big, csv}));
    const std::string customers = "customers.html";

    EXPECT_EQ(app.toasts_with(customers, "너무 큽니다"),
              testing::toast("error", "큰 진료기록.pdf 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다."))
        << app.log_text();
    EXPECT_EQ(app.toasts_with(customers, "가져왔습니다"), testing::toast("success", "1개 파일을 가져왔습니다."))
        << app.log_text();
    EXPECT_EQ(app.evaluate(customers,
                           "document.querySelectorAll('.cu-file__name').length === 1 && "
                           "document.querySelector('.cu-file__name').textContent"),
              Json("[" + code + "] 세부진료정보.csv").dump())
        << app.evaluate(customers, "document.body.innerText", 5000);
    const fs::path folder = features::customer_register::_customer_storage_dir(Json(code));
    for (const fs::path& kept : testing::files_under(folder))
        EXPECT_NE(kept.extension(), ".pdf") << kept;
}

}  // namespace
}  // namespace ovra
