#include "app/disclosure/analyzer_inferred.h"

#include <algorithm>
#include <initializer_list>
#include <tuple>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_drug_class.h"
#include "app/disclosure/analyzer_hospital.h"
#include "app/drug_master/atc_classification.h"

namespace ovra::disclosure {

namespace {

constexpr std::string_view kUnknownHospital = "__unknown__";
constexpr std::string_view kNoDate = "__nodate__";

Json string_list(const std::vector<std::string>& values) {
    Json out = Json::array();
    for (const std::string& value : values)
        out.push_back(value);
    return out;
}

// The text of the first truthy value, else empty text.
std::string first_truthy_text(std::initializer_list<const Json*> values) {
    for (const Json* value : values) {
        if (common::json_truthy(*value))
            return common::text_form(*value);
    }
    return {};
}

const Json& member(const Json& object, const char* key) {
    static const Json kNull;
    if (!object.is_object())
        return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

struct Anchor {
    std::string start;
    std::string end;
    std::string hospital;
    auto operator<=>(const Anchor&) const = default;
};

}  // namespace

std::set<std::string> _non_disease_label_set() {
    std::set<std::string> labels;
    for (const auto& [code, group] : drug_master::ATC_L2_KO) {
        if (group.kind == "non_disease")
            labels.emplace(group.name);
    }
    labels.emplace("기타 약물");
    return labels;
}

Json InferredMedEntry::to_json() const {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(7);  // growing would copy the members so far
    out["drug_name"] = drug_name;
    out["ingredient"] = ingredient;
    out["date"] = date;
    out["days"] = days;
    out["hospital"] = hospital;
    out["prescribing_hospital"] = prescribing_hospital;
    out["dispensary"] = dispensary;
    return out;
}

Json InferredConditionItem::to_json() const {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(20);  // growing would copy the members so far
    out["condition"] = condition;
    out["drugs"] = string_list(drugs);
    out["first_date"] = first_date;
    out["last_date"] = last_date;
    out["total_days"] = total_days;
    out["confidence"] = confidence;
    out["source"] = source;
    out["classification"] = classification;
    out["estimated_conditions"] = string_list(estimated_conditions);
    Json by_condition = Json::object();
    for (const auto& [label, names] : condition_drugs)
        by_condition[label] = string_list(names);
    out["condition_drugs"] = std::move(by_condition);
    out["within_3months"] = within_3months;
    out["last_date_3m"] = last_date_3m;
    Json entries = Json::array();
    for (const InferredMedEntry& entry : meds_within_3m)
        entries.push_back(entry.to_json());
    out["meds_within_3m"] = std::move(entries);
    out["hospitals"] = string_list(hospitals);
    out["last_hospital"] = last_hospital;
    out["prescribing_hospital"] = prescribing_hospital;
    out["dispensary"] = dispensary;
    out["match_status"] = match_status;
    out["period_status"] = period_status;
    return out;
}

Json to_json(const std::vector<InferredConditionItem>& items) {
    Json out = Json::array();
    for (const InferredConditionItem& item : items)
        out.push_back(item.to_json());
    return out;
}

std::string _drug_key(std::string_view name) {
    static const common::Regex cut("[_(]");
    static const common::Regex strength("\\d+(\\.\\d+)?\\s*(밀리그램|밀리그람|mg|g|%|ml|밀리)");
    static const common::Regex space_runs("\\s+");
    std::string text(name);
    if (const auto found = cut.search_match(text))
        text.resize(found->start());
    text = space_runs.sub(strength.sub(text, ""), "");
    return common::lower(common::strip(text));
}

void _add_to_bucket(BucketGroups& groups, const MedicationRecord& med, const std::string& ingredient,
                    const std::string& drug_name, const std::string& med_date_str, const std::string& med_hospital,
                    const std::string& med_dispensary, const common::DateTime& three_months_ago_infer,
                    const std::set<std::string>& _non_disease_labels, drug_master::OfficialDrugMaster& master) {
    ClassificationDetail detail = classify_drug_detail(ingredient, master);
    if (detail.category.empty())
        detail = classify_drug_detail(drug_name, master);
    std::string category = detail.category;
    // The row's Korean efficacy class stands in for an English label or none.
    const std::string drug_class = common::strip(med.drug_class);
    if (!drug_class.empty() && !_has_hangul(category))
        category = drug_class;

    if (detail.atc_kind == "non_disease" || _non_disease_labels.count(category))
        return;
    for (std::string_view keyword : _non_disease_keywords) {
        if (category.find(keyword) != std::string::npos)
            return;
    }

    BucketKey key = {med_hospital.empty() ? std::string(kUnknownHospital) : med_hospital,
                     med_date_str.empty() ? std::string(kNoDate) : med_date_str,
                     med_hospital.empty() ? med_dispensary : std::string()};
    auto [slot, added] = groups.index.try_emplace(key, groups.buckets.size());
    if (added) {
        PrescriptionBucket fresh;
        fresh.prescribing_hospital = med_hospital;
        fresh.dispensary = med_dispensary;
        fresh.anchor_status = med.anchor_status;
        groups.buckets.emplace_back(std::move(key), std::move(fresh));
    }
    PrescriptionBucket& bucket = groups.buckets[slot->second].second;

    const std::string& display = drug_name.empty() ? ingredient : drug_name;
    if (bucket.drugs_seen.insert(common::lower(display)).second)
        bucket.drugs_ordered.push_back(display);

    if (!category.empty()) {
        auto [names, fresh_label] = bucket.condition_drugs.try_emplace(category);
        if (fresh_label)
            bucket.condition_order.push_back(category);
        if (std::find(names->second.begin(), names->second.end(), display) == names->second.end())
            names->second.push_back(display);
    }

    if (!med_date_str.empty())
        bucket.dates.insert(med_date_str);

    if (med.days > 0) {
        bucket._days_list.push_back(med.days);
        bucket.total_days = *std::max_element(bucket._days_list.begin(), bucket._days_list.end());
    }

    const auto med_dt = _safe_parse_date(med_date_str);
    if (med_dt && *med_dt >= three_months_ago_infer)
        bucket.meds_within_3m.push_back(
            {drug_name, ingredient, med_date_str, med.days, med_hospital, med_hospital, med_dispensary});

    if (!bucket.first_drug_set) {
        bucket.first_drug_name = display;
        bucket.first_drug_set = true;
    }
}

InferredConditionItem _bucket_to_item(const BucketKey& bucket_key, const PrescriptionBucket& bucket) {
    InferredConditionItem item;
    if (!bucket.condition_order.empty()) {
        item.condition = common::join(bucket.condition_order, " · ");
        item.classification = "estimated";
    } else {
        item.condition = bucket.first_drug_name;
        item.classification = "unclassified";
    }
    item.drugs = bucket.drugs_ordered;
    if (!bucket.dates.empty()) {
        item.first_date = *bucket.dates.begin();
        item.last_date = *bucket.dates.rbegin();
    }
    item.total_days = bucket.total_days;
    item.estimated_conditions = bucket.condition_order;
    for (const std::string& label : bucket.condition_order)
        item.condition_drugs.emplace_back(label, bucket.condition_drugs.at(label));
    item.within_3months = !bucket.meds_within_3m.empty();
    for (const InferredMedEntry& entry : bucket.meds_within_3m) {
        if (entry.date > item.last_date_3m)
            item.last_date_3m = entry.date;
    }
    item.meds_within_3m = bucket.meds_within_3m;
    if (bucket_key[0] != kUnknownHospital)
        item.hospitals.push_back(bucket_key[0]);
    item.last_hospital = item.hospitals.empty() ? std::string() : item.hospitals.front();
    item.prescribing_hospital = common::strip(bucket.prescribing_hospital);
    item.dispensary = common::strip(bucket.dispensary);
    if (bucket.anchor_status == kAnchorAmbiguous)
        item.match_status = "ambiguous";
    else if (!item.prescribing_hospital.empty())
        item.match_status = "unmatched";
    else if (!item.dispensary.empty())
        item.match_status = "pharmacy_only";
    else
        item.match_status = "institution_unknown";
    if (bucket_key[1] == kNoDate)
        item.period_status = "date_unknown";
    else
        item.period_status = item.within_3months ? "within_3months" : "over_3months";
    return item;
}

std::vector<InferredConditionItem> _build_inferred_medication_conditions(
    const std::vector<MedicationRecord>& all_meds, const Json& diseases, const std::optional<common::DateTime>& ref_dt,
    const std::optional<MedicationIds>& judged_med_ids, const RecordVisitKeys& record_visit_keys,
    drug_master::OfficialDrugMaster& master) {
    const std::set<std::string> non_disease_labels = _non_disease_label_set();
    const common::DateTime reference = ref_dt ? *ref_dt : common::now_local();
    const common::DateTime three_months_ago_infer = common::add_months(reference, -3);

    auto is_personal = [](const MedicationRecord& med) { return common::strip(med.source) == _MED_SOURCE; };
    auto hospital_of = [](const MedicationRecord& med) {
        return common::strip(med.prescribing_hospital.empty() ? med.hospital : med.prescribing_hospital);
    };
    const bool has_personal = std::any_of(all_meds.begin(), all_meds.end(), is_personal);

    // Personal-history mode: (date, institution, drug key) of the recorded prescriptions.
    std::set<std::tuple<std::string, std::string, std::string>> pdf_drug_triples;
    if (has_personal) {
        for (const MedicationRecord& med : all_meds) {
            if (is_personal(med))
                continue;
            const std::string key = _drug_key(med.drug_name);
            if (key.empty())
                continue;
            for (const std::string& institution : {hospital_of(med), common::strip(med.dispensary)}) {
                if (!institution.empty())
                    pdf_drug_triples.emplace(med.date, institution, key);
            }
        }
    }

    std::vector<Anchor> disease_anchors;
    {
        std::set<Anchor> seen;
        if (diseases.is_array()) {
            for (const Json& disease : diseases) {
                const Json& spans = member(disease, "spans");
                if (!spans.is_array())
                    continue;
                for (const Json& span : spans) {
                    const std::string start =
                        common::strip(first_truthy_text({&member(span, "start"), &member(span, "date")}));
                    const Json& end_value = member(span, "end");
                    const std::string end =
                        common::json_truthy(end_value) ? common::strip(common::text_form(end_value)) : start;
                    const std::string hospital = common::strip(first_truthy_text({&member(span, "hospital")}));
                    Anchor anchor{start, end, hospital};
                    if (!start.empty() && !hospital.empty() && seen.insert(anchor).second)
                        disease_anchors.push_back(std::move(anchor));
                }
            }
        }
    }

    auto anchored_to_disease = [&](const std::string& med_date_str, const std::string& med_hospital) {
        if (med_hospital.empty() || med_date_str.empty())
            return false;
        return std::any_of(disease_anchors.begin(), disease_anchors.end(), [&](const Anchor& anchor) {
            return anchor.start <= med_date_str && med_date_str <= anchor.end &&
                   _hospital_matches(anchor.hospital, med_hospital);
        });
    };
    auto matches_record_visit = [&](const std::string& med_date_str, const std::string& med_hospital) {
        if (med_hospital.empty() || med_date_str.empty())
            return false;
        const auto it = record_visit_keys.find(med_date_str);
        if (it == record_visit_keys.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& visited) {
            return !visited.empty() && _hospital_matches(visited, med_hospital);
        });
    };

    BucketGroups groups;
    for (size_t i = 0; i < all_meds.size(); ++i) {
        const MedicationRecord& med = all_meds[i];
        const bool personal = is_personal(med);
        if (has_personal && !personal)
            continue;
        const std::string ingredient = common::strip(med.ingredient);
        const std::string drug_name = common::strip(med.drug_name);
        if (ingredient.empty() && drug_name.empty())
            continue;
        const std::string& med_date_str = med.date;
        const std::string med_hospital = hospital_of(med);
        const std::string med_dispensary = common::strip(med.dispensary);
        if (judged_med_ids) {
            if (judged_med_ids->count(i))
                continue;
        } else if (anchored_to_disease(med_date_str, med_hospital)) {
            continue;
        }
        if (has_personal) {
            const std::string key = _drug_key(drug_name);
            if (!key.empty()) {
                const bool recorded =
                    (!med_hospital.empty() && pdf_drug_triples.count({med_date_str, med_hospital, key})) ||
                    (!med_dispensary.empty() && pdf_drug_triples.count({med_date_str, med_dispensary, key}));
                if (recorded)
                    continue;
            }
            if (matches_record_visit(med_date_str, med_hospital))
                continue;
        }
        _add_to_bucket(groups, med, ingredient, drug_name, med_date_str, med_hospital, med_dispensary,
                       three_months_ago_infer, non_disease_labels, master);
    }

    std::vector<InferredConditionItem> items;
    items.reserve(groups.buckets.size());
    for (const auto& [key, bucket] : groups.buckets)
        items.push_back(_bucket_to_item(key, bucket));
    std::stable_sort(items.begin(), items.end(), [](const InferredConditionItem& a, const InferredConditionItem& b) {
        return a.last_date > b.last_date;
    });
    return items;
}

}  // namespace ovra::disclosure
