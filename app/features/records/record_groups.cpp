#include "app/features/records/record_groups.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::records {

using common::member_or_null;

namespace {

// A text read as a whole number: blanks around and one sign allowed; "" is 0.
long long whole_text_number(std::string_view raw) {
    if (raw.empty())
        return 0;
    const std::string_view text = common::strip_view(raw);
    size_t digits_from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    const bool digits = text.size() > digits_from &&
                        std::all_of(text.begin() + digits_from, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
        if (const auto number = common::py_int(text))
            return *number;
    throw ValueError("invalid literal for int() with base 10: " + Json(raw).dump());
}

long long whole_number(const Json& value) {
    if (!common::json_truthy(value))
        return 0;
    if (value.is_boolean() || value.is_number())
        return *common::int_form(value);
    if (value.is_string())
        return whole_text_number(value.get_ref<const std::string&>());
    throw ValueError("invalid literal for int() with base 10: " + value.dump());
}

std::string label_of(const Json& row, std::string_view key) {
    const Json& value = member_or_null(row, key);
    if (value.is_string())
        return std::string(common::strip_view(value.get_ref<const std::string&>()));
    return common::strip(common::text_form(value));
}

// label_of into a buffer the caller reuses, so that a row whose group exists allocates nothing.
void label_into(const Json& row, std::string_view key, std::string& out) {
    const Json& value = member_or_null(row, key);
    if (value.is_string())
        out.assign(common::strip_view(value.get_ref<const std::string&>()));
    else
        out = common::strip(common::text_form(value));
}

struct Group {
    std::string label;
    long long count = 0;
    long long sum = 0;
    long long sum_my = 0;
};

bool flag_is(const Json& row, std::string_view key, std::string_view value) {
    const Json& field = member_or_null(row, key);
    return field.is_string() && field.get_ref<const std::string&>() == value;
}

// Rows of JSON mappings, taken by reference: filters and groupings never copy a row.
class JsonRows {
public:
    explicit JsonRows(const Json& rows) {
        if (rows.is_array()) {
            m_rows.reserve(rows.size());
            for (const Json& row : rows)
                m_rows.push_back(&row);
        }
    }
    size_t size() const { return m_rows.size(); }
    JsonRows where(std::string_view key, std::string_view value, bool equal = true) const {
        return kept([&](const Json& row) { return flag_is(row, key, value) == equal; });
    }
    JsonRows where_filled(std::string_view key) const {
        return kept([&](const Json& row) { return common::json_truthy(member_or_null(row, key)); });
    }
    size_t count_where(std::string_view key, std::string_view value) const {
        return static_cast<size_t>(std::count_if(m_rows.begin(), m_rows.end(),
                                                 [&](const Json* row) { return flag_is(*row, key, value); }));
    }
    long long number(size_t i, std::string_view key) const { return row_int(*m_rows[i], key); }
    Json row_json(size_t i) const { return *m_rows[i]; }
    // Groups in first-seen order by the trimmed `key` text (with `display`, the code name
    // where that is empty); the sums add the rows' `sum_key` and `sum_my_key` numbers.
    std::vector<Group> collect(std::string_view key, bool display, std::string_view sum_key = {},
                               std::string_view sum_my_key = {}) const {
        std::vector<Group> groups;
        std::unordered_map<std::string, size_t, common::TextHash, std::equal_to<>> index;
        std::string text;
        for (const Json* row : m_rows) {
            label_into(*row, key, text);
            if (display && text.empty())
                label_into(*row, "code_name", text);
            if (text.empty())
                continue;
            auto slot = index.find(std::string_view(text));
            if (slot == index.end()) {
                slot = index.emplace(text, groups.size()).first;
                groups.push_back(Group{text});
            }
            Group& group = groups[slot->second];
            ++group.count;
            if (!sum_key.empty())
                group.sum += row_int(*row, sum_key);
            if (!sum_my_key.empty())
                group.sum_my += row_int(*row, sum_my_key);
        }
        return groups;
    }

private:
    JsonRows() = default;
    template <class Keep>
    JsonRows kept(Keep keep) const {
        JsonRows out;
        for (const Json* row : m_rows)
            if (keep(*row))
                out.m_rows.push_back(row);
        return out;
    }
    std::vector<const Json*> m_rows;
};

// Where a typed row keeps each field a grouping may name: a member of the row or of its
// line's classification. A reader that names nothing reads as a missing field.
struct DetailReader {
    TextId DetailRow::*row = nullptr;
    TextId DetailClass::*classification = nullptr;
    explicit operator bool() const { return row || classification; }
    TextId operator()(const DetailRow& r, const RecordTables& t) const {
        return row ? r.*row : t.of(r).*classification;
    }
};

DetailReader detail_reader(std::string_view key) {
    static const std::unordered_map<std::string_view, DetailReader> kFields = {
        {"date", {&DetailRow::date}},
        {"year", {&DetailRow::year}},
        {"hospital_name", {&DetailRow::hospital_name}},
        {"treatment_detail", {&DetailRow::treatment_detail}},
        {"code_name", {&DetailRow::code_name}},
        {"dose", {&DetailRow::dose}},
        {"daily_count", {&DetailRow::daily_count}},
        {"days", {&DetailRow::days}},
        {"insurance_type", {&DetailRow::insurance_type}},
        {"is_surgery", {nullptr, &DetailClass::is_surgery}},
        {"surgery_keyword", {nullptr, &DetailClass::surgery_keyword}},
        {"surgery_category", {nullptr, &DetailClass::surgery_category}},
        {"surgery_tier", {nullptr, &DetailClass::surgery_tier}},
        {"is_procedure", {nullptr, &DetailClass::is_procedure}},
        {"procedure_keyword", {nullptr, &DetailClass::procedure_keyword}},
        {"procedure_category", {nullptr, &DetailClass::procedure_category}},
        {"surgery_exclude_keyword", {nullptr, &DetailClass::surgery_exclude_keyword}},
        {"is_emergency", {nullptr, &DetailClass::is_emergency}},
        {"emergency_keyword", {nullptr, &DetailClass::emergency_keyword}},
    };
    const auto found = kFields.find(key);
    return found == kFields.end() ? DetailReader{} : found->second;
}

template <class Row>
struct Fields;

template <>
struct Fields<BasicRow> {
    struct Reader {
        TextId BasicRow::*field = nullptr;
        explicit operator bool() const { return field != nullptr; }
        TextId operator()(const BasicRow& r, const RecordTables&) const { return r.*field; }
    };
    static Reader text(std::string_view key) {
        static const std::unordered_map<std::string_view, TextId BasicRow::*> kFields = {
            {"date", &BasicRow::date},
            {"year", &BasicRow::year},
            {"hospital_name", &BasicRow::hospital_name},
            {"department", &BasicRow::department},
            {"visit_type", &BasicRow::visit_type},
            {"disease_code", &BasicRow::disease_code},
            {"disease_name", &BasicRow::disease_name},
            {"amount_group", &BasicRow::amount_group},
            {"is_tertiary", &BasicRow::is_tertiary},
            {"tertiary_name", &BasicRow::tertiary_name},
            {"car_accident", &BasicRow::car_accident},
            {"car_keyword", &BasicRow::car_keyword},
            {"insurance_type", &BasicRow::insurance_type},
        };
        const auto found = kFields.find(key);
        return Reader{found == kFields.end() ? nullptr : found->second};
    }
    static long long BasicRow::*integer(std::string_view key) {
        if (key == "amount")
            return &BasicRow::amount;
        if (key == "self_paid")
            return &BasicRow::self_paid;
        if (key == "visit_days")
            return &BasicRow::visit_days;
        return nullptr;
    }
    static bool present(const BasicRow& row, std::string_view key) {
        return key != "insurance_type" || row.has_insurance_type;
    }
    static Json json(const BasicRow& row, const RecordTables& tables) { return basic_row_json(row, tables); }
};

template <>
struct Fields<DetailRow> {
    using Reader = DetailReader;
    static Reader text(std::string_view key) { return detail_reader(key); }
    static long long DetailRow::*integer(std::string_view) { return nullptr; }
    static bool present(const DetailRow& row, std::string_view key) {
        return key != "insurance_type" || row.has_insurance_type;
    }
    static Json json(const DetailRow& row, const RecordTables& tables) { return detail_row_json(row, tables); }
};

// An event reads as its representative line, apart from its own fields.
template <>
struct Fields<SurgeryEvent> {
    struct Reader {
        TextId SurgeryEvent::*own = nullptr;
        DetailReader line;
        explicit operator bool() const { return own || line; }
        TextId operator()(const SurgeryEvent& e, const RecordTables& t) const {
            return own ? e.*own : line(e.row, t);
        }
    };
    static Reader text(std::string_view key) {
        if (key == "surgery_event_label")
            return Reader{&SurgeryEvent::label, {}};
        if (key == "disease_code")
            return Reader{&SurgeryEvent::disease_code, {}};
        if (key == "disease_name")
            return Reader{&SurgeryEvent::disease_name, {}};
        return Reader{nullptr, detail_reader(key)};
    }
    static long long SurgeryEvent::*integer(std::string_view) { return nullptr; }
    static bool present(const SurgeryEvent& event, std::string_view key) {
        return Fields<DetailRow>::present(event.row, key);
    }
    static Json json(const SurgeryEvent& event, const RecordTables& tables) {
        return surgery_event_json(event, tables);
    }
};

// Typed rows of one kind, taken by reference. Groups are found by the interned label's
// number in `slots` (one per pool text), with no text hashed per row.
template <class Row>
class TypedRows {
public:
    TypedRows(const std::vector<Row>& rows, const RecordTables& tables, std::vector<std::uint32_t>& slots)
        : m_tables(&tables), m_slots(&slots) {
        m_rows.reserve(rows.size());
        for (const Row& row : rows)
            m_rows.push_back(&row);
    }
    size_t size() const { return m_rows.size(); }
    TypedRows where(std::string_view key, std::string_view value, bool equal = true) const {
        const auto reader = Fields<Row>::text(key);
        return kept([&](const Row& row) { return is(row, key, reader, value) == equal; });
    }
    TypedRows where_filled(std::string_view key) const {
        const auto reader = Fields<Row>::text(key);
        return kept([&](const Row& row) { return reader && Fields<Row>::present(row, key) && reader(row, *m_tables); });
    }
    size_t count_where(std::string_view key, std::string_view value) const {
        const auto reader = Fields<Row>::text(key);
        return static_cast<size_t>(std::count_if(m_rows.begin(), m_rows.end(),
                                                 [&](const Row* row) { return is(*row, key, reader, value); }));
    }
    long long number(size_t i, std::string_view key) const { return number_of(*m_rows[i], key); }
    Json row_json(size_t i) const { return Fields<Row>::json(*m_rows[i], *m_tables); }
    std::vector<Group> collect(std::string_view key, bool display, std::string_view sum_key = {},
                               std::string_view sum_my_key = {}) const {
        const TextPool& texts = m_tables->texts;
        const auto primary = Fields<Row>::text(key);
        const auto code_name = display ? Fields<Row>::text("code_name") : typename Fields<Row>::Reader{};
        std::vector<std::uint32_t>& slots = *m_slots;
        std::vector<Group> groups;
        std::vector<TextId> used;
        for (const Row* row : m_rows) {
            TextId label = primary && Fields<Row>::present(*row, key) ? texts.stripped(primary(*row, *m_tables)) : 0;
            if (label == 0 && code_name)
                label = texts.stripped(code_name(*row, *m_tables));
            if (label == 0)
                continue;
            std::uint32_t& slot = slots[label];
            if (slot == kNoSlot) {
                slot = static_cast<std::uint32_t>(groups.size());
                groups.push_back(Group{texts.text(label)});
                used.push_back(label);
            }
            Group& group = groups[slot];
            ++group.count;
            if (!sum_key.empty())
                group.sum += number_of(*row, sum_key);
            if (!sum_my_key.empty())
                group.sum_my += number_of(*row, sum_my_key);
        }
        for (const TextId label : used)
            slots[label] = kNoSlot;
        return groups;
    }

    static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

private:
    template <class Keep>
    TypedRows kept(Keep keep) const {
        TypedRows out(*this, {});
        for (const Row* row : m_rows)
            if (keep(*row))
                out.m_rows.push_back(row);
        return out;
    }
    TypedRows(const TypedRows& other, std::vector<const Row*> rows)
        : m_tables(other.m_tables), m_slots(other.m_slots), m_rows(std::move(rows)) {}
    template <class Reader>
    bool is(const Row& row, std::string_view key, Reader reader, std::string_view value) const {
        return reader && Fields<Row>::present(row, key) && m_tables->text(reader(row, *m_tables)) == value;
    }
    long long number_of(const Row& row, std::string_view key) const {
        if (const auto integer = Fields<Row>::integer(key))
            return row.*integer;
        const auto reader = Fields<Row>::text(key);
        if (!reader || !Fields<Row>::present(row, key))
            return 0;
        return whole_text_number(m_tables->text(reader(row, *m_tables)));
    }

    const RecordTables* m_tables;
    std::vector<std::uint32_t>* m_slots;
    std::vector<const Row*> m_rows;
};

Json detail_records(std::vector<Group> groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.count > b.count; });
    Json out = Json::array();
    for (const Group& group : groups)
        out.push_back(Json{{"label", group.label}, {"count", group.count}});
    return out;
}

Json chart_items(std::vector<Group> groups, long long top_n) {
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.sum != b.sum ? a.sum > b.sum : a.count > b.count;
    });
    Json out = Json::array();
    for (const Group& group : groups) {
        if (static_cast<long long>(out.size()) >= top_n)
            break;
        out.push_back(Json{{"label", group.label}, {"count", group.count}, {"amount", group.sum}});
    }
    return out;
}

template <class Rows>
Json basic_groups(const Rows& rows, std::string_view key) {
    std::vector<Group> groups = rows.collect(key, false, "amount", "self_paid");
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.count != b.count ? a.count > b.count : a.sum > b.sum;
    });
    Json out = Json::array();
    for (const Group& group : groups)
        out.push_back(Json{{"label", group.label}, {"count", group.count}, {"sum", group.sum}, {"sum_my", group.sum_my}});
    return out;
}

template <class Rows>
Json detail_groups(const Rows& rows, std::string_view key) {
    return detail_records(rows.collect(key, false));
}

template <class Rows>
Json detail_display_groups(const Rows& rows, std::string_view primary_key) {
    return detail_records(rows.collect(primary_key, true));
}

template <class Rows>
Json top_groups(const Rows& rows, std::string_view key, std::string_view amount_key, long long top_n) {
    return chart_items(rows.collect(key, false, amount_key), top_n);
}

template <class Rows>
Json top_detail_groups(const Rows& rows, std::string_view primary_key, std::string_view amount_key, long long top_n) {
    return chart_items(rows.collect(primary_key, true, amount_key), top_n);
}

template <class Rows>
Json year_chart(const Rows& rows) {
    std::vector<Group> groups = rows.collect("year", false, "amount");
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.label < b.label; });
    Json out = Json::array();
    for (const Group& group : groups)
        out.push_back(Json{{"label", group.label}, {"count", group.count}, {"amount", group.sum}});
    return out;
}

template <class Rows>
Json share_chart(const Rows& rows, std::string_view key, std::string_view amount_key, long long top_n) {
    if (top_n > 999)
        return top_groups(rows, key, amount_key, top_n);
    // The groups ranked up to 999 hold the shown ones as their head.
    const Json ranking = top_groups(rows, key, amount_key, 999);
    Json shown = Json::array();
    for (size_t i = 0; i < ranking.size() && static_cast<long long>(i) < top_n; ++i)
        shown.push_back(ranking[i]);
    if (static_cast<long long>(ranking.size()) > top_n) {
        long long count = 0;
        long long amount = 0;
        for (size_t i = static_cast<size_t>(std::max(0LL, top_n)); i < ranking.size(); ++i) {
            count += ranking[i]["count"].get<long long>();
            amount += ranking[i]["amount"].get<long long>();
        }
        if (amount > 0 || count > 0)
            shown.push_back(Json{{"label", "기타"}, {"count", count}, {"amount", amount}});
    }
    return shown;
}

template <class Basic, class Surgery>
Json record_dashboard(std::string_view customer_name, const Basic& basic, long long detail_count,
                      long long procedure_count, const Surgery& surgery) {
    long long totals[3] = {0, 0, 0};
    std::optional<size_t> highest[3];
    long long highest_value[3] = {0, 0, 0};
    static constexpr const char* kFields[3] = {"amount", "self_paid", "visit_days"};
    for (size_t row = 0; row < basic.size(); ++row) {
        for (int i = 0; i < 3; ++i) {
            const long long value = basic.number(row, kFields[i]);
            totals[i] += value;
            if (!highest[i] || value > highest_value[i]) {
                highest[i] = row;
                highest_value[i] = value;
            }
        }
    }
    const auto tertiary = static_cast<long long>(basic.count_where("is_tertiary", "Y"));
    const auto car = static_cast<long long>(basic.count_where("car_accident", "Y"));

    Json dashboard = Json::object();
    dashboard["title"] = std::string(customer_name) + " 전체요약";
    dashboard["summary"] = Json{{"visit_count", static_cast<long long>(basic.size())},
                                {"detail_count", detail_count},
                                {"total_amount", totals[0]},
                                {"self_paid", totals[1]},
                                {"total_days", totals[2]},
                                {"tertiary_count", tertiary},
                                {"car_count", car},
                                {"surgery_count", static_cast<long long>(surgery.size())},
                                {"procedure_count", procedure_count}};
    dashboard["year_chart"] = year_chart(basic);
    dashboard["department_chart"] = share_chart(basic, "department", "amount", 5);
    dashboard["disease_chart"] = share_chart(basic, "disease_name", "amount", 5);
    dashboard["top_tertiary"] = top_groups(basic.where("is_tertiary", "Y"), "hospital_name", "amount", 3);
    dashboard["top_surgery"] = top_detail_groups(surgery, "treatment_detail", "days", 3);
    Json highlights = Json::object();
    for (int i = 0; i < 3; ++i)
        highlights[std::string("max_") + kFields[i]] = highest[i] ? basic.row_json(*highest[i]) : Json(nullptr);
    dashboard["highlights"] = std::move(highlights);
    return dashboard;
}

template <class Basic, class Detail, class Surgery>
Json record_groups(const Basic& basic_rows, const Detail& details, const Surgery& surgeries) {
    const Detail procedure_rows = details.where("is_procedure", "Y");
    const Detail emergency_rows = details.where("is_emergency", "Y");
    const Basic health_basic = basic_rows.where("insurance_type", "auto", false);

    Json groups = Json::object();
    for (const char* key : {"year", "bill", "disease", "department", "visit_type"}) {
        static const std::unordered_map<std::string_view, std::string_view> kField = {
            {"year", "year"}, {"bill", "amount_group"}, {"disease", "disease_name"},
            {"department", "department"}, {"visit_type", "visit_type"}};
        groups[key] = basic_groups(health_basic, kField.at(key));
    }
    Json hospital_class = Json::array();
    const Basic tertiary_rows = health_basic.where("is_tertiary", "Y");
    const Basic other_rows = health_basic.where("is_tertiary", "Y", false);
    for (const Basic* rows : {&tertiary_rows, &other_rows}) {
        long long sum = 0;
        long long sum_my = 0;
        for (size_t i = 0; i < rows->size(); ++i) {
            sum += rows->number(i, "amount");
            sum_my += rows->number(i, "self_paid");
        }
        hospital_class.push_back(Json{{"label", rows == &tertiary_rows ? "상급종합병원" : "기타"},
                                      {"count", static_cast<long long>(rows->size())},
                                      {"sum", sum},
                                      {"sum_my", sum_my}});
    }
    groups["hospital_class"] = std::move(hospital_class);
    groups["tertiary_name"] = basic_groups(tertiary_rows, "tertiary_name");
    groups["car"] = basic_groups(basic_rows.where_filled("car_keyword"), "car_keyword");
    groups["surgery_detail"] = detail_display_groups(surgeries, "treatment_detail");
    groups["surgery_keyword"] = detail_groups(surgeries, "surgery_keyword");
    groups["surgery_category"] = detail_groups(surgeries.where_filled("surgery_category"), "surgery_category");
    groups["surgery_tier"] = detail_groups(surgeries.where_filled("surgery_tier"), "surgery_tier");
    groups["procedure_detail"] = detail_display_groups(procedure_rows, "treatment_detail");
    groups["procedure_keyword"] = detail_groups(procedure_rows, "procedure_keyword");
    groups["procedure_category"] =
        detail_groups(procedure_rows.where_filled("procedure_category"), "procedure_category");
    groups["emergency_detail"] = detail_display_groups(emergency_rows, "treatment_detail");
    groups["emergency_keyword"] = detail_groups(emergency_rows, "emergency_keyword");
    return groups;
}

// One slot per pool text for the typed groupings, all free.
std::vector<std::uint32_t> free_slots(const RecordTables& tables) {
    return std::vector<std::uint32_t>(tables.texts.size(), TypedRows<BasicRow>::kNoSlot);
}

}  // namespace

long long row_int(const Json& row, std::string_view key) {
    if (!row.is_object())
        throw ValueError("record row is not a mapping");
    return whole_number(member_or_null(row, key));
}

Json group_basic_rows(const Json& rows, std::string_view key) {
    return basic_groups(JsonRows(rows), key);
}

Json group_detail_rows(const Json& rows, std::string_view key) {
    return detail_groups(JsonRows(rows), key);
}

std::string detail_display_label(const Json& row, std::string_view primary_key) {
    std::string label = label_of(row, primary_key);
    return label.empty() ? label_of(row, "code_name") : label;
}

Json group_detail_rows_display(const Json& rows, std::string_view primary_key) {
    return detail_display_groups(JsonRows(rows), primary_key);
}

Json top_items(const Json& rows, std::string_view key, std::string_view amount_key, long long top_n) {
    return top_groups(JsonRows(rows), key, amount_key, top_n);
}

Json top_detail_items(const Json& rows, std::string_view primary_key, std::string_view amount_key, long long top_n) {
    return top_detail_groups(JsonRows(rows), primary_key, amount_key, top_n);
}

Json build_year_chart(const Json& rows) {
    return year_chart(JsonRows(rows));
}

Json build_share_chart(const Json& rows, std::string_view key, std::string_view amount_key, long long top_n) {
    return share_chart(JsonRows(rows), key, amount_key, top_n);
}

Json build_record_dashboard(std::string_view customer_name, const Json& basic_rows, const Json& detail_rows,
                            const Json& surgery_rows, const Json& procedure_rows) {
    const JsonRows details(detail_rows);
    const long long procedure_count =
        procedure_rows.is_null() ? static_cast<long long>(details.count_where("is_procedure", "Y"))
                                 : static_cast<long long>(JsonRows(procedure_rows).size());
    return record_dashboard(customer_name, JsonRows(basic_rows), static_cast<long long>(details.size()),
                            procedure_count, JsonRows(surgery_rows));
}

Json build_record_groups(const Json& basic_rows, const Json& detail_rows, const Json& surgery_rows) {
    return record_groups(JsonRows(basic_rows), JsonRows(detail_rows), JsonRows(surgery_rows));
}

Json build_record_dashboard(std::string_view customer_name, const std::vector<BasicRow>& basic_rows,
                            const std::vector<DetailRow>& detail_rows, const std::vector<SurgeryEvent>& surgery_rows,
                            const RecordTables& tables) {
    std::vector<std::uint32_t> slots = free_slots(tables);
    const TypedRows<DetailRow> details(detail_rows, tables, slots);
    return record_dashboard(customer_name, TypedRows<BasicRow>(basic_rows, tables, slots),
                            static_cast<long long>(details.size()),
                            static_cast<long long>(details.count_where("is_procedure", "Y")),
                            TypedRows<SurgeryEvent>(surgery_rows, tables, slots));
}

Json build_record_groups(const std::vector<BasicRow>& basic_rows, const std::vector<DetailRow>& detail_rows,
                         const std::vector<SurgeryEvent>& surgery_rows, const RecordTables& tables) {
    std::vector<std::uint32_t> slots = free_slots(tables);
    return record_groups(TypedRows<BasicRow>(basic_rows, tables, slots),
                         TypedRows<DetailRow>(detail_rows, tables, slots),
                         TypedRows<SurgeryEvent>(surgery_rows, tables, slots));
}

}  // namespace ovra::features::records
