#include "app/common/settings_rules.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/errors.h"

using ovra::Json;
using ovra::common::apply_app_settings_patch;
using ovra::common::kHiraSiteUrl;
using ovra::common::normalize_app_settings;

namespace {

// The members of the defaults table the rules read, with the product's values.
Json defaults() {
    Json widgets = Json::object();
    for (const char* id :
         {"H1", "H2", "H3", "H4", "H5", "H6", "M1", "M2", "M3", "M4", "M5", "M6", "M7", "M8", "M9", "M10", "M11"})
        widgets[id] = true;
    return Json{
        {"app_version", "1.3.7"},
        {"web_base", "https://ovra.example"},
        {"hira_url", ""},
        {"support_url", ""},
        {"analysis_url", ""},
        {"theme", "original"},
        {"hira_launch_mode", "internal"},
        {"support_launch_mode", "internal"},
        {"analysis_launch_mode", "internal"},
        {"shortcuts", Json::parse(R"([
            {"key": "hira", "name": "진료정보", "url": "https://www.hira.or.kr", "pinned": true},
            {"key": "analysis", "name": "보장분석", "url": "", "pinned": true},
            {"key": "support", "name": "설계지원", "url": "", "pinned": true}])")},
        {"font_scale", "100"},
        {"default_schedule_view", "week"},
        {"toast_duration", "3200"},
        {"customer_status_widgets", widgets},
        {"customer_list_columns", Json{"name", "gender", "birth_date", "age", "phone", "file_status", "grade",
                                       "consent_status", "folder_status", "created_at", "last_contact", "memo"}},
        {"surgery_tier_rules", Json{"3종 = 마취, 재건"}},
    };
}

Json echo_validator(std::string_view, const Json& value, const Json&) {
    return value;
}

Json patched(const Json& settings, const Json& patch) {
    return apply_app_settings_patch(settings, patch, defaults(), echo_validator);
}

Json patched_member(const std::string& name, const Json& value, const Json& settings = Json::object()) {
    return patched(settings, Json{{name, value}}).at(name);
}

}  // namespace

TEST(NormalizeAppSettings, EmptyObjectGetsThreeMembers) {
    const Json out = normalize_app_settings(Json::object(), defaults(), "/data/root", "1.3.7");
    ASSERT_EQ(out.size(), 3u);
    auto it = out.begin();
    EXPECT_EQ(it.key(), "app_version");
    EXPECT_EQ(*it, "1.3.7");
    EXPECT_EQ((++it).key(), "customer_data_dir");
    EXPECT_EQ(*it, "/data/root");
    EXPECT_EQ((++it).key(), "shortcuts");
    EXPECT_EQ(*it, defaults()["shortcuts"]);
    EXPECT_EQ(normalize_app_settings(nullptr, defaults(), "/r", "1.3.7").size(), 3u);
}

TEST(NormalizeAppSettings, VersionAndFolder) {
    EXPECT_EQ(normalize_app_settings({{"app_version", "0.9.0"}}, defaults(), "/r", "1.3.7")["app_version"], "1.3.7");
    EXPECT_EQ(normalize_app_settings({}, defaults(), "/r", " 2.0.0 ")["app_version"], "2.0.0");
    EXPECT_EQ(normalize_app_settings({}, defaults(), "/r", "")["app_version"], "1.3.7");
    EXPECT_EQ(normalize_app_settings({{"customer_data_dir", "   "}}, defaults(), "/r", "1")["customer_data_dir"], "/r");
    EXPECT_EQ(normalize_app_settings({{"customer_data_dir", "/x "}}, defaults(), "/r", "1")["customer_data_dir"],
              "/x ");
    EXPECT_TRUE(
        normalize_app_settings({{"customer_data_dir", nullptr}}, defaults(), "/r", "1")["customer_data_dir"].is_null());
    // A member missing from the stored object is added after the existing ones.
    const Json out = normalize_app_settings({{"theme", "dark"}}, defaults(), "/r", "1");
    EXPECT_EQ(out.begin().key(), "theme");
}

TEST(NormalizeAppSettings, CreatedAtColumnComesBack) {
    const std::vector<std::pair<Json, Json>> cases = {
        {Json{"name", "phone", "file_status", "last_contact", "memo"},
         Json{"name", "phone", "file_status", "created_at", "last_contact", "memo"}},
        {Json{"name", "memo", "last_contact"}, Json{"name", "memo", "created_at", "last_contact"}},
        {Json{"name", "file_status"}, Json{"name", "created_at", "file_status"}},
        {Json{"name", "phone"}, Json{"name", "phone", "created_at"}},
        {Json::array(), Json{"created_at"}},
        {Json{"created_at", "name"}, Json{"created_at", "name"}},
        {Json("name"), Json("name")},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(
            normalize_app_settings({{"customer_list_columns", stored}}, defaults(), "/r", "1")["customer_list_columns"],
            expected)
            << stored.dump();
    }
}

TEST(NormalizeAppSettings, Shortcuts) {
    auto shortcuts_of = [](const Json& stored) {
        return normalize_app_settings(stored, defaults(), "/r", "1")["shortcuts"];
    };
    EXPECT_EQ(shortcuts_of({{"shortcuts", Json::array()}}), defaults()["shortcuts"]);
    const Json one = Json::parse(R"([{"key": "mine", "name": "내 것", "url": "", "pinned": false}])");
    EXPECT_EQ(shortcuts_of({{"shortcuts", one}}), one);

    const Json stored = Json::parse(R"({
        "analysis_url": "  https://a.example  ", "support_url": "https://s.example",
        "shortcuts": [
            {"key": "analysis", "url": ""},
            {"key": "support", "url": "https://own.example"},
            {"key": " analysis", "url": ""},
            {"key": "hira", "url": " "},
            "hand-edited"
        ]})");
    const Json out = normalize_app_settings(stored, defaults(), "/r", "1");
    EXPECT_EQ(out["shortcuts"][0]["url"], "https://a.example");
    EXPECT_EQ(out["shortcuts"][1]["url"], "https://own.example");
    EXPECT_EQ(out["shortcuts"][2]["url"], "");
    EXPECT_EQ(out["shortcuts"][3]["url"], std::string(kHiraSiteUrl));
    EXPECT_EQ(out["shortcuts"][4], "hand-edited");
    EXPECT_EQ(out["analysis_url"], "  https://a.example  ");
}

TEST(AppSettingsPatch, EmptyPatchAndNewMembers) {
    const Json settings = {{"theme", "light"}, {"x", 1}};
    EXPECT_EQ(patched(settings, Json::object()), settings);
    EXPECT_EQ(patched(settings, nullptr), settings);
    EXPECT_EQ(patched(Json::object(), {{"theme", "dark"}}), (Json{{"theme", "dark"}}));
    EXPECT_EQ(patched_member("icd_grouping_digits", 3), 3);
    EXPECT_EQ(patched_member("store_original_uploads", "yes"), "yes");
    EXPECT_EQ(patched_member("app_version", "9.9"), "9.9");
    EXPECT_THROW(patched(settings, Json::array({1})), ovra::ValueError);
    EXPECT_THROW(patched(settings, "theme"), ovra::ValueError);
}

TEST(AppSettingsPatch, ChoiceMembers) {
    struct Case {
        std::string name;
        Json value;
        Json stored;
    };
    const std::vector<Case> cases = {
        {"theme", " Dark ", "dark"},
        {"theme", "blue", "original"},
        {"theme", nullptr, "original"},
        {"startup_page", "Schedules", "dashboard"},
        {"startup_page", "customers", "customers"},
        {"font_scale", 110, "110"},
        {"font_scale", 110.5, "100"},
        {"font_scale", "90", "100"},
        {"font_scale", 150, "100"},
        {"toast_duration", 3200, "3200"},
        {"default_schedule_view", " month ", "month"},
        {"default_schedule_view", "Month", "week"},
        {"hira_launch_mode", "External", "internal"},
        {"hira_launch_mode", " external ", "external"},
        {"hira_url", "  https://h.example  ", "https://h.example"},
        {"web_base", "", "https://ovra.example"},
        {"web_base", "   ", "https://ovra.example"},
        {"support_url", nullptr, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patched_member(c.name, c.value), c.stored) << c.name << " " << c.value.dump();
}

TEST(AppSettingsPatch, SwitchMembersReadStrictly) {
    const Json on = {{"local_encryption_enabled", true}};
    const Json off = {{"local_encryption_enabled", false}};
    const std::vector<std::tuple<Json, Json, Json>> cases = {
        {off, true, true},     {on, false, false},
        {off, " TRUE ", true}, {on, "false", false},
        {on, "False ", false}, {off, "1", true},
        {on, "0", false},      {on, "no", true},
        {off, "yes", false},   {on, "", true},
        {on, nullptr, true},   {on, 0, true},
        {off, 1, false},       {off, Json::array(), false},
    };
    for (const auto& [settings, value, expected] : cases) {
        EXPECT_EQ(patched_member("local_encryption_enabled", value, settings), expected)
            << settings.dump() << " " << value.dump();
    }
    // Nothing stored and nothing readable: the member stays absent.
    EXPECT_FALSE(patched(Json::object(), {{"simple_customer_form", "maybe"}}).contains("simple_customer_form"));
    EXPECT_EQ(patched_member("customer_calendar_sync", "true"), true);
}

TEST(AppSettingsPatch, WidgetMap) {
    const Json out = patched_member("customer_status_widgets", {{"M3", false}, {"X9", false}});
    ASSERT_EQ(out.size(), 17u);
    EXPECT_EQ(out.begin().key(), "H1");
    for (auto it = out.begin(); it != out.end(); ++it)
        EXPECT_EQ(it.value(), it.key() != "M3") << it.key();

    const Json stored = {{"customer_status_widgets", {{"H1", false}, {"junk", true}}}};
    Json merged = patched_member("customer_status_widgets", {{"H2", 1}, {"M1", false}}, stored);
    EXPECT_EQ(merged["H1"], false);
    EXPECT_EQ(merged["H2"], true);
    EXPECT_EQ(merged["M1"], false);
    EXPECT_FALSE(merged.contains("junk"));
    EXPECT_EQ(patched_member("customer_status_widgets", {{"H1", true}}, stored)["H1"], true);
    EXPECT_EQ(patched_member("customer_status_widgets", Json::array(), stored), stored["customer_status_widgets"]);
}

TEST(AppSettingsPatch, ListMembers) {
    EXPECT_EQ(patched_member("favorite_menus", Json{" records ", "records", "", 5, "disclosure_analysis", "Records"}),
              (Json{"records", "disclosure_analysis", "Records"}));
    const Json stored = {{"favorite_menus", Json{"a"}}};
    EXPECT_EQ(patched_member("favorite_menus", "records", stored), Json{"a"});
    EXPECT_EQ(patched_member("collapsed_categories", Json::array()), Json::array());

    const Json shortcuts = Json::parse(R"([
        {"key": " hira ", "url": "  https://h.example ", "extra": 1},
        {"key": ""},
        "text",
        {"key": "support", "name": "", "pinned": "no"},
        {"key": "hira", "name": null},
        {"key": " my ", "name": "첫째"},
        {"key": "my", "name": "둘째"},
        {"key": "support "}])");
    // Keys are not de-duplicated: a repeated key stays, in its place.
    EXPECT_EQ(patched_member("shortcuts", shortcuts), Json::parse(R"([
        {"key": "hira", "name": "hira", "url": "https://h.example", "pinned": false},
        {"key": "support", "name": "", "url": "", "pinned": true},
        {"key": "hira", "name": "", "url": "", "pinned": false},
        {"key": "my", "name": "첫째", "url": "", "pinned": false},
        {"key": "my", "name": "둘째", "url": "", "pinned": false},
        {"key": "support", "name": "support", "url": "", "pinned": false}])"));
    EXPECT_EQ(patched_member("shortcuts", Json::array()), Json::array());
    // The web scheme is stored in small letters, since only that opens; the rest as typed.
    for (const auto& [typed, stored_url] : std::vector<std::pair<std::string, std::string>>{
             {" HTTPS://Site.Example/A?B=C ", "https://Site.Example/A?B=C"},
             {"Http://site.example", "http://site.example"},
             {"hTtPs://", "https://"},
             {"FTP://site.example", "FTP://site.example"},
             {"HTTPS:/site.example", "HTTPS:/site.example"},
             {"HTTP", "HTTP"}})
        EXPECT_EQ(patched_member("shortcuts", Json::array({{{"key", "my"}, {"url", typed}}}))[0]["url"], stored_url)
            << typed;

    EXPECT_EQ(patched_member("customer_list_columns", Json{" name ", "unknown", "phone", "phone"}),
              (Json{"name", "phone", "phone"}));
    for (const Json& value : {Json{"unknown"}, Json::array(), Json(nullptr), Json("name")})
        EXPECT_EQ(patched_member("customer_list_columns", value), defaults()["customer_list_columns"]) << value.dump();
}

TEST(AppSettingsPatch, RootChangeHooks) {
    std::vector<std::string> calls;
    auto updater = [&](const std::string& root) { calls.push_back("update:" + root); };
    auto reloader = [&] {
        calls.push_back("reload");
        return Json{{"theme", "light"}, {"customer_data_dir", "/new"}};
    };
    Json out = apply_app_settings_patch({}, {{"theme", "dark"}, {"customer_data_dir", " /new "}}, defaults(),
                                        echo_validator, updater, reloader);
    EXPECT_EQ(calls, (std::vector<std::string>{"update: /new ", "reload"}));
    EXPECT_EQ(out["theme"], "light");

    out = apply_app_settings_patch({}, {{"customer_data_dir", "/new"}, {"theme", "dark"}}, defaults(), echo_validator,
                                   updater, reloader);
    EXPECT_EQ(out, (Json{{"theme", "dark"}, {"customer_data_dir", "/new"}}));

    const Json stored = {{"customer_data_dir", "/old"}};
    EXPECT_EQ(apply_app_settings_patch(stored, {{"customer_data_dir", "/new"}}, defaults(), echo_validator), stored);
    // Without a reloader the working copy does not receive the new root.
    calls.clear();
    EXPECT_EQ(apply_app_settings_patch(stored, {{"customer_data_dir", nullptr}}, defaults(), echo_validator, updater),
              stored);
    EXPECT_EQ(calls, std::vector<std::string>{"update:"});
}

TEST(AppSettingsPatch, FailingHookFailsTheWhole) {
    auto failing = [](std::string_view key, const Json&, const Json& default_value) -> Json {
        EXPECT_EQ(key, "surgery_tier_rules");
        EXPECT_EQ(default_value, Json{"3종 = 마취, 재건"});
        throw ovra::ValueError("1번째 줄은 '라벨 = 키워드1, 키워드2' 형식이어야 합니다.");
    };
    EXPECT_THROW(
        apply_app_settings_patch({}, {{"theme", "dark"}, {"surgery_tier_rules", Json{"x"}}}, defaults(), failing),
        ovra::ValueError);
    // A default the rule needs and the table lacks.
    EXPECT_THROW(apply_app_settings_patch({}, {{"car_accident_rules", Json{"x = y"}}}, defaults(), echo_validator),
                 ovra::KeyError);
}
