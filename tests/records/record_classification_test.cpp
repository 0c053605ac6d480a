#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/disclosure/analyzer_services.h"
#include "app/features/records/classification.h"
#include "app/features/records/record_rows.h"
#include "app/features/records/record_rules.h"

using ovra::Json;
using namespace ovra::features::records;
namespace disclosure = ovra::disclosure;

namespace {

// Installs a fake surgery master for one test and counts the names it was asked about.
class FakeMaster {
public:
    explicit FakeMaster(Json answers) : m_answers(std::move(answers)) {
        disclosure::set_surgery_master_matcher([this](const std::string& name) -> disclosure::SurgeryMasterMatch {
            m_asked.push_back(name);
            if (!m_answers.contains(name))
                return nullptr;
            return std::make_shared<const Json>(m_answers[name]);
        });
    }
    ~FakeMaster() { disclosure::restore_surgery_master_matcher(); }
    const std::vector<std::string>& asked() const { return m_asked; }

private:
    Json m_answers;
    std::vector<std::string> m_asked;
};

RecordRules sample_rules() {
    RecordRules rules;
    rules.surgery_keywords = {"절제", "부분절제", "발치", "봉합"};
    rules.surgery_exclude_keywords = {"단순처치"};
    rules.procedure_keywords = {"주사", "처치"};
    rules.surgery_category_rules = {{"소화기", {"위"}}, {"치과", {"발치"}}};
    rules.surgery_tier_rules = {{"3종", {"마취", "재건"}}, {"2종", {"절제"}}};
    rules.procedure_category_rules = {{"투석", {"투석"}}, {"주사/수액", {"주사"}}};
    return rules;
}

}  // namespace

TEST(KeywordMatching, FirstEntryWinsAndCompactFormIsSecondTry) {
    EXPECT_EQ(find_first_keyword("수액제주입료", {"수액제 주입"}), "수액제 주입");
    EXPECT_EQ(find_first_rule_label("수액제주입료", {{"주사/수액", {"수액제 주입"}}}), "");
    EXPECT_EQ(find_first_keyword("관 리 료", {"관리료"}), "관리료");
    EXPECT_EQ(find_first_keyword("부분절제", {"절제", "부분절제"}), "절제");
    EXPECT_EQ(find_first_keyword("", {"절제"}), "");
    EXPECT_EQ(find_first_keyword("절제", {}), "");
    EXPECT_EQ(find_first_keyword("er visit", {"", "ER"}), "");
    EXPECT_EQ(find_first_rule_label("혈액투석", {{"A", {""}}, {"B", {"투석"}}}), "B");
}

// Taking the spaces out must not join the end of one word to the start of the next.
TEST(KeywordMatching, CompactMatchStartsOrEndsWithAWord) {
    EXPECT_EQ(find_first_keyword("어깨관절 단순촬영(2매)", {"절단"}), "");
    EXPECT_EQ(find_first_keyword("관절 단순", {"절단", "관절"}), "관절");
    EXPECT_EQ(find_first_keyword("응급 의료 관리료", {"응급의료관리료"}), "응급의료관리료");
    EXPECT_EQ(find_first_keyword("수액제 주입료", {"수액제주입"}), "수액제주입");
    EXPECT_EQ(find_first_keyword("하지 절단술", {"지절단"}), "");
    EXPECT_EQ(find_first_keyword("대퇴 절 단술", {"절단"}), "절단");
}

TEST(KeywordMatching, TertiaryHospitalIsEntryInName) {
    EXPECT_TRUE(is_tertiary_hospital("서울대학교병원 본원", {"서울대학교병원"}));
    EXPECT_FALSE(is_tertiary_hospital("서울대병원", {"서울대학교병원"}));
    EXPECT_FALSE(is_tertiary_hospital("", {"서울대학교병원"}));
    EXPECT_FALSE(is_tertiary_hospital("서울대학교병원", {}));
}

TEST(KeywordMatching, CategoryRuleOrderAgainstProcedureTextOrder) {
    const std::vector<LabelRule> rules = {{"투석", {"투석"}}, {"주사/수액", {"주사"}}};
    EXPECT_EQ(classify_surgery_category("주사", "혈액투석", "", rules), "투석");
    EXPECT_EQ(classify_procedure_category("주사", "혈액투석", "", rules), "주사/수액");
    EXPECT_EQ(classify_procedure_category("", "", "혈액투석", rules), "투석");
    EXPECT_EQ(classify_procedure_category("", "", "", rules), "");
    EXPECT_EQ(classify_surgery_tier("", "위 재건", "", {{"3종", {"재건"}}}), "3종");
}

TEST(KeywordMatching, EmergencyTermsCodeNameFirst) {
    EXPECT_EQ(classify_emergency_keyword("응급의료관리료(권역응급의료센터)", ""), "응급의료관리료");
    EXPECT_EQ(classify_emergency_keyword("진찰료", "응급 의료 관리료"), "응급의료관리료");
    EXPECT_EQ(classify_emergency_keyword("응급실 관찰", "응급의료관리료"), "응급실");
    EXPECT_EQ(classify_emergency_keyword("진찰료", ""), "");
    EXPECT_EQ(EMERGENCY_KEYWORDS.size(), 13u);
}

TEST(DetailClassification, BuiltInExclusionSkipsTheMaster) {
    FakeMaster master(Json::object());
    const Json result = classify_record_detail("인두 이물 제거술(편도)", "", sample_rules());
    EXPECT_EQ(result["is_surgery"], "N");
    EXPECT_EQ(result["is_procedure"], "Y");
    EXPECT_EQ(result["surgery_exclude_keyword"], "인두이물제거술");
    EXPECT_EQ(result["procedure_keyword"], "인두이물제거술");
    EXPECT_TRUE(master.asked().empty());
    EXPECT_EQ(classify_record_detail("(응급)인두이물제거술", "", sample_rules())["surgery_exclude_keyword"], "");
}

TEST(DetailClassification, BuiltInExclusionReadsPastSpacesAndMarks) {
    disclosure::set_surgery_master_matcher({});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"인두-이물_제거술", "인두이물제거술"},
        {"[인두] 이물, 제거술/편도", "인두이물제거술"},
        {"인두\u3000이물\t제거술", "인두이물제거술"},  // ideographic space and a tab
        {"인두·이물제거술", ""},                       // a middle dot is no mark
        {"인두이물", ""},
        {"인두이물제거\xff술", ""},  // not UTF-8: compared as it stands
    };
    for (const auto& [code_name, keyword] : cases)
        EXPECT_EQ(classify_record_detail(code_name, "", sample_rules())["surgery_exclude_keyword"], keyword)
            << code_name;
    disclosure::restore_surgery_master_matcher();
}

TEST(DetailClassification, MemoAnswersAsBeforeAndKeepsRulesAndMatchersApart) {
    disclosure::set_surgery_master_matcher({});
    const RecordRules rules = sample_rules();
    RecordRules narrower = rules;
    narrower.surgery_keywords = {"부분절제"};
    const Json plain = classify_record_detail("위 부분절제술", "주사", rules);
    {
        ClassificationMemo memo;
        EXPECT_EQ(classify_record_detail("위 부분절제술", "주사", rules), plain);
        EXPECT_EQ(classify_record_detail("위 부분절제술", "주사", rules), plain);
        EXPECT_EQ(classify_record_detail("위 부분절제술", "주사", narrower)["surgery_keyword"], "부분절제");
        EXPECT_EQ(classify_record_detail("위 부분절제술", "", rules)["is_procedure"], "N");

        FakeMaster master(Json::parse(R"({"위 부분절제술": {"match_type": "strict_exact", "name": "위부분절제술",
                                                         "is_surgery": false}})"));
        EXPECT_EQ(classify_record_detail("위 부분절제술", "주사", rules)["is_surgery"], "N");
        EXPECT_EQ(classify_record_detail("위 부분절제술", "주사", rules)["surgery_exclude_keyword"], "위부분절제술");
        EXPECT_EQ(master.asked(), std::vector<std::string>{"위 부분절제술"});
    }
    EXPECT_EQ(plain["surgery_keyword"], "절제");
}

TEST(DetailClassification, FifteenFieldsInOrderForAKeywordSurgery) {
    FakeMaster master(Json::object());
    const Json result = classify_record_detail("치아 발치 응급실", "주사 처치", sample_rules());
    const std::vector<std::string> keys = {
        "is_surgery",           "surgery_keyword",          "surgery_category",           "surgery_tier",
        "surgery_match_type",   "surgery_match_confidence", "surgery_source_master_name", "surgery_disclosure_review",
        "surgery_disclosure_reason", "is_procedure",        "procedure_keyword",          "procedure_category",
        "surgery_exclude_keyword",   "is_emergency",        "emergency_keyword"};
    std::vector<std::string> got;
    for (const auto& [key, value] : result.items())
        got.push_back(key);
    EXPECT_EQ(got, keys);
    EXPECT_EQ(result["is_surgery"], "Y");
    EXPECT_EQ(result["surgery_keyword"], "발치");
    EXPECT_EQ(result["surgery_category"], "치과");
    EXPECT_EQ(result["surgery_match_type"], "keyword");
    EXPECT_EQ(result["surgery_match_confidence"], "keyword");
    EXPECT_EQ(result["surgery_disclosure_review"], "Y");
    EXPECT_EQ(result["surgery_disclosure_reason"], REVIEW_REASON_DENTAL);
    EXPECT_EQ(result["surgery_disclosure_reason"],
              "치과/구강 또는 항문/치핵 계열 수술 후보입니다. 상품 고지 질문서의 제외/포함 문구 확인이 필요합니다.");
    EXPECT_EQ(result["is_procedure"], "Y");
    EXPECT_EQ(result["procedure_keyword"], "주사");
    EXPECT_EQ(result["procedure_category"], "주사/수액");
    EXPECT_EQ(result["is_emergency"], "Y");
    EXPECT_EQ(result["emergency_keyword"], "응급실");
    EXPECT_EQ(master.asked(), std::vector<std::string>{"치아 발치 응급실"});
}

TEST(DetailClassification, MasterTrustVetoAndPrecedence) {
    FakeMaster master(Json::parse(R"({
        "위 절제술": {"match_type": "strict_exact", "match_confidence": "high", "name": "위절제술", "is_surgery": true},
        "갑상선 검사": {"match_type": "loose_exact", "match_confidence": "medium", "name": "갑상선검사", "is_surgery": false},
        "부분 절제": {"match_type": "partial_low", "match_confidence": "low", "name": "부분 절제",
                     "source_master_name": "간부분절제술", "is_surgery": true},
        "모호한 시술": {"match_type": "loose_ambiguous", "match_confidence": "low", "name": "모호한 시술", "is_surgery": true},
        "봉합 단순처치": {"match_type": "strict_exact", "name": "x", "is_surgery": true}
    })"));
    const RecordRules rules = sample_rules();

    const Json trusted = classify_record_detail("위 절제술", "", rules);
    EXPECT_EQ(trusted["surgery_keyword"], "위절제술");
    EXPECT_EQ(trusted["surgery_match_type"], "strict_exact");
    EXPECT_EQ(trusted["surgery_disclosure_reason"], REVIEW_REASON_MASTER);
    EXPECT_EQ(trusted["surgery_category"], "소화기");
    EXPECT_EQ(trusted["surgery_tier"], "2종");

    const Json veto = classify_record_detail("갑상선 검사", "", rules);
    EXPECT_EQ(veto["is_surgery"], "N");
    EXPECT_EQ(veto["surgery_exclude_keyword"], "갑상선검사");
    EXPECT_EQ(veto["procedure_keyword"], "갑상선검사");
    EXPECT_EQ(veto["is_procedure"], "Y");
    EXPECT_EQ(veto["surgery_match_type"], "");

    const Json low = classify_record_detail("부분 절제", "", rules);
    EXPECT_EQ(low["is_surgery"], "Y");
    EXPECT_EQ(low["surgery_keyword"], "절제");
    EXPECT_EQ(low["surgery_match_type"], "partial_low");
    EXPECT_EQ(low["surgery_source_master_name"], "간부분절제술");
    EXPECT_EQ(low["surgery_disclosure_reason"], REVIEW_REASON_LOW_CONFIDENCE);

    const Json untrusted_no_keyword = classify_record_detail("모호한 시술", "", rules);
    EXPECT_EQ(untrusted_no_keyword["is_surgery"], "N");
    EXPECT_EQ(untrusted_no_keyword["surgery_disclosure_reason"], "");

    // The exclusion keyword keeps the master from being asked at all.
    const Json excluded = classify_record_detail("봉합 단순처치", "", rules);
    EXPECT_EQ(excluded["is_surgery"], "N");
    EXPECT_EQ(excluded["surgery_keyword"], "");
    EXPECT_EQ(excluded["surgery_exclude_keyword"], "단순처치");
    EXPECT_EQ(excluded["procedure_keyword"], "처치");

    // An exclusion keyword only in the treatment detail excludes nothing.
    EXPECT_EQ(classify_record_detail("봉합", "단순처치", rules)["is_surgery"], "Y");
}

TEST(DetailClassification, WithoutMasterKeywordsDecideAndEmptyTextsGiveNothing) {
    disclosure::set_surgery_master_matcher({});
    const Json result = classify_record_detail("절제", "", sample_rules());
    EXPECT_EQ(result["surgery_match_type"], "keyword");
    EXPECT_EQ(result["surgery_disclosure_reason"], REVIEW_REASON_KEYWORD);
    const Json empty = classify_record_detail("", "", sample_rules());
    for (const auto& [key, value] : empty.items())
        EXPECT_EQ(value, key.rfind("is_", 0) == 0 ? "N" : "") << key;
    disclosure::restore_surgery_master_matcher();
    const Json master = Json::parse(R"({"match_type": "partial", "match_confidence": "medium"})");
    EXPECT_EQ(classify_surgery_disclosure_review("x", "", &master)["surgery_disclosure_review"], "");
}

// Under the default rules anaesthesia, puncture and biopsy are surgery keywords with their own
// tiers; the word-edge rule keeps "관절 단순" from reading as "절단", and aftercare is no operation.
TEST(DetailClassification, DefaultRulesGiveKeywordTierAndCategory) {
    disclosure::set_surgery_master_matcher({});
    const RecordRules rules = get_record_rules([] { return Json::object(); }, default_record_rule_settings());
    const struct {
        const char* code_name;
        const char* is_surgery;
        const char* keyword;
        const char* tier;
        const char* category;
    } cases[] = {
        {"어깨관절 단순촬영(2매)", "N", "", "", ""},
        {"발목관절 단순촬영(2매)", "N", "", "", ""},
        {"수술후처치(단순)", "N", "", "", ""},
        {"수술 후 처치", "N", "", "", ""},
        {"조직병리검사-수술조직", "Y", "수술", "", ""},
        {"전신마취(기관내삽관)", "Y", "마취", "3종", ""},
        {"피부생검", "Y", "생검", "1종", "질병"},
        {"요추천자", "Y", "천자", "1종", ""},
        {"복강경하 담낭절제술", "Y", "절제", "2종", "질병"},
        {"하지 절단술", "Y", "절단", "", ""},
        {"마취하 열상봉합술", "Y", "마취", "3종", "상해"},
        // The first tier rule with a keyword anywhere in keyword, code name and detail wins.
        {"피부 생검 및 절제술", "Y", "생검", "2종", "질병"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code_name);
        const Json result = classify_record_detail(c.code_name, "", rules);
        EXPECT_EQ(result["is_surgery"], c.is_surgery);
        EXPECT_EQ(result["surgery_keyword"], c.keyword);
        EXPECT_EQ(result["surgery_tier"], c.tier);
        EXPECT_EQ(result["surgery_category"], c.category);
    }
    disclosure::restore_surgery_master_matcher();
}

// Aftercare stays no operation even where the master knows the name as one.
TEST(DetailClassification, AftercareIsNoOperationWhateverTheMasterSays) {
    FakeMaster master(Json::parse(R"J({"수술후처치(단순)": {"name": "수술후처치", "is_surgery": true,
        "match_type": "strict_exact", "match_confidence": "high"}})J"));
    const Json result = classify_record_detail("수술후처치(단순)", "", sample_rules());
    EXPECT_EQ(result["is_surgery"], "N");
    EXPECT_TRUE(master.asked().empty());
}

TEST(SurgeryEvents, SurchargeLineJoinsItsMainLine) {
    const Json surgery = Json::parse(R"J([
        {"id": "d1", "date": "2024-01-05", "hospital_name": "한국 병원", "code_name": "X(추가)"},
        {"id": "d2", "date": " 2024-01-05", "hospital_name": "한국병원", "code_name": "X"},
        {"id": "d3", "date": "2024-01-06", "hospital_name": "한국병원", "code_name": "X"},
        {"id": "d4", "date": "2024-01-05", "hospital_name": "한국병원", "code_name": "X(추가)"},
        {"id": "d5", "date": "", "hospital_name": "한국병원", "code_name": "X"},
        {"id": "d6", "date": "2024-01-05", "hospital_name": "한국병원", "treatment_detail": "처치 내역"}
    ])J");
    const Json basic = Json::parse(R"([
        {"date": "2024-01-05", "hospital_name": "한국병원 ", "disease_code": " K35 ", "disease_name": "충수염"},
        {"date": "2024-01-05", "hospital_name": "한국병원", "disease_code": "Z00", "disease_name": "other"}
    ])");
    const Json events = group_surgery_event_rows(surgery, basic);
    ASSERT_EQ(events.size(), 4u);
    const Json& first = events[0];
    EXPECT_EQ(first["id"], "d2");
    EXPECT_EQ(first["code_name"], "X");
    EXPECT_EQ(first["surgery_event_label"], "X");
    EXPECT_EQ(first["surgery_evidence_count"], 2);
    EXPECT_EQ(first["surgery_evidence_details"], Json::parse(R"J(["X(추가)", "X"])J"));
    EXPECT_EQ(first["disease_code"], "K35");
    EXPECT_EQ(first["disease_name"], "충수염");
    EXPECT_EQ(events[1]["id"], "d3");
    EXPECT_EQ(events[1]["disease_code"], "");
    EXPECT_EQ(events[2]["id"], "d5");
    EXPECT_EQ(events[3]["surgery_evidence_details"], Json::parse(R"(["처치 내역"])"));
    EXPECT_EQ(events[3]["surgery_event_label"], "");
    EXPECT_TRUE(group_surgery_event_rows(Json::array(), basic).empty());
}

TEST(SurgeryEvents, EventLabelDropsQualifiers) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"code_name", "수술 [부위당 추가]"}}, "수술"},
        {{{"code_name", "수술 - 가산 30%"}}, "수술"},
        {{{"code_name", "가산"}}, "가산"},
        {{{"code_name", "수술 1개당"}}, "수술 1개당"},
        {{{"surgery_keyword", "절제"}, {"code_name", "다른 이름"}}, "절제"},
        {{{"surgery_keyword", "  "}, {"code_name", "다른 이름"}}, ""},
        {Json::object(), ""},
    };
    for (const auto& [row, label] : cases)
        EXPECT_EQ(_surgery_event_label(row), label) << row.dump();
}

TEST(RowDedupe, RepeatsIgnoreIdAndFieldOrder) {
    const Json rows = Json::parse(R"([
        {"id": "1", "a": "x", "b": 1},
        {"id": "2", "a": "y", "b": 1},
        {"b": 1, "id": "3", "a": "x"},
        {"id": "4", "a": "x", "b": "1"},
        {"id": "5", "a": "x ", "b": 1},
        {"id": "6", "a": "x", "b": 1, "c": ""}
    ])");
    const Json kept = dedupe_rows(rows);
    std::vector<std::string> ids;
    for (const Json& row : kept)
        ids.push_back(row["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "4", "5", "6"}));
    EXPECT_TRUE(dedupe_rows(Json::array()).empty());
}

TEST(RowDedupe, NumbersAreRepeatsWhenTheyReadAlike) {
    Json rows = Json::array();
    rows.push_back(Json{{"id", 1}, {"n", 5}});
    rows.push_back(Json{{"id", 2}, {"n", 5u}});
    rows.push_back(Json{{"id", 3}, {"n", 5.0}});
    rows.push_back(Json{{"id", 4}, {"n", Json::array({1})}});
    rows.push_back(Json{{"n", Json::array({1})}, {"id", 5}});
    rows.push_back(Json{{"id", 6}, {"n", nullptr}});
    rows.push_back(Json{{"id", 7}});
    rows.push_back(Json{{"n", nullptr}});
    rows.push_back("text");
    rows.push_back("text");
    std::vector<std::string> kept;
    for (const Json& row : dedupe_rows(rows))
        kept.push_back(row.dump());
    EXPECT_EQ(kept, (std::vector<std::string>{R"({"id":1,"n":5})", R"({"id":3,"n":5.0})", R"({"id":4,"n":[1]})",
                                              R"({"id":6,"n":null})", R"({"id":7})", R"("text")"}));
}

TEST(AmountBucket, StrictBounds) {
    EXPECT_EQ(amount_bucket(-5), "0-100만원");
    EXPECT_EQ(amount_bucket(0), "0-100만원");
    EXPECT_EQ(amount_bucket(999999), "0-100만원");
    EXPECT_EQ(amount_bucket(1000000), "100-200만원");
    EXPECT_EQ(amount_bucket(4999999), "400-500만원");
    EXPECT_EQ(amount_bucket(5000000), "500만원 이상");
}
