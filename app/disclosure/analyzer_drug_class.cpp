#include "app/disclosure/analyzer_drug_class.h"

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/drug_master/drug_atc_catalog.h"

namespace ovra::disclosure {

namespace {

std::string member_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::string() : common::text_form(*it);
}

// The built-in table's label of the first ingredient the lower-cased text contains.
const KeywordLabel* builtin_match(std::string_view text) {
    const std::string probe = common::lower(text);
    for (const KeywordLabel& entry : DRUG_DISEASE_MAP) {
        if (probe.find(entry.keyword) != std::string::npos)
            return &entry;
    }
    return nullptr;
}

// The first non-empty answer of the master and then the catalog; {} when neither knows it.
Json lookup_answer(std::string_view text, drug_master::OfficialDrugMaster& master) {
    const Json value = std::string(text);
    Json answer = master.lookup_drug_text(value);
    if (!answer.empty())
        return answer;
    return drug_master::catalog::lookup_drug_text(value);
}

std::string answer_category(const Json& answer) {
    std::string category = member_text(answer, "estimated_condition");
    if (category.empty())
        category = member_text(answer, "drug_class");
    return category;
}

}  // namespace

Json ClassificationDetail::to_json() const {
    Json out = Json::object();
    out["category"] = category;
    out["atc_kind"] = atc_kind;
    return out;
}

std::string classify_drug(std::string_view ingredient_or_name, drug_master::OfficialDrugMaster& master) {
    if (const KeywordLabel* entry = builtin_match(ingredient_or_name))
        return std::string(entry->label);
    const Json answer = lookup_answer(ingredient_or_name, master);
    return answer.empty() ? std::string() : answer_category(answer);
}

ClassificationDetail classify_drug_detail(std::string_view ingredient_or_name,
                                          drug_master::OfficialDrugMaster& master) {
    if (const KeywordLabel* entry = builtin_match(ingredient_or_name))
        return {std::string(entry->label), "disease"};
    const Json answer = lookup_answer(ingredient_or_name, master);
    if (answer.empty())
        return {};
    return {answer_category(answer), member_text(answer, "atc_kind")};
}

bool _has_hangul(std::string_view text) {
    return common::holds_hangul_syllable(text);
}

bool _has_hangul(const Json& value) {
    return common::json_truthy(value) && _has_hangul(common::text_form(value));
}

}  // namespace ovra::disclosure
