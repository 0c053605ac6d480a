#include <gtest/gtest.h>

#include "app/disclosure/analyzer_drug_class.h"
#include "tests/disclosure/meds_fixtures.h"

using namespace ovra;
using namespace ovra::disclosure;
using meds_testing::NoMaster;
using meds_testing::SmallMaster;

namespace {
struct Case {
    const char* text;
    const char* category;
    const char* kind;
};
}  // namespace

TEST(MedsDrugClass, BuiltInTableDecidesFirstInTableOrder) {
    NoMaster none;
    for (const Case& c : {
             Case{"ASPIRIN PROTECT", "혈전예방", "disease"},
             Case{"esomeprazole magnesium", "위산억제", "disease"},    // "omeprazole" stands earlier
             Case{"losartan/amlodipine", "고혈압/협심증", "disease"},  // table order, not name order
             Case{"Biphenyl Dimethyl Dicarboxylate", "간보호(DDB)", "disease"},
             // Only single spaces between the words match.
             Case{"biphenyl  dimethyl dicarboxylate", "", ""},
             Case{"BIPHENYL DIMETHYL DICARBO XYLATE", "", ""},
             Case{"biphenyldimethyldicarboxylate", "", ""},
             // A word split by a space is no longer that word.
             Case{"biso prolol aspirin", "혈전예방", "disease"},
             Case{"biso prolol", "", ""},
             Case{"", "", ""},
             Case{"무명정", "", ""},
         }) {
        EXPECT_EQ(classify_drug(c.text, none.master()), c.category) << c.text;
        EXPECT_EQ(classify_drug_detail(c.text, none.master()), (ClassificationDetail{c.category, c.kind})) << c.text;
    }
}

TEST(MedsDrugClass, MasterThenCatalog) {
    SmallMaster small;
    // The master's kind comes along; its non-disease groups say so.
    EXPECT_EQ(classify_drug("비타씨정", small.master()), "비타민제");
    EXPECT_EQ(classify_drug_detail("비타씨정", small.master()), (ClassificationDetail{"비타민제", "non_disease"}));
    // An exact-prefix class of the master carries no kind.
    EXPECT_EQ(classify_drug_detail("혈압안정정", small.master()), (ClassificationDetail{"고혈압·심장", ""}));
    // Known only to the catalog: never a kind, even for a disease drug.
    EXPECT_EQ(classify_drug_detail("명인브로마제팜정3밀리그람", small.master()),
              (ClassificationDetail{"불안·공황(진정제)", ""}));
    EXPECT_EQ(classify_drug("명인브로마제팜정3밀리그람", small.master()), "불안·공황(진정제)");
    // The built-in table still comes before the master.
    EXPECT_EQ(classify_drug_detail("aspirin 비타씨정", small.master()), (ClassificationDetail{"혈전예방", "disease"}));
    EXPECT_EQ(classify_drug_detail("a", small.master()).to_json(), (Json{{"category", ""}, {"atc_kind", ""}}));
}

TEST(MedsDrugClass, HasHangul) {
    EXPECT_TRUE(_has_hangul("고혈압"));
    EXPECT_TRUE(_has_hangul("가"));
    EXPECT_TRUE(_has_hangul("\xED\x9E\xA3"));  // U+D7A3, the last syllable
    EXPECT_TRUE(_has_hangul("Antihypertensive 약"));
    EXPECT_FALSE(_has_hangul("Antihypertensive"));
    EXPECT_FALSE(_has_hangul(""));
    EXPECT_FALSE(_has_hangul(Json()));
    EXPECT_FALSE(_has_hangul("\u1100\u1161\u3131"));  // conjoining and compatibility jamo
    EXPECT_TRUE(_has_hangul(Json("한")));
    EXPECT_FALSE(_has_hangul(Json(12)));
}
