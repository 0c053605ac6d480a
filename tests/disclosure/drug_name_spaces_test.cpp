#include <gtest/gtest.h>

#include <functional>

#include "app/disclosure/analyzer_drug_class.h"
#include "app/drug_master/drug_atc_catalog.h"
#include "app/drug_master/drug_mapping.h"
#include "tests/disclosure/meds_fixtures.h"

using namespace ovra;
using namespace ovra::disclosure;

namespace {

Json no_labels() {
    return {{"estimated_condition", nullptr},
            {"atc_code", nullptr},
            {"drug_class", nullptr},
            {"clinical_significance", nullptr}};
}

}  // namespace

// Every layer takes a drug name as written: a space that splits a word leaves the word unmatched,
// and nothing is asked again without the space.
TEST(DrugNameSpaces, EveryLayerTakesTheNameAsWritten) {
    meds_testing::SmallMaster small;
    drug_master::OfficialDrugMaster& master = small.master();
    const auto catalog = [](const char* name) { return drug_master::catalog::lookup_drug_text(name); };
    const auto mapping = [&](const char* name) { return drug_master::lookup_drug(name, master); };
    const auto official = [&](const char* name) { return master.lookup_drug_text(name); };
    const auto category = [&](const char* name) { return Json(classify_drug(name, master)); };
    const struct {
        const char* layer;
        std::function<Json(const char*)> ask;
        const char* name;
        const char* whole;  // the name as it matches
        Json expected;
    } cases[] = {
        {"catalog", catalog, "zolpi dem", "zolpidem", Json::object()},
        {"catalog", catalog, "알프라 졸람정", "알프라졸람정", Json::object()},
        {"catalog", catalog, "ESCITALO PRAM 10mg", "ESCITALOPRAM 10mg", Json::object()},
        {"mapping", mapping, "세로 켈정", "세로켈정", no_labels()},
        // A split contrast-medium name is no longer left out.
        {"mapping", mapping, "옴니 파크주", "옴니파크주", no_labels()},
        {"mapping", mapping, "로수바 스타틴", "로수바스타틴", no_labels()},
        {"master", official, "비타 씨정", "비타씨정", Json::object()},
        {"master", official, "혈압 안정정", "혈압안정정", Json::object()},
        {"classification", category, "ome prazole", "omeprazole", ""},
        {"classification", category, "혈압 안정정", "혈압안정정", ""},
        {"classification", category, "biphenyl dimethyl  dicarboxylate", "biphenyl dimethyl dicarboxylate", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ask(c.name), c.expected) << c.layer << ": " << c.name;
        EXPECT_NE(c.ask(c.whole), c.expected) << c.layer << ": " << c.whole;
    }
}
