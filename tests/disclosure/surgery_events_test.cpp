#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_surgery_events.h"
#include "tests/disclosure/surgery_fixture.h"

using namespace ovra;
using namespace ovra::disclosure;

namespace {

class SurgeryEvents : public ovra::testing::SurgeryRulesFixture {};

const char* kDay = "2024-03-02";
const char* kHospital = "한빛병원";

RecordTable visit_rows(const std::vector<std::string>& code_names) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& name : code_names)
        rows.push_back({kDay, kHospital, name});
    return ovra::testing::detail_rows(rows);
}

Json strings(std::initializer_list<const char*> items) {
    Json out = Json::array();
    for (const char* item : items)
        out.push_back(item);
    return out;
}

}  // namespace

TEST_F(SurgeryEvents, RowEventsMergeBySameLabel) {
    const Json events =
        collect_surgery_events(visit_rows({"담낭 절제술", "담낭절제술(1개당)", "담낭 절제술", "진찰료", "충수 절제술"}),
                               kDay, kHospital, "AK801", "담석증");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Json({{"date", kDay},
                               {"hospital", kHospital},
                               {"detail", "담낭 절제술"},
                               {"event_label", "담낭 절제술"},
                               {"evidence_details", strings({"담낭 절제술", "담낭절제술(1개당)"})},
                               {"evidence_count", 2},
                               {"disease_code", "AK801"},
                               {"disease_name", "담석증"},
                               {"match_confidence", "unknown"},
                               {"match_type", "keyword"}}));
    EXPECT_EQ(events[1]["detail"], "충수 절제술");
    EXPECT_EQ(events[1]["evidence_count"], 1);
    EXPECT_EQ(_normalize_surgery_event_label("담낭절제술(1개당)"), "담낭절제술");

    // Two rows that differ only in white space: one event with both lines.
    const Json spaced = collect_surgery_events(visit_rows({"충수 절제술", "충수절제술"}), kDay, kHospital);
    ASSERT_EQ(spaced.size(), 1u);
    EXPECT_EQ(spaced[0]["evidence_count"], 2);
    EXPECT_EQ(spaced[0]["evidence_details"], strings({"충수 절제술", "충수절제술"}));
}

TEST_F(SurgeryEvents, VisitRowsByDateAndHospitalContainment) {
    const RecordTable rows = ovra::testing::detail_rows({
        {"2024-03-02 ", kHospital, "절제술 A"},
        {kDay, "한빛", "절제술 B"},
        {kDay, "한빛병원 분원", "절제술 C"},
        {kDay, "다른병원", "절제술 D"},
    });
    Json events = collect_surgery_events(rows, kDay, kHospital);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["detail"], "절제술 C");
    EXPECT_EQ(events[0]["disease_code"], "");
    events = collect_surgery_events(rows, kDay, "");
    EXPECT_EQ(events.size(), 3u);
    EXPECT_TRUE(collect_surgery_events(RecordTable{}, kDay, kHospital).empty());

    // Rows under the garbled twins take part; a canonical header with an empty value wins.
    const RecordTable twins = ovra::testing::detail_table(
        {std::string(kDateHeaderTwin), std::string(kHospitalHeaderTwin), std::string(kCodeNameHeaderTwin)},
        {{kDay, kHospital, "절제술 E"}});
    EXPECT_EQ(collect_surgery_events(twins, kDay, kHospital)[0]["detail"], "절제술 E");
    const RecordTable mixed =
        ovra::testing::detail_table({"진료시작일", "병·의원&약국", "코드명", std::string(kCodeNameHeaderTwin)},
                                    {{kDay, kHospital, "", "절제술 F"}});
    EXPECT_TRUE(collect_surgery_events(mixed, kDay, kHospital).empty());
}

TEST_F(SurgeryEvents, MostConservativeConfidenceOfAGroup) {
    set_master({{"A 절제술", master_surgery("위 절제술", "high", "strict_exact")},
                {"B 절제술", master_surgery("위절제술 (추가)", "low", "partial_low")},
                {"C 절제술", master_surgery("위  절제술", "medium", "partial")}});
    Json events = collect_surgery_events(visit_rows({"A 절제술", "B 절제술"}), kDay, kHospital);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["match_confidence"], "low");
    EXPECT_EQ(events[0]["match_type"], "partial_low");
    EXPECT_EQ(events[0]["detail"], "위 절제술");
    events = collect_surgery_events(visit_rows({"B 절제술", "A 절제술", "C 절제술"}), kDay, kHospital);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["match_confidence"], "low");
    EXPECT_EQ(events[0]["detail"], "위절제술");
    EXPECT_EQ(events[0]["evidence_count"], 3);

    // "unknown" then "legacy": equal ranks keep the first member's values.
    const Json raw = Json::array({
        {{"date", kDay},
         {"hospital", kHospital},
         {"detail", "X술"},
         {"match_confidence", "unknown"},
         {"match_type", "keyword"}},
        {{"date", kDay},
         {"hospital", kHospital},
         {"detail", "X 술"},
         {"match_confidence", "legacy"},
         {"match_type", "legacy"}},
        {{"date", kDay}, {"hospital", "한빛 병원"}, {"detail", "X술"}, {"match_confidence", "high"}, {"extra", 1}},
    });
    const Json grouped = group_surgery_events(raw, "AK1", "병");
    ASSERT_EQ(grouped.size(), 1u);
    EXPECT_EQ(grouped[0]["match_confidence"], "unknown");
    EXPECT_EQ(grouped[0]["match_type"], "keyword");
    EXPECT_EQ(grouped[0]["evidence_details"], strings({"X술", "X 술"}));
    EXPECT_EQ(grouped[0]["disease_code"], "AK1");
}

TEST_F(SurgeryEvents, LegacyFallbackWhenRowScanFindsNothing) {
    // The row scan judges the trimmed code name, the whole-visit check the name as written.
    set_master({{" 특수 처치 ", master_surgery("특수처치술 - 추가 1회", "high")}});
    const Json events = collect_surgery_events(visit_rows({" 특수 처치 "}), kDay, kHospital, "AK1", "병");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Json({{"date", kDay},
                               {"hospital", kHospital},
                               {"detail", "특수처치술"},
                               {"event_label", "특수처치술"},
                               {"evidence_details", strings({"특수처치술 - 추가 1회"})},
                               {"evidence_count", 1},
                               {"disease_code", "AK1"},
                               {"disease_name", "병"},
                               {"match_confidence", "unknown"},
                               {"match_type", "legacy"}}));
}

TEST_F(SurgeryEvents, WholeVisitAnswerIsTheWholeVisitCheck) {
    set_master({{" 특수 처치 ", master_surgery("특수처치술 - 추가 1회", "high")}});
    const std::vector<std::string> canonical = {"진료시작일", "병·의원&약국", "코드명"};
    const std::vector<std::string> twins = {std::string(kDateHeaderTwin), std::string(kHospitalHeaderTwin),
                                            std::string(kCodeNameHeaderTwin)};
    struct Case {
        const char* name;
        std::vector<std::string> columns;
        std::vector<std::string> code_names;
        EvidencePair expected;
    };
    const std::vector<Case> cases = {
        {"first surgery line", canonical, {"진찰료", "담낭 절제술", "충수 절제술"}, {true, "담낭 절제술"}},
        {"no surgery line", canonical, {"진찰료", "흉부 CT"}, {}},
        {"name written with blanks", canonical, {"진찰료", " 특수 처치 "}, {true, "특수처치술 - 추가 1회"}},
        {"only twin headers", twins, {"담낭 절제술"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> rows;
        for (const std::string& name : c.code_names)
            rows.push_back({kDay, kHospital, name});
        const RecordTable table = ovra::testing::detail_table(c.columns, rows);
        const std::vector<const RecordRow*> all = all_rows(table);
        LineVerdicts lines(table);
        EvidencePair answer{true, "unset"};
        collect_surgery_events(table, all, kDay, kHospital, "", "", &lines, &answer);
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_EQ(check_surgery(table, all, kDay, kHospital), c.expected) << c.name;
    }
}

TEST_F(SurgeryEvents, EndoscopicPolypRule) {
    const RecordTable rows = visit_rows({"내시경하 생검 FORCEPS 사용", "조직병리검사 (1장기)", "진찰료"});
    Json events = collect_surgery_events(rows, kDay, kHospital, "AK635", "대장 용종");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Json({{"date", kDay},
                               {"hospital", kHospital},
                               {"detail", "내시경 용종 제거(생검 겸자)"},
                               {"event_label", "내시경 용종 제거(생검 겸자)"},
                               {"evidence_details", strings({"내시경하생검FORCEPS사용", "조직병리검사(1장기)"})},
                               {"evidence_count", 2},
                               {"disease_code", "AK635"},
                               {"disease_name", "대장 용종"},
                               {"match_confidence", "medium"},
                               {"match_type", "polyp_forceps_biopsy"}}));
    // The code alone qualifies; a dotted code or no polyp word does not.
    EXPECT_EQ(collect_surgery_events(rows, kDay, kHospital, "AK6351", "").size(), 1u);
    EXPECT_EQ(collect_surgery_events(rows, kDay, kHospital, "BK635", "").size(), 1u);
    EXPECT_TRUE(collect_surgery_events(rows, kDay, kHospital, "K63.5", "대장 질환").empty());
    EXPECT_TRUE(collect_surgery_events(rows, kDay, kHospital).empty());
    // Forceps only, or forceps in small letters: nothing.
    EXPECT_TRUE(collect_surgery_events(visit_rows({"생검 FORCEPS"}), kDay, kHospital, "", "폴립").empty());
    EXPECT_TRUE(
        collect_surgery_events(visit_rows({"생검 forceps", "조직병리검사"}), kDay, kHospital, "", "폴립").empty());
    // One line with all three words: one evidence line after grouping.
    events = collect_surgery_events(visit_rows({"생검 FORCEPS 조직병리"}), kDay, kHospital, "", "폴립");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["evidence_count"], 1);
    // A surgery line of the visit wins over the polyp rule.
    events =
        collect_surgery_events(visit_rows({"생검 FORCEPS", "조직병리", "용종절제술"}), kDay, kHospital, "", "용종");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["match_type"], "keyword");
    // Seven forceps lines: the first five stay.
    std::vector<std::string> many;
    for (int i = 1; i <= 7; ++i)
        many.push_back("생검 FORCEPS " + std::to_string(i % 3));
    many.push_back("조직병리");
    events = collect_surgery_events(visit_rows(many), kDay, kHospital, "", "용종");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["evidence_details"], strings({"생검FORCEPS1", "생검FORCEPS2", "생검FORCEPS0"}));
    EXPECT_EQ(events[0]["evidence_count"], 3);
}

TEST(SurgeryPublicEvents, TenKeysInOrder) {
    const Json event = {{"date", "2024-03-02"},
                        {"hospital", "한빛병원"},
                        {"detail", "절제술"},
                        {"event_label", ""},
                        {"evidence_details", Json::array({" ", " 절제술 "})},
                        {"evidence_count", "2"},
                        {"disease_code", "AK1"},
                        {"disease_name", "병"},
                        {"match_confidence", ""},
                        {"match_type", "keyword"},
                        {"dt", "2024-03-02T00:00:00"}};
    const Json pub = _public_surgery_events(Json::array({event}));
    ASSERT_EQ(pub.size(), 1u);
    EXPECT_EQ(pub[0].dump(), Json({{"date", "2024-03-02"},
                                   {"hospital", "한빛병원"},
                                   {"detail", "절제술"},
                                   {"event_label", "절제술"},
                                   {"evidence_count", 2},
                                   {"evidence_details", Json::array({" 절제술 "})},
                                   {"disease_code", "AK1"},
                                   {"disease_name", "병"},
                                   {"match_confidence", "unknown"},
                                   {"match_type", "keyword"}})
                                 .dump());
    EXPECT_EQ(_public_surgery_events(Json::array({Json::object()}))[0]["evidence_count"], 0);
    EXPECT_THROW(_public_surgery_events(Json::array({{{"evidence_count", "two"}}})), ValueError);
    EXPECT_TRUE(_public_surgery_events(nullptr).empty());
}
