#pragma once
// Conditions that medication alone suggests: medications that no disease judgment used (or,
// with a personal medication history, the part of it that no record accounts for), grouped
// into one item per prescription.

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_medications.h"
#include "app/drug_master/official_drug_master.h"

namespace ovra::disclosure {

// Positions in the person's medication list of the records a judgment used.
using MedicationIds = std::set<std::size_t>;
// Visit date text to the institution names visited that day; both are found by a view of the text.
using RecordVisitKeys = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

inline constexpr std::array<std::string_view, 9> _non_disease_keywords = {
    "조영", "수액", "마취", "백신", "진단", "영양수", "드레싱", "생리식염", "소독",
};

// The master's non-disease ATC group labels plus "기타 약물".
std::set<std::string> _non_disease_label_set();

struct InferredMedEntry {
    std::string drug_name;
    std::string ingredient;
    std::string date;
    long long days = 0;
    std::string hospital;
    std::string prescribing_hospital;
    std::string dispensary;

    Json to_json() const&;
    Json to_json() &&;
    bool operator==(const InferredMedEntry&) const = default;
};

// Three texts viewed where they are kept, as a key.
using TextTriple = std::array<std::string_view, 3>;
struct TextTripleHash {
    std::size_t operator()(const TextTriple& texts) const noexcept;
};
struct TextTripleEqual {
    bool operator()(const TextTriple& a, const TextTriple& b) const noexcept {
        return same_text(a[1], b[1]) && same_text(a[0], b[0]) && same_text(a[2], b[2]);
    }
};

// Prescribing institution (or "__unknown__"), date (or "__nodate__"), and the dispensary
// when the institution is unknown.
using BucketKey = TextTriple;

inline constexpr std::size_t kNoBucketEntry = static_cast<std::size_t>(-1);

// The texts of a bucket view those of its records (or fixed texts): the records outlive it.
struct PrescriptionBucket {
    BucketKey key;
    std::vector<std::string> drugs_ordered;
    // The drugs' lower-case display keys, as a chain in BucketGroups::seen_drugs.
    std::size_t seen_drugs = kNoBucketEntry;
    std::size_t earlier_same_date = kNoBucketEntry;  // the bucket of the key's date made before this one
    std::string_view date;                           // the key's date; empty when undated
    long long total_days = 0;                        // the largest supply
    std::vector<InferredMedEntry> meds_within_3m;
    std::string_view first_drug_name;
    std::string_view prescribing_hospital;
    std::string_view dispensary;
    std::string_view anchor_status;
    // Labels in the order first met, each with its drug names.
    std::vector<std::pair<std::string, std::vector<std::string>>> condition_drugs;
};

// Buckets in the order of creation, and what each candidate's texts were judged as; the
// candidates' records outlive it.
struct BucketGroups {
    struct Judgement {
        bool kept = false;  // false: a non-disease drug
        std::string category;
        std::string display_key;  // the displayed name, lower case
    };
    std::vector<PrescriptionBucket> buckets;  // kept by position: they move as the list grows
    // The bucket of each key date made last, the others chained from it. A person's lines
    // mostly come date after date, so the date met last is kept at hand.
    std::unordered_map<std::string_view, std::size_t> by_date;
    std::string_view last_date;
    std::size_t* last_date_bucket = nullptr;
    // The display keys of the buckets' drugs: each bucket chains its own, first drug first.
    struct SeenDrug {
        const std::string* display_key = nullptr;
        std::size_t next = kNoBucketEntry;
    };
    std::vector<SeenDrug> seen_drugs;
    // By ingredient, drug name and efficacy class, viewed in `judged_texts`.
    std::unordered_map<TextTriple, Judgement, TextTripleHash, TextTripleEqual> judgements;
    std::deque<std::array<std::string, 3>> judged_texts;
    // The medication date read last, and its day.
    std::optional<std::string> parsed_date;
    std::optional<common::DateTime> parsed_day;
};

struct InferredConditionItem {
    std::string condition;
    std::vector<std::string> drugs;
    std::string first_date;
    std::string last_date;
    long long total_days = 0;
    std::string confidence = "estimate";
    std::string source = "medication";
    std::string classification;  // "estimated" or "unclassified"
    std::vector<std::string> estimated_conditions;
    std::vector<std::pair<std::string, std::vector<std::string>>> condition_drugs;  // in label order
    bool within_3months = false;
    std::string last_date_3m;
    std::vector<InferredMedEntry> meds_within_3m;
    std::vector<std::string> hospitals;
    std::string last_hospital;
    std::string prescribing_hospital;
    std::string dispensary;
    std::string match_status;   // "ambiguous", "unmatched", "pharmacy_only", "institution_unknown"
    std::string period_status;  // "date_unknown", "within_3months", "over_3months"

    Json to_json() const&;  // the 19 fields in this order
    Json to_json() &&;      // the same, its texts and lists moved
    bool operator==(const InferredConditionItem&) const = default;
};

Json to_json(const std::vector<InferredConditionItem>& items);
Json to_json(std::vector<InferredConditionItem>&& items);

// Product name without strength, spacing, letter case or a suffix after "_" or "(".
std::string _drug_key(std::string_view name);

// Classifies one candidate and adds it to the bucket of its key, or drops it as a
// non-disease drug. The texts are the record's, stripped; the bucket views them.
void _add_to_bucket(BucketGroups& groups, const MedicationRecord& med, std::string_view ingredient,
                    std::string_view drug_name, std::string_view med_hospital, std::string_view med_dispensary,
                    const common::DateTime& three_months_ago_infer, const std::set<std::string>& _non_disease_labels,
                    drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());

InferredConditionItem _bucket_to_item(PrescriptionBucket&& bucket);

// `diseases`: the run's disease records; only their "spans" are read. Without `ref_dt` the
// current local time is the reference; without `judged_med_ids` medications inside a
// disease's visit span are left out instead. Items come latest `last_date` first.
std::vector<InferredConditionItem> _build_inferred_medication_conditions(
    const std::vector<MedicationRecord>& all_meds, const Json& diseases,
    const std::optional<common::DateTime>& ref_dt = std::nullopt,
    const std::optional<MedicationIds>& judged_med_ids = std::nullopt, const RecordVisitKeys& record_visit_keys = {},
    drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());
// The same with the judged records as flags by list position; nullptr stands for no judged
// set, and positions past the flags' end are not judged.
std::vector<InferredConditionItem> _build_inferred_medication_conditions(
    const std::vector<MedicationRecord>& all_meds, const Json& diseases, const common::DateTime& ref_dt,
    const std::vector<bool>* judged_meds, const RecordVisitKeys& record_visit_keys,
    drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());

}  // namespace ovra::disclosure
