#include "app/disclosure/analyzer_inferred.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <tuple>
#include <type_traits>

#include "app/common/flatten.h"
#include "app/common/json.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_dates.h"
#include "app/disclosure/analyzer_drug_class.h"
#include "app/disclosure/analyzer_hospital.h"
#include "app/drug_master/atc_classification.h"

namespace ovra::disclosure {

namespace {

using common::member_or_null;

constexpr std::string_view kUnknownHospital = "__unknown__";
constexpr std::string_view kNoDate = "__nodate__";

// A member of `Item`: moved out of a temporary, read from anything else.
template <typename Item, typename Member>
decltype(auto) take(Member& member) {
    if constexpr (std::is_lvalue_reference_v<Item>)
        return static_cast<const Member&>(member);
    else
        return std::move(member);
}

// The texts as a list member of `object`, made in its place.
template <typename Item, typename Texts>
void append_texts(Json& object, std::string_view key, Texts& values) {
    auto& array = common::append_member(object, key, Json::value_t::array).get_ref<Json::array_t&>();
    array.reserve(values.size());
    for (auto& value : values)
        array.emplace_back(take<Item>(value));
}

// The text of the first truthy value, else empty text.
std::string first_truthy_text(std::initializer_list<const Json*> values) {
    for (const Json* value : values) {
        if (common::json_truthy(*value))
            return common::text_form(*value);
    }
    return {};
}

struct Anchor {
    std::string start;
    std::string end;
    std::string hospital;
    auto operator<=>(const Anchor&) const = default;
};

}  // namespace

std::size_t TextTripleHash::operator()(const TextTriple& texts) const noexcept {
    // The drug name and the other two texts' sizes tell most judgements apart; the rest are
    // told apart by comparing.
    return common::short_text_hash(texts[1]) ^ (texts[0].size() << 40) ^ (texts[2].size() << 20);
}

std::set<std::string> _non_disease_label_set() {
    std::set<std::string> labels;
    for (const auto& [code, group] : drug_master::ATC_L2_KO) {
        if (group.kind == "non_disease")
            labels.emplace(group.name);
    }
    labels.emplace("기타 약물");
    return labels;
}

namespace {

template <typename Entry>
Json entry_json(Entry&& entry) {
    Json out = common::json_object_with_capacity(7);  // growing would copy the members so far
    common::append_member(out, "drug_name", take<Entry>(entry.drug_name));
    common::append_member(out, "ingredient", take<Entry>(entry.ingredient));
    common::append_member(out, "date", take<Entry>(entry.date));
    common::append_member(out, "days", entry.days);
    common::append_member(out, "hospital", take<Entry>(entry.hospital));
    common::append_member(out, "prescribing_hospital", take<Entry>(entry.prescribing_hospital));
    common::append_member(out, "dispensary", take<Entry>(entry.dispensary));
    return out;
}

template <typename Item>
Json condition_json(Item&& item) {
    Json out = common::json_object_with_capacity(19);  // growing would copy the members so far
    common::append_member(out, "condition", take<Item>(item.condition));
    append_texts<Item>(out, "drugs", item.drugs);
    common::append_member(out, "first_date", take<Item>(item.first_date));
    common::append_member(out, "last_date", take<Item>(item.last_date));
    common::append_member(out, "total_days", item.total_days);
    common::append_member(out, "confidence", take<Item>(item.confidence));
    common::append_member(out, "source", take<Item>(item.source));
    common::append_member(out, "classification", take<Item>(item.classification));
    append_texts<Item>(out, "estimated_conditions", item.estimated_conditions);
    Json& by_condition = common::append_member(out, "condition_drugs", Json::value_t::object);
    by_condition.get_ref<Json::object_t&>().reserve(item.condition_drugs.size());
    for (auto at = item.condition_drugs.begin(); at != item.condition_drugs.end(); ++at) {
        auto& [label, names] = *at;
        // A repeated label keeps its first place and takes the later names.
        if (std::none_of(item.condition_drugs.begin(), at, [&](const auto& entry) { return entry.first == label; }))
            append_texts<Item>(by_condition, label, names);
        else
            by_condition[label] = Json(take<Item>(names));
    }
    common::append_member(out, "within_3months", item.within_3months);
    common::append_member(out, "last_date_3m", take<Item>(item.last_date_3m));
    auto& entries = common::append_member(out, "meds_within_3m", Json::value_t::array).get_ref<Json::array_t&>();
    entries.reserve(item.meds_within_3m.size());
    for (auto& entry : item.meds_within_3m)
        entries.push_back(entry_json(take<Item>(entry)));
    append_texts<Item>(out, "hospitals", item.hospitals);
    common::append_member(out, "last_hospital", take<Item>(item.last_hospital));
    common::append_member(out, "prescribing_hospital", take<Item>(item.prescribing_hospital));
    common::append_member(out, "dispensary", take<Item>(item.dispensary));
    common::append_member(out, "match_status", take<Item>(item.match_status));
    common::append_member(out, "period_status", take<Item>(item.period_status));
    return out;
}

}  // namespace

Json InferredMedEntry::to_json() const& {
    return entry_json(*this);
}

Json InferredMedEntry::to_json() && {
    return entry_json(std::move(*this));
}

Json InferredConditionItem::to_json() const& {
    return condition_json(*this);
}

Json InferredConditionItem::to_json() && {
    return condition_json(std::move(*this));
}

Json to_json(const std::vector<InferredConditionItem>& items) {
    Json out = common::json_array_with_capacity(items.size());
    auto& array = out.get_ref<Json::array_t&>();
    for (const InferredConditionItem& item : items)
        array.push_back(item.to_json());
    return out;
}

Json to_json(std::vector<InferredConditionItem>&& items) {
    Json out = common::json_array_with_capacity(items.size());
    auto& array = out.get_ref<Json::array_t&>();
    for (InferredConditionItem& item : items)
        array.push_back(std::move(item).to_json());
    return out;
}

std::string _drug_key(std::string_view name) {
    static const common::Regex cut("[_(]");
    static const common::Regex strength("\\d+(\\.\\d+)?\\s*(밀리그램|밀리그람|mg|g|%|ml|밀리)");
    std::string text(name);
    if (const auto found = cut.search_match(text))
        text.resize(found->start());
    text = common::remove_spaces(strength.sub(text, ""));
    return common::lower(common::strip(text));
}

void _add_to_bucket(BucketGroups& groups, const MedicationRecord& med, std::string_view ingredient,
                    std::string_view drug_name, std::string_view med_hospital, std::string_view med_dispensary,
                    const common::DateTime& three_months_ago_infer, const std::set<std::string>& _non_disease_labels,
                    drug_master::OfficialDrugMaster& master) {
    // A person's lines repeat the same few drugs: each combination of texts is judged once.
    const std::string_view drug_class = common::strip_view(med.drug_class);
    auto judged = groups.judgements.find({ingredient, drug_name, drug_class});
    const bool fresh = judged == groups.judgements.end();
    if (fresh) {
        const std::array<std::string, 3>& kept = groups.judged_texts.emplace_back(
            std::array<std::string, 3>{std::string(ingredient), std::string(drug_name), std::string(drug_class)});
        judged = groups.judgements.emplace(TextTriple{kept[0], kept[1], kept[2]}, BucketGroups::Judgement{}).first;
    }
    BucketGroups::Judgement& judgement = judged->second;
    if (fresh) {
        ClassificationDetail detail = classify_drug_detail(ingredient, master);
        if (detail.category.empty())
            detail = classify_drug_detail(drug_name, master);
        std::string category = std::move(detail.category);
        // The row's Korean efficacy class stands in for an English label or none.
        if (!drug_class.empty() && !_has_hangul(category))
            category = drug_class;
        judgement.kept =
            detail.atc_kind != "non_disease" && !_non_disease_labels.count(category) &&
            std::none_of(_non_disease_keywords.begin(), _non_disease_keywords.end(),
                         [&](std::string_view keyword) { return category.find(keyword) != std::string::npos; });
        judgement.category = std::move(category);
        judgement.display_key = common::lower(drug_name.empty() ? ingredient : drug_name);
    }
    if (!judgement.kept)
        return;

    const std::string& med_date_str = med.date;
    const TextTriple key = {med_hospital.empty() ? kUnknownHospital : med_hospital,
                            med_date_str.empty() ? kNoDate : std::string_view(med_date_str),
                            med_hospital.empty() ? med_dispensary : std::string_view()};
    std::size_t* same_date = nullptr;
    if (groups.last_date_bucket && same_text(groups.last_date, key[1])) {
        same_date = groups.last_date_bucket;
    } else if (const auto found = groups.by_date.find(key[1]); found != groups.by_date.end()) {
        same_date = &found->second;
        groups.last_date = found->first;
        groups.last_date_bucket = same_date;
    }
    PrescriptionBucket* found_bucket = nullptr;
    if (same_date) {
        // The keys of one date are distinct: at most one bucket matches.
        for (std::size_t at = *same_date; at != kNoBucketEntry; at = groups.buckets[at].earlier_same_date) {
            const BucketKey& kept = groups.buckets[at].key;
            if (kept[0] == key[0] && kept[2] == key[2]) {
                found_bucket = &groups.buckets[at];
                break;
            }
        }
    }
    const std::string_view display = drug_name.empty() ? ingredient : drug_name;
    if (!found_bucket) {
        PrescriptionBucket& fresh_bucket = groups.buckets.emplace_back();
        fresh_bucket.key = key;
        fresh_bucket.prescribing_hospital = med_hospital;
        fresh_bucket.dispensary = med_dispensary;
        fresh_bucket.anchor_status = med.anchor_status;
        fresh_bucket.first_drug_name = display;
        // Room for one: most prescriptions hold one drug, and a first insert would take the
        // path that grows the list.
        fresh_bucket.drugs_ordered.reserve(1);
        if (!same_date) {
            const auto added = groups.by_date.emplace(fresh_bucket.key[1], kNoBucketEntry).first;
            same_date = &added->second;
            groups.last_date = added->first;
            groups.last_date_bucket = same_date;
        }
        fresh_bucket.earlier_same_date = *same_date;
        *same_date = groups.buckets.size() - 1;
        found_bucket = &fresh_bucket;
    }
    PrescriptionBucket& bucket = *found_bucket;

    std::size_t* seen_end = &bucket.seen_drugs;
    bool seen = false;
    while (*seen_end != kNoBucketEntry) {
        BucketGroups::SeenDrug& drug = groups.seen_drugs[*seen_end];
        if (*drug.display_key == judgement.display_key) {
            seen = true;
            break;
        }
        seen_end = &drug.next;
    }
    if (!seen) {
        *seen_end = groups.seen_drugs.size();
        groups.seen_drugs.push_back({&judgement.display_key});
        bucket.drugs_ordered.emplace_back(display);
    }

    if (!judgement.category.empty()) {
        auto label = std::find_if(bucket.condition_drugs.begin(), bucket.condition_drugs.end(),
                                  [&](const auto& entry) { return entry.first == judgement.category; });
        if (label == bucket.condition_drugs.end()) {
            if (bucket.condition_drugs.empty())
                bucket.condition_drugs.reserve(1);
            label = bucket.condition_drugs.emplace(bucket.condition_drugs.end(), judgement.category,
                                                   std::vector<std::string>{});
            label->second.reserve(1);
        }
        std::vector<std::string>& names = label->second;
        if (std::find(names.begin(), names.end(), display) == names.end())
            names.emplace_back(display);
    }

    // Every dated line of a bucket carries the key's date.
    if (!med_date_str.empty())
        bucket.date = med_date_str;

    if (med.days > 0)
        bucket.total_days = std::max(bucket.total_days, med.days);

    // Lines of one date mostly follow each other: the date is read once for them.
    if (!groups.parsed_date || !same_text(*groups.parsed_date, med_date_str)) {
        groups.parsed_date = med_date_str;
        groups.parsed_day = _safe_parse_date(med_date_str);
    }
    const std::optional<common::DateTime>& med_dt = groups.parsed_day;
    if (med_dt && *med_dt >= three_months_ago_infer)
        bucket.meds_within_3m.push_back({std::string(drug_name), std::string(ingredient), med_date_str, med.days,
                                         std::string(med_hospital), std::string(med_hospital),
                                         std::string(med_dispensary)});
}

namespace {

void fill_item(InferredConditionItem& item, PrescriptionBucket&& bucket) {
    // The fixed texts as views: C strings would be measured at every item.
    using namespace std::string_view_literals;
    if (!bucket.condition_drugs.empty()) {
        item.estimated_conditions.reserve(bucket.condition_drugs.size());
        for (const auto& [label, names] : bucket.condition_drugs)
            item.estimated_conditions.push_back(label);
        if (item.estimated_conditions.size() == 1)
            item.condition = item.estimated_conditions.front();
        else
            item.condition = common::join(item.estimated_conditions, " · ");
        item.classification = "estimated"sv;
    } else {
        item.condition = bucket.first_drug_name;
        item.classification = "unclassified"sv;
    }
    item.drugs = std::move(bucket.drugs_ordered);
    item.first_date = bucket.date;
    item.last_date = bucket.date;
    item.total_days = bucket.total_days;
    item.condition_drugs = std::move(bucket.condition_drugs);
    item.within_3months = !bucket.meds_within_3m.empty();
    for (const InferredMedEntry& entry : bucket.meds_within_3m) {
        if (entry.date > item.last_date_3m)
            item.last_date_3m = entry.date;
    }
    item.meds_within_3m = std::move(bucket.meds_within_3m);
    const BucketKey& key = bucket.key;
    if (key[0] != kUnknownHospital) {
        item.hospitals.emplace_back(key[0]);
        item.last_hospital = key[0];
    }
    // Both were stripped when the bucket was made.
    item.prescribing_hospital = bucket.prescribing_hospital;
    item.dispensary = bucket.dispensary;
    if (bucket.anchor_status == kAnchorAmbiguous)
        item.match_status = "ambiguous"sv;
    else if (!item.prescribing_hospital.empty())
        item.match_status = "unmatched"sv;
    else if (!item.dispensary.empty())
        item.match_status = "pharmacy_only"sv;
    else
        item.match_status = "institution_unknown"sv;
    if (key[1] == kNoDate)
        item.period_status = "date_unknown"sv;
    else
        item.period_status = item.within_3months ? "within_3months"sv : "over_3months"sv;
}

}  // namespace

InferredConditionItem _bucket_to_item(PrescriptionBucket&& bucket) {
    InferredConditionItem item;
    fill_item(item, std::move(bucket));
    return item;
}

std::vector<InferredConditionItem> _build_inferred_medication_conditions(
    const std::vector<MedicationRecord>& all_meds, const Json& diseases, const std::optional<common::DateTime>& ref_dt,
    const std::optional<MedicationIds>& judged_med_ids, const RecordVisitKeys& record_visit_keys,
    drug_master::OfficialDrugMaster& master) {
    std::vector<bool> judged;
    if (judged_med_ids) {
        judged.resize(all_meds.size(), false);
        for (std::size_t id : *judged_med_ids) {
            if (id < judged.size())
                judged[id] = true;
        }
    }
    return _build_inferred_medication_conditions(all_meds, diseases, ref_dt ? *ref_dt : common::now_local(),
                                                 judged_med_ids ? &judged : nullptr, record_visit_keys, master);
}

// Inlined whole: its steps run for every medication line.
OVRA_FLATTEN std::vector<InferredConditionItem> _build_inferred_medication_conditions(
    const std::vector<MedicationRecord>& all_meds, const Json& diseases, const common::DateTime& ref_dt,
    const std::vector<bool>* judged_meds, const RecordVisitKeys& record_visit_keys,
    drug_master::OfficialDrugMaster& master) {
    const std::set<std::string> non_disease_labels = _non_disease_label_set();
    const common::DateTime three_months_ago_infer = common::add_months(ref_dt, -3);

    // Stripping only shortens: a shorter source is no personal one, and is not stripped.
    auto is_personal = [](const MedicationRecord& med) {
        return med.source.size() >= _MED_SOURCE.size() && common::strip_view(med.source) == _MED_SOURCE;
    };
    auto hospital_of = [](const MedicationRecord& med) {
        return common::strip_view(med.prescribing_hospital.empty() ? med.hospital : med.prescribing_hospital);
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
            for (std::string_view institution : {hospital_of(med), common::strip_view(med.dispensary)}) {
                if (!institution.empty())
                    pdf_drug_triples.emplace(med.date, institution, key);
            }
        }
    }

    // Without a judged set, medications inside a disease's visit span are left out.
    std::vector<Anchor> disease_anchors;
    if (!judged_meds && diseases.is_array()) {
        std::set<Anchor> seen;
        for (const Json& disease : diseases) {
            const Json& spans = member_or_null(disease, "spans");
            if (!spans.is_array())
                continue;
            for (const Json& span : spans) {
                const std::string start =
                    common::strip(first_truthy_text({&member_or_null(span, "start"), &member_or_null(span, "date")}));
                const Json& end_value = member_or_null(span, "end");
                const std::string end =
                    common::json_truthy(end_value) ? common::strip(common::text_form(end_value)) : start;
                const std::string hospital = common::strip(first_truthy_text({&member_or_null(span, "hospital")}));
                Anchor anchor{start, end, hospital};
                if (!start.empty() && !hospital.empty() && seen.insert(anchor).second)
                    disease_anchors.push_back(std::move(anchor));
            }
        }
    }

    auto anchored_to_disease = [&](const std::string& med_date_str, std::string_view med_hospital) {
        if (med_hospital.empty() || med_date_str.empty())
            return false;
        return std::any_of(disease_anchors.begin(), disease_anchors.end(), [&](const Anchor& anchor) {
            return anchor.start <= med_date_str && med_date_str <= anchor.end &&
                   _hospital_matches(anchor.hospital, med_hospital);
        });
    };
    auto matches_record_visit = [&](const std::string& med_date_str, std::string_view med_hospital) {
        if (med_hospital.empty() || med_date_str.empty())
            return false;
        const auto it = record_visit_keys.find(med_date_str);
        if (it == record_visit_keys.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& visited) {
            return !visited.empty() && _hospital_matches(visited, med_hospital);
        });
    };
    auto recorded = [&](const std::string& med_date_str, std::string_view institution, const std::string& key) {
        return !institution.empty() && pdf_drug_triples.count({med_date_str, std::string(institution), key}) > 0;
    };

    BucketGroups groups;
    const std::size_t flagged = judged_meds ? judged_meds->size() : 0;
    for (size_t i = 0; i < all_meds.size(); ++i) {
        const MedicationRecord& med = all_meds[i];
        if (has_personal && !is_personal(med))
            continue;
        // A judged record is left out whatever its texts: they are not read.
        if (i < flagged && (*judged_meds)[i])
            continue;
        const std::string_view ingredient = common::strip_view(med.ingredient);
        const std::string_view drug_name = common::strip_view(med.drug_name);
        if (ingredient.empty() && drug_name.empty())
            continue;
        const std::string& med_date_str = med.date;
        const std::string_view med_hospital = hospital_of(med);
        const std::string_view med_dispensary = common::strip_view(med.dispensary);
        if (!judged_meds && anchored_to_disease(med_date_str, med_hospital))
            continue;
        if (has_personal) {
            const std::string key = _drug_key(drug_name);
            if (!key.empty() &&
                (recorded(med_date_str, med_hospital, key) || recorded(med_date_str, med_dispensary, key)))
                continue;
            if (matches_record_visit(med_date_str, med_hospital))
                continue;
        }
        _add_to_bucket(groups, med, ingredient, drug_name, med_hospital, med_dispensary, three_months_ago_infer,
                       non_disease_labels, master);
    }

    // Latest last date first; a bucket's last date is its date. Buckets mostly come in date
    // order: then the runs of one date, last run first, give the stable order without a sort.
    std::vector<std::size_t> order;
    order.reserve(groups.buckets.size());
    const auto ascending = std::is_sorted(groups.buckets.begin(), groups.buckets.end(),
                                          [](const auto& a, const auto& b) { return a.date < b.date; });
    if (ascending) {
        for (std::size_t end = groups.buckets.size(); end > 0;) {
            std::size_t start = end - 1;
            while (start > 0 && groups.buckets[start - 1].date == groups.buckets[end - 1].date)
                --start;
            for (std::size_t i = start; i < end; ++i)
                order.push_back(i);
            end = start;
        }
    } else {
        for (std::size_t i = 0; i < groups.buckets.size(); ++i)
            order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return groups.buckets[a].date > groups.buckets[b].date; });
    }
    std::vector<InferredConditionItem> items;
    items.reserve(order.size());
    for (std::size_t i : order)
        fill_item(items.emplace_back(), std::move(groups.buckets[i]));
    return items;
}

}  // namespace ovra::disclosure
