#pragma once
// The records workspace as typed values. A book repeats the same few thousand texts (dates,
// hospitals, fee names) over millions of lines, so a row holds numbers for texts kept once in
// a pool: rows are cheap to build, hash, compare and sort, and become JSON only for a page.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/common/json.h"

namespace ovra::features::records {

using TextId = std::uint32_t;

// Interned texts; id 0 is "". Each text knows its stripped and its space-free form.
class TextPool {
public:
    TextPool();
    TextId intern(std::string_view text) { return intern(text, std::hash<std::string_view>{}(text)); }
    // With the text's std::hash, where the caller has it already.
    TextId intern(std::string_view text, std::uint64_t hash);
    const std::string& text(TextId id) const { return m_texts[id]; }
    TextId stripped(TextId id) const { return m_derived[id].stripped; }
    TextId compact(TextId id) const { return m_derived[id].compact; }
    size_t size() const { return m_texts.size(); }

private:
    struct Derived {
        TextId stripped = 0;
        TextId compact = 0;
    };
    struct Slot {
        std::uint64_t hash = 0;
        TextId id = kFree;
    };
    static constexpr TextId kFree = ~TextId{0};
    void grow();

    std::deque<std::string> m_texts;  // a deque never moves the texts it holds
    std::vector<Derived> m_derived;
    std::vector<Slot> m_slots;  // open addressing: a look-up allocates nothing and follows no nodes
};

// head + line + tail; a line of 0 is left out (an id taken over whole sits in `head`).
struct RowId {
    TextId head = 0;
    TextId tail = 0;
    std::uint32_t line = 0;
};

struct BasicRow {
    RowId id;
    TextId date = 0, year = 0, hospital_name = 0, department = 0, visit_type = 0, disease_code = 0,
           disease_name = 0;
    long long visit_days = 0, amount = 0, self_paid = 0;
    TextId amount_group = 0, is_tertiary = 0, tertiary_name = 0, car_accident = 0, car_keyword = 0;
    TextId insurance_type = 0;
    bool has_insurance_type = true;  // rows of the older record table carry none
};

// The classification of one (code name, treatment) pair, shared by every line that has it.
struct DetailClass {
    Json fields;  // the fifteen fields in their order
    TextId is_surgery = 0, surgery_keyword = 0, surgery_category = 0, surgery_tier = 0, is_procedure = 0,
           procedure_keyword = 0, procedure_category = 0, surgery_exclude_keyword = 0, is_emergency = 0,
           emergency_keyword = 0;
};

struct DetailRow {
    RowId id;
    TextId date = 0, year = 0, hospital_name = 0, treatment_detail = 0, code_name = 0, dose = 0, daily_count = 0,
           days = 0, insurance_type = 0;
    bool has_insurance_type = true;
    std::uint32_t classification = 0;  // index into RecordTables::classifications
};

// Surgery fee lines of one visit and operation: the representative line's fields and the event's own.
struct SurgeryEvent {
    DetailRow row;
    TextId label = 0;
    std::vector<TextId> evidence;
    TextId disease_code = 0;
    TextId disease_name = 0;
};

// What the rows of a workspace refer to.
struct RecordTables {
    TextPool texts;
    std::vector<DetailClass> classifications;
    // A surgery line's label -> its event label (the regular expressions run once per text).
    std::unordered_map<TextId, TextId> event_labels;
    const DetailClass& of(const DetailRow& row) const { return classifications[row.classification]; }
    const std::string& text(TextId id) const { return texts.text(id); }
};

struct RecordSummary {
    long long visit_count = 0, detail_count = 0, total_amount = 0, self_paid = 0, tertiary_count = 0, car_count = 0,
              surgery_count = 0;
};

struct RecordEntry {
    std::string code, name, gender, age, phone;
    Json extra_keys = Json::object();  // between "phone" and "latest_date"
    std::string latest_date;
    std::vector<BasicRow> basic_rows;  // each list newest first
    std::vector<DetailRow> detail_rows;
    std::vector<SurgeryEvent> surgery_rows;
    Json prescription_rows = Json::array();  // the recent medication only: a handful of rows
    long long prescription_total = 0;        // the distinct prescription rows before that window
    RecordSummary summary;
    Json groups;
    Json dashboard;
    Json read_errors = Json::array();  // left out of the JSON when empty
};

struct RecordWorkspace {
    std::shared_ptr<const RecordTables> tables;
    // A temporary session's entry arrives as JSON and stays so.
    std::vector<std::variant<RecordEntry, Json>> customers;
};

std::string row_id_text(const RowId& id, const TextPool& texts);
Json basic_row_json(const BasicRow& row, const RecordTables& tables);
Json detail_row_json(const DetailRow& row, const RecordTables& tables);
Json surgery_event_json(const SurgeryEvent& event, const RecordTables& tables);
// The entry as JSON; "detail_rows" left out when not `with_detail_rows` (a page's first view).
Json record_entry_json(const RecordEntry& entry, const RecordTables& tables, bool with_detail_rows = true);
// {"customers": [...], "default_tabs": [first two names]}.
Json record_workspace_json(const RecordWorkspace& workspace);

}  // namespace ovra::features::records
