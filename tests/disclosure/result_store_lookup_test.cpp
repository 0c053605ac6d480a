#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/common/json.h"
#include "app/disclosure/result_store.h"
#include "tests/support/test_env.h"

namespace ovra::disclosure {
namespace {

using testing::read_bytes;
using testing::write_bytes;

class ResultStoreLookup : public ::testing::Test {
protected:
    testing::TempRoot m_temp;
    fs::path m_root = m_temp.path() / "db";
    fs::path m_base = m_root / "C1" / "disclosure";

    // Writes a folder by hand: the meta and result texts exactly as given.
    void stored(const fs::path& dir, const std::string& meta, const std::string& result = R"({"v": 1})") const {
        write_bytes(dir / "meta.json", meta);
        write_bytes(dir / "result.json", result);
    }
    static std::string meta(const std::string& criteria, const std::string& analyzed_at = "2024-03-01T10:00:00") {
        return R"({"schema_version": 1, "analyzed_at": ")" + analyzed_at + R"(", "criteria": )" + criteria + "}";
    }
    static std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool set_aside(const fs::path& dir, const std::string& name) {
        if (fs::exists(dir / name))
            return false;
        for (const std::string& n : names_in(dir))
            if (n.rfind(name + ".corrupt_", 0) == 0)
                return true;
        return false;
    }
};

TEST_F(ResultStoreLookup, MissingResultAnswersNoneWithoutCreatingFolders) {
    EXPECT_TRUE(load_disclosure_result(m_root, "C1", "3n5_simple").is_null());
    EXPECT_FALSE(has_disclosure_result(m_root, "C1", "3n5_simple"));
    EXPECT_TRUE(load_latest_any_criteria(m_root, "C1").is_null());
    EXPECT_FALSE(delete_disclosure_result(m_root, "C1", "3n5_simple"));
    EXPECT_FALSE(fs::exists(m_root));
}

TEST_F(ResultStoreLookup, CriteriaOfTheMetaDecideWhetherAFolderServesTheRequest) {
    const struct {
        const char* stored_meta;
        Json requested;
        bool valid;
    } cases[] = {
        {R"({"schema_version": 1, "criteria": "33155"})", "33155_general", true},
        {R"({"schema_version": 1, "criteria": "standard"})", "33155_general", true},
        {R"({"schema_version": 1, "criteria": "33155_general"})", "no-such-criteria", true},
        {R"({"schema_version": 1, "criteria": 33155})", "33155_general", true},
        {R"({"schema_version": 1})", "33155_general", true},
        {R"({"schema_version": 1})", "3n5", false},
        {R"({"schema_version": 1, "criteria": "3n5"})", "33155", false},
        {R"({"schema_version": 1, "criteria": "3n5"})", nullptr, true},
        {R"({"schema_version": 1, "criteria": "3n5"})", "  ", true},
        {R"({"schema_version": 1.0, "criteria": "3n5"})", "3N5", true},
    };
    for (const auto& c : cases) {
        stored(m_base, c.stored_meta);
        EXPECT_EQ(_is_valid_cache_dir(m_base, c.requested), c.valid) << c.stored_meta << " " << c.requested;
        // Another criteria is no damage: the files stay.
        EXPECT_TRUE(fs::exists(m_base / "meta.json"));
    }
}

TEST_F(ResultStoreLookup, DamagedFilesAreSetAsideAndCountAsNoResult) {
    const struct {
        const char* what;
        std::string meta;
        std::string result;
        const char* damaged;  // the file set aside, or nullptr
    } cases[] = {
        {"schema 2", R"({"schema_version": 2})", "{}", "meta.json"},
        {"schema as text", R"({"schema_version": "1"})", "{}", "meta.json"},
        {"schema missing", R"({"criteria": "3n5"})", "{}", "meta.json"},
        {"meta is a list", "[1, 2]", "{}", "meta.json"},
        {"meta is null", "null", "{}", "meta.json"},
        {"meta truncated", R"({"schema_version": 1, )", "{}", "meta.json"},
        {"meta with BOM", "\xEF\xBB\xBF{\"schema_version\": 1}", "{}", "meta.json"},
        {"meta not UTF-8", "{\"schema_version\": 1, \"criteria\": \"\xC0\xAF\"}", "{}", "meta.json"},
        {"result is a list", R"({"schema_version": 1})", "[]", "result.json"},
        {"result is null", R"({"schema_version": 1})", "null", "result.json"},
        {"result empty", R"({"schema_version": 1})", "", "result.json"},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_root);
        stored(m_base / "3n5_simple", c.meta, c.result);
        EXPECT_FALSE(_is_valid_cache_dir(m_base / "3n5_simple", nullptr)) << c.what;
        EXPECT_TRUE(set_aside(m_base / "3n5_simple", c.damaged)) << c.what;
        EXPECT_TRUE(load_disclosure_result(m_root, "C1", "3n5_simple").is_null()) << c.what;
        EXPECT_TRUE(load_latest_any_criteria(m_root, "C1").is_null()) << c.what;
        // The next analysis of the pair stores and reads back normally.
        save_disclosure_result(m_root, "C1", Json{{"fresh", true}}, {.criteria = "3n5_simple"});
        EXPECT_EQ(load_disclosure_result(m_root, "C1", "3n5_simple")["result"], (Json{{"fresh", true}})) << c.what;
    }
}

TEST_F(ResultStoreLookup, AFileThatCannotBeUnprotectedStaysAndCountsAsNoResult) {
    const std::string garbage = "OVRAENC1\nAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    stored(m_base / "3n5_simple", meta("\"3n5\""), garbage);
    EXPECT_FALSE(has_disclosure_result(m_root, "C1", "3n5_simple"));
    EXPECT_EQ(read_bytes(m_base / "3n5_simple" / "result.json"), garbage);
}

// Results of megabytes are unprotected and read in parts: damage anywhere still counts as no
// result, a protected file stays as it is, and a plain one is set aside.
TEST_F(ResultStoreLookup, LargeDamagedResultsCountAsNoResult) {
    Json diseases = Json::array();
    for (int i = 0; i < 20000; ++i)
        diseases.push_back(Json{{"code", "K" + std::to_string(i)}, {"name", "역류성 식도염"}, {"days", i}});
    const Json result = {{"criteria", "3n5_simple"}, {"stage1", Json::array({Json{{"diseases", diseases}}})}};
    const fs::path dir = m_base / "3n5_simple";
    const auto damaged = [](std::string text, size_t at, char with) {
        text[at] = with;
        return text;
    };
    for (const bool protection : {true, false}) {
        m_temp.set_local_encryption(protection);
        fs::remove_all(m_root);
        save_disclosure_result(m_root, "C1", result, {.criteria = "3n5_simple"});
        const std::string whole = read_bytes(dir / "result.json");
        ASSERT_GT(whole.size(), protection ? 2u << 20 : 1u << 20);
        ASSERT_EQ(whole.rfind("OVRAENC1\n", 0) == 0, protection);
        EXPECT_EQ(load_disclosure_result(m_root, "C1", "3n5_simple")["result"], result);
        std::vector<std::string> cases;
        if (protection) {
            const size_t half = 9 + (whole.size() - 9) / 2;
            cases = {damaged(whole, half, whole[half] == 'A' ? 'B' : 'A'),  // the sealed text changed
                     whole.substr(0, 9 + (half - 9) / 4 * 4)};              // whole groups cut short
        } else {
            cases = {damaged(whole, whole.find("\"days\"", whole.size() / 2) + 6, ';'),
                     whole.substr(0, whole.size() / 2)};
        }
        for (const std::string& text : cases) {
            write_bytes(dir / "result.json", text);
            EXPECT_TRUE(load_disclosure_result(m_root, "C1", "3n5_simple").is_null()) << protection;
            if (protection)
                EXPECT_EQ(read_bytes(dir / "result.json"), text);
            else
                EXPECT_TRUE(set_aside(dir, "result.json"));
        }
    }
}

TEST_F(ResultStoreLookup, CriteriaFolderFirstThenLegacyFolder) {
    // Legacy folder serves only its own canonical criteria.
    stored(m_base, meta("\"3n5\""), R"({"from": "legacy"})");
    EXPECT_EQ(load_disclosure_result(m_root, "C1", "3n5_simple")["result"]["from"], "legacy");
    EXPECT_TRUE(load_disclosure_result(m_root, "C1", "33155_general").is_null());

    // A criteria folder of the wrong schema gives way to a valid legacy folder.
    stored(m_base / "3n5_simple", R"({"schema_version": 0, "criteria": "3n5_simple"})", R"({"from": "folder"})");
    EXPECT_EQ(load_disclosure_result(m_root, "C1", "3n5_simple")["result"]["from"], "legacy");

    stored(m_base / "3n5_simple", meta("\"3n5_simple\""), R"({"from": "folder"})");
    EXPECT_EQ(load_disclosure_result(m_root, "C1", "3n5_simple")["result"]["from"], "folder");
    // Another spelling of the criteria names another folder; the legacy folder still serves it.
    EXPECT_EQ(load_disclosure_result(m_root, "C1", " 3N5 ")["result"]["from"], "legacy");

    // Without a criteria only the legacy folder is looked at.
    EXPECT_EQ(load_disclosure_result(m_root, "C1")["result"]["from"], "legacy");
    fs::remove(m_base / "meta.json");
    EXPECT_FALSE(has_disclosure_result(m_root, "C1"));
    EXPECT_TRUE(has_disclosure_result(m_root, "C1", "3n5_simple"));
}

TEST_F(ResultStoreLookup, LegacyMetaWithoutCriteriaServesTheDefault) {
    stored(m_base, R"({"schema_version": 1, "note": "kept", "extra": [1, 2]})");
    const Json loaded = load_disclosure_result(m_root, "C1", "33155_general");
    ASSERT_TRUE(loaded.is_object());
    EXPECT_EQ(common::json_compact(loaded),
              R"({"result": {"v": 1}, "meta": {"schema_version": 1, "note": "kept", "extra": [1, 2]}})");
}

TEST_F(ResultStoreLookup, LatestOfAnyCriteriaIsTheNewestReadableFolder) {
    stored(m_base / "33155_general", meta("\"33155_general\"", "2024-03-01T10:00:00"), R"({"v": "general"})");
    stored(m_base / "3n5_simple", meta("\"3n5\"", "2024-03-01T10:00:01"), R"({"v": "simple"})");
    stored(m_base / "odd", R"({"schema_version": 1, "criteria": "impaired"})", R"({"v": "no stamp"})");
    Json latest = load_latest_any_criteria(m_root, "C1");
    EXPECT_EQ(latest["result"]["v"], "simple");
    EXPECT_EQ(latest["criteria"], "3n5_simple");
    EXPECT_EQ(latest["dir"], (m_base / "3n5_simple").string());
    EXPECT_EQ(latest["meta"]["criteria"], "3n5");
    std::vector<std::string> keys;
    for (auto it = latest.begin(); it != latest.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"result", "meta", "criteria", "dir"}));

    // A newest result that does not parse gives way to the next newest.
    write_bytes(m_base / "3n5_simple" / "result.json", R"({"v": )");
    EXPECT_EQ(load_latest_any_criteria(m_root, "C1")["result"]["v"], "general");
    // A folder without a stamp comes last.
    fs::remove_all(m_base / "33155_general");
    latest = load_latest_any_criteria(m_root, "C1");
    EXPECT_EQ(latest["result"]["v"], "no stamp");
    EXPECT_EQ(latest["criteria"], "impaired_risk_medical");
    // Nothing readable: none.
    write_bytes(m_base / "odd" / "result.json", "");
    EXPECT_TRUE(load_latest_any_criteria(m_root, "C1").is_null());
}

TEST_F(ResultStoreLookup, LatestTieGoesToTheLegacyFolder) {
    stored(m_base / "3n5_simple", meta("\"3n5_simple\""), R"({"v": "folder"})");
    stored(m_base, R"({"schema_version": 1, "analyzed_at": "2024-03-01T10:00:00"})", R"({"v": "legacy"})");
    const Json latest = load_latest_any_criteria(m_root, "C1");
    EXPECT_EQ(latest["result"]["v"], "legacy");
    EXPECT_EQ(latest["criteria"], "33155_general");
    EXPECT_EQ(latest["dir"], m_base.string());
}

TEST_F(ResultStoreLookup, LatestIgnoresFoldersOfAnotherSchema) {
    stored(m_base / "3n5_simple", R"({"schema_version": 2, "analyzed_at": "2099-01-01T00:00:00"})");
    write_bytes(m_base / "33155_general" / "meta.json", meta("\"33155\""));
    EXPECT_TRUE(load_latest_any_criteria(m_root, "C1").is_null());
}

TEST_F(ResultStoreLookup, DeleteRemovesOnlyTheFilesOfTheAddressedFolder) {
    write_bytes(m_base / "3n5_simple" / "result.json", "{}");
    write_bytes(m_base / "3n5_simple" / "notes.txt", "keep");
    stored(m_base / "33155_general", meta("\"33155\""));
    stored(m_base, meta("\"3n5\""));
    write_bytes(m_base / "report.html", "<p></p>");

    EXPECT_FALSE(delete_disclosure_result(m_root, "C1", "3N5"));
    EXPECT_TRUE(delete_disclosure_result(m_root, "C1", "3n5_simple"));
    EXPECT_EQ(names_in(m_base / "3n5_simple"), (std::vector<std::string>{"notes.txt"}));
    EXPECT_FALSE(delete_disclosure_result(m_root, "C1", "3n5_simple"));
    EXPECT_EQ(names_in(m_base),
              (std::vector<std::string>{"33155_general", "3n5_simple", "meta.json", "report.html", "result.json"}));

    EXPECT_TRUE(delete_disclosure_result(m_root, "C1", nullptr));
    EXPECT_EQ(names_in(m_base), (std::vector<std::string>{"33155_general", "3n5_simple"}));
    EXPECT_EQ(names_in(m_base / "33155_general"), (std::vector<std::string>{"meta.json", "result.json"}));
    EXPECT_FALSE(delete_disclosure_result(m_root, "C1", ""));
}

}  // namespace
}  // namespace ovra::disclosure
