#include "app/features/settings/runtime.h"

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/records/record_rules.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

using ovra::Json;
using ovra::testing::read_bytes;
using ovra::testing::write_bytes;
namespace fs = std::filesystem;
namespace settings = ovra::features::settings;

namespace {

class SettingsRuntime : public settings::test::SettingsTest {
protected:
    fs::path settings_json() const { return m_root.local_data() / "app_settings.json"; }
    fs::path settings_ini() const { return m_root.path() / "install" / "settings.ini"; }
    fs::path default_root() const { return m_root.path() / "customers"; }
    Json stored() const { return Json::parse(read_bytes(settings_json())); }
};

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST_F(SettingsRuntime, DefaultsTable) {
    const Json& d = settings::default_app_settings();
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"app_version",
                                                    "customer_data_dir",
                                                    "web_base",
                                                    "hira_url",
                                                    "support_url",
                                                    "analysis_url",
                                                    "theme",
                                                    "hira_launch_mode",
                                                    "support_launch_mode",
                                                    "analysis_launch_mode",
                                                    "shortcuts",
                                                    "favorite_menus",
                                                    "collapsed_categories",
                                                    "expand_all_menus_on_start",
                                                    "show_dashboard_on_start",
                                                    "startup_page",
                                                    "quick_actions_enabled",
                                                    "support_notifications_enabled",
                                                    "font_scale",
                                                    "default_schedule_view",
                                                    "toast_duration",
                                                    "customer_calendar_sync",
                                                    "customer_status_widgets",
                                                    "customer_list_columns",
                                                    "tertiary_hospital_list",
                                                    "car_accident_keywords",
                                                    "surgery_keywords",
                                                    "surgery_exclude_keywords",
                                                    "procedure_keywords",
                                                    "car_accident_rules",
                                                    "surgery_category_rules",
                                                    "surgery_tier_rules",
                                                    "procedure_category_rules",
                                                    "store_original_uploads",
                                                    "local_encryption_enabled",
                                                    "simple_customer_form"}));
    EXPECT_EQ(d["customer_data_dir"], default_root().string());
    EXPECT_EQ(d["shortcuts"][0],
              (Json{{"key", "hira"}, {"name", "진료정보"}, {"url", "https://www.hira.or.kr"}, {"pinned", true}}));
    EXPECT_EQ(d["customer_status_widgets"].size(), 17u);
    EXPECT_EQ(d["surgery_keywords"].size(), 194u);
    EXPECT_EQ(d["tertiary_hospital_list"].size(), 48u);
    EXPECT_EQ(d["procedure_keywords"], d["surgery_exclude_keywords"]);
    EXPECT_EQ(d["procedure_keywords"][8], "뜸");
    EXPECT_EQ(d["procedure_category_rules"][3], "한방처치 = 부항, 뜸, 침");
    EXPECT_EQ(d["web_base"], "https://ovra.kr");
}

TEST_F(SettingsRuntime, LoadCreatesTheCustomerFolder) {
    EXPECT_TRUE(fs::is_directory(default_root() / "db"));
    const auto paths = settings::current_customer_data_paths();
    EXPECT_EQ(paths.customers_file, default_root() / "고객리스트.csv");
    EXPECT_EQ(ovra::storage::get_records_temp_root(), default_root() / "_temp_sessions");
    EXPECT_EQ(settings::settings_file(), settings_json());
    EXPECT_EQ(settings::integrated_analysis_dir(), m_root.local_data() / "integrated_analysis");
    EXPECT_EQ(settings::browser_login_store_file(), m_root.local_data() / "browser_login_store.json");
}

TEST_F(SettingsRuntime, LoadFindsTheStoredFolder) {
    write_bytes(settings_ini(), "[Settings]\r\nsave_path = " + (m_root.path() / "from_ini").string() + "\r\n");
    load();
    EXPECT_EQ(settings::current_customer_data_paths().original_data_dir, m_root.path() / "from_ini");

    write_bytes(settings_json(), Json{{"customer_data_dir", (m_root.path() / "from_json").string()}}.dump());
    load();
    EXPECT_EQ(settings::current_customer_data_paths().original_data_dir, m_root.path() / "from_json");
    EXPECT_TRUE(fs::is_directory(m_root.path() / "from_json" / "db"));

    // Legacy folders are passed over.
    write_bytes(settings_json(), Json{{"customer_data_dir", m_root.local_data().string() + "/"}}.dump());
    write_bytes(settings_ini(), "[Settings]\r\nsave_path =  \r\n");
    load();
    EXPECT_EQ(settings::current_customer_data_paths().original_data_dir, default_root());
}

TEST_F(SettingsRuntime, FirstReadWritesAndReturnsTheDefaults) {
    const Json read = settings::get_app_settings();
    EXPECT_EQ(read, settings::default_app_settings());
    EXPECT_EQ(read.size(), 36u);
    EXPECT_EQ(stored(), settings::default_app_settings());
    EXPECT_EQ(settings::get_app_setting("theme"), "original");
    EXPECT_EQ(settings::get_app_setting("nope", 5), 5);
    EXPECT_TRUE(settings::get_app_setting("x", 5, [] { return Json{{"x", nullptr}}; }).is_null());
}

TEST_F(SettingsRuntime, StoredMembersOverDefaults) {
    write_bytes(settings_json(),
                R"({"theme": "dark", "app_version": "0.9.0", "customer_data_dir": " ", "extra": [1],
                    "customer_status_widgets": {"H1": false}, "customer_list_columns": ["name", "phone", "memo"],
                    "surgery_keywords": "수술\n절제\n봉합\n천자\n생검\n마취\n고정술\n개건술"})");
    const Json read = settings::get_app_settings();
    EXPECT_EQ(read["theme"], "dark");
    EXPECT_EQ(read["app_version"], "1.3.7");
    EXPECT_EQ(read["customer_data_dir"], default_root().string());
    EXPECT_EQ(read["extra"], Json{1});
    EXPECT_EQ(read["customer_status_widgets"], (Json{{"H1", false}}));
    EXPECT_EQ(read["customer_list_columns"], (Json{"name", "phone", "created_at", "memo"}));
    EXPECT_EQ(read["surgery_keywords"], Json(ovra::features::records::DEFAULT_SURGERY_KEYWORDS));
    EXPECT_EQ(keys_of(read).back(), "extra");
    // A read writes nothing back.
    EXPECT_EQ(stored()["app_version"], "0.9.0");
}

TEST_F(SettingsRuntime, DamagedFileIsSetAside) {
    struct Case {
        std::string bytes;
        bool logged;
    };
    const Case cases[] = {
        {"{not json", false}, {"[1]", false}, {"{\"theme\": \"\xb4\xd9\xc5\xa9\"}", true},  // CP949 text, not UTF-8
    };
    for (const Case& c : cases) {
        ovra::testing::LogCapture log;
        write_bytes(settings_json(), c.bytes);
        EXPECT_EQ(settings::get_app_settings()["theme"], "original") << c.bytes;
        std::vector<fs::path> set_aside;
        for (const auto& entry : fs::directory_iterator(m_root.local_data())) {
            if (entry.path().filename().string().rfind("app_settings.json.corrupt_", 0) == 0)
                set_aside.push_back(entry.path());
        }
        ASSERT_EQ(set_aside.size(), 1u) << c.bytes;
        EXPECT_EQ(read_bytes(set_aside[0]), c.bytes);
        EXPECT_EQ(stored(), settings::default_app_settings());
        const auto warned = log.find(spdlog::level::warn, "Settings file is not UTF-8 text; set aside as ");
        ASSERT_EQ(warned.size(), c.logged ? 1u : 0u) << c.bytes;
        if (c.logged) {
            EXPECT_NE(warned[0].message.find(set_aside[0].filename().string()), std::string::npos);
        }
        fs::remove(set_aside[0]);
    }
}

TEST_F(SettingsRuntime, PatchValuesAreCleaned) {
    Json written = settings::update_app_settings(
        {{"theme", " Dark "}, {"startup_page", "Schedules"}, {"font_scale", 110}, {"web_base", "  "}, {"z", 3}});
    EXPECT_EQ(written["theme"], "dark");
    EXPECT_EQ(written["startup_page"], "dashboard");
    EXPECT_EQ(written["font_scale"], "110");
    EXPECT_EQ(written["web_base"], "https://ovra.kr");
    EXPECT_EQ(stored(), written);
    EXPECT_EQ(settings::get_app_settings()["z"], 3);

    written = settings::update_app_settings({{"font_scale", 110.5}, {"app_version", "7.0"}});
    EXPECT_EQ(written["font_scale"], "100");
    EXPECT_EQ(written["app_version"], "7.0");
    EXPECT_EQ(stored()["app_version"], "7.0");
    EXPECT_EQ(settings::get_app_settings()["app_version"], "1.3.7");

    settings::get_app_settings();
    written = settings::update_app_settings({{"customer_status_widgets", {{"M1", false}}}});
    EXPECT_EQ(written["customer_status_widgets"].size(), 17u);
}

TEST_F(SettingsRuntime, SwitchChangeReachesTheProtectionCheck) {
    settings::update_app_settings({{"local_encryption_enabled", "true"}});
    EXPECT_TRUE(ovra::storage::is_local_encryption_enabled());
    settings::update_app_settings({{"local_encryption_enabled", "false"}});
    EXPECT_FALSE(ovra::storage::is_local_encryption_enabled());
    EXPECT_EQ(stored()["local_encryption_enabled"], false);
}

TEST_F(SettingsRuntime, BadRuleLineWritesNothing) {
    settings::get_app_settings();
    const std::string before = read_bytes(settings_json());
    try {
        settings::update_app_settings({{"theme", "dark"}, {"surgery_tier_rules", Json{"3종 마취"}}});
        FAIL();
    } catch (const ovra::ValueError& e) {
        EXPECT_STREQ(e.what(), "1번째 줄은 '라벨 = 키워드1, 키워드2' 형식이어야 합니다.");
    }
    EXPECT_EQ(read_bytes(settings_json()), before);

    const Json written = settings::update_app_settings({{"surgery_category_rules", "상해:봉합,고정"}});
    EXPECT_EQ(written["surgery_category_rules"], Json{"상해 = 봉합, 고정"});
}

TEST_F(SettingsRuntime, RecordRuleHooks) {
    std::vector<std::string> calls;
    settings::RecordRuleHooks hooks;
    hooks.ensure_synced = [&] { calls.push_back("sync"); };
    hooks.apply_overrides = [&](const Json& s) {
        Json out = s;
        out["car_accident_keywords"] = Json{"서버"};
        return out;
    };
    hooks.push_overrides = [&](const Json& s) -> Json {
        calls.push_back("push:" + s["car_accident_keywords"].dump());
        throw ovra::TimeoutError("server did not answer");
    };
    settings::set_record_rule_hooks(hooks);

    EXPECT_EQ(settings::get_app_settings()["car_accident_keywords"], Json{"서버"});
    EXPECT_EQ(calls, std::vector<std::string>{"sync"});

    calls.clear();
    settings::update_app_settings({{"theme", "light"}});
    EXPECT_EQ(calls, std::vector<std::string>{"sync"});

    calls.clear();
    const Json written = settings::update_app_settings({{"car_accident_keywords", Json{"자보", "대인"}}});
    EXPECT_EQ(written["car_accident_keywords"], (Json{"자보", "대인"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"sync", R"(push:["자보","대인"])"}));
    EXPECT_EQ(stored()["car_accident_keywords"], (Json{"자보", "대인"}));
    // The hospital list is not one of the user's overridable lists.
    calls.clear();
    settings::update_app_settings({{"tertiary_hospital_list", Json{"A병원"}}});
    EXPECT_EQ(calls, std::vector<std::string>{"sync"});
}

TEST_F(SettingsRuntime, BlankRootChangeFails) {
    settings::get_app_settings();
    const std::string before = read_bytes(settings_json());
    for (const Json& value : {Json("   "), Json(nullptr)}) {
        try {
            settings::update_customer_data_root(value);
            FAIL();
        } catch (const ovra::ValueError& e) {
            EXPECT_STREQ(e.what(), "고객 데이터 폴더를 선택해 주세요.");
        }
    }
    EXPECT_THROW(settings::update_app_settings({{"customer_data_dir", ""}}), ovra::ValueError);
    EXPECT_EQ(read_bytes(settings_json()), before);
    EXPECT_FALSE(fs::exists(settings_ini()));
}

TEST_F(SettingsRuntime, RootChangeToANewFolder) {
    const fs::path target = m_root.path() / "새 폴더" / "고객";
    const Json result = settings::update_customer_data_root(target.string() + "/");
    EXPECT_TRUE(fs::is_directory(target / "db"));
    EXPECT_EQ(result["settings"]["customer_data_dir"], target.string());
    EXPECT_EQ(stored()["customer_data_dir"], target.string());
    EXPECT_EQ(read_bytes(settings_ini()), "[Settings]\r\nsave_path = " + target.string() + "\r\n\r\n");
    const Json& rows = result["storage_info"]["root_data"];
    EXPECT_EQ(rows[0]["path"], target.string());
    EXPECT_EQ(rows[0]["status"], "연결됨");
    EXPECT_EQ(rows[0]["folder_count"], 1);
    EXPECT_EQ(rows[1]["status"], "연결됨");
    EXPECT_EQ(rows[1]["file_count"], 0);
    EXPECT_EQ(rows[3]["status"], "미생성");
    EXPECT_EQ(settings::current_customer_data_paths().test_db_dir, target / "db");
    EXPECT_EQ(ovra::storage::get_records_temp_root(), target / "_temp_sessions");
    EXPECT_EQ(settings::get_data_storage_info(), result["storage_info"]);

    // The next start finds the folder again.
    load();
    EXPECT_EQ(settings::current_customer_data_paths().original_data_dir, target);
}

TEST_F(SettingsRuntime, RootChangeThroughAPatch) {
    const fs::path target = m_root.path() / "moved";
    const Json written = settings::update_app_settings(
        {{"theme", "dark"}, {"customer_data_dir", target.string()}, {"font_scale", "125"}});
    // Members before the root change are dropped with the reload; later ones apply.
    EXPECT_EQ(written["theme"], "original");
    EXPECT_EQ(written["font_scale"], "125");
    EXPECT_EQ(written["customer_data_dir"], target.string());
    EXPECT_EQ(stored(), written);
    EXPECT_EQ(settings::current_customer_data_paths().original_data_dir, target);
}

TEST_F(SettingsRuntime, FailedSettingsWriteKeepsTheOldRoot) {
    const auto before = settings::current_customer_data_paths();
    auto failing = [](const fs::path&, const Json&) { throw ovra::OSError(28, "No space left on device"); };
    EXPECT_THROW(settings::update_customer_data_root((m_root.path() / "elsewhere").string(), {}, failing),
                 ovra::OSError);
    EXPECT_EQ(settings::current_customer_data_paths().original_data_dir, before.original_data_dir);
    EXPECT_EQ(ovra::storage::get_records_temp_root(), before.original_data_dir / "_temp_sessions");
    EXPECT_FALSE(fs::exists(settings_ini()));
}

TEST_F(SettingsRuntime, MalformedIniDoesNotFailTheMove) {
    write_bytes(settings_ini(), "save_path = /old\n");
    const fs::path target = m_root.path() / "next";
    EXPECT_NO_THROW(settings::update_customer_data_root(target.string()));
    EXPECT_EQ(read_bytes(settings_ini()), "[Settings]\r\nsave_path = " + target.string() + "\r\n\r\n");
    EXPECT_EQ(stored()["customer_data_dir"], target.string());
}

TEST_F(SettingsRuntime, PrivacyCleanupOptions) {
    EXPECT_EQ(settings::clear_privacy_residue(
                  {{"include_temp_cache", false}, {"include_saved_login", 0}, {"include_google_auth", ""}}),
              (Json{{"ok", true}, {"removed_files", 0}, {"removed_dirs", 0}, {"sections", Json::array()}}));
    write_bytes(m_root.local_data() / "login_credentials.json", "{}");
    const Json result =
        settings::clear_privacy_residue({{"include_temp_cache", nullptr}, {"include_saved_login", "y"}});
    EXPECT_EQ(result["sections"], Json{"saved_login"});
    EXPECT_EQ(result["removed_files"], 1);
    EXPECT_EQ(settings::clear_privacy_residue("not an object")["sections"], Json{"temp_cache"});
}

TEST_F(SettingsRuntime, UnreachableServerNeverStopsARead) {
    settings::RecordRuleHooks hooks;
    hooks.ensure_synced = [] { throw ovra::TimeoutError("no answer in 5 s"); };
    settings::set_record_rule_hooks(hooks);
    EXPECT_EQ(settings::get_app_settings()["theme"], "original");
    EXPECT_EQ(settings::update_app_settings({{"car_accident_keywords", Json{"자보"}}})["car_accident_keywords"],
              Json{"자보"});
}
