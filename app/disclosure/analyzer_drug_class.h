#pragma once
// Condition category of a drug named by product or ingredient: the built-in ingredient
// table first, then the official drug master, then the ATC catalog; the first that knows
// the drug decides.

#include <string>
#include <string_view>

#include "app/common/json.h"
#include "app/drug_master/official_drug_master.h"

namespace ovra::disclosure {

struct ClassificationDetail {
    std::string category;
    // "disease" from the built-in table; the master's kind ("disease", "non_disease",
    // "mixed") when it gives one; empty otherwise (every ATC catalog answer included).
    std::string atc_kind;

    Json to_json() const;  // {"category", "atc_kind"}
    bool operator==(const ClassificationDetail&) const = default;
};

// The master argument lets tests give their own; the program uses the installed one.
std::string classify_drug(std::string_view ingredient_or_name,
                          drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());
ClassificationDetail classify_drug_detail(
    std::string_view ingredient_or_name, drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());

// Whether the text holds a Hangul syllable (U+AC00..U+D7A3); jamo do not count.
bool _has_hangul(std::string_view text);
bool _has_hangul(const Json& value);
inline bool _has_hangul(const std::string& text) {
    return _has_hangul(std::string_view(text));
}
inline bool _has_hangul(const char* text) {
    return _has_hangul(std::string_view(text));
}

}  // namespace ovra::disclosure
