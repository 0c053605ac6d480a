#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/logging.h"
#include "app/features/ai_analysis/row_values.h"
#include "app/features/ai_analysis/service.h"
#include "tests/support/log_capture.h"

namespace ovra::features::ai_analysis {
namespace {

Json line(const std::string& name, const Json& days, const std::string& date = "", const Json& dose = "1") {
    return {{"code_name", name}, {"dose", dose}, {"days", days}, {"date", date}};
}

// A lookup that knows every name and counts its calls.
struct FakeLookup {
    std::map<std::string, int> calls;
    Json operator()(const Json& name) {
        ++calls[name.get<std::string>()];
        if (name == "옴니파크주")
            return {{"skip", true}, {"estimated_condition", nullptr}, {"atc_code", nullptr}};
        if (name == "깨진정")
            return {{"atc_code", "X"}};
        return {{"estimated_condition", "고혈압"}, {"atc_code", "C08CA01"}, {"drug_class", "칼슘채널차단제"}};
    }
};

Json history(const Json& rows, FakeLookup& lookup, const Logger& logger = nullptr) {
    return parse_drug_history(
        rows, is_drug_code_name, [&](const Json& name) { return lookup(name); }, logger);
}

bool long_term_of(const Json& rows) {
    FakeLookup lookup;
    return history(rows, lookup).at(0)["is_long_term"].get<bool>();
}

TEST(DrugHistory, EntryMergesTheLinesOfOneDrug) {
    FakeLookup lookup;
    const Json rows =
        Json::array({line("노바스크정5mg", "30", "2023-03-02"), line("노바스크정5mg", 20.7, "2023-01-15"),
                     line("노바스크정5mg", "30일", "2023-05-01"), line("노바스크정5mg", "10", ""),
                     line("노바스크정5mg", "", "2024-01-01"), line("노바스크정5mg", "40", "2024-01-01", " "),
                     line("진찰료-초진", "1", "2023-01-15")});
    const Json expected = Json::parse(R"([{"drug_name": "노바스크정5mg", "first_date": "2023-01",
        "last_date": "2023-05", "total_days": 60, "is_long_term": true, "estimated_condition": "고혈압",
        "atc_code": "C08CA01", "drug_class": "칼슘채널차단제", "clinical_significance": null}])");
    EXPECT_EQ(history(rows, lookup), expected);
    EXPECT_EQ(lookup.calls, (std::map<std::string, int>{{"노바스크정5mg", 1}}));
}

TEST(DrugHistory, LongTermByDaysOrBySpan) {
    EXPECT_TRUE(long_term_of(Json::array({line("A정", "30"), line("A정", "30"), line("A정", "30")})));
    EXPECT_FALSE(long_term_of(Json::array({line("A정", "30"), line("A정", "30"), line("A정", "29")})));
    EXPECT_TRUE(long_term_of(Json::array({line("A정", "1", "2023-01-01"), line("A정", "1", "2023-04-01")})));
    EXPECT_FALSE(long_term_of(Json::array({line("A정", "1", "2023-01-01"), line("A정", "1", "2023-03-31")})));
    EXPECT_FALSE(long_term_of(Json::array({line("A정", "60", "2023-01-01")})));
    EXPECT_FALSE(long_term_of(Json::array({line("A정", "1", "2023.01.01"), line("A정", "1", "2023-09-01")})));
}

TEST(DrugHistory, SkippedAndFailingDrugsAreLeftOutInOrder) {
    testing::LogCapture capture;
    FakeLookup lookup;
    const Json rows = Json::array(
        {line("옴니파크주", "1"), line("깨진정", "1"), line("B정", "1"), line("C정", "100"), line("A정", "1")});
    std::vector<std::string> names;
    for (const Json& entry : history(rows, lookup, common::log::get("ovra.ai_analysis.test")))
        names.push_back(entry["drug_name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"C정", "A정", "B정"}));
    const auto warnings = capture.find(spdlog::level::warn, "drug_history");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "drug_history 처리 실패 [깨진정]: 'estimated_condition'");
}

TEST(DrugHistory, NoMedicineLinesGiveAnEmptyList) {
    FakeLookup lookup;
    EXPECT_EQ(history(Json::array(), lookup), Json::array());
    EXPECT_EQ(history(Json::array({line("물리치료", "1"), line("", "3")}), lookup), Json::array());
    EXPECT_TRUE(lookup.calls.empty());
}

// The planner reads Korean; the log keeps the English detail.
TEST(DrugHistory, RowsThatAreNoListOfRecordsFail) {
    FakeLookup lookup;
    for (const Json& rows : {Json{{"days", "3"}}, Json::array({"3"})}) {
        try {
            history(rows, lookup);
            ADD_FAILURE() << rows.dump();
        } catch (const ValueError& error) {
            EXPECT_EQ(failure_text(error), kMalformedRowsText);
            EXPECT_NE(std::string(error.what()).find("detail row"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace ovra::features::ai_analysis
