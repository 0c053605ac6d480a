#pragma once
// Conservative drug-class catalog: 22 classes recognised only by the ingredient and product
// names listed for them. The last layer of drug classification.

#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::drug_master::catalog {

struct DrugClassRule {
    std::string_view atc_code;
    std::string_view drug_class;
    std::string_view estimated_condition;
    std::string_view clinical_significance;  // "high" or "medium"
    std::vector<std::string_view> keywords;  // already normalised, in comparison order
};

// In matching priority.
extern const std::vector<DrugClassRule> DRUG_CLASS_RULES;

// Case-folded text kept to ASCII digits and letters and Hangul syllables, single-spaced.
std::string _normalize_text(const Json& value);

// The first rule (and its first keyword) contained in the normalised text, as
// {estimated_condition, atc_code, drug_class, clinical_significance, matched_keyword}; {} when none.
Json lookup_drug_text(const Json& value);

// One {atc_code, drug_class, clinical_significance, keyword_count} per rule, in table order.
Json catalog_summary();

}  // namespace ovra::drug_master::catalog
