// The settings page's diagnostics archive through the bridge: the toasts around it, where the
// archive goes and the folder that opens afterwards.

#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/features/settings/handler.h"
#include "app/features/settings/protection_switch.h"
#include "app/features/settings/runtime.h"
#include "app/page_host/page_bridge.h"
#include "app/platform/file_manager.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::features::settings {
namespace {

namespace fs = std::filesystem;

ovra::bridge::HandlerTable settings_only_table() {
    ovra::bridge::HandlerTable table = ovra::page_host::feature_handler_table();
    std::erase_if(table, [](const ovra::bridge::HandlerRow& row) { return row.member != "_settings_handler"; });
    return table;
}

class DiagnosticsReport : public ::testing::Test {
protected:
    void SetUp() override {
        report_folder() = [this] { return m_root.path() / "desk"; };
        folder_opener() = [this](const fs::path& folder) {
            m_opened.push_back(folder);
            return true;
        };
        m_bridge = std::make_unique<ovra::page_host::PageBridge>(settings_only_table());
        m_page = std::make_unique<testing::PageRecorder>(*m_bridge);
    }
    void TearDown() override {
        m_bridge->shutdown();
        report_folder() = desktop_folder;
        folder_opener() = [](const fs::path& folder) { return platform::open_folder(folder); };
    }
    // The toasts so far, as "level: text".
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const testing::PageEvent& event : m_page->events())
            if (event.signal == "toastMessage")
                out.push_back(event.args[1] + ": " + event.args[0]);
        return out;
    }

    testing::TempRoot m_root;
    std::vector<fs::path> m_opened;
    std::unique_ptr<ovra::page_host::PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_page;
};

TEST_F(DiagnosticsReport, ArchiveLandsInTheFolderWhichThenOpens) {
    m_bridge->generateErrorReport();
    ASSERT_TRUE(testing::wait_until([this] { return toasts().size() == 2; }, 60000));

    std::vector<fs::path> archives;
    for (const auto& entry : fs::directory_iterator(m_root.path() / "desk"))
        archives.push_back(entry.path());
    ASSERT_EQ(archives.size(), 1u);
    const std::string name = archives[0].filename().string();
    EXPECT_EQ(name.rfind("Ovra_ErrorReport_", 0), 0u) << name;
    const auto size_kb = std::max<std::uintmax_t>(1, fs::file_size(archives[0]) / 1024);
    EXPECT_EQ(toasts(), (std::vector<std::string>{
                            "info: 진단 자료를 수집하고 있습니다. 잠시만 기다려 주세요...",
                            "success: 진단 자료를 바탕화면에 저장했습니다: " + name + " (" +
                                std::to_string(size_kb) + "KB)",
                        }));
    EXPECT_EQ(m_opened, std::vector<fs::path>{m_root.path() / "desk"});
    // The page hears the two toasts and nothing else.
    EXPECT_EQ(m_page->events().size(), 2u);
}

// A desktop that cannot open the folder: the archive's toast stays and the failure follows it.
TEST_F(DiagnosticsReport, AFolderThatDoesNotOpenIsToldAfterTheArchive) {
    folder_opener() = [this](const fs::path& folder) -> bool {
        m_opened.push_back(folder);
        throw RuntimeError("폴더를 열 수 없습니다: " + folder.string());
    };
    m_bridge->generateErrorReport();
    ASSERT_TRUE(testing::wait_until([this] { return toasts().size() == 3; }, 60000)) << toasts().size();
    EXPECT_EQ(toasts()[1].rfind("success: 진단 자료를 바탕화면에 저장했습니다: Ovra_ErrorReport_", 0), 0u)
        << toasts()[1];
    EXPECT_EQ(toasts()[2], "error: 진단 자료 생성 실패: 폴더를 열 수 없습니다: " + (m_root.path() / "desk").string());
    EXPECT_EQ(m_page->events().size(), 3u);
}

TEST_F(DiagnosticsReport, FolderThatCannotBeMadeIsToldAndNothingOpens) {
    testing::write_bytes(m_root.path() / "desk", "a file where the folder should be");
    m_bridge->generateErrorReport();
    ASSERT_TRUE(testing::wait_until([this] { return toasts().size() == 2; }, 60000));
    EXPECT_EQ(toasts()[0], "info: 진단 자료를 수집하고 있습니다. 잠시만 기다려 주세요...");
    EXPECT_EQ(toasts()[1].rfind("error: 진단 자료 생성 실패: ", 0), 0u) << toasts()[1];
    EXPECT_TRUE(m_opened.empty());
}

TEST(OpenFolder, MissingPathOpensNothing) {
    EXPECT_FALSE(platform::open_folder("/nonexistent/ovra-report-folder"));
}

// What a page may change through updateAppSettings.
class PageSettingsPatch : public ::testing::Test {
protected:
    void SetUp() override {
        load_settings_runtime();
        m_bridge = std::make_unique<ovra::page_host::PageBridge>(settings_only_table());
        m_page = std::make_unique<testing::PageRecorder>(*m_bridge);
    }
    void TearDown() override { m_bridge->shutdown(); }
    int error_toasts() const {
        int count = 0;
        for (const testing::PageEvent& event : m_page->events())
            count += event.signal == "toastMessage" && event.args[1] == "error";
        return count;
    }

    testing::TempRoot m_root;
    std::unique_ptr<ovra::page_host::PageBridge> m_bridge;
    std::unique_ptr<testing::PageRecorder> m_page;
};

// The switch is marked before the setting changes: when the mark cannot be written (as when a
// kill comes between the two), protection is not left on with nothing to resume it.
TEST_F(PageSettingsPatch, ProtectionIsNeverSwitchedOnBeforeTheSwitchIsMarked) {
    fs::create_directories(ovra::storage::storage_paths().local_data_dir / kProtectionSwitchMarkName / "held");
    m_bridge->updateAppSettings(QStringLiteral(R"({"local_encryption_enabled": true})"));
    ovra::storage::invalidate_encryption_setting_cache();
    EXPECT_FALSE(ovra::storage::is_local_encryption_enabled());
    EXPECT_EQ(error_toasts(), 1);
}

// The customer-data root moves only by the folder dialog; the rest of the patch still applies.
TEST_F(PageSettingsPatch, APageCannotMoveTheCustomerData) {
    const fs::path before = current_customer_data_paths().original_data_dir;
    const fs::path elsewhere = m_root.path() / "elsewhere";
    m_bridge->updateAppSettings(
        QString::fromStdString(Json{{"customer_data_dir", elsewhere.string()}, {"theme", "dark"}}.dump()));
    EXPECT_EQ(current_customer_data_paths().original_data_dir, before);
    EXPECT_EQ(get_app_settings()["customer_data_dir"], before.string());
    EXPECT_EQ(get_app_settings()["theme"], "dark");
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(ovra::storage::storage_paths().settings_ini_file));
    EXPECT_EQ(error_toasts(), 0);
}

}  // namespace
}  // namespace ovra::features::settings
