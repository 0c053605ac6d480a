#include <gtest/gtest.h>

#include "app/common/text.h"
#include "app/disclosure/analyzer_surgery.h"
#include "app/disclosure/analyzer_surgery_events.h"
#include "app/rules/rules_storage.h"
#include "app/rules/surgery_master.h"
#include "tests/disclosure/surgery_fixture.h"
#include "tests/support/test_env.h"

using namespace ovra;
using namespace ovra::disclosure;

namespace ovra::disclosure {
void PrintTo(const SurgeryVerdict& v, std::ostream* os) {
    *os << "(" << v.is_surgery << ", \"" << v.detail << "\", \"" << v.match_confidence << "\", \"" << v.match_type
        << "\")";
}
}  // namespace ovra::disclosure

namespace {

class SurgeryVerdictTest : public ovra::testing::SurgeryRulesFixture {};

const SurgeryVerdict kNegative{};

SurgeryVerdict verdict(bool is_surgery, std::string detail, std::string confidence, std::string type) {
    return {is_surgery, std::move(detail), std::move(confidence), std::move(type)};
}

}  // namespace

TEST_F(SurgeryVerdictTest, KeywordFallbackAndEarlyNegatives) {
    EXPECT_EQ(_resolve_surgery_verdict(" 복강경 담낭절제술 "),
              verdict(true, "복강경 담낭절제술", "unknown", "keyword"));
    EXPECT_EQ(_resolve_surgery_verdict(""), kNegative);
    EXPECT_EQ(_resolve_surgery_verdict("   "), kNegative);
    set_master({{"창상 수술후처치(중)", master_surgery("창상봉합술")}});
    EXPECT_EQ(_resolve_surgery_verdict("창상 수술후처치(중)"), kNegative);
    EXPECT_EQ(_resolve_surgery_verdict("수술 후 처치 절제"), kNegative);
    set_master({{"인두 이물 제거술", master_surgery("인두이물제거술")}});
    EXPECT_EQ(_resolve_surgery_verdict("인두 이물 제거술"), kNegative);
    // Unknown to the master: administrative and material lines, then the keyword list as written.
    EXPECT_EQ(_resolve_surgery_verdict("절제 관리료"), kNegative);
    EXPECT_EQ(_resolve_surgery_verdict("절제 야간가산"), kNegative);
    EXPECT_EQ(_resolve_surgery_verdict("Polyp snare 절제"), kNegative);
    set_keywords(Json::array({"Laser"}));
    EXPECT_EQ(_resolve_surgery_verdict("laser 치료"), kNegative);
    EXPECT_EQ(_resolve_surgery_verdict("Laser 치료 "), verdict(true, "Laser 치료", "unknown", "keyword"));
}

// The planner's list leads with puncture, biopsy and anaesthesia: a line found by one of them is
// surgery evidence like any other keyword hit, tests and images included; aftercare is not.
TEST_F(SurgeryVerdictTest, EveryKeywordOfTheListCounts) {
    set_keywords(Json::array({"천자", "생검", "마취", "수술", "절제", "절단"}));
    const struct {
        const char* code_name;
        bool is_surgery;
    } cases[] = {
        {"전신마취(기관내삽관)", true},
        {"조직병리검사-수술조직", true},
        {"피부생검", true},
        {"요추천자", true},
        {"수술전 검사-흉부 단순촬영", true},
        {"전신마취하 절제술", true},
        {"어깨관절 단순촬영(2매)", false},
        {"수술후처치(단순)", false},
        {"흉부 단순촬영", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_name);
        EXPECT_EQ(_resolve_surgery_verdict(c.code_name),
                  c.is_surgery ? verdict(true, c.code_name, "unknown", "keyword") : kNegative);
    }
    // An exclusion keyword is how a planner narrows them.
    set_exclusions(Json::array({"마취"}));
    EXPECT_EQ(_resolve_surgery_verdict("전신마취(기관내삽관)"), kNegative);
}

TEST_F(SurgeryVerdictTest, PromotionComesFirst) {
    set_exclusions(Json::array({"창상 수술후처치"}));
    set_master({{"창상 수술후처치", Json{{"name", "x"}, {"is_surgery", false}}}});
    set_overrides(Json::array({override_entry("창상 수술후처치", "exact", "promote_surgery")}));
    EXPECT_EQ(_resolve_surgery_verdict(" 창상 수술후처치"), verdict(true, "창상 수술후처치", "low", "admin_override"));
    // Without target or confidence: the code name trimmed and "low".
    Json bare = Json::object({{"normalized_name", "창상수술후처치"}, {"action", "promote_surgery"}});
    set_overrides(Json::array({bare}));
    EXPECT_EQ(_resolve_surgery_verdict(" 창상 수술후처치 "), verdict(true, "창상 수술후처치", "low", "admin_override"));
    bare["confidence"] = "Medium";
    set_overrides(Json::array({bare}));
    const Json info = _surgery_match_info("창상 수술후처치");
    EXPECT_EQ(info, (Json{{"match_confidence", "Medium"}, {"match_type", "admin_override"}}));
}

TEST_F(SurgeryVerdictTest, MasterOrderAgainstExclusionsAndOverrides) {
    const std::string name = "폐소결절생검을 위한 위치결정술[재료대 포함][카테터]";
    set_master({{name, master_surgery("위치결정술", "medium", "loose_exact")}});
    set_exclusions(Json::array({"카테터"}));
    const SurgeryVerdict master = verdict(true, "위치결정술", "medium", "loose_exact");
    EXPECT_EQ(_resolve_surgery_verdict(name), master);

    struct Case {
        const char* match_type;
        const char* action;
        bool surgery;
    };
    for (const Case& c : {Case{"contains", "exclude_surgery", true}, Case{"starts_with", "exclude_surgery", true},
                          Case{"exact", "mark_review", true}, Case{"exact", "exclude_surgery", false},
                          Case{"normalized", "classify_procedure", false}}) {
        const std::string target = std::string(c.match_type) == "contains"      ? "생검"
                                   : std::string(c.match_type) == "starts_with" ? "폐소결절"
                                                                                : name;
        set_overrides(Json::array({override_entry(target, c.match_type, c.action)}));
        EXPECT_EQ(_resolve_surgery_verdict(name), c.surgery ? master : kNegative) << c.match_type << " " << c.action;
    }
    set_overrides(Json::array());

    // A whole-name exclusion keyword comes before the master.
    set_exclusions(Json::array({"폐소결절생검을 위한 위치결정술 [재료대 포함] [카테터]"}));
    EXPECT_EQ(_resolve_surgery_verdict(name), kNegative);
    EXPECT_EQ(_resolve_surgery_verdict(name, false), master);
    EXPECT_TRUE(is_surgery_candidate_before_user_exclusion(name));
}

TEST_F(SurgeryVerdictTest, MasterNonSurgeryIsFinal) {
    for (const Json& flag : {Json(false), Json(1), Json("true"), Json()}) {
        Json entry = master_surgery("봉합술");
        entry["is_surgery"] = flag;
        set_master({{"단순 봉합술", entry}});
        EXPECT_EQ(_resolve_surgery_verdict("단순 봉합술"), kNegative) << flag.dump();
    }
    set_master({{"부분 절제술", master_surgery("부분절제술", "low", "partial_low")}});
    EXPECT_EQ(_resolve_surgery_verdict("부분 절제술"), verdict(true, "부분절제술", "low", "partial_low"));
    // Missing master fields: the code name and "unknown".
    set_master({{" 부분 절제술", Json{{"is_surgery", true}}}});
    EXPECT_EQ(_resolve_surgery_verdict(" 부분 절제술"), verdict(true, "부분 절제술", "unknown", ""));
}

TEST_F(SurgeryVerdictTest, ExclusionsForNamesTheMasterDoesNotKnow) {
    set_overrides(Json::array({override_entry("마취", "contains", "exclude_surgery")}));
    EXPECT_EQ(_resolve_surgery_verdict("마취 하 절개술"), kNegative);
    EXPECT_FALSE(is_surgery_candidate_before_user_exclusion("마취 하 절개술"));
    set_overrides(Json::array());
    set_exclusions(Json::array({"주사"}));
    EXPECT_EQ(_resolve_surgery_verdict("주사 절개술"), kNegative);
    EXPECT_TRUE(is_surgery_candidate_before_user_exclusion("주사 절개술"));
    EXPECT_FALSE(is_surgery_candidate_before_user_exclusion(""));
}

TEST_F(SurgeryVerdictTest, MatchDetailInfoAndRank) {
    const std::string long_name = "절제술 " + std::string(120, 'x');
    EXPECT_EQ(_surgery_match_detail(" " + long_name + " "), long_name);
    EXPECT_EQ(_surgery_match_detail("관리료"), "");
    EXPECT_EQ(_surgery_match_info("관리료"), (Json{{"match_confidence", "unknown"}, {"match_type", ""}}));
    EXPECT_EQ(_surgery_match_info(""), (Json{{"match_confidence", "unknown"}, {"match_type", ""}}));
    EXPECT_EQ(_surgery_match_info("절제술"), (Json{{"match_confidence", "unknown"}, {"match_type", "keyword"}}));

    struct Rank {
        const char* confidence;
        int rank;
    };
    for (const Rank& r : {Rank{"high", 3}, Rank{" HIGH ", 3}, Rank{"Medium", 2}, Rank{"low", 1}, Rank{"unknown", 0},
                          Rank{"legacy", 0}, Rank{"excluded", 0}, Rank{"", 0}})
        EXPECT_EQ(_surgery_confidence_rank(r.confidence), r.rank) << r.confidence;
}

TEST_F(SurgeryVerdictTest, CheckSurgeryOfOneVisit) {
    const std::string long_name = "절제술 " + std::string(120, 'y');
    const RecordTable rows = ovra::testing::detail_rows({
        {"2024-03-01", "한빛병원", "절제술 다른날"},
        {"2024-03-02", "한빛", "절제술 다른병원"},
        {"2024-03-02", "한빛병원 본원", "진찰료"},
        {"2024-03-02", "한빛병원 본원", long_name},
    });
    EXPECT_EQ(check_surgery(rows, "2024-03-02", "한빛병원"), (EvidencePair{true, common::cp_slice(long_name, 0, 100)}));
    EXPECT_EQ(check_surgery(rows, "2024-03-02", "한빛병원 본원 별관"), EvidencePair{});
    EXPECT_EQ(check_surgery(rows, "2024-03-02 ", "한빛병원"), EvidencePair{});
    EXPECT_EQ(check_surgery(rows, "2024-03-02", ""), (EvidencePair{true, "절제술 다른병원"}));
    // Rows under garbled headers only never qualify here.
    const RecordTable garbled = ovra::testing::detail_table(
        {std::string(kDateHeaderTwin), std::string(kHospitalHeaderTwin), std::string(kCodeNameHeaderTwin)},
        {{"2024-03-02", "한빛병원", "절제술"}});
    EXPECT_EQ(check_surgery(garbled, "2024-03-02", "한빛병원"), EvidencePair{});
}

TEST(SurgeryRowValue, CanonicalHeaderFirstEvenWhenEmpty) {
    // The twins are the exact code points of a table decoded with the wrong code page.
    EXPECT_EQ(common::to_u32(kDateHeaderTwin),
              (std::u32string{0xF9DE, 0xAEBE, 0xC9BA, 0x3F, 0xC492, 0xC639, 0x3F, 0x3F}));
    EXPECT_EQ(common::to_u32(kHospitalHeaderTwin),
              (std::u32string{0xBC1C, 0xBABB, 0xB8F9, 0xC758, 0x3F, 0x3F, 0x3F, 0xC38C, 0xB381}));
    EXPECT_EQ(common::to_u32(kCodeNameHeaderTwin), (std::u32string{0x8084, 0xBD95, 0xBC7C, 0xF91C, 0x3F}));

    const RecordTable both =
        ovra::testing::detail_table({"코드명", std::string(kCodeNameHeaderTwin)}, {{"", "절제술"}});
    EXPECT_EQ(_row_value(both, both.rows[0], {kCodeNameHeader, kCodeNameHeaderTwin}), "");
    const RecordTable twin = ovra::testing::detail_table({std::string(kCodeNameHeaderTwin)}, {{"절제술"}});
    EXPECT_EQ(_row_value(twin, twin.rows[0], {kCodeNameHeader, kCodeNameHeaderTwin}), "절제술");
    EXPECT_EQ(_row_value(twin, twin.rows[0], {kDateHeader, kDateHeaderTwin}), "");
    // A normalised twin is another header.
    const RecordTable normalized = ovra::testing::detail_table({common::nfc(kCodeNameHeaderTwin)}, {{"절제술"}});
    EXPECT_EQ(_row_value(normalized, normalized.rows[0], {kCodeNameHeader, kCodeNameHeaderTwin}), "");
}

TEST(SurgeryLabels, NormalizedEventLabel) {
    struct Case {
        const char* label;
        const char* want;
    };
    for (const Case& c : {
             Case{"담낭절제술(1개당)", "담낭절제술"},
             Case{"  골절 정복술 (부위당) (개방)  ", "골절 정복술 (개방)"},
             Case{"용종절제술[추가 1개] 내시경", "용종절제술 내시경"},
             Case{"척추 고정술 - 추가 1분절", "척추 고정술"},
             Case{"척추 고정술 \u2013 초과분", "척추 고정술"},
             Case{"피부 이식술 가산 20%", "피부 이식술"},
             Case{"추가 절제\n(재수술)", "추가 절제 (재수술)"},
             Case{"가산", "가산"},
             Case{" 추가 ", "추가"},
             Case{"절제술   -  ", "절제술"},
             Case{"   ", ""},
         })
        EXPECT_EQ(_normalize_surgery_event_label(c.label), c.want) << c.label;
    EXPECT_EQ(_compact_surgery_text(" 담낭\t절제\u3000술\x1f"), "담낭절제술");
}

TEST_F(SurgeryVerdictTest, RuleDataSurgeryMasterIsTheDefaultMatcher) {
    ovra::testing::TempRoot root;
    rules::set_shipped_rules_dir(root.path() / "shipped");
    rules::surgery_master::save_master(
        Json{{"version", "m1"},
             {"items", Json::array({Json{{"name", "담낭절제술"}, {"is_surgery", true}},
                                    Json{{"name", "절개 처치"}, {"is_surgery", false}, {"confidence", "excluded"}}})}});
    restore_surgery_master_matcher();
    EXPECT_EQ(_resolve_surgery_verdict("담낭절제술"), verdict(true, "담낭절제술", "high", "strict_exact"));
    EXPECT_EQ(_resolve_surgery_verdict("절개 처치"), kNegative);
    set_surgery_master_matcher({});
    EXPECT_EQ(_resolve_surgery_verdict("절개 처치"), verdict(true, "절개 처치", "unknown", "keyword"));
    // Leave an empty master behind for the tests that follow.
    rules::surgery_master::save_master(Json{{"version", "m0"}, {"items", Json::array()}});
    rules::set_shipped_rules_dir(std::nullopt);
}

TEST_F(SurgeryVerdictTest, RememberedVerdictFollowsEveryInput) {
    const std::string name = "담낭 절제술";
    const SurgeryVerdict by_keyword = verdict(true, name, "unknown", "keyword");
    EXPECT_EQ(_resolve_surgery_verdict(name), by_keyword);
    EXPECT_EQ(_resolve_surgery_verdict(name), by_keyword);

    // An override of the rule data.
    set_overrides(Json::array({override_entry(name, "exact", "exclude_surgery")}));
    EXPECT_EQ(_resolve_surgery_verdict(name), kNegative);
    set_overrides(Json::array());
    EXPECT_EQ(_resolve_surgery_verdict(name), by_keyword);

    // The exclusion keywords.
    set_exclusions(Json::array({"담낭"}));
    EXPECT_EQ(_resolve_surgery_verdict(name), kNegative);
    EXPECT_EQ(_resolve_surgery_verdict(name, false), by_keyword);
    set_exclusions(Json::array());
    EXPECT_EQ(_resolve_surgery_verdict(name), by_keyword);

    // Another settings service under the same change stamp.
    Json promoting = m_settings;
    Json entry = override_entry(name, "exact", "promote_surgery");
    entry["confidence"] = "medium";
    promoting["surgery_overrides"] = Json::array({entry});
    AppSettingsSource other;
    other.read = [promoting] { return promoting; };
    other.change_stamp = [this] { return std::to_string(m_stamp); };
    set_app_settings_source(std::move(other));
    EXPECT_EQ(_resolve_surgery_verdict(name), verdict(true, name, "medium", "admin_override"));
    set_app_settings_source(std::nullopt);
    EXPECT_EQ(_resolve_surgery_verdict(name), by_keyword);

    // A matcher put in place, then the rule data's master as it is saved again.
    set_master({{name, master_surgery("담낭절제술", "high", "loose_exact")}});
    EXPECT_EQ(_resolve_surgery_verdict(name), verdict(true, "담낭절제술", "high", "loose_exact"));
    ovra::testing::TempRoot root;
    rules::set_shipped_rules_dir(root.path() / "shipped");
    restore_surgery_master_matcher();
    rules::surgery_master::save_master(
        Json{{"version", "m1"}, {"items", Json::array({Json{{"name", name}, {"is_surgery", false}}})}});
    EXPECT_EQ(_resolve_surgery_verdict(name), kNegative);
    rules::surgery_master::save_master(
        Json{{"version", "m2"}, {"items", Json::array({Json{{"name", name}, {"is_surgery", true}}})}});
    EXPECT_EQ(_resolve_surgery_verdict(name), verdict(true, name, "high", "strict_exact"));
    rules::surgery_master::save_master(Json{{"version", "m0"}, {"items", Json::array()}});
    EXPECT_EQ(_resolve_surgery_verdict(name), by_keyword);
    rules::set_shipped_rules_dir(std::nullopt);
}

// Lines marked as no surgery keep their answer only while the verdict inputs stay the same.
TEST_F(SurgeryVerdictTest, LineMarksFollowTheVerdictInputs) {
    const RecordTable rows = ovra::testing::detail_rows({
        {"2024-03-02", "한빛병원", "진찰료"},
        {"2024-03-02", "한빛병원", "담낭 절제술"},
    });
    const std::vector<const RecordRow*> visit = all_rows(rows);
    LineVerdicts lines(rows);
    set_overrides(Json::array({override_entry("담낭 절제술", "exact", "exclude_surgery")}));
    EXPECT_EQ(check_surgery(rows, visit, "2024-03-02", "한빛병원", &lines), EvidencePair{});
    EXPECT_EQ(check_surgery(rows, visit, "2024-03-02", "한빛병원", &lines), EvidencePair{});
    set_overrides(Json::array());
    EXPECT_EQ(check_surgery(rows, visit, "2024-03-02", "한빛병원", &lines), (EvidencePair{true, "담낭 절제술"}));

    // The same through the events of the visit, which also mark lines.
    set_overrides(Json::array({override_entry("담낭 절제술", "exact", "exclude_surgery")}));
    EXPECT_TRUE(collect_surgery_events(rows, visit, "2024-03-02", "한빛병원", "AK800", "담석", &lines).empty());
    set_overrides(Json::array());
    const Json events = collect_surgery_events(rows, visit, "2024-03-02", "한빛병원", "AK800", "담석", &lines);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["detail"], "담낭 절제술");

    // Marks of another table are not consulted.
    const RecordTable other = ovra::testing::detail_rows({{"2024-03-02", "한빛병원", "담낭 절제술"}});
    EXPECT_EQ(check_surgery(other, std::vector<const RecordRow*>{&other.rows[0]}, "2024-03-02", "한빛병원", &lines),
              (EvidencePair{true, "담낭 절제술"}));
}
