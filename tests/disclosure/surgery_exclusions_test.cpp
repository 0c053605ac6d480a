#include <gtest/gtest.h>

#include "app/common/text.h"

#include "app/disclosure/analyzer_surgery_exclusions.h"
#include "tests/disclosure/surgery_fixture.h"

using namespace ovra;
using namespace ovra::disclosure;

namespace {

class SurgeryExclusions : public ovra::testing::SurgeryRulesFixture {
protected:
    void SetUp() override {
        SurgeryRulesFixture::SetUp();
        set_exclusions(Json::array({"주사", "복강경 충수 절제술"}));
    }
};

Json span(const std::string& start, const std::string& end, const std::string& hospital) {
    Json s = Json::object();
    if (!start.empty())
        s["start"] = start;
    if (!end.empty())
        s["end"] = end;
    s["hospital"] = hospital;
    return s;
}

}  // namespace

TEST_F(SurgeryExclusions, ItemsAndAnchors) {
    const std::string long_name = "주사 절제술 " + std::string(120, 'q');
    const RecordTable rows = ovra::testing::detail_rows({
        {"2024-01-02", "가병원", "주사 절제술(좌)"},
        {"2024-01-02", "가병원", "주사 절제술(우)"},          // same keyword, date and hospital
        {"2024-01-03", "가병원", "주사 절제술(좌)"},          // another date
        {"2024-01-02", "나병원", long_name},                  // another hospital
        {"2024-01-02", "가병원", "관절강내 주사"},            // no surgery candidate even without exclusions
        {"2024-01-04", "가병원", "복강경충수절제술"},         // whole name only: anchor, no item
        {"2024-01-04", "가병원 본원", "복강경 충수 절제술"},  // whole name and fragment: anchor and item
        {"", "가병원", "복강경 충수 절제술"},                 // no date: item only
        {"2024-01-05", "", "복강경-충수-절제술"},             // no hospital and no fragment: nothing
    });
    const Json items = collect_excluded_surgery_items(rows);
    ASSERT_EQ(items.size(), 5u) << items.dump();
    EXPECT_EQ(items[0],
              Json({{"name", "주사"}, {"detail", "주사 절제술(좌)"}, {"date", "2024-01-02"}, {"hospital", "가병원"}}));
    EXPECT_EQ(items[1]["date"], "2024-01-03");
    EXPECT_EQ(items[2]["detail"], common::cp_slice(long_name, 0, 100));
    EXPECT_EQ(items[3], Json({{"name", "복강경 충수 절제술"},
                              {"detail", "복강경 충수 절제술"},
                              {"date", "2024-01-04"},
                              {"hospital", "가병원 본원"}}));
    EXPECT_EQ(items[4]["date"], "");

    const ApprovedExclusionAnchors anchors = collect_user_approved_surgery_exclusion_anchors(rows);
    EXPECT_EQ(anchors, (ApprovedExclusionAnchors{{"2024-01-04", {"가병원", "가병원 본원"}}}));
    EXPECT_TRUE(collect_excluded_surgery_items(RecordTable{}).empty());
    EXPECT_TRUE(collect_user_approved_surgery_exclusion_anchors(RecordTable{}).empty());
}

TEST(SurgeryExclusionGate, SpanWithApprovedExclusion) {
    const ApprovedExclusionAnchors anchors = {{"not a date", {"가병원"}}, {"2024-01-10", {"", "서울 가병원 본원"}}};
    struct Case {
        Json span;
        bool want;
    };
    for (const Case& c :
         {Case{span("2024-01-10", "2024-01-12", "가병원"), true},
          Case{span("2024-01-05", "2024-01-10", "가병원"), true},
          Case{span("2024-01-11", "2024-01-12", "가병원"), false},
          Case{span("2024-01-01", "2024-01-09", "가병원"), false}, Case{span("2024-01-10", "", "가병원"), true},
          Case{span("2024-01-09", "bad", "가병원"), false}, Case{span("", "2024-01-12", "가병원"), false},
          Case{span("2024-01-10", "2024-01-10", ""), false},
          Case{span("2024-01-10", "2024-01-10", "서울 가병원 본원 외래"), true},
          Case{span("2024-01-10", "2024-01-10", "나병원"), false}, Case{nullptr, false}})
        EXPECT_EQ(_span_has_user_excluded_surgery(c.span, anchors), c.want) << c.span.dump();
    EXPECT_FALSE(_span_has_user_excluded_surgery(span("2024-01-10", "", "가병원"), {}));
}

TEST(SurgeryExclusionGate, MedicationInsideAnExcludedSpan) {
    const Json spans = Json::array({span("bad", "", "가병원"), span("2024-01-10", "2024-01-12", "가병원")});
    EXPECT_TRUE(_med_in_user_excluded_span(Json{{"date", "2024-01-12"}, {"hospital", "서울 가병원"}}, spans));
    EXPECT_TRUE(_med_in_user_excluded_span("2024-01-10", "가병원", spans));
    EXPECT_FALSE(_med_in_user_excluded_span("2024-01-13", "가병원", spans));
    EXPECT_FALSE(_med_in_user_excluded_span("2024-01-11", "가", spans));  // one direction only
    EXPECT_FALSE(_med_in_user_excluded_span("2024-01-11", "", spans));
    EXPECT_FALSE(_med_in_user_excluded_span("2024/01/11", "가병원", spans));
    EXPECT_FALSE(_med_in_user_excluded_span("2024-01-11", "가병원", Json::array()));
    EXPECT_FALSE(_med_in_user_excluded_span(nullptr, spans));
    EXPECT_FALSE(_med_hospital_matches_any("가병원", {"", "나"}));
    EXPECT_TRUE(_med_hospital_matches_any("가병원", {"", "병원"}));
}
