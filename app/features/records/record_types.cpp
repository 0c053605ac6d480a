#include "app/features/records/record_types.h"

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::records {

TextPool::TextPool() : m_slots(1024) {
    m_texts.emplace_back();
    m_derived.push_back({0, 0});
    const std::uint64_t hash = std::hash<std::string_view>{}(std::string_view());
    m_slots[hash & (m_slots.size() - 1)] = {hash, 0};
}

void TextPool::grow() {
    std::vector<Slot> slots(m_slots.size() * 2);
    for (const Slot& slot : m_slots)
        if (slot.id != kFree) {
            size_t at = slot.hash & (slots.size() - 1);
            while (slots[at].id != kFree)
                at = (at + 1) & (slots.size() - 1);
            slots[at] = slot;
        }
    m_slots = std::move(slots);
}

TextId TextPool::intern(std::string_view text, std::uint64_t hash) {
    size_t at = hash & (m_slots.size() - 1);
    for (; m_slots[at].id != kFree; at = (at + 1) & (m_slots.size() - 1))
        if (m_slots[at].hash == hash && m_texts[m_slots[at].id] == text)
            return m_slots[at].id;
    const auto id = static_cast<TextId>(m_texts.size());
    m_texts.emplace_back(text);
    m_derived.push_back({id, id});
    m_slots[at] = {hash, id};
    if (m_texts.size() * 2 > m_slots.size())
        grow();
    // The derived forms are texts too; each is its own stripped and compact form.
    const std::string_view stripped = common::strip_view(text);
    if (stripped.size() != text.size())
        m_derived[id].stripped = intern(stripped);
    if (common::may_hold_space(text)) {
        const std::string compact = common::remove_spaces(text);
        if (compact.size() != text.size())
            m_derived[id].compact = intern(compact);
    }
    return id;
}

std::string row_id_text(const RowId& id, const TextPool& texts) {
    std::string out = texts.text(id.head);
    if (id.line)
        out.append(std::to_string(id.line));
    out.append(texts.text(id.tail));
    return out;
}

namespace {

struct RowWriter {
    Json& row;
    const TextPool& texts;
    void text(const char* key, TextId id) { common::append_member(row, key, texts.text(id)); }
    void number(const char* key, long long value) { common::append_member(row, key, value); }
};

}  // namespace

Json basic_row_json(const BasicRow& row, const RecordTables& tables) {
    Json out = common::json_object_with_capacity(17);
    RowWriter put{out, tables.texts};
    common::append_member(out, "id", row_id_text(row.id, tables.texts));
    put.text("date", row.date);
    put.text("year", row.year);
    put.text("hospital_name", row.hospital_name);
    put.text("department", row.department);
    put.text("visit_type", row.visit_type);
    put.text("disease_code", row.disease_code);
    put.text("disease_name", row.disease_name);
    put.number("visit_days", row.visit_days);
    put.number("amount", row.amount);
    put.number("self_paid", row.self_paid);
    put.text("amount_group", row.amount_group);
    put.text("is_tertiary", row.is_tertiary);
    put.text("tertiary_name", row.tertiary_name);
    put.text("car_accident", row.car_accident);
    put.text("car_keyword", row.car_keyword);
    if (row.has_insurance_type)
        put.text("insurance_type", row.insurance_type);
    return out;
}

namespace {

Json detail_json(const DetailRow& row, const RecordTables& tables, size_t room) {
    const Json& classification = tables.of(row).fields;
    Json out = common::json_object_with_capacity(10 + classification.size() + room);
    RowWriter put{out, tables.texts};
    common::append_member(out, "id", row_id_text(row.id, tables.texts));
    put.text("date", row.date);
    put.text("year", row.year);
    put.text("hospital_name", row.hospital_name);
    put.text("treatment_detail", row.treatment_detail);
    put.text("code_name", row.code_name);
    put.text("dose", row.dose);
    put.text("daily_count", row.daily_count);
    put.text("days", row.days);
    if (row.has_insurance_type)
        put.text("insurance_type", row.insurance_type);
    for (const auto& [key, value] : classification.items())
        common::append_member(out, key, value);
    return out;
}

}  // namespace

Json detail_row_json(const DetailRow& row, const RecordTables& tables) {
    return detail_json(row, tables, 0);
}

Json surgery_event_json(const SurgeryEvent& event, const RecordTables& tables) {
    Json out = detail_json(event.row, tables, 5);
    Json details = Json::array();
    for (const TextId evidence : event.evidence)
        details.push_back(tables.text(evidence));
    RowWriter put{out, tables.texts};
    put.text("surgery_event_label", event.label);
    put.number("surgery_evidence_count", static_cast<long long>(event.evidence.size()));
    common::append_member(out, "surgery_evidence_details", std::move(details));
    put.text("disease_code", event.disease_code);
    put.text("disease_name", event.disease_name);
    return out;
}

namespace {

template <class Row, class ToJson>
Json rows_json(const std::vector<Row>& rows, const RecordTables& tables, ToJson to_json) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(rows.size());
    for (const Row& row : rows)
        items.push_back(to_json(row, tables));
    return out;
}

}  // namespace

Json record_entry_json(const RecordEntry& entry, const RecordTables& tables, bool with_detail_rows) {
    Json out = common::json_object_with_capacity(16 + entry.extra_keys.size());
    const auto put = [&out](const char* key, Json value) { common::append_member(out, key, std::move(value)); };
    put("code", entry.code);
    put("name", entry.name);
    put("gender", entry.gender);
    put("age", entry.age);
    put("phone", entry.phone);
    for (const auto& [key, value] : entry.extra_keys.items())
        out[key] = value;
    // Set by name from here: an extra key may already hold one of these places.
    const auto set = [&out](const char* key, Json value) { out[key] = std::move(value); };
    set("latest_date", entry.latest_date);
    set("basic_rows", rows_json(entry.basic_rows, tables, basic_row_json));
    if (with_detail_rows)
        set("detail_rows", rows_json(entry.detail_rows, tables, detail_row_json));
    set("surgery_rows", rows_json(entry.surgery_rows, tables, surgery_event_json));
    set("prescription_rows", entry.prescription_rows);
    const RecordSummary& s = entry.summary;
    set("summary", Json{{"visit_count", s.visit_count},       {"detail_count", s.detail_count},
                        {"total_amount", s.total_amount},     {"self_paid", s.self_paid},
                        {"tertiary_count", s.tertiary_count}, {"car_count", s.car_count},
                        {"surgery_count", s.surgery_count}});
    set("groups", entry.groups);
    set("dashboard", entry.dashboard);
    if (!entry.read_errors.empty())
        set("read_errors", entry.read_errors);
    return out;
}

Json record_workspace_json(const RecordWorkspace& workspace) {
    Json customers = Json::array();
    Json default_tabs = Json::array();
    for (const auto& entry : workspace.customers) {
        if (const auto* typed = std::get_if<RecordEntry>(&entry)) {
            customers.push_back(record_entry_json(*typed, *workspace.tables));
        } else {
            customers.push_back(std::get<Json>(entry));
        }
        if (default_tabs.size() < 2)
            default_tabs.push_back(common::member_or_null(customers.back(), "name"));
    }
    Json result = common::json_object_with_capacity(2);
    result["customers"] = std::move(customers);
    result["default_tabs"] = std::move(default_tabs);
    return result;
}

}  // namespace ovra::features::records
