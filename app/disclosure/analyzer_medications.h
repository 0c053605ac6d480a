#pragma once
// Medication records of one person, taken from the detail table's medication lines or from
// the prescription table, and their per-drug aggregation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/common/text.h"
#include "app/disclosure/analyzer_records.h"
#include "app/drug_master/official_drug_master.h"

namespace ovra::disclosure {

inline constexpr std::string_view _MED_SOURCE = "심평원투약이력";

// Whether two texts are equal; from 8 to 16 bytes without a call, as dates and most drug
// names are.
inline bool same_text(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size())
        return false;
    if (n < 8 || n > 16)
        return a == b;
    std::uint64_t a_head, a_tail, b_head, b_tail;
    std::memcpy(&a_head, a.data(), 8);
    std::memcpy(&b_head, b.data(), 8);
    std::memcpy(&a_tail, a.data() + n - 8, 8);
    std::memcpy(&b_tail, b.data() + n - 8, 8);
    return ((a_head ^ b_head) | (a_tail ^ b_tail)) == 0;
}

// One dated medication line. Records are told apart by their position in the caller's list,
// never by their fields: two equal records stay two records.
struct MedicationRecord {
    std::string date;
    std::string hospital;  // prescription rows: always the prescribing institution
    std::string drug_name;
    std::string ingredient;
    long long days = 1;

    // Only records of prescription rows carry the fields below (detail records lack the keys).
    bool from_prescription = false;
    std::string prescribing_hospital;
    std::string dispensary;
    std::string anchor_status;  // see kAnchor*
    std::string source;
    std::string drug_class;

    // Detail records: date, hospital, drug_name, ingredient, days. Prescription records:
    // date, hospital, prescribing_hospital, dispensary, anchor_status, drug_name, ingredient,
    // days, source, drug_class.
    Json to_json() const;
    bool operator==(const MedicationRecord&) const = default;
};

inline constexpr std::string_view kAnchorDirect = "direct";
inline constexpr std::string_view kAnchorDateSingleHospital = "date_single_hospital";
inline constexpr std::string_view kAnchorAmbiguous = "ambiguous";
inline constexpr std::string_view kAnchorPharmacyOnly = "pharmacy_only";
inline constexpr std::string_view kAnchorUnknown = "unknown";

Json to_json(const std::vector<MedicationRecord>& meds);

// (drug_name, ingredient) of a drug line's text; both empty when it names no usable drug.
std::pair<std::string, std::string> parse_drug_from_codename(std::string_view code_name);

// One record per medication line ("진료내역" with "투약" or "처방전료"), fee lines left out.
std::vector<MedicationRecord> extract_medications_from_detail(const RecordTable& detail_rows);

// One record per row naming a drug or an ingredient, with the prescribing institution
// settled: dispensing rows take the one institution that prescribed on their date.
std::vector<MedicationRecord> extract_medications_from_prescription(const RecordTable& rx_rows);

// One per drug, by total days, largest first.
struct DrugSummary {
    std::string name;
    std::string match_key;
    long long count = 0;
    long long total_days = 0;
    std::string first_date;
    std::string last_date;
    std::string category;
    std::string atc_code;
    std::string drug_class;
    std::string clinical_significance;
    std::string drug_match_source;  // "official_drug_master", "drug_atc_catalog" or empty
    std::string product_name;
    std::string ingredient_name;
    std::string ingredient_code;
    std::string product_code;

    Json to_json() const&;  // the 15 fields in this order
    Json to_json() &&;      // the same, its texts moved
    bool operator==(const DrugSummary&) const = default;
};

Json to_json(const std::vector<DrugSummary>& summaries);
Json to_json(std::vector<DrugSummary>&& summaries);

// Prescription signature: date as stored; drug name, ingredient and prescribing hospital
// with every white-space run removed.
std::array<std::string, 4> _rx_sig(const MedicationRecord& med);

// An issued prescription line that a dispensed line of the same signature and days repeats
// is counted once (the dispensed one). Personal-history lines take no part in that test.
std::vector<DrugSummary> aggregate_medications(
    const std::vector<MedicationRecord>& meds,
    drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());
// The same over records held elsewhere (a subset of a person's list).
std::vector<DrugSummary> aggregate_medications(
    const std::vector<const MedicationRecord*>& meds,
    drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());

// aggregate_medications over many parts of one list: what each record needs (its signature,
// its drug key, the drug look-ups of its texts) is worked out once, however many parts are
// aggregated. The records must outlive it; one thread at a time.
class MedicationAggregator {
public:
    explicit MedicationAggregator(const std::vector<MedicationRecord>& records,
                                  drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());
    // Equal pointers are one record, as aggregate_medications holds records by identity.
    explicit MedicationAggregator(const std::vector<const MedicationRecord*>& records,
                                  drug_master::OfficialDrugMaster& master = drug_master::official_drug_master());

    // The records at `positions` of the constructor's list, in that order.
    std::vector<DrugSummary> aggregate(const std::vector<std::size_t>& positions);
    std::vector<DrugSummary> aggregate_all();
    // to_json of aggregate(positions), made without the summaries in between.
    Json aggregate_json(const std::vector<std::size_t>& positions);

private:
    enum class Role : std::uint8_t { none, issued, dispensed };
    struct Prepared {
        const MedicationRecord* record = nullptr;
        Role role = Role::none;
        int signature = -1;  // numbers the signature with the days
        int key_text = -1;   // -1: neither ingredient nor drug name
        int drug_text = -1;
        int date_rank = -1;  // the date's place among the records' dates; -1 when empty
    };
    struct Answer {
        bool found = false;
        std::string atc_code, drug_class, clinical_significance, product_name, ingredient_name, ingredient_code,
            product_code, drug_match_source;
    };

    // One drug of a part, as its records add up.
    struct Accumulator {
        int key_text = -1;
        long long count = 0;
        long long total_days = 0;
        const std::string* first_date = nullptr;
        const std::string* last_date = nullptr;
        int first_rank = -1;
        int last_rank = -1;
        const std::string* category = nullptr;
        const Answer* answer = nullptr;
        int display_text = -1;  // the first drug name met, -1 when none
    };

    struct Signatures;
    // The drugs of the records at `positions`, the largest total of days first; valid until
    // the next call.
    const std::vector<Accumulator>& accumulate(const std::vector<std::size_t>& positions);
    const std::string& name_of(const Accumulator& drug);
    void prepare(const MedicationRecord* record, Signatures& signatures);
    void finish(const Signatures& signatures);
    int text_id(const std::string& text);
    int add_text(const std::string& text, std::size_t hash);  // a text not met before
    const std::string& category_of(int text);
    const Answer& answer_of(int key_text, int drug_text);

    drug_master::OfficialDrugMaster& m_master;
    std::vector<Prepared> m_records;       // one per distinct record
    std::vector<std::size_t> m_record_at;  // constructor position to record
    // Text numbers by text, in open addressing (-1 for an empty slot): every record asks for
    // two, and its texts repeat a few drugs.
    std::vector<int> m_text_slots;
    std::vector<std::string_view> m_texts;
    std::vector<std::optional<std::string>> m_categories;  // by text
    // What prepare() learnt of a drug name: whether it is blank (-1: not yet known), and the
    // text number of the ingredient it came with last (-1: none).
    struct TextFacts {
        std::int8_t blank = -1;
        int ingredient = -1;
    };
    std::vector<TextFacts> m_text_facts;                  // by text
    std::unordered_map<std::uint64_t, Answer> m_answers;  // by (key text, drug text)
    // The answer asked for last with each key text, and its drug text: a key mostly comes
    // with one drug text.
    std::vector<std::pair<int, const Answer*>> m_last_answer;  // by key text
    // The name made last for each key text, and the display text it was made with.
    std::vector<std::pair<int, std::string>> m_names;  // by key text
    // Per-call scratch, left cleared between calls.
    std::vector<char> m_shadowed;  // by record
    std::vector<int> m_slot_of_text;
    // Per-call scratch that keeps its room from call to call: by signature, the dispensed
    // lines that may still drop an issued one, and the signatures counted.
    std::vector<long long> m_left;
    std::vector<int> m_pool;
    std::vector<std::size_t> m_shadowed_records;
    std::vector<Accumulator> m_accumulators;
};

}  // namespace ovra::disclosure
