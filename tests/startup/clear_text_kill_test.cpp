// What a run killed in the middle of its work leaves in clear: a report preview's folders in
// the system temporary folder and the pending coverage tables. The program (a child run of
// this test binary) gets SIGKILL, the next start runs its clean-ups, and nothing of the
// customer's is then left readable without the protection key.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/bridge/bridge.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/features/exports/handler.h"
#include "app/features/insurance/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/page_host/page_bridge.h"
#include "app/platform/data_protection.h"
#include "app/report_preview/pdf_preview.h"
#include "app/startup/app_startup.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/support/kill_harness.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;
namespace insurance = features::insurance;

constexpr const char* CHILD_ENV = "OVRA_TEST_KILLED_RUN";
constexpr const char* PHONE = "010-9876-5432";

bool in_child() {
    const char* value = std::getenv(CHILD_ENV);
    return value != nullptr && std::string(value) == "1";
}

// The parent's per-user root and protection key (TempRoot keeps the key beside the data folder).
void start_child_runtime() {
    storage::reload_storage_paths();
    platform::set_protection_key_file(storage::storage_paths().local_data_dir.parent_path() / "protection.key");
    storage::invalidate_encryption_setting_cache();
    features::settings::load_settings_runtime();
}

// The program's folders in the system temporary folder, by prefix (the random part cut off).
std::multimap<std::string, fs::path> program_folders() {
    std::multimap<std::string, fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (common::starts_with(name, "ovra_") && name.size() > 6)
            found.emplace(name.substr(0, name.size() - 6), it->path());
    }
    return found;
}

std::string pending_id(int n) {
    const std::string digits = std::to_string(n);
    return "temp_insurance_20250101_000000_" + std::string(6 - digits.size(), '0') + digits;
}

// --- the children: each works until it is killed

TEST(KilledRun, PreviewsAnInsuranceReport) {
    if (!in_child())
        GTEST_SKIP() << "run by ClearTextAfterAKill only";
    start_child_runtime();
    page_host::PageBridge bridge;
    bool ready = false;
    QObject::connect(bridge.native(), &ovra::bridge::NativeEvents::dataReady, &bridge,
                     [&ready](const QString& action, const QString&) {
                         ready = ready || action == QStringLiteral("insurance_report_preview_ready");
                     });
    // The report's template from the sources: the test binary has no installation beside it.
    features::exports::ExportsBridgeHandler handler(bridge, OVRA_SOURCE_DIR);
    handler.preview_insurance_report_pdf(std::string("<p>홍길동 ") + PHONE + "</p>");
    ASSERT_TRUE(testing::wait_until([&ready] { return ready; }, 60000));
    testing::mark_child_started();
    testing::wait_until([] { return false; }, 600000);
}

TEST(KilledRun, WritesPendingCoverage) {
    if (!in_child())
        GTEST_SKIP() << "run by ClearTextAfterAKill only";
    start_child_runtime();
    insurance::RowSets rows;
    rows.summary_row = Json{{"customer_name", "홍길동"}, {"phone", PHONE}};
    for (int i = 0; i < 3000; ++i)
        rows.detail_view_rows.push_back(
            Json{{"coverage_name", "암진단 " + std::to_string(i)}, {"insured_amount", "3천만"}});
    testing::mark_child_started();
    for (int k = 0;; ++k)
        insurance::write_pending_insurance_csv(pending_id(k % 20), rows);
}

// --- the runs

class ClearTextAfterAKill : public ::testing::Test {
protected:
    void SetUp() override {
        m_root.set_local_encryption(true);
        features::settings::load_settings_runtime();
    }

    testing::TempRoot m_root;
    testing::SystemTempScope m_tmp{m_root.path() / "tmp"};
};

TEST_F(ClearTextAfterAKill, APreviewsFoldersGoAtTheNextStartAndALiveOnesStay) {
    // A preview still open in another run: its folder is held and stays.
    const common::TempFolder open_elsewhere(report_preview::PDF_PREVIEW_FOLDER_PREFIX);
    for (int run = 0; run < 3; ++run) {
        EXPECT_FALSE(testing::run_child_killed_after("KilledRun.PreviewsAnInsuranceReport", CHILD_ENV,
                                                     std::chrono::milliseconds(100 * run)));
        // The kill left the report page (the phone number in clear) and the preview's own folder.
        const auto left = program_folders();
        ASSERT_EQ(left.count(report_preview::INSURANCE_REPORT_FOLDER_PREFIX), 1u) << "run " << run;
        ASSERT_EQ(left.count(report_preview::PDF_PREVIEW_FOLDER_PREFIX), 2u) << "run " << run;
        const fs::path page = left.find(report_preview::INSURANCE_REPORT_FOLDER_PREFIX)->second / "report.html";
        EXPECT_NE(testing::read_bytes(page).find(PHONE), std::string::npos);

        EXPECT_EQ(report_preview::sweep_abandoned_preview_folders(), 2) << "run " << run;
        const auto kept = program_folders();
        ASSERT_EQ(kept.size(), 1u) << "run " << run;
        EXPECT_EQ(kept.begin()->second, open_elsewhere.path());
    }
}

TEST_F(ClearTextAfterAKill, APendingCoverageWriteLeavesNothingInClear) {
    const fs::path pending = insurance::insurance_pending_dir();
    int interrupted = 0;
    for (int run = 0; run < 12; ++run) {
        const auto after = std::chrono::microseconds(300 + run * 1700 % 9000);
        if (!testing::run_child_killed_after("KilledRun.WritesPendingCoverage", CHILD_ENV, after))
            ++interrupted;
        startup::cleanup_stale_write_siblings();
        size_t tables = 0;
        std::error_code ec;
        for (fs::directory_iterator it(pending, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            EXPECT_TRUE(common::ends_with(name, ".csv")) << name << " run " << run;
            const std::string bytes = testing::read_bytes(it->path());
            EXPECT_TRUE(storage::is_file_encrypted_bytes(bytes)) << name << " run " << run;
            EXPECT_EQ(bytes.find(PHONE), std::string::npos) << name << " run " << run;
            ++tables;
        }
        // Each one whole, and read back with the key.
        const auto loaded = insurance::load_pending_insurance_csvs(pending);
        EXPECT_EQ(loaded.size(), tables) << "run " << run;
        for (const auto& [id, entry] : loaded) {
            EXPECT_EQ(entry["summary_row"]["phone"], PHONE) << id;
            EXPECT_EQ(entry["detail_view_rows"].size(), 3000u) << id;
        }
    }
    EXPECT_GT(interrupted, 0) << "no run was killed before its end";
}

}  // namespace
}  // namespace ovra
