#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/disclosure/result_store.h"
#include "tests/support/test_env.h"

namespace ovra::disclosure {
namespace {

using testing::read_bytes;
using testing::write_bytes;

class ResultStoreSave : public ::testing::Test {
protected:
    testing::TempRoot m_temp;
    fs::path m_root = m_temp.path() / "customers" / "db";
};

const Json kResult = common::json_parse(R"({"stage1": [{"label": "홍길동", "diseases": []}], "ai_pending": true,
  "reference_date": "2024-03-01", "score": NaN})");

TEST_F(ResultStoreSave, CustomerIdsBecomeOneFolderName) {
    const struct {
        const char* id;
        const char* folder;
    } cases[] = {
        {"", "_"},
        {"   ", "_"},
        {"C1024", "C1024"},
        {" C1024 ", "C1024"},
        {"a:b|c", "a_b_c"},
        {"<>\"?*", "_____"},
        {"__temp_records__:s-20240301", "__temp_records___s-20240301"},
        {"김철수", "김철수"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get_disclosure_dir(m_root, c.id), m_root / c.folder / "disclosure") << c.id;
}

TEST_F(ResultStoreSave, HostileCustomerIdsAreRefusedEverywhere) {
    for (const char* id : {"../x", "..", ".", "a/b", "a\\b", "/etc", "..\\x"}) {
        EXPECT_THROW(get_disclosure_dir(m_root, id), ValueError) << id;
        EXPECT_THROW(save_disclosure_result(m_root, id, kResult), ValueError) << id;
        EXPECT_THROW(load_disclosure_result(m_root, id, "3n5_simple"), ValueError) << id;
        EXPECT_THROW(has_disclosure_result(m_root, id), ValueError) << id;
        EXPECT_THROW(load_latest_any_criteria(m_root, id), ValueError) << id;
        EXPECT_THROW(delete_disclosure_result(m_root, id, "3n5_simple"), ValueError) << id;
    }
    EXPECT_FALSE(fs::exists(m_temp.path() / "customers"));
}

TEST_F(ResultStoreSave, CriteriaFolderIsTheIdAsGivenAndBlankIsLegacy) {
    const fs::path base = m_root / "C1" / "disclosure";
    const struct {
        Json criteria;
        fs::path dir;
    } cases[] = {
        {nullptr, base},
        {"", base},
        {" \t ", base},
        {" 3N5 ", base / "3N5"},
        {"3n5", base / "3n5"},
        {"33155", base / "33155"},
        {"33155_general", base / "33155_general"},
        {"standard", base / "standard"},
        {"유병자실손", base / "유병자실손"},
        {"dementia_care_3555", base / "dementia_care_3555"},
        {"unknown", base / "unknown"},
        {"a:b|c*", base / "a_b_c_"},
        {"..x", base / "..x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_criteria_disclosure_dir(m_root, "C1", c.criteria), c.dir) << c.criteria;
        EXPECT_EQ(get_result_path(m_root, "C1", c.criteria), c.dir / "result.json");
        EXPECT_EQ(get_meta_path(m_root, "C1", c.criteria), c.dir / "meta.json");
        EXPECT_EQ(get_report_path(m_root, "C1", c.criteria), c.dir / "report.html");
    }
    EXPECT_FALSE(fs::exists(m_root));
}

// A criteria that could name a folder other than its own is refused, never renamed.
TEST_F(ResultStoreSave, CriteriaThatCouldCarryAPathAreRefusedEverywhere) {
    save_disclosure_result(m_root, "C1", kResult, {.criteria = nullptr});
    const std::string with_nul("3n5\0x", 5);
    for (const std::string& criteria :
         std::vector<std::string>{"..", ".", "../x", "../../33155_general", "a/b", "a\\b", "/etc", "\\x", with_nul}) {
        SCOPED_TRACE(criteria);
        EXPECT_THROW(get_criteria_disclosure_dir(m_root, "C1", criteria), ValueError);
        EXPECT_THROW(get_report_path(m_root, "C1", criteria), ValueError);
        EXPECT_THROW(save_disclosure_result(m_root, "C1", kResult, {.criteria = criteria}), ValueError);
        EXPECT_THROW(load_disclosure_result(m_root, "C1", criteria), ValueError);
        EXPECT_THROW(has_disclosure_result(m_root, "C1", criteria), ValueError);
        EXPECT_THROW(delete_disclosure_result(m_root, "C1", criteria), ValueError);
    }
    // Nothing was written or removed beside the legacy result.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(m_root))
        names.push_back(fs::relative(entry.path(), m_root).generic_string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"C1", "C1/disclosure", "C1/disclosure/meta.json",
                                               "C1/disclosure/result.json"}));
}

TEST_F(ResultStoreSave, SaveWritesResultAndMetaThatReadBackEqual) {
    save_disclosure_result(m_root, "C1", kResult,
                           {.criteria = " 3N5 ", .reference_date = "2024-03-01", .data_issued_at = "2024-02-28 10:00"});
    const fs::path dir = m_root / "C1" / "disclosure" / "3N5";
    ASSERT_TRUE(fs::is_regular_file(dir / "result.json"));
    EXPECT_EQ(read_bytes(dir / "result.json"), common::json_pretty(kResult));
    EXPECT_FALSE(fs::exists(dir / "report.html"));

    const Json meta = common::json_parse(read_bytes(dir / "meta.json"));
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "analyzed_at", "criteria", "reference_date",
                                              "reference_date_source", "data_issued_at", "data_issued_date",
                                              "data_issued_source"}));
    EXPECT_EQ(meta["schema_version"], 1);
    EXPECT_TRUE(
        std::regex_match(meta["analyzed_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_EQ(meta["criteria"], " 3N5 ");  // as passed, never normalised
    EXPECT_EQ(meta["reference_date"], "2024-03-01");
    EXPECT_EQ(meta["reference_date_source"], "analysis_date");
    EXPECT_EQ(meta["data_issued_at"], "2024-02-28 10:00");
    EXPECT_EQ(meta["data_issued_date"], "");
    EXPECT_EQ(meta["data_issued_source"], "");

    const Json loaded = load_disclosure_result(m_root, "C1", "3N5");
    ASSERT_TRUE(loaded.is_object());
    EXPECT_EQ(common::json_pretty(loaded["result"]), common::json_pretty(kResult));
    EXPECT_EQ(loaded["meta"], meta);
    // Another spelling of the same criteria names another folder.
    EXPECT_FALSE(has_disclosure_result(m_root, "C1", "3n5_simple"));
}

TEST_F(ResultStoreSave, DefaultsAndNullCriteria) {
    save_disclosure_result(m_root, "C1", kResult);
    const Json meta = common::json_parse(read_bytes(m_root / "C1/disclosure/33155/meta.json"));
    EXPECT_EQ(meta["criteria"], "33155");
    EXPECT_EQ(meta["reference_date"], meta["analyzed_at"].get<std::string>().substr(0, 10));

    save_disclosure_result(m_root, "C1", kResult, {.criteria = nullptr, .reference_date = ""});
    const Json legacy = common::json_parse(read_bytes(m_root / "C1/disclosure/meta.json"));
    EXPECT_TRUE(legacy["criteria"].is_null());
    EXPECT_EQ(legacy["reference_date"], legacy["analyzed_at"].get<std::string>().substr(0, 10));
    EXPECT_EQ(legacy["reference_date_source"], "analysis_date");
}

TEST_F(ResultStoreSave, ReportIsWrittenOnlyWhenGiven) {
    const fs::path report = m_root / "C1/disclosure/3n5_simple/report.html";
    save_disclosure_result(m_root, "C1", kResult, {.criteria = "3n5_simple", .html_report = ""});
    ASSERT_TRUE(fs::is_regular_file(report));
    EXPECT_EQ(read_bytes(report), "");
    save_disclosure_result(m_root, "C1", kResult, {.criteria = "3n5_simple", .html_report = "<p>보고서</p>"});
    EXPECT_EQ(read_bytes(report), "<p>보고서</p>");
    save_disclosure_result(m_root, "C1", Json{{"v", 2}}, {.criteria = "3n5_simple"});
    EXPECT_EQ(read_bytes(report), "<p>보고서</p>");
    EXPECT_EQ(load_disclosure_result(m_root, "C1", "3n5_simple")["result"], (Json{{"v", 2}}));
}

TEST_F(ResultStoreSave, FilesAreProtectedWhenLocalProtectionIsOnAndReadBackEitherWay) {
    m_temp.set_local_encryption(true);
    save_disclosure_result(m_root, "C1", kResult, {.criteria = "3n5_simple", .html_report = "<p>홍길동</p>"});
    const fs::path dir = m_root / "C1/disclosure/3n5_simple";
    for (const char* name : {"result.json", "meta.json", "report.html"}) {
        const std::string stored = read_bytes(dir / name);
        EXPECT_EQ(stored.rfind("OVRAENC1\n", 0), 0u) << name;
        EXPECT_EQ(stored.find("홍길동"), std::string::npos) << name;
    }
    EXPECT_EQ(common::json_pretty(load_disclosure_result(m_root, "C1", "3n5_simple")["result"]),
              common::json_pretty(kResult));

    // Switching protection off keeps protected results readable; new saves are plain.
    m_temp.set_local_encryption(false);
    EXPECT_EQ(common::json_pretty(load_disclosure_result(m_root, "C1", "3n5_simple")["result"]),
              common::json_pretty(kResult));
    EXPECT_EQ(load_latest_any_criteria(m_root, "C1")["criteria"], "3n5_simple");
    save_disclosure_result(m_root, "C1", kResult, {.criteria = "33155_general"});
    EXPECT_EQ(read_bytes(m_root / "C1/disclosure/33155_general/result.json"), common::json_pretty(kResult));
}

TEST_F(ResultStoreSave, AFileInTheWayOfTheFolderFailsTheSave) {
    write_bytes(m_root / "C1" / "disclosure", "not a folder");
    EXPECT_THROW(save_disclosure_result(m_root, "C1", kResult), OSError);
}

}  // namespace
}  // namespace ovra::disclosure
