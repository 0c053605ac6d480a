#include "app/disclosure/disclosure_flags.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/thread_memo.h"
#include "app/disclosure/analyzer_tables.h"
#include "app/disclosure/criteria.h"
#include "app/disclosure/disease_codes.h"

namespace ovra::disclosure {

namespace {

constexpr std::array<std::string_view, 6> kLeukemiaCodePrefixes{"AC90", "AC91", "AC92", "AC93", "AC94", "AC95"};

// A disease record as the flags read it; `exam_1y_off` answers "exam_1y" as false, so the
// exam-only count needs no copy of the record.
struct Record {
    Record(const Json& record, bool exam_1y_off = false) : json(record), exam_1y_off(exam_1y_off) {}

    const Json& json;
    bool exam_1y_off;

    const Json* find(const char* key) const {
        static const Json kFalse = false;
        const std::string_view name(key);
        if (exam_1y_off && name == "exam_1y")
            return &kFalse;
        if (!json.is_object())
            return nullptr;
        // Disease records hold their seventy members in one order: where a key was found last
        // is looked at first, instead of comparing it with the members before it.
        const auto& members = static_cast<const Json::object_t::Container&>(json.get_ref<const Json::object_t&>());
        thread_local std::array<std::pair<const char*, std::size_t>, 64> found_at{};
        auto& [hint_key, hint] = found_at[reinterpret_cast<std::uintptr_t>(key) % found_at.size()];
        if (hint_key == key && hint < members.size() && members[hint].first == name)
            return &members[hint].second;
        for (std::size_t at = 0; at < members.size(); ++at) {
            if (members[at].first == name) {
                hint_key = key;
                hint = at;
                return &members[at].second;
            }
        }
        return nullptr;
    }
};

bool has(const Record& disease, const char* key) {
    const Json* it = disease.find(key);
    return it && common::json_truthy(*it);
}

// A count as an integer; missing, empty or unreadable counts are 0.
long long count(const Record& disease, const char* key) {
    const Json* it = disease.find(key);
    if (!it || !common::json_truthy(*it))
        return 0;
    if (it->is_number_float())
        return static_cast<long long>(std::trunc(it->get<double>()));
    if (it->is_number() || it->is_boolean())
        return it->is_boolean() ? 1 : it->get<long long>();
    if (it->is_string())
        return common::py_int(it->get_ref<const std::string&>()).value_or(0);
    return 0;
}

std::string text_field(const Record& disease, const char* key) {
    const Json* it = disease.find(key);
    return it ? common::text_form(*it) : std::string();
}

class Flags {
public:
    void add(const char* label) {
        for (const auto& existing : m_labels)
            if (existing == label)
                return;
        m_labels.emplace_back(label);
    }
    std::vector<std::string> take() { return std::move(m_labels); }

private:
    std::vector<std::string> m_labels;
};

void three_month_findings(const Record& d, Flags& flags) {
    if (!has(d, "within_3months"))
        return;
    flags.add("3개월_질병확정진단");
    if (has(d, "inpatient_3m") || has(d, "surgery_3m"))
        flags.add("3개월_입원수술");
    if (has(d, "exam_3m"))
        flags.add("3개월_추가검사");
}

void simple_3n5(const Record& d, Flags& flags) {
    three_month_findings(d, flags);
    const bool admission_or_surgery = has(d, "inpatient_5y") || has(d, "surgery_5y");
    if (admission_or_surgery)
        flags.add("5년_입원수술");
    if (has(d, "within_5years") && has(d, "is_critical") && admission_or_surgery)
        flags.add("5년_중대질병_입원수술");
}

void impaired_risk(const Record& d, Flags& flags) {
    if (has(d, "within_3months")) {
        three_month_findings(d, flags);
        if (count(d, "visit_days_3m") > 0)
            flags.add("3개월_치료");
    }
    if (has(d, "inpatient_2y") || has(d, "surgery_2y"))
        flags.add("2년_입원수술");
    if (has(d, "within_2years") && count(d, "visit_days_2y") >= 7)
        flags.add("2년_7일이상치료");
    // The five-year question covers cancer except leukaemia.
    if (has(d, "within_5years") && text_field(d, "neoplasm_type") == "malignant" && !_is_leukemia(d.json)) {
        flags.add("5년_암");
        if (has(d, "inpatient_5y") || has(d, "surgery_5y"))
            flags.add("5년_암_입원수술");
    }
}

struct DementiaSets {
    bool major;
    bool cognitive;
};

// The sets are fixed tables, and the same codes come back with every analysis and criteria.
const DementiaSets& dementia_sets(const std::string& code, const std::string& name) {
    thread_local common::ThreadMemo<DementiaSets> remembered(4096);
    return remembered.get(std::to_string(code.size()) + ':' + code + name, [&] {
        return DementiaSets{is_disease_in_set(code, name, "dementia_care_major"),
                            is_disease_in_set(code, name, "cognitive_neuro")};
    });
}

void dementia_care(const Record& d, Flags& flags) {
    three_month_findings(d, flags);
    if (has(d, "inpatient_5y") || has(d, "surgery_5y"))
        flags.add("5년_입원수술");
    if (!has(d, "within_5years"))
        return;
    const DementiaSets sets = dementia_sets(text_field(d, "code"), text_field(d, "name"));
    if (sets.major)
        flags.add("5년_치매간병특정질병");
    if (sets.cognitive && (has(d, "inpatient_5y") || has(d, "surgery_5y") || has(d, "exam_1y") ||
                           has(d, "medication") || count(d, "visit_days_5y") > 0))
        flags.add("5년_인지신경");
}

void general_33155(const Record& d, Flags& flags) {
    if (has(d, "within_3months")) {
        flags.add("3개월_현증");
        if (has(d, "medication"))
            flags.add("3개월_약물복용");
    }
    if (has(d, "surgery_1y") || has(d, "exam_1y"))
        flags.add("1년_추가검사/수술");
    if (has(d, "inpatient_5y") || has(d, "surgery_5y"))
        flags.add("5년_입원수술");
    const bool within_5years = has(d, "within_5years");
    if (within_5years && count(d, "visit_days_5y") >= 7)
        flags.add("5년_7일이상치료");
    if (within_5years && count(d, "med_days_5y") >= 30)
        flags.add("5년_30일이상투약");
    if (within_5years && has(d, "is_critical"))
        flags.add("5년_중대질병");
    if (within_5years && text_field(d, "neoplasm_type") == "in_situ")
        flags.add("5년_제자리암/상피내암");
    if (has(d, "dental_surgery_needs_review"))
        flags.add("치과수술_임플란트확인");
}

std::vector<std::string> flags_for(const Record& disease, const Json& criteria_id) {
    const std::string id = normalize_criteria_id(criteria_id);
    Flags flags;
    if (!disease.json.is_object())
        return {};
    if (id == "3n5_simple")
        simple_3n5(disease, flags);
    else if (id == "impaired_risk_medical")
        impaired_risk(disease, flags);
    else if (id == "dementia_care_3555")
        dementia_care(disease, flags);
    else
        general_33155(disease, flags);
    return flags.take();
}

}  // namespace

std::vector<std::string> _criteria_flags_for_disease(const Json& disease, const Json& criteria_id) {
    return flags_for(Record{disease}, criteria_id);
}

void _apply_criteria_flags(Json& disease, const Json& criteria_id) {
    // The labels move into the list rather than being copied from the typed one.
    std::vector<std::string> labels = _criteria_flags_for_disease(disease, criteria_id);
    Json flags = common::json_array_with_capacity(labels.size());
    for (std::string& label : labels)
        flags.push_back(std::move(label));
    disease[std::string_view("disclosure_flags")] = std::move(flags);
}

Json _count_exam_only_required(const Json& diseases, const Json& criteria_id) {
    Json distribution = Json::object();
    long long exam_only = 0;
    long long performed = 0;
    long long contrast = 0;
    for (const auto& disease : diseases) {
        const bool has_source = disease.is_object() && has(disease, "exam_source_type");
        const std::string source =
            has_source ? text_field(disease, "exam_source_type") : std::string(EXAM_SOURCE_NO_SIGNAL);
        distribution[source] = distribution.value(source, 0LL) + 1;
        if (!disease.is_object() || !has(disease, "disclosure_flags") || !has(disease, "exam_1y"))
            continue;
        if (!flags_for(Record{disease, true}, criteria_id).empty())
            continue;
        ++exam_only;
        if (source == EXAM_SOURCE_CONTRAST_DRUG)
            ++contrast;
        else
            ++performed;
    }
    Json result = Json::object();
    result["exam_only_required_rows"] = exam_only;
    result["performed_exam_rows"] = performed;
    result["contrast_drug_inferred_rows"] = contrast;
    result["recommendation_signal_missing_rows"] = distribution.value(std::string(EXAM_SOURCE_NO_SIGNAL), 0LL);
    result["exam_source_type_distribution"] = std::move(distribution);
    return result;
}

bool _is_leukemia(const Json& disease) {
    if (!disease.is_object())
        return false;
    if (text_field(disease, "name").find("백혈병") != std::string::npos)
        return true;
    const std::string code = normalize_disclosure_code(text_field(disease, "code"));
    for (auto prefix : kLeukemiaCodePrefixes)
        if (code.starts_with(prefix))
            return true;
    return false;
}

}  // namespace ovra::disclosure
