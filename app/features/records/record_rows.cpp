#include "app/features/records/record_rows.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::records {

using common::member_or_null;
using common::strip;
using common::text_form;

std::string _compact_text(const Json& value) {
    return common::remove_spaces(common::truthy_text(value));
}

namespace {

// The text of the first field that holds a value counting as true, trimmed; "" when none.
std::string first_filled(const Json& row, std::initializer_list<std::string_view> keys) {
    for (const std::string_view key : keys) {
        const Json& value = member_or_null(row, key);
        if (common::json_truthy(value))
            return strip(text_form(value));
    }
    return {};
}

std::string strip_chars(const std::string& text, std::u32string_view chars) {
    std::u32string code_points = common::to_u32(text);
    size_t begin = 0;
    size_t end = code_points.size();
    while (begin < end && chars.find(code_points[begin]) != std::u32string_view::npos)
        ++begin;
    while (end > begin && chars.find(code_points[end - 1]) != std::u32string_view::npos)
        --end;
    return common::from_u32(std::u32string_view(code_points).substr(begin, end - begin));
}

// Length-prefixed parts, so no text can run into its neighbour.
std::string key_of(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (const std::string_view part : parts)
        key.append(std::to_string(part.size())).append(":").append(part);
    return key;
}

}  // namespace

namespace {

std::string event_label_of(const std::string& label) {
    if (label.empty())
        return {};
    static const common::Regex kRound(R"(\([^)]*(?:초과|추가|가산|1개당|부위당)[^)]*\))");
    static const common::Regex kSquare(R"(\[[^\]]*(?:초과|추가|가산|1개당|부위당)[^\]]*\])");
    static const common::Regex kTail(R"((?:\s*[-–]\s*)?(?:초과|추가|가산).*$)");
    static const common::Regex kSpaces(R"(\s+)");
    std::string normalized = kTail.sub(kSquare.sub(kRound.sub(label, ""), ""), "");
    normalized = strip_chars(strip(kSpaces.sub(normalized, " ")), U" -\u2013");
    return normalized.empty() ? label : normalized;
}

}  // namespace

std::string _surgery_event_label(const Json& row) {
    return event_label_of(first_filled(row, {"surgery_keyword", "code_name"}));
}

std::map<std::pair<std::string, std::string>, Json> _basic_visit_lookup(const Json& basic_rows) {
    std::map<std::pair<std::string, std::string>, Json> lookup;
    if (!basic_rows.is_array())
        return lookup;
    for (const Json& row : basic_rows) {
        std::string date = strip(text_form(member_or_null(row, "date")));
        std::string hospital = _compact_text(member_or_null(row, "hospital_name"));
        if (date.empty() || hospital.empty())
            continue;
        lookup.try_emplace({std::move(date), std::move(hospital)}, row);
    }
    return lookup;
}

Json group_surgery_event_rows(const Json& surgery_rows, const Json& basic_rows) {
    std::vector<const Json*> rows;
    if (!surgery_rows.is_array())
        return Json::array();
    for (const Json& row : surgery_rows)
        rows.push_back(&row);
    return group_surgery_event_rows(rows, basic_rows);
}

Json group_surgery_event_rows(const std::vector<const Json*>& surgery_rows, const Json& basic_rows) {
    Json events = Json::array();
    // A book names the same few operations again and again: each label is worked out once.
    std::unordered_map<std::string, std::string> event_labels;
    const auto lookup = _basic_visit_lookup(basic_rows);
    static const Json kEmpty = Json::object();
    std::unordered_map<std::string, size_t> index_of_key;

    for (const Json* row_pointer : surgery_rows) {
        const Json& row = *row_pointer;
        const std::string date = strip(text_form(member_or_null(row, "date")));
        const std::string hospital_key = _compact_text(member_or_null(row, "hospital_name"));
        const auto found = lookup.find({date, hospital_key});
        const Json& basic = found == lookup.end() ? kEmpty : found->second;
        std::string raw_label = first_filled(row, {"surgery_keyword", "code_name"});
        auto known = event_labels.find(raw_label);
        if (known == event_labels.end()) {
            std::string event_label = event_label_of(raw_label);
            known = event_labels.emplace(std::move(raw_label), std::move(event_label)).first;
        }
        const std::string& label = known->second;
        const std::string compact_label = common::remove_spaces(label);
        const std::string disease_code = strip(text_form(member_or_null(basic, "disease_code")));
        const std::string disease_name = strip(text_form(member_or_null(basic, "disease_name")));
        const std::string key =
            (label.empty() || date.empty() || hospital_key.empty())
                ? key_of({date, hospital_key, text_form(member_or_null(row, "id")), "", compact_label})
                : key_of({date, hospital_key, disease_code, disease_name, compact_label});
        const std::string evidence = first_filled(row, {"code_name", "surgery_keyword", "treatment_detail"});
        const std::string row_label = first_filled(row, {"code_name", "surgery_keyword"});

        auto [slot, created] = index_of_key.try_emplace(key, events.size());
        if (created) {
            Json event = row.is_object() ? row : Json::object();
            event["surgery_event_label"] = label;
            event["surgery_evidence_count"] = 0;
            event["surgery_evidence_details"] = Json::array();
            event["disease_code"] = disease_code;
            event["disease_name"] = disease_name;
            events.push_back(std::move(event));
        }
        Json& event = events[slot->second];
        Json& details = event["surgery_evidence_details"];
        if (!evidence.empty() && std::find(details.begin(), details.end(), Json(evidence)) == details.end())
            details.push_back(evidence);
        event["surgery_evidence_count"] = details.size();

        const std::string current_label = first_filled(event, {"code_name", "surgery_keyword"});
        const std::string& measured = current_label.empty() ? row_label : current_label;
        const bool takes_over = row_label == label || (current_label != label &&
                                                       common::cp_len(row_label) < common::cp_len(measured));
        if (!takes_over || !row.is_object())
            continue;
        // The event's own fields are set aside (moved, not copied) while the row's come in.
        Json kept_details = std::move(details);
        Json kept_code = event.value("disease_code", Json(""));
        Json kept_name = event.value("disease_name", Json(""));
        for (const auto& [name, value] : row.items())
            event[name] = value;
        event["surgery_evidence_count"] = kept_details.size();
        event["surgery_evidence_details"] = std::move(kept_details);
        event["surgery_event_label"] = label;
        event["disease_code"] = std::move(kept_code);
        event["disease_name"] = std::move(kept_name);
    }
    return events;
}

std::string row_key(const Json& row, std::string_view skip) {
    if (!row.is_object())
        return row.dump();
    std::vector<std::pair<std::string_view, const Json*>> fields;
    fields.reserve(row.size());
    for (const auto& [name, value] : row.items())
        if (skip.empty() || name != skip)
            fields.emplace_back(name, &value);
    std::sort(fields.begin(), fields.end(),
              [](const auto& left, const auto& right) { return left.first < right.first; });
    std::string key;
    for (const auto& [name, value] : fields)
        key.append(key_of({name, value->dump()}));
    return key;
}

namespace {

// Two values that dump alike: equal primitives of one type, or the same JSON text.
bool same_dump(const Json& a, const Json& b) {
    if (a.type() == b.type() && !a.is_structured() && !a.is_number_float())
        return a == b;
    return a.dump() == b.dump();
}

// What the row's key would be, as a hash: values that dump alike hash alike.
size_t value_hash(const Json& value) {
    if (value.is_string())
        return std::hash<std::string>{}(value.get_ref<const std::string&>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return std::hash<std::string>{}(value.dump());
    return static_cast<size_t>(value.type());
}

// Rows compared as row_key(row, "id") compares them, without building the keys.
struct RowIdentity {
    size_t operator()(const Json* row) const {
        size_t hash = 0;
        for (const auto& [name, value] : row->items())
            if (name != "id")  // fields in any order: a sum of per-field hashes
                hash += (std::hash<std::string>{}(name) * 31) ^ value_hash(value);
        return hash;
    }
    bool operator()(const Json* a, const Json* b) const {
        size_t fields = 0;
        for (const auto& [name, value] : a->items()) {
            if (name == "id")
                continue;
            const auto other = b->find(name);
            if (other == b->end() || !same_dump(value, *other))
                return false;
            ++fields;
        }
        return fields + b->contains("id") == b->size();
    }
};

}  // namespace

Json dedupe_rows(const Json& rows) {
    return dedupe_rows(Json(rows));
}

Json dedupe_rows(Json&& rows) {
    Json deduped = Json::array();
    if (!rows.is_array()) {
        std::unordered_set<std::string> keys;
        for (const Json& row : rows)
            if (keys.insert(row_key(row, "id")).second)
                deduped.push_back(row);
        return deduped;
    }
    std::vector<Json>& items = rows.get_ref<Json::array_t&>();
    std::vector<bool> keep(items.size(), true);
    std::unordered_set<const Json*, RowIdentity, RowIdentity> seen;
    seen.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const Json& row = items[i];
        // Only mappings share a key without being the same JSON text.
        if (row.is_object())
            keep[i] = seen.insert(&row).second;
    }
    std::unordered_set<std::string> other_seen;
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].is_object())
            keep[i] = other_seen.insert(items[i].dump()).second;
    deduped.get_ref<Json::array_t&>().reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (keep[i])
            deduped.push_back(std::move(items[i]));
    return deduped;
}

namespace {

size_t mix(size_t hash, size_t value) {
    return (hash ^ value) * 0x9E3779B97F4A7C15ULL + (hash >> 29);
}

auto fields_of(const BasicRow& r) {
    return std::tie(r.date, r.year, r.hospital_name, r.department, r.visit_type, r.disease_code, r.disease_name,
                    r.visit_days, r.amount, r.self_paid, r.amount_group, r.is_tertiary, r.tertiary_name,
                    r.car_accident, r.car_keyword, r.insurance_type, r.has_insurance_type);
}

auto fields_of(const DetailRow& r) {
    return std::tie(r.date, r.year, r.hospital_name, r.treatment_detail, r.code_name, r.dose, r.daily_count, r.days,
                    r.insurance_type, r.has_insurance_type);
}

// Rows equal in every field but the id are one; the first survives, order kept.
template <class Row>
void dedupe_typed(std::vector<Row>& rows) {
    const auto hash_of = [](const Row* row) {
        size_t hash = 0;
        std::apply([&](const auto&... field) { ((hash = mix(hash, static_cast<size_t>(field))), ...); },
                   fields_of(*row));
        return hash ^ (hash >> 31);
    };
    const auto same = [](const Row* a, const Row* b) { return fields_of(*a) == fields_of(*b); };
    // An open-addressing table of row indexes: no allocation per row.
    std::vector<char> keep(rows.size());
    size_t capacity = 16;
    while (capacity < rows.size() * 2)
        capacity *= 2;
    constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
    std::vector<std::uint32_t> table(capacity, kEmpty);
    for (size_t i = 0; i < rows.size(); ++i) {
        size_t at = hash_of(&rows[i]) & (capacity - 1);
        keep[i] = true;
        for (; table[at] != kEmpty; at = (at + 1) & (capacity - 1))
            if (same(&rows[table[at]], &rows[i])) {
                keep[i] = false;
                break;
            }
        if (keep[i])
            table[at] = static_cast<std::uint32_t>(i);
    }
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (keep[i]) {
            if (kept != i)
                rows[kept] = std::move(rows[i]);
            ++kept;
        }
    rows.resize(kept);
}

// The first of the texts that is not empty, stripped (a blank text wins and strips to "").
TextId first_filled(const TextPool& texts, std::initializer_list<TextId> ids) {
    for (const TextId id : ids)
        if (id != 0)
            return texts.stripped(id);
    return 0;
}

struct EventKey {
    std::array<TextId, 5> parts{};
    bool by_line = false;
    bool operator==(const EventKey&) const = default;
};

struct EventKeyHash {
    size_t operator()(const EventKey& key) const {
        size_t hash = key.by_line;
        for (const TextId part : key.parts)
            hash = mix(hash, part);
        return hash;
    }
};

}  // namespace

void dedupe_rows(std::vector<BasicRow>& rows) {
    dedupe_typed(rows);
}

void dedupe_rows(std::vector<DetailRow>& rows) {
    dedupe_typed(rows);
}

std::vector<SurgeryEvent> group_surgery_events(const std::vector<const DetailRow*>& surgery_rows,
                                               const std::vector<BasicRow>& basic_rows, RecordTables& tables) {
    TextPool& texts = tables.texts;
    // The first visit of each (date, space-free hospital) pair.
    const auto pair_of = [](TextId date, TextId hospital) { return (std::uint64_t{date} << 32) | hospital; };
    std::unordered_map<std::uint64_t, const BasicRow*> visits;
    for (const BasicRow& row : basic_rows) {
        const TextId date = texts.stripped(row.date);
        const TextId hospital = texts.compact(row.hospital_name);
        if (date != 0 && hospital != 0)
            visits.try_emplace(pair_of(date, hospital), &row);
    }
    std::unordered_map<EventKey, size_t, EventKeyHash> index_of_key;
    // Code points of the labels compared, counted once per text.
    std::unordered_map<TextId, size_t> lengths;
    const auto length = [&](TextId id) {
        const auto [slot, created] = lengths.try_emplace(id, 0);
        if (created)
            slot->second = common::cp_len(texts.text(id));
        return slot->second;
    };
    std::vector<SurgeryEvent> events;
    for (const DetailRow* row : surgery_rows) {
        const DetailClass& classification = tables.of(*row);
        const TextId date = texts.stripped(row->date);
        const TextId hospital = texts.compact(row->hospital_name);
        const auto visit = visits.find(pair_of(date, hospital));
        const BasicRow* basic = visit == visits.end() ? nullptr : visit->second;
        const TextId raw_label = first_filled(texts, {classification.surgery_keyword, row->code_name});
        auto known = tables.event_labels.find(raw_label);
        if (known == tables.event_labels.end())
            known = tables.event_labels.emplace(raw_label, texts.intern(event_label_of(texts.text(raw_label)))).first;
        const TextId label = known->second;
        const TextId disease_code = basic ? texts.stripped(basic->disease_code) : 0;
        const TextId disease_name = basic ? texts.stripped(basic->disease_name) : 0;
        EventKey key;
        if (label == 0 || date == 0 || hospital == 0)
            key = {{date, hospital, texts.intern(row_id_text(row->id, texts)), 0, texts.compact(label)}, true};
        else
            key = {{date, hospital, disease_code, disease_name, texts.compact(label)}, false};
        const TextId evidence =
            first_filled(texts, {row->code_name, classification.surgery_keyword, row->treatment_detail});
        const TextId row_label = first_filled(texts, {row->code_name, classification.surgery_keyword});

        auto [slot, created] = index_of_key.try_emplace(key, events.size());
        if (created)
            events.push_back(SurgeryEvent{*row, label, {}, disease_code, disease_name});
        SurgeryEvent& event = events[slot->second];
        if (evidence != 0 && std::find(event.evidence.begin(), event.evidence.end(), evidence) == event.evidence.end())
            event.evidence.push_back(evidence);

        const TextId current_label = first_filled(texts, {event.row.code_name, tables.of(event.row).surgery_keyword});
        const TextId measured = current_label == 0 ? row_label : current_label;
        const bool takes_over =
            row_label == label || (current_label != label && length(row_label) < length(measured));
        if (takes_over)
            event.row = *row;
    }
    return events;
}

std::string amount_bucket(long long amount) {
    if (amount < 1000000)
        return "0-100만원";
    if (amount < 2000000)
        return "100-200만원";
    if (amount < 3000000)
        return "200-300만원";
    if (amount < 4000000)
        return "300-400만원";
    if (amount < 5000000)
        return "400-500만원";
    return "500만원 이상";
}

}  // namespace ovra::features::records
