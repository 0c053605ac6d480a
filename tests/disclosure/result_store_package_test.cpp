#include <gtest/gtest.h>

#include "app/disclosure/package.h"
#include "tests/support/test_env.h"

namespace {

namespace disclosure = ovra::disclosure;
using ovra::Json;

// The handler's road through the package alone: normalise, save, load, slim for the AI.
TEST(DisclosurePackage, OffersStoreCriteriaAndPayloadUnderOneName) {
    ovra::testing::TempRoot temp;
    const std::string criteria = disclosure::normalize_criteria_id(" 3N5 ");
    const Json stage1 = {{"label", "C1"}, {"diseases", Json::array({{{"category", "critical"}, {"spans", 1}}})}};
    disclosure::save_disclosure_result(temp.path(), "C1", {{"stage1", Json::array({stage1})}}, {.criteria = criteria});
    EXPECT_EQ(disclosure::SCHEMA_VERSION, 1);
    ASSERT_TRUE(disclosure::has_disclosure_result(temp.path(), "C1", criteria));
    const Json loaded = disclosure::load_disclosure_result(temp.path(), "C1", criteria);
    const Json payload = disclosure::build_ai_payload(loaded["result"]["stage1"][0]);
    EXPECT_EQ(payload["diseases"], Json::array({{{"category", "critical"}}}));
    EXPECT_EQ(disclosure::get_report_path(temp.path(), "C1", criteria),
              temp.path() / "C1" / "disclosure" / "3n5_simple" / "report.html");
    EXPECT_TRUE(disclosure::delete_disclosure_result(temp.path(), "C1", criteria));
}

}  // namespace
