#include "app/disclosure/analyzer_medications.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "app/common/flatten.h"
#include "app/common/json.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_drug_class.h"
#include "app/drug_master/drug_atc_catalog.h"

namespace ovra::disclosure {

namespace {

constexpr std::array<std::string_view, 5> kSkipKeywords = {"조제", "관리료", "퇴원환자조제", "처방조제", "약국관리"};

const common::Regex& trailing_strength_group() {
    static const common::Regex re("_\\([^)]*\\)\\s*$");
    return re;
}

const common::Regex& bracket_segment() {
    static const common::Regex re("\\[.*?\\]");
    return re;
}

const common::Regex& strength_only_name() {
    static const common::Regex re("^[\\d.]+\\s*(mg|g|mL|정|캡슐|포|밀리|mcg|ug)$", common::kRegexIgnoreCase);
    return re;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "총투약일수" as a whole number of at least 1; empty or unreadable text counts as 0 first.
long long read_days(std::string_view text) {
    return std::max<long long>(text.empty() ? 0 : common::py_int(text).value_or(0), 1);
}

// A record's text made where the record is built, from a view of the loaded cells.
struct Made {
    std::string_view text;
    operator std::string() const { return std::string(text); }
};

std::string member_text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::string() : common::text_form(*it);
}

}  // namespace

Json MedicationRecord::to_json() const {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(10);  // growing would copy the members so far
    out["date"] = date;
    out["hospital"] = hospital;
    if (from_prescription) {
        out["prescribing_hospital"] = prescribing_hospital;
        out["dispensary"] = dispensary;
        out["anchor_status"] = anchor_status;
    }
    out["drug_name"] = drug_name;
    out["ingredient"] = ingredient;
    out["days"] = days;
    if (from_prescription) {
        out["source"] = source;
        out["drug_class"] = drug_class;
    }
    return out;
}

Json to_json(const std::vector<MedicationRecord>& meds) {
    Json out = Json::array();
    for (const MedicationRecord& med : meds)
        out.push_back(med.to_json());
    return out;
}

std::pair<std::string, std::string> parse_drug_from_codename(std::string_view code_name) {
    if (code_name.empty())
        return {};
    std::string cleaned = common::strip(trailing_strength_group().sub(code_name, ""));
    cleaned = common::strip(bracket_segment().sub(cleaned, ""));

    std::string drug_name = cleaned;
    std::string ingredient;
    const size_t idx_open = cleaned.find('(');
    const size_t idx_close = cleaned.rfind(')');
    if (idx_open != std::string::npos && idx_close != std::string::npos) {
        drug_name = common::strip(std::string_view(cleaned).substr(0, idx_open));
        if (idx_close > idx_open)
            ingredient = common::strip(std::string_view(cleaned).substr(idx_open + 1, idx_close - idx_open - 1));
    }
    if (strength_only_name().search(drug_name))
        return {};
    if (common::cp_len(drug_name) <= 2 && ingredient.empty())
        return {};
    return {std::move(drug_name), std::move(ingredient)};
}

// Inlined whole: its steps run for every line of the table.
OVRA_FLATTEN std::vector<MedicationRecord> extract_medications_from_detail(const RecordTable& detail_rows) {
    std::vector<MedicationRecord> meds;
    const int col_kind = detail_rows.column_index("진료내역");
    const int col_code = detail_rows.column_index("코드명");
    const int col_days = detail_rows.column_index("총투약일수");
    const int col_date = detail_rows.column_index("진료시작일");
    const int col_hospital = detail_rows.column_index("병·의원&약국");
    // Kinds of line and code names repeat: each is read once, found by where the loaded rows
    // store it before it is hashed.
    std::unordered_map<const std::string*, bool> medication_kind;
    struct CodeName {
        bool drug = false;  // names a drug, and no fee
        std::string drug_name;
        std::string ingredient;
    };
    std::unordered_map<std::string_view, CodeName> code_names;
    std::unordered_map<const std::string*, const CodeName*> code_name_of_cell;
    const auto code_name_of = [&](const std::string& cell) -> const CodeName& {
        const CodeName*& known = code_name_of_cell[&cell];
        if (known)
            return *known;
        auto [it, fresh] = code_names.try_emplace(cell);
        CodeName& out = it->second;
        if (fresh && !std::any_of(kSkipKeywords.begin(), kSkipKeywords.end(),
                                  [&](std::string_view keyword) { return contains(cell, keyword); })) {
            std::tie(out.drug_name, out.ingredient) = parse_drug_from_codename(cell);
            out.drug = !out.drug_name.empty() || !out.ingredient.empty();
        }
        known = &out;
        return out;
    };
    // The medication lines first, so that their records are made in place.
    std::vector<std::pair<const RecordRow*, const CodeName*>> lines;
    for (const RecordRow& row : detail_rows.rows) {
        const std::string& kind = detail_rows.cell(row, col_kind);
        auto [qualifies, fresh_kind] = medication_kind.try_emplace(&kind, false);
        if (fresh_kind)
            qualifies->second = contains(kind, "투약") || contains(kind, "처방전료");
        if (!qualifies->second)
            continue;
        const std::string& code_name = detail_rows.cell(row, col_code);
        if (code_name.empty())
            continue;
        if (const CodeName& drug = code_name_of(code_name); drug.drug)
            lines.emplace_back(&row, &drug);
    }
    meds.reserve(lines.size());
    for (const auto& [row, drug] : lines) {
        MedicationRecord& med = meds.emplace_back();
        med.date = detail_rows.cell(*row, col_date);
        med.hospital = detail_rows.cell(*row, col_hospital);
        med.drug_name = drug->drug_name;
        med.ingredient = drug->ingredient;
        med.days = read_days(detail_rows.cell(*row, col_days));
    }
    return meds;
}

// Inlined whole: its steps run for every line of the table.
OVRA_FLATTEN std::vector<MedicationRecord> extract_medications_from_prescription(const RecordTable& rx_rows) {
    int col_source = rx_rows.column_index("출처");
    int col_kind = rx_rows.column_index("처방/조제");
    int col_entity = rx_rows.column_index("병·의원&약국");
    int col_date = rx_rows.column_index("진료시작일");
    int col_drug = rx_rows.column_index("약품명");
    int col_ingredient = rx_rows.column_index("성분명");
    int col_days = rx_rows.column_index("총투약일수");
    int col_prescriber = rx_rows.column_index("처방기관");
    int col_dispenser = rx_rows.column_index("조제기관");
    int col_pharmacy = rx_rows.column_index("약국");
    int col_class = rx_rows.column_index("약효분류");
    // Loaded rows hold a cell for every column: when each column read is there too, a cell is
    // read with no test of its place. Other tables are read through rows made here of just the
    // columns read, a missing one empty.
    const std::array<int*, 11> read = {&col_source,    &col_kind,       &col_entity, &col_date,
                                       &col_drug,      &col_ingredient, &col_days,   &col_prescriber,
                                       &col_dispenser, &col_pharmacy,   &col_class};
    const std::vector<RecordRow>* rows = &rx_rows.rows;
    std::vector<const std::string*> made_cells;
    std::vector<RecordRow> made_rows;
    std::size_t width = 0;
    for (const int* col : read)
        width = *col < 0 ? SIZE_MAX : std::max(width, static_cast<std::size_t>(*col) + 1);
    if (!std::all_of(rows->begin(), rows->end(), [width](const RecordRow& row) { return row.cells.size() >= width; })) {
        made_cells.resize(rows->size() * read.size());
        made_rows.resize(rows->size());
        for (std::size_t at = 0; at < rows->size(); ++at) {
            const std::string** cells = made_cells.data() + at * read.size();
            for (std::size_t c = 0; c < read.size(); ++c)
                cells[c] = &rx_rows.cell((*rows)[at], *read[c]);
            made_rows[at].cells = std::span<const std::string* const>(cells, read.size());
        }
        for (std::size_t c = 0; c < read.size(); ++c)
            *read[c] = static_cast<int>(c);
        rows = &made_rows;
    }
    const auto cell_at = [](const RecordRow& row, int col) -> const std::string& { return *row.cells.data()[col]; };
    const auto trim = [trimmed = rx_rows.cells_trimmed](const std::string& cell) {
        return trimmed ? std::string_view(cell) : common::strip_view(cell);
    };
    auto text = [&](const RecordRow& row, int col) { return trim(cell_at(row, col)); };
    // "처방/조제" holds a few stored texts, mostly two by turns: whether one names a dispensing
    // is read once for each while it keeps coming.
    std::array<std::pair<const std::string*, bool>, 2> dispensing_kinds{};
    const auto is_dispensing = [&](const RecordRow& row) {
        const std::string& cell = cell_at(row, col_kind);
        for (const auto& [known, dispensing] : dispensing_kinds) {
            if (known == &cell)
                return dispensing;
        }
        const bool dispensing = contains(trim(cell), "조제");
        dispensing_kinds[1] = dispensing_kinds[0];
        dispensing_kinds[0] = {&cell, dispensing};
        return dispensing;
    };

    // Date text to the institutions that prescribed on it: institution key (no white space)
    // and the first written name, in row order. They are chained in one list from the date's
    // first: most dates have one, which then needs no list of its own.
    struct Prescriber {
        const std::string* key;
        std::string_view name;
        int next = -1;
    };
    struct Prescribers {
        int first = -1;
        int last = -1;
        std::size_t count = 0;
    };
    std::vector<Prescriber> prescriber_list;
    std::unordered_map<std::string_view, std::string> keys;  // institution as written to its key
    std::unordered_map<std::string_view, Prescribers, common::ShortTextHash> hospitals_by_date;
    hospitals_by_date.reserve(rows->size() / 4);
    // Lines of one date, and of one institution, mostly follow each other: looked up once for them.
    const std::string* last_date = nullptr;
    Prescribers* same_date = nullptr;
    std::string_view last_entity;
    const std::string* last_key = nullptr;
    std::array<std::pair<std::string_view, const std::string*>, 64> key_of_cell{};
    for (const RecordRow& row : *rows) {
        if (text(row, col_source) == _MED_SOURCE)
            continue;
        const std::string_view entity = text(row, col_entity);
        if (entity.empty() || is_dispensing(row))
            continue;
        const std::string& date = cell_at(row, col_date);
        if (last_date != &date && (!last_date || !same_text(*last_date, date))) {
            last_date = &date;
            same_date = &hospitals_by_date[date];
        }
        if (!last_key || (last_entity.data() != entity.data() && last_entity != entity)) {
            // An institution's stored text is found by where it is kept before it is hashed.
            auto& [known, key_of_known] = key_of_cell[reinterpret_cast<std::uintptr_t>(entity.data()) / 16 % 64];
            if (known.data() != entity.data() || known.size() != entity.size()) {
                auto [key, fresh] = keys.try_emplace(entity);
                if (fresh)
                    key->second = common::remove_spaces(entity);
                known = entity;
                key_of_known = &key->second;
            }
            last_entity = entity;
            last_key = key_of_known;
        }
        const std::string& institution = *last_key;
        bool known = false;
        for (int at = same_date->first; at >= 0 && !known;) {
            const Prescriber& entry = prescriber_list[static_cast<std::size_t>(at)];
            known = entry.key == &institution || *entry.key == institution;
            at = entry.next;
        }
        if (!known) {
            const int added = static_cast<int>(prescriber_list.size());
            prescriber_list.push_back({&institution, entity});
            if (same_date->last >= 0)
                prescriber_list[static_cast<std::size_t>(same_date->last)].next = added;
            else
                same_date->first = added;
            same_date->last = added;
            ++same_date->count;
        }
    }

    // Drug lines repeat the same few texts: each is read once.
    struct DrugText {
        bool empty = true;  // the line names no drug
        std::string drug_name;
        std::string ingredient;  // the one inside the name
    };
    std::unordered_map<std::string_view, DrugText> drug_texts;
    auto read_drug_text = [&](const std::string& cell) -> const DrugText& {
        auto [it, fresh] = drug_texts.try_emplace(cell);
        if (!fresh)
            return it->second;
        const std::string raw_drug = common::strip(common::replace_all(cell, "\n", " "));
        DrugText& out = it->second;
        out.empty = raw_drug.empty();
        auto [drug_name, inner_ingredient] = parse_drug_from_codename(raw_drug);
        if (drug_name.empty()) {
            const size_t cut = raw_drug.find('_');
            drug_name = cut == std::string::npos ? raw_drug : common::strip(std::string_view(raw_drug).substr(0, cut));
        }
        out.drug_name = std::move(drug_name);
        out.ingredient = std::move(inner_ingredient);
        return out;
    };
    // Loaded rows share the stored text of a repeated cell: it is looked up by where it is
    // stored, and the few texts of a column are each read once while they stay in their place.
    std::array<std::pair<const std::string*, const DrugText*>, 64> drug_of_cell{};
    auto drug_text = [&](const std::string& cell) -> const DrugText& {
        auto& [known, drug] = drug_of_cell[reinterpret_cast<std::uintptr_t>(&cell) / sizeof(std::string) % 64];
        if (known != &cell) {
            known = &cell;
            drug = &read_drug_text(cell);
        }
        return *drug;
    };

    // Counts of days repeat a few stored texts: each is read once while it stays in its place.
    std::array<std::pair<const std::string*, long long>, 64> days_of_cell{};
    const auto days_of = [&](const std::string& cell) {
        auto& [known, days] = days_of_cell[reinterpret_cast<std::uintptr_t>(&cell) / sizeof(std::string) % 64];
        if (known != &cell) {
            known = &cell;
            days = read_days(cell);
        }
        return days;
    };

    std::vector<MedicationRecord> meds;
    meds.reserve(rows->size());
    std::string buffer;
    last_date = nullptr;
    const Prescribers* prescribers = nullptr;
    for (const RecordRow& row : *rows) {
        const DrugText& drug = drug_text(cell_at(row, col_drug));
        const std::string& ingredient_cell = cell_at(row, col_ingredient);
        std::string_view ingredient =
            ingredient_cell.find('\n') == std::string::npos
                ? trim(ingredient_cell)
                : std::string_view(buffer = common::strip(common::replace_all(ingredient_cell, "\n", " ")));
        if (drug.empty && ingredient.empty())
            continue;
        const long long days = days_of(cell_at(row, col_days));
        if (ingredient.empty() && !drug.ingredient.empty())
            ingredient = drug.ingredient;

        const std::string_view source = text(row, col_source);
        const std::string& date = cell_at(row, col_date);
        const std::string_view entity = text(row, col_entity);
        std::string_view prescribing_hospital;
        std::string_view dispensary;
        std::string_view anchor_status;
        if (source == _MED_SOURCE) {
            const std::string& raw_prescriber = cell_at(row, col_prescriber);
            prescribing_hospital = trim(raw_prescriber.empty() ? cell_at(row, col_entity) : raw_prescriber);
            dispensary = text(row, col_dispenser);
            if (dispensary.empty())
                dispensary = text(row, col_pharmacy);
            anchor_status = prescribing_hospital.empty() ? kAnchorPharmacyOnly : kAnchorDirect;
        } else if (is_dispensing(row)) {
            if (last_date != &date && (!last_date || !same_text(*last_date, date))) {
                last_date = &date;
                const auto it = hospitals_by_date.find(date);
                prescribers = it == hospitals_by_date.end() ? nullptr : &it->second;
            }
            const size_t count = prescribers ? prescribers->count : 0;
            if (count == 1) {
                prescribing_hospital = prescriber_list[static_cast<std::size_t>(prescribers->first)].name;
                anchor_status = kAnchorDateSingleHospital;
            } else {
                anchor_status = count >= 2 ? kAnchorAmbiguous : kAnchorPharmacyOnly;
            }
            dispensary = entity;
        } else {
            prescribing_hospital = entity;
            dispensary = text(row, col_pharmacy);
            anchor_status = entity.empty() ? kAnchorUnknown : kAnchorDirect;
        }
        // Each text is made in its place in the record, the members in their order: no empty
        // record first to be written over.
        meds.emplace_back(date, Made{prescribing_hospital}, drug.drug_name, Made{ingredient}, days, true,
                          Made{prescribing_hospital}, Made{dispensary}, Made{anchor_status}, Made{source},
                          Made{text(row, col_class)});
    }
    return meds;
}

Json DrugSummary::to_json() const& {
    return DrugSummary(*this).to_json();
}

Json DrugSummary::to_json() && {
    Json out = common::json_object_with_capacity(15);  // growing would copy the members so far
    common::append_member(out, "name", std::move(name));
    common::append_member(out, "match_key", std::move(match_key));
    common::append_member(out, "count", count);
    common::append_member(out, "total_days", total_days);
    common::append_member(out, "first_date", std::move(first_date));
    common::append_member(out, "last_date", std::move(last_date));
    common::append_member(out, "category", std::move(category));
    common::append_member(out, "atc_code", std::move(atc_code));
    common::append_member(out, "drug_class", std::move(drug_class));
    common::append_member(out, "clinical_significance", std::move(clinical_significance));
    common::append_member(out, "drug_match_source", std::move(drug_match_source));
    common::append_member(out, "product_name", std::move(product_name));
    common::append_member(out, "ingredient_name", std::move(ingredient_name));
    common::append_member(out, "ingredient_code", std::move(ingredient_code));
    common::append_member(out, "product_code", std::move(product_code));
    return out;
}

Json to_json(const std::vector<DrugSummary>& summaries) {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(summaries.size());
    for (const DrugSummary& summary : summaries)
        out.push_back(summary.to_json());
    return out;
}

Json to_json(std::vector<DrugSummary>&& summaries) {
    Json out = common::json_array_with_capacity(summaries.size());
    for (DrugSummary& summary : summaries)
        out.push_back(std::move(summary).to_json());
    return out;
}

std::array<std::string, 4> _rx_sig(const MedicationRecord& med) {
    return {med.date, common::remove_spaces(med.drug_name), common::remove_spaces(med.ingredient),
            common::remove_spaces(med.prescribing_hospital)};
}

std::vector<DrugSummary> aggregate_medications(const std::vector<MedicationRecord>& meds,
                                               drug_master::OfficialDrugMaster& master) {
    return MedicationAggregator(meds, master).aggregate_all();
}

std::vector<DrugSummary> aggregate_medications(const std::vector<const MedicationRecord*>& meds,
                                               drug_master::OfficialDrugMaster& master) {
    return MedicationAggregator(meds, master).aggregate_all();
}

// The _rx_sig of records with their days as numbers: equal numbers exactly when both are
// equal. Record texts repeat, so each is made white-space free once.
struct MedicationAggregator::Signatures {
    std::unordered_map<std::string_view, int, common::ShortTextHash> dates;
    std::unordered_map<std::string_view, int, common::ShortTextHash> spaced;  // a text as written to its compact form
    std::unordered_map<std::string, int, common::ShortTextHash> compact;
    // Signatures by their parts, in open addressing: one slot per record at most, and no
    // allocation per record.
    struct Slot {
        std::array<int, 4> parts;
        long long days = 0;
        int id = -1;
    };
    std::vector<Slot> slots;
    int count = 0;
    // The texts of the record before, and their numbers: lines of one visit share them.
    struct Last {
        std::string_view text;
        int id = -1;
    };
    std::array<Last, 4> last;
    // The compact forms of the aggregator's texts, by text number; -1 until asked for.
    std::vector<int> compact_of_text;

    std::vector<std::string_view> date_texts;  // by number
    int date_id(std::string_view date) {
        auto [it, fresh] = dates.try_emplace(date, static_cast<int>(dates.size()));
        if (fresh)
            date_texts.push_back(date);
        return it->second;
    }
    int compact_id(std::string_view text) {
        auto [it, fresh] = spaced.try_emplace(text, 0);
        if (fresh)
            it->second =
                compact.try_emplace(common::remove_spaces(text), static_cast<int>(compact.size())).first->second;
        return it->second;
    }
    template <typename Find>
    int remembered(std::size_t part, std::string_view text, Find&& find) {
        Last& before = last[part];
        if (before.id < 0 || !same_text(before.text, text))
            before = {text, find(text)};
        return before.id;
    }
    int compact_of(int text_id, std::string_view text) {
        const std::size_t at = static_cast<std::size_t>(text_id);
        if (at >= compact_of_text.size())
            compact_of_text.resize(at + 1, -1);
        if (compact_of_text[at] < 0)
            compact_of_text[at] = compact_id(text);
        return compact_of_text[at];
    }
    explicit Signatures(std::size_t records) : slots(std::bit_ceil(2 * records + 2)) {}
    // The number of a record's date text.
    int date_of(const MedicationRecord& med) {
        return remembered(0, med.date, [this](std::string_view text) { return date_id(text); });
    }
    // `date` numbers the date, `drug_text` the drug name, `ingredient_text` the ingredient (-1
    // when empty).
    int id(const MedicationRecord& med, int date, int drug_text, int ingredient_text) {
        const std::array<int, 4> parts = {
            date, compact_of(drug_text, med.drug_name),
            ingredient_text < 0 ? compact_id(std::string_view()) : compact_of(ingredient_text, med.ingredient),
            remembered(3, med.prescribing_hospital, [this](std::string_view text) { return compact_id(text); })};
        std::uint64_t h = static_cast<std::uint64_t>(med.days);
        for (const int part : parts)
            h = (h ^ static_cast<std::uint32_t>(part)) * 0x9E3779B97F4A7C15ULL;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(h ^ (h >> 29)) & mask;; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.id < 0) {
                slot = {parts, med.days, count++};
                return slot.id;
            }
            if (slot.parts == parts && slot.days == med.days)
                return slot.id;
        }
    }
    // The place of each date number in the text order of the dates. Records mostly come
    // date after date, and then the numbers are their places.
    std::vector<int> date_ranks() const {
        std::vector<int> order(date_texts.size());
        for (std::size_t id = 0; id < order.size(); ++id)
            order[id] = static_cast<int>(id);
        if (std::is_sorted(date_texts.begin(), date_texts.end()))
            return order;
        std::sort(order.begin(), order.end(), [this](int a, int b) {
            return date_texts[static_cast<std::size_t>(a)] < date_texts[static_cast<std::size_t>(b)];
        });
        std::vector<int> ranks(order.size());
        for (std::size_t rank = 0; rank < order.size(); ++rank)
            ranks[static_cast<std::size_t>(order[rank])] = static_cast<int>(rank);
        return ranks;
    }
};

MedicationAggregator::MedicationAggregator(const std::vector<MedicationRecord>& records,
                                           drug_master::OfficialDrugMaster& master)
    : m_master(master) {
    Signatures signatures(records.size());
    m_records.reserve(records.size());
    m_record_at.reserve(records.size());
    for (const MedicationRecord& record : records) {
        m_record_at.push_back(m_records.size());
        prepare(&record, signatures);
    }
    finish(signatures);
}

MedicationAggregator::MedicationAggregator(const std::vector<const MedicationRecord*>& records,
                                           drug_master::OfficialDrugMaster& master)
    : m_master(master) {
    Signatures signatures(records.size());
    std::unordered_map<const MedicationRecord*, std::size_t> seen;
    m_records.reserve(records.size());
    m_record_at.reserve(records.size());
    for (const MedicationRecord* record : records) {
        auto [it, fresh] = seen.try_emplace(record, m_records.size());
        m_record_at.push_back(it->second);
        if (fresh)
            prepare(record, signatures);
    }
    finish(signatures);
}

void MedicationAggregator::finish(const Signatures& signatures) {
    const std::vector<int> ranks = signatures.date_ranks();
    for (Prepared& prepared : m_records) {
        if (prepared.date_rank >= 0)
            prepared.date_rank = ranks[static_cast<std::size_t>(prepared.date_rank)];
    }
    m_shadowed.assign(m_records.size(), 0);
    m_slot_of_text.assign(m_texts.size(), -1);
    m_last_answer.assign(m_texts.size(), {-1, nullptr});
    m_names.resize(m_texts.size());
    m_left.assign(static_cast<std::size_t>(signatures.count), 0);
}

// A text met before is found here, in the caller: every record asks for one or two.
inline int MedicationAggregator::text_id(const std::string& text) {
    const std::size_t hash = common::short_text_hash(text);
    if (!m_text_slots.empty()) {
        const std::size_t mask = m_text_slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const int slot = m_text_slots[at];
            if (slot < 0)
                break;
            if (same_text(m_texts[static_cast<std::size_t>(slot)], text))
                return slot;
        }
    }
    return add_text(text, hash);
}

// Inlined whole: it runs for every medication line.
OVRA_FLATTEN void MedicationAggregator::prepare(const MedicationRecord* record, Signatures& signatures) {
    const MedicationRecord& med = *record;
    Prepared prepared;
    prepared.record = record;
    prepared.drug_text = text_id(med.drug_name);
    TextFacts& drug = m_text_facts[static_cast<std::size_t>(prepared.drug_text)];
    // Personal-history lines take no part in the issued/dispensed test.
    if (med.from_prescription && !med.prescribing_hospital.empty() && med.source != _MED_SOURCE) {
        if (drug.blank < 0)
            drug.blank = common::strip_view(med.drug_name).empty();
        if (!drug.blank)
            prepared.role = med.dispensary.empty() ? Role::issued : Role::dispensed;
    }
    // The key is the ingredient, else the drug name. A drug name mostly comes with one
    // ingredient: the one met last with it is tried first.
    if (!med.ingredient.empty()) {
        const int known = drug.ingredient;
        if (known >= 0 && same_text(m_texts[static_cast<std::size_t>(known)], med.ingredient)) {
            prepared.key_text = known;
        } else {
            prepared.key_text = text_id(med.ingredient);
            m_text_facts[static_cast<std::size_t>(prepared.drug_text)].ingredient = prepared.key_text;
        }
    } else if (!med.drug_name.empty()) {
        prepared.key_text = prepared.drug_text;
    }
    // The date's number until finish() turns it into its rank.
    const int date = signatures.date_of(med);
    if (!med.date.empty())
        prepared.date_rank = date;
    if (prepared.role != Role::none)
        prepared.signature =
            signatures.id(med, date, prepared.drug_text, med.ingredient.empty() ? -1 : prepared.key_text);
    m_records.push_back(prepared);
}

int MedicationAggregator::add_text(const std::string& text, std::size_t hash) {
    // At most half the slots taken, so that a probe ends soon.
    if (2 * (m_texts.size() + 1) > m_text_slots.size()) {
        m_text_slots.assign(std::max<std::size_t>(64, 2 * m_text_slots.size()), -1);
        const std::size_t mask = m_text_slots.size() - 1;
        for (std::size_t id = 0; id < m_texts.size(); ++id) {
            std::size_t at = common::short_text_hash(m_texts[id]) & mask;
            while (m_text_slots[at] >= 0)
                at = (at + 1) & mask;
            m_text_slots[at] = static_cast<int>(id);
        }
    }
    const std::size_t mask = m_text_slots.size() - 1;
    std::size_t at = hash & mask;
    while (m_text_slots[at] >= 0)
        at = (at + 1) & mask;
    const int id = static_cast<int>(m_texts.size());
    m_text_slots[at] = id;
    m_texts.push_back(text);
    m_categories.emplace_back();
    m_text_facts.emplace_back();
    return id;
}

const std::string& MedicationAggregator::category_of(int text) {
    std::optional<std::string>& category = m_categories[static_cast<std::size_t>(text)];
    if (!category)
        category = classify_drug(m_texts[static_cast<std::size_t>(text)], m_master);
    return *category;
}

const MedicationAggregator::Answer& MedicationAggregator::answer_of(int key_text, int drug_text) {
    const std::uint64_t pair = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key_text)) << 32) |
                               static_cast<std::uint32_t>(drug_text);
    auto [it, fresh] = m_answers.try_emplace(pair);
    if (!fresh)
        return it->second;
    std::string text(m_texts[static_cast<std::size_t>(key_text)]);
    text += ' ';
    text += m_texts[static_cast<std::size_t>(drug_text)];
    const Json query = std::move(text);
    Json answer = m_master.lookup_drug_text(query);
    if (answer.empty())
        answer = drug_master::catalog::lookup_drug_text(query);
    Answer& out = it->second;
    if (answer.empty())
        return out;
    out.found = true;
    out.atc_code = member_text(answer, "atc_code");
    out.drug_class = member_text(answer, "drug_class");
    out.clinical_significance = member_text(answer, "clinical_significance");
    out.product_name = member_text(answer, "product_name");
    out.ingredient_name = member_text(answer, "ingredient_name");
    out.ingredient_code = member_text(answer, "ingredient_code");
    out.product_code = member_text(answer, "product_code");
    out.drug_match_source = member_text(answer, "source");
    if (out.drug_match_source.empty())
        out.drug_match_source = "drug_atc_catalog";
    return out;
}

std::vector<DrugSummary> MedicationAggregator::aggregate_all() {
    std::vector<std::size_t> positions(m_record_at.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = i;
    return aggregate(positions);
}

// Inlined whole: it runs for the medications of every disease.
OVRA_FLATTEN const std::vector<MedicationAggregator::Accumulator>& MedicationAggregator::accumulate(
    const std::vector<std::size_t>& positions) {
    // An issued line that a dispensed line of the same signature and days repeats is dropped,
    // each dispensed line dropping at most one, the issued lines taken in order.
    std::vector<int>& pool = m_pool;
    pool.clear();
    for (std::size_t position : positions) {
        const Prepared& prepared = m_records[m_record_at[position]];
        if (prepared.role == Role::dispensed && m_left[static_cast<std::size_t>(prepared.signature)]++ == 0)
            pool.push_back(prepared.signature);
    }
    std::vector<std::size_t>& shadowed = m_shadowed_records;
    shadowed.clear();
    if (!pool.empty()) {
        for (std::size_t position : positions) {
            const std::size_t record = m_record_at[position];
            const Prepared& prepared = m_records[record];
            if (prepared.role != Role::issued)
                continue;
            long long& left = m_left[static_cast<std::size_t>(prepared.signature)];
            if (left == 0)
                continue;
            --left;
            if (!m_shadowed[record]) {
                m_shadowed[record] = 1;
                shadowed.push_back(record);
            }
        }
        for (const int signature : pool)
            m_left[static_cast<std::size_t>(signature)] = 0;
    }

    std::vector<Accumulator>& accumulators = m_accumulators;
    accumulators.clear();
    for (std::size_t position : positions) {
        const std::size_t record = m_record_at[position];
        if (m_shadowed[record])
            continue;
        const Prepared& prepared = m_records[record];
        if (prepared.key_text < 0)
            continue;
        const MedicationRecord& med = *prepared.record;
        int& slot = m_slot_of_text[static_cast<std::size_t>(prepared.key_text)];
        if (slot < 0) {
            slot = static_cast<int>(accumulators.size());
            accumulators.emplace_back().key_text = prepared.key_text;
        }
        Accumulator& acc = accumulators[static_cast<std::size_t>(slot)];
        acc.count += 1;
        acc.total_days += med.days;
        if (prepared.date_rank >= 0) {
            if (acc.first_rank < 0 || prepared.date_rank < acc.first_rank) {
                acc.first_rank = prepared.date_rank;
                acc.first_date = &med.date;
            }
            if (prepared.date_rank > acc.last_rank) {
                acc.last_rank = prepared.date_rank;
                acc.last_date = &med.date;
            }
        }
        if (!acc.category || acc.category->empty()) {
            acc.category = &category_of(prepared.key_text);
            if (acc.category->empty())
                acc.category = &category_of(prepared.drug_text);
        }
        if (!acc.answer || acc.answer->atc_code.empty()) {
            auto& [drug_text, last] = m_last_answer[static_cast<std::size_t>(prepared.key_text)];
            if (drug_text != prepared.drug_text) {
                drug_text = prepared.drug_text;
                last = &answer_of(prepared.key_text, prepared.drug_text);
            }
            if (last->found)
                acc.answer = last;
        }
        if (acc.display_text < 0 && !med.drug_name.empty())
            acc.display_text = prepared.drug_text;
    }
    for (std::size_t record : shadowed)
        m_shadowed[record] = 0;
    for (const Accumulator& acc : accumulators)
        m_slot_of_text[static_cast<std::size_t>(acc.key_text)] = -1;

    std::stable_sort(accumulators.begin(), accumulators.end(),
                     [](const Accumulator& a, const Accumulator& b) { return a.total_days > b.total_days; });
    return accumulators;
}

const std::string& MedicationAggregator::name_of(const Accumulator& drug) {
    auto& [display_text, name] = m_names[static_cast<std::size_t>(drug.key_text)];
    if (display_text == drug.display_text && !name.empty())
        return name;
    display_text = drug.display_text;
    // Equal numbers are equal texts.
    const std::string_view key = m_texts[static_cast<std::size_t>(drug.key_text)];
    if (drug.display_text < 0 || drug.display_text == drug.key_text) {
        name = key;
        return name;
    }
    const std::string_view display = m_texts[static_cast<std::size_t>(drug.display_text)];
    name.clear();
    name.reserve(display.size() + key.size() + 3);
    name.append(display).append(" (").append(key).append(")");
    return name;
}

std::vector<DrugSummary> MedicationAggregator::aggregate(const std::vector<std::size_t>& positions) {
    const std::vector<Accumulator>& drugs = accumulate(positions);
    std::vector<DrugSummary> out;
    out.reserve(drugs.size());
    for (const Accumulator& drug : drugs) {
        DrugSummary& summary = out.emplace_back();
        summary.match_key = m_texts[static_cast<std::size_t>(drug.key_text)];
        summary.name = name_of(drug);
        summary.count = drug.count;
        summary.total_days = drug.total_days;
        if (drug.first_date) {
            summary.first_date = *drug.first_date;
            summary.last_date = *drug.last_date;
        }
        if (drug.category)
            summary.category = *drug.category;
        if (const Answer* answer = drug.answer) {
            summary.atc_code = answer->atc_code;
            summary.drug_class = answer->drug_class;
            summary.clinical_significance = answer->clinical_significance;
            summary.drug_match_source = answer->drug_match_source;
            summary.product_name = answer->product_name;
            summary.ingredient_name = answer->ingredient_name;
            summary.ingredient_code = answer->ingredient_code;
            summary.product_code = answer->product_code;
        }
    }
    return out;
}

OVRA_FLATTEN Json MedicationAggregator::aggregate_json(const std::vector<std::size_t>& positions) {
    const std::vector<Accumulator>& drugs = accumulate(positions);
    Json out = common::json_array_with_capacity(drugs.size());
    auto& list = out.get_ref<Json::array_t&>();
    static const std::string kNone;
    for (const Accumulator& drug : drugs) {
        // The members of DrugSummary::to_json, in its order.
        Json& summary = list.emplace_back(common::json_object_with_capacity(15));
        const Answer* answer = drug.answer;
        const auto of_answer = [answer](std::string Answer::*member) -> const std::string& {
            return answer ? answer->*member : kNone;
        };
        common::append_member(summary, "name", name_of(drug));
        common::append_member(summary, "match_key", m_texts[static_cast<std::size_t>(drug.key_text)]);
        common::append_member(summary, "count", drug.count);
        common::append_member(summary, "total_days", drug.total_days);
        common::append_member(summary, "first_date", drug.first_date ? *drug.first_date : kNone);
        common::append_member(summary, "last_date", drug.first_date ? *drug.last_date : kNone);
        common::append_member(summary, "category", drug.category ? *drug.category : kNone);
        common::append_member(summary, "atc_code", of_answer(&Answer::atc_code));
        common::append_member(summary, "drug_class", of_answer(&Answer::drug_class));
        common::append_member(summary, "clinical_significance", of_answer(&Answer::clinical_significance));
        common::append_member(summary, "drug_match_source", of_answer(&Answer::drug_match_source));
        common::append_member(summary, "product_name", of_answer(&Answer::product_name));
        common::append_member(summary, "ingredient_name", of_answer(&Answer::ingredient_name));
        common::append_member(summary, "ingredient_code", of_answer(&Answer::ingredient_code));
        common::append_member(summary, "product_code", of_answer(&Answer::product_code));
    }
    return out;
}

}  // namespace ovra::disclosure
