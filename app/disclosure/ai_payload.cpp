#include "app/disclosure/ai_payload.h"

#include <algorithm>

#include "app/common/errors.h"

namespace ovra::disclosure {

namespace {

const Json& member(const Json& object, std::string_view key) {
    static const Json kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

template <size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), text) != names.end();
}

// A list member, or an empty list when it is missing or empty.
const Json& list_member(const Json& object, std::string_view key) {
    static const Json kEmpty = Json::array();
    const Json& value = member(object, key);
    if (!common::json_truthy(value))
        return kEmpty;
    if (!value.is_array())
        throw ValueError(std::string(key) + " is not a list");
    return value;
}

const Json& require_object(const Json& value, std::string_view what) {
    if (!value.is_object())
        throw ValueError(std::string(what) + " is not an object");
    return value;
}

Json slim_medication(const Json& medication) {
    require_object(medication, "matched medication");
    Json slim = Json::object();
    slim["name"] = medication.contains("name") ? medication["name"] : Json("");
    slim["category"] = medication.contains("category") ? medication["category"] : Json("");
    slim["total_days"] = medication.contains("total_days") ? medication["total_days"] : Json(0);
    return slim;
}

Json slim_disease(const Json& disease) {
    Json slim = Json::object();
    for (auto it = disease.begin(); it != disease.end(); ++it)
        if (!is_one_of(it.key(), _DROP_FIELDS_DISEASE))
            slim[it.key()] = it.value();
    const Json& medications = list_member(disease, "matched_medications");
    if (!medications.empty()) {
        Json list = Json::array();
        for (const Json& medication : medications)
            list.push_back(slim_medication(medication));
        slim["matched_medications"] = std::move(list);
    }
    return slim;
}

bool is_relevant(const Json& disease) {
    // A condition inferred from medication alone never goes out.
    if (common::json_truthy(member(disease, "is_inferred_medication")))
        return false;
    const Json& category = member(disease, "category");
    return common::json_truthy(member(disease, "disclosure_flags")) ||
           (category.is_string() && is_one_of(category.get_ref<const std::string&>(), _RELEVANT_CATEGORIES));
}

}  // namespace

Json build_ai_payload(const Json& patient_data) {
    require_object(patient_data, "Stage1 result");

    Json diseases = Json::array();
    for (const Json& disease : list_member(patient_data, "diseases"))
        if (is_relevant(require_object(disease, "disease")))
            diseases.push_back(slim_disease(disease));

    Json summary = Json::object();
    const Json& stage1_summary = member(patient_data, "summary");
    if (common::json_truthy(stage1_summary)) {
        require_object(stage1_summary, "summary");
        for (auto it = stage1_summary.begin(); it != stage1_summary.end(); ++it)
            if (it.key() != "disclosure_required")
                summary[it.key()] = it.value();
    }

    const Json& candidates = member(patient_data, "review_candidates");

    Json payload = Json::object();
    for (const char* key : {"label", "name", "reference_date", "total_records", "filtered_records"})
        payload[key] = member(patient_data, key);
    payload["diseases"] = std::move(diseases);
    payload["review_candidates"] = common::json_truthy(candidates) ? candidates : Json::array();
    payload["summary"] = std::move(summary);
    return payload;
}

std::string build_user_payload_text(const Json& slim_patient_data) {
    return "## 분석 대상 고객 데이터\n\n" + common::json_pretty(slim_patient_data);
}

}  // namespace ovra::disclosure
