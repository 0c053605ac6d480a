#pragma once
// One drug name to its estimated condition and class: the official master first, then the
// product-keyword table, then the drug-class catalog.

#include <optional>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::drug_master {

class OfficialDrugMaster;

struct DrugMappingRow {
    std::vector<std::string_view> keywords;  // Hangul ingredient and product names
    std::optional<std::string_view> estimated_condition;
    std::optional<std::string_view> atc_code;
    std::optional<std::string_view> drug_class;
    std::optional<std::string_view> clinical_significance;
    bool skip;  // contrast media: the caller leaves the drug out
};

// In matching order.
extern const std::vector<DrugMappingRow> DRUG_MAPPING;

// Always a record with estimated_condition, atc_code, drug_class and clinical_significance
// (null when unknown); a master match adds source and matched_keyword, a skip row adds
// "skip": true in front.
Json lookup_drug(const Json& drug_name);
Json lookup_drug(const Json& drug_name, OfficialDrugMaster& master);

}  // namespace ovra::drug_master
