#pragma once
// Disclosure criteria profiles and the disease sets their questions ask about.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::disclosure {

inline constexpr std::string_view DEFAULT_CRITERIA_ID = "33155_general";

// Criteria id -> profile {id, aliases, label, review_type, source, questions}, in table order.
// Built once at start; read it through the functions below, which hand out copies.
extern const Json CRITERIA_PROFILES;

// One of the four profile ids for any value: the id itself, or the first profile whose id
// or alias equals the trimmed, case-folded request. Anything else gives DEFAULT_CRITERIA_ID.
std::string normalize_criteria_id(const Json& criteria_id = nullptr);
// A deep copy of the profile the id resolves to.
Json get_criteria_profile(const Json& criteria_id = nullptr);
// Deep copies of all four profiles, in table order.
Json list_criteria_profiles();

inline constexpr std::array<std::string_view, 4> MALIGNANT_NEOPLASM_KEYWORDS{"암", "악성", "악성신생물", "악성 신생물"};
inline constexpr std::array<std::string_view, 4> IN_SITU_NEOPLASM_KEYWORDS{"제자리암", "상피내암", "제자리 신생물",
                                                                           "상피내 신생물"};
inline constexpr std::array<std::string_view, 4> BENIGN_NEOPLASM_KEYWORDS{"양성신생물", "양성 신생물", "양성종양",
                                                                          "양성 종양"};
inline constexpr std::array<std::string_view, 5> UNCERTAIN_NEOPLASM_KEYWORDS{"행동양식 불명", "행동양식 미상", "경계성",
                                                                             "상세불명의 신생물", "상세불명 신생물"};
// There is no AD08.
inline constexpr std::array<std::string_view, 9> IN_SITU_CODE_PREFIXES{"AD00", "AD01", "AD02", "AD03", "AD04",
                                                                       "AD05", "AD06", "AD07", "AD09"};

struct DiseaseSet {
    std::string_view id;
    std::string_view label;
    std::span<const std::string_view> keywords;
    std::span<const std::string_view> code_prefixes;
};

namespace disease_set_lists {
inline constexpr std::array<std::string_view, 12> SIX_MAJOR_KEYWORDS{
    "암",         "악성",   "악성신생물", "악성 신생물", "협심증", "심근경색",
    "심장판막증", "간경화", "간경화증",   "뇌졸중",      "뇌출혈", "뇌경색"};
inline constexpr std::array<std::string_view, 10> DEMENTIA_CARE_MAJOR_KEYWORDS{
    "암", "악성", "악성신생물", "악성 신생물", "협심증", "심근경색", "심장판막증", "뇌졸중", "뇌출혈", "뇌경색"};
inline constexpr std::array<std::string_view, 6> COGNITIVE_NEURO_KEYWORDS{"치매",         "알츠하이머",   "파킨슨",
                                                                          "경도인지장애", "인지기능장애", "인지장애"};
inline constexpr std::array<std::string_view, 1> CANCER_CODE_PREFIXES{"AC"};
}  // namespace disease_set_lists

// Disease-set id -> label, name keywords and code prefixes (codes in the engine's "A" form).
inline constexpr std::array<DiseaseSet, 7> DISEASE_SETS{{
    {"six_major", "6대질병", disease_set_lists::SIX_MAJOR_KEYWORDS, disease_set_lists::CANCER_CODE_PREFIXES},
    {"cancer_only", "암", MALIGNANT_NEOPLASM_KEYWORDS, disease_set_lists::CANCER_CODE_PREFIXES},
    {"in_situ_neoplasm", "제자리암/상피내암", IN_SITU_NEOPLASM_KEYWORDS, IN_SITU_CODE_PREFIXES},
    {"dementia_care_major", "치매간병 특정질병", disease_set_lists::DEMENTIA_CARE_MAJOR_KEYWORDS,
     disease_set_lists::CANCER_CODE_PREFIXES},
    {"cognitive_neuro", "치매/인지장애/파킨슨", disease_set_lists::COGNITIVE_NEURO_KEYWORDS, {}},
    {"ten_major", "10대질병", {}, {}},
    {"eleven_major", "11대질병", {}, {}},
}};

// "malignant", "in_situ", "benign", "uncertain" or "": the catalog's answer by code range first,
// then in-situ prefixes and keywords, benign, uncertain, and last "AC" or a malignant keyword.
std::string classify_neoplasm_type(const Json& code = nullptr, const Json& name = nullptr);

// Whether a disease belongs to a set, by the catalog's code ranges, then the set's prefixes and
// name keywords. A non-malignant neoplasm joins a cancer-bearing set only by a non-cancer keyword.
// Set ids are taken exactly as given; an id in neither table gives false.
bool is_disease_in_set(const Json& code, const Json& name, std::string_view disease_set_id);
// The same for a code without surrounding blanks, and the neoplasm type classify_neoplasm_type
// gives for the code and name, for a caller that has it already.
bool is_disease_in_set(const std::string& code_text, const std::string& name_text, std::string_view neoplasm,
                       std::string_view disease_set_id);

}  // namespace ovra::disclosure
