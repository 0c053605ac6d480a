#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/common/account_state.h"
#include "app/common/regex.h"
#include "app/features/diagnostics/diagnostics.h"
#include "app/features/settings/runtime.h"
#include "app/storage/storage_paths.h"
#include "tests/support/test_env.h"

using namespace ovra;
namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::string, std::string>> zip_entries(const fs::path& path) {
    std::vector<std::pair<std::string, std::string>> out;
    unzFile zip = unzOpen64(path.string().c_str());
    if (!zip)
        return out;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        std::string data(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
        unzCloseCurrentFile(zip);
        out.emplace_back(name, data);
    }
    unzClose(zip);
    return out;
}

// Personal data and secrets planted everywhere the archive reads from.
const char* const kSecrets[] = {"010-9876-5432",
                                "01055556666",
                                "홍길동",
                                "김철수",
                                "850101-1234567",
                                "4111-1111-1111-1234",
                                "4111 2222 3333 4444",
                                "jwt-secret-abc",
                                "session-secret-xyz",
                                "bearer-secret-999",
                                "pw-hunter2"};

}  // namespace

TEST(Archive, HoldsItsEntriesInOrderAndNoPersonalDataOrTokens) {
    ovra::testing::TempRoot root;
    common::set_login_account(Json{{"token", "jwt-secret-abc"},
                                   {"session_token", "session-secret-xyz"},
                                   {"user", {{"is_admin", true}, {"name", "홍길동"}}}});
    const fs::path logs = ovra::storage::storage_paths().log_data_dir;
    const fs::path data = ovra::storage::storage_paths().local_data_dir;
    fs::create_directories(logs);
    fs::create_directories(data);
    const std::string lines =
        "2026-03-01 10:00:00,123 ERROR app - 고객 홍길동 010-9876-5432 주민 850101-1234567 카드 4111-1111-1111-1234\n"
        "2026-03-01 10:00:01,000 INFO http - Authorization: Bearer bearer-secret-999 token=jwt-secret-abc\n"
        "2026-03-01 10:00:02,000 ERROR app - 김철수 01055556666 card 4111 2222 3333 4444 password: pw-hunter2\n";
    ovra::testing::write_bytes(logs / "app.log", lines);
    ovra::testing::write_bytes(logs / "app.log.2026-02-28", lines);
    ovra::testing::write_bytes(logs / "APP.LOG.2026-02-27", lines);
    ovra::testing::write_bytes(logs / "launcher.log", lines);
    ovra::testing::write_bytes(logs / "webengine-stderr.log", "");
    ovra::testing::write_bytes(logs / "gpu-mode.json", R"({"safe_mode": true, "reason": "gpu_startup_crash"})");
    ovra::testing::write_bytes(
        data / "app_settings.json",
        R"({"app_version": "1.3.7", "token": "jwt-secret-abc", "phone": "010-9876-5432", "owner": "김철수",
            "card": "4111-1111-1111-1234", "resident_number": "850101-1234567",
            "notes": ["session_token=session-secret-xyz", "password: pw-hunter2"], "support_url": "https://x"})");
    ovra::testing::write_bytes(data / "ad_state.json",
                               R"({"date": "2000-01-01", "holder": "홍길동", "memo": "01055556666"})");

    const Json result = ovra::features::diagnostics::generate_error_report(root.path() / "out" / "deep");
    common::clear_account();
    ASSERT_EQ(result["ok"], true);
    const fs::path path = result["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), root.path() / "out" / "deep");
    EXPECT_TRUE(common::Regex("Ovra_ErrorReport_\\d{8}_\\d{6}\\.zip").fullmatch(path.filename().string()));
    EXPECT_EQ(result["size_bytes"], static_cast<long long>(fs::file_size(path)));

    const auto entries = zip_entries(path);
    std::vector<std::string> names;
    for (const auto& [name, text] : entries)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"diagnostics.json", "settings.json", "ad_state.json", "utf8_check.txt",
                                               "logs/app.log", "logs/APP.LOG.2026-02-27", "logs/app.log.2026-02-28",
                                               "logs/launcher.log", "logs/gpu-mode.json"}));
    for (const auto& [name, text] : entries) {
        for (const char* secret : kSecrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << name << ":\n" << text;
    }
    const Json diagnostics = Json::parse(entries.at(0).second);
    EXPECT_EQ(diagnostics["session"], Json::parse(R"({"logged_in":true,"token_exists":true,
                                                     "session_token_exists":true,"is_admin":true})"));
    EXPECT_EQ(diagnostics["environment"]["security"], Json::parse(R"({"status":"unavailable","products":[]})"));
    EXPECT_EQ(diagnostics["environment"]["gpu"]["safe_mode"], true);
    EXPECT_EQ(diagnostics["recent_errors"].size(), 5u);
    EXPECT_EQ(Json::parse(entries.at(3).second)["message"], "verify_utf8.py not found");
    EXPECT_EQ(Json::parse(entries.at(1).second)["token"], "[MASKED]");
    EXPECT_EQ(entries.at(4).second.substr(0, 60).find("고*"), std::string::npos);  // "고객" stays, 2 syllables
    EXPECT_NE(entries.at(4).second.find("홍*동 010-****-5432 주민 850101-******* 카드 ****-****-****-1234"),
              std::string::npos)
        << entries.at(4).second;
    EXPECT_EQ(entries.at(8).second, "{\n  \"safe_mode\": true,\n  \"reason\": \"gpu_startup_crash\"\n}");
}

TEST(Archive, MissingSourcesGiveEmptyObjectsAndNoLogEntries) {
    ovra::testing::TempRoot root;
    const Json result = ovra::features::diagnostics::generate_error_report(root.path());
    const auto entries = zip_entries(result["path"].get<std::string>());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"settings.json", "{}"}));
    EXPECT_EQ(entries[2].second, "{}");
    EXPECT_EQ(Json::parse(entries[0].second)["environment"]["gpu"],
              Json::parse(R"({"safe_mode":false,"status":"no_state_file"})"));
}

TEST(Archive, OutsideSitesTellTheirTrimmedUrlsSavedLoginsAndLaunchModes) {
    ovra::testing::TempRoot root;
    const fs::path data = ovra::storage::storage_paths().local_data_dir;
    fs::create_directories(data);
    struct Case {
        const char* settings;
        bool support_saved;
        const char* external;
    };
    const Case cases[] = {
        {"{}", false,
         R"({"hira":{"url_configured":false,"launch_mode":"internal"},
             "support":{"url_configured":false,"profile_saved":false,"launch_mode":"internal"},
             "analysis":{"url_configured":false,"profile_saved":false,"launch_mode":"internal"}})"},
        {R"({"hira_url": " https://h ", "support_url": "   ", "analysis_url": "https://a",
             "hira_launch_mode": " external ", "support_launch_mode": false, "analysis_launch_mode": ""})",
         true,
         R"({"hira":{"url_configured":true,"launch_mode":" external "},
             "support":{"url_configured":false,"profile_saved":true,"launch_mode":"internal"},
             "analysis":{"url_configured":true,"profile_saved":false,"launch_mode":"internal"}})"},
    };
    for (const Case& c : cases) {
        ovra::testing::write_bytes(data / "app_settings.json", c.settings);
        if (c.support_saved)
            ovra::features::settings::save_browser_login_profile("support", Json{{"username", "planner"}});
        const Json result = ovra::features::diagnostics::generate_error_report(root.path() / "out");
        const auto entries = zip_entries(result["path"].get<std::string>());
        ASSERT_EQ(entries.at(0).first, "diagnostics.json");
        // Compared as text: the key order is part of what support staff read.
        EXPECT_EQ(Json::parse(entries.at(0).second)["external"].dump(), Json::parse(c.external).dump()) << c.settings;
        fs::remove_all(root.path() / "out");
    }
}
