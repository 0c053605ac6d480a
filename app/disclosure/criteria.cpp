#include "app/disclosure/criteria.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/disease_codes.h"

namespace ovra::disclosure {

namespace {

Json question(std::string_view id, std::string_view label, std::string_view period_key, int period,
              const std::vector<std::string_view>& conditions, std::string_view disease_set = {}) {
    Json q = Json::object();
    q["id"] = id;
    q["label"] = label;
    q[std::string(period_key)] = period;
    if (!disease_set.empty())
        q["disease_set"] = disease_set;
    Json list = Json::array();
    for (auto c : conditions)
        list.push_back(c);
    q["conditions"] = std::move(list);
    return q;
}

Json profile(std::string_view id, std::initializer_list<std::string_view> aliases, std::string_view label,
             std::string_view review_type, std::string_view source, Json questions) {
    Json p = Json::object();
    p["id"] = id;
    Json list = Json::array();
    for (auto a : aliases)
        list.push_back(a);
    p["aliases"] = std::move(list);
    p["label"] = label;
    p["review_type"] = review_type;
    p["source"] = source;
    p["questions"] = std::move(questions);
    return p;
}

Json build_profiles() {
    const std::vector<std::string_view> findings{"admission_recommendation", "surgery_recommendation",
                                                 "additional_exam_recommendation", "confirmed_diagnosis",
                                                 "suspected_disease_finding"};
    const std::string_view form_source = "계약 전 알릴의무 사항_양식2.pdf";

    Json general = Json::array({
        question("q_3m_current", "최근 3개월 현증/약물", "period_months", 3, {"current_symptom", "medication"}),
        question("q_1y_extra_exam_or_surgery", "최근 1년 추가검사/수술", "period_years", 1,
                 {"additional_exam", "surgery"}),
        question("q_5y_admission_surgery_treatment_medication", "최근 5년 입원/수술/7일이상치료/30일이상투약",
                 "period_years", 5, {"hospitalization", "surgery", "treatment_7d", "medication_30d"}),
        question("q_5y_major_disease", "최근 5년 중대질병", "period_years", 5,
                 {"diagnosis", "hospitalization", "surgery"}, "six_major"),
    });

    Json with_cesarean = question("q_ny_admission_surgery", "최근 5년 입원 또는 수술", "period_years", 5,
                                  {"hospitalization", "surgery"});
    with_cesarean["include"] = Json::array({"cesarean_section"});
    Json simple = Json::array({
        question("q_3m_findings", "최근 3개월 필요소견/확정진단/의심소견", "period_months", 3, findings),
        std::move(with_cesarean),
        question("q_5y_six_major", "최근 5년 중대질병 입원/수술", "period_years", 5, {"hospitalization", "surgery"},
                 "six_major"),
    });

    Json impaired = Json::array({
        question("q_3m_findings_treatment", "최근 3개월 필요소견/치료/추가검사", "period_months", 3,
                 {"admission_recommendation", "surgery_recommendation", "treatment", "additional_exam_recommendation"}),
        question("q_2y_admission_surgery_7d_treatment", "최근 2년 입원/수술/같은 원인 7일 이상 치료", "period_years", 2,
                 {"hospitalization", "surgery", "treatment_7d"}),
        question("q_5y_cancer", "최근 5년 암 진단/입원/수술", "period_years", 5,
                 {"diagnosis", "hospitalization", "surgery"}, "cancer_only"),
    });

    Json dementia = Json::array({
        question("q_3m_findings", "최근 3개월 필요소견/확정진단/의심소견", "period_months", 3, findings),
        question("q_5y_admission_surgery", "최근 5년 입원 또는 수술", "period_years", 5,
                 {"hospitalization", "surgery"}),
        question("q_5y_major_disease", "최근 5년 특정질병 진단/입원/수술", "period_years", 5,
                 {"diagnosis", "hospitalization", "surgery"}, "dementia_care_major"),
        question("q_5y_cognitive_neuro", "최근 5년 MCI/치매/파킨슨/장기요양 관련", "period_years", 5,
                 {"additional_exam_recommendation", "diagnosis", "treatment", "medication", "long_term_care_grade"},
                 "cognitive_neuro"),
    });

    Json profiles = Json::object();
    profiles["33155_general"] = profile("33155_general", {"33155", "general", "standard"}, "일반심사 33155", "general",
                                        "기존 앱 Stage1 일반심사 기준", std::move(general));
    profiles["3n5_simple"] =
        profile("3n5_simple", {"3n5", "3N5", "simple_3n5"}, "3N5 간편심사", "simple", form_source, std::move(simple));
    profiles["impaired_risk_medical"] = profile("impaired_risk_medical", {"impaired", "impaired_risk", "유병자실손"},
                                                "유병자 실손", "impaired_risk", form_source, std::move(impaired));
    profiles["dementia_care_3555"] =
        profile("dementia_care_3555", {"3555", "355\u00b75", "dementia_care"}, "치매간병 / 355\u00b75", "dementia_care",
                form_source, std::move(dementia));
    return profiles;
}

bool contains_any(std::string_view text, std::span<const std::string_view> keywords) {
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](std::string_view k) { return !k.empty() && text.find(k) != std::string_view::npos; });
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view p) { return !p.empty() && text.substr(0, p.size()) == p; });
}

bool is_malignant_keyword(std::string_view keyword) {
    return std::find(MALIGNANT_NEOPLASM_KEYWORDS.begin(), MALIGNANT_NEOPLASM_KEYWORDS.end(), keyword) !=
           MALIGNANT_NEOPLASM_KEYWORDS.end();
}

std::string neoplasm_type_of(const std::string& code_text, std::string_view name_text) {
    std::string by_code = classify_neoplasm_type_by_code(code_text);
    if (!by_code.empty())
        return by_code;
    if (starts_with_any(code_text, IN_SITU_CODE_PREFIXES) || contains_any(name_text, IN_SITU_NEOPLASM_KEYWORDS))
        return "in_situ";
    if (contains_any(name_text, BENIGN_NEOPLASM_KEYWORDS))
        return "benign";
    if (contains_any(name_text, UNCERTAIN_NEOPLASM_KEYWORDS))
        return "uncertain";
    if (code_text.starts_with("AC") || contains_any(name_text, MALIGNANT_NEOPLASM_KEYWORDS))
        return "malignant";
    return {};
}

}  // namespace

const Json CRITERIA_PROFILES = build_profiles();

namespace {

// Each profile's id and aliases, case-folded once: every disease's flags resolve the id again.
const std::vector<std::pair<std::string, std::vector<std::string>>>& folded_candidates() {
    static const auto table = [] {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const auto& [id, profile] : CRITERIA_PROFILES.items()) {
            std::vector<std::string> candidates{common::casefold(id)};
            for (const auto& alias : profile["aliases"])
                candidates.push_back(common::casefold(common::text_form(alias)));
            out.emplace_back(id, std::move(candidates));
        }
        return out;
    }();
    return table;
}

}  // namespace

std::string normalize_criteria_id(const Json& criteria_id) {
    const std::string requested = common::strip(common::text_form(criteria_id));
    if (requested.empty())
        return std::string(DEFAULT_CRITERIA_ID);
    if (CRITERIA_PROFILES.contains(requested))
        return requested;
    const std::string folded = common::casefold(requested);
    for (const auto& [id, candidates] : folded_candidates())
        if (std::find(candidates.begin(), candidates.end(), folded) != candidates.end())
            return id;
    return std::string(DEFAULT_CRITERIA_ID);
}

Json get_criteria_profile(const Json& criteria_id) {
    return CRITERIA_PROFILES.at(normalize_criteria_id(criteria_id));
}

Json list_criteria_profiles() {
    Json list = Json::array();
    for (const auto& [id, profile] : CRITERIA_PROFILES.items())
        list.push_back(get_criteria_profile(id));
    return list;
}

std::string classify_neoplasm_type(const Json& code, const Json& name) {
    return neoplasm_type_of(common::strip(common::text_form(code)), common::text_form(name));
}

bool is_disease_in_set(const Json& code, const Json& name, std::string_view disease_set_id) {
    const std::string code_text = common::strip(common::text_form(code));
    const std::string name_text = common::text_form(name);
    return is_disease_in_set(code_text, name_text, neoplasm_type_of(code_text, name_text), disease_set_id);
}

bool is_disease_in_set(const std::string& code_text, const std::string& name_text, std::string_view neoplasm,
                       std::string_view disease_set_id) {
    const DiseaseSet* set = nullptr;
    for (const auto& entry : DISEASE_SETS)
        if (entry.id == disease_set_id)
            set = &entry;
    const std::span<const std::string_view> keywords = set ? set->keywords : std::span<const std::string_view>{};
    const std::span<const std::string_view> prefixes = set ? set->code_prefixes : std::span<const std::string_view>{};

    const bool cancer_bearing =
        disease_set_id == "six_major" || disease_set_id == "cancer_only" || disease_set_id == "dementia_care_major";
    if (cancer_bearing && (neoplasm == "benign" || neoplasm == "uncertain" || neoplasm == "in_situ")) {
        const bool names_other_disease = std::any_of(keywords.begin(), keywords.end(), [&](std::string_view k) {
            return !is_malignant_keyword(k) && !k.empty() && name_text.find(k) != std::string::npos;
        });
        if (!names_other_disease)
            return false;
    }
    if (disease_set_id == "in_situ_neoplasm")
        return neoplasm == "in_situ";
    if (is_in_disclosure_set(code_text, std::string(disease_set_id)))
        return true;
    return starts_with_any(code_text, prefixes) || contains_any(name_text, keywords);
}

}  // namespace ovra::disclosure
