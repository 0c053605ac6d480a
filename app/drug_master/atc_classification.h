#pragma once
// Korean drug class and estimated condition of an ATC code: precise rules first, then the
// second-level groups, then the first-level groups, then "기타 약물".

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::drug_master {

struct AtcClassRule {
    std::string_view prefix;
    std::string_view drug_class;
    std::string_view estimated_condition;
    std::string_view clinical_significance;  // "high", "medium" or "low"
};

struct AtcGroup {
    std::string_view name;
    std::string_view kind;  // "disease", "non_disease" or "mixed"
};

// Matching order: longer prefixes of a family stand before the shorter ones.
extern const std::vector<AtcClassRule> ATC_CLASS_RULES;
// Second-level codes ("A01") to their Korean name and kind.
extern const std::map<std::string_view, AtcGroup> ATC_L2_KO;
// First-level letters ("A") to the Korean name of the anatomical group.
extern const std::map<std::string_view, std::string_view> ATC_L1_KO;

// The first ATC token in the upper-cased text with white space removed; "" when none.
std::string _normalize_atc(const Json& atc_code);

// The classification record, or {} when the code holds no ATC token. `atc_label` never
// reaches the result.
Json classify_atc(const Json& atc_code, const Json& atc_label = "");

// "drug_class" of the entry's classification; "" when it has none.
std::string _entry_drug_class(const Json& entry);

}  // namespace ovra::drug_master
