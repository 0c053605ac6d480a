#include "app/features/records/record_groups.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <vector>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::records {

using common::member_or_null;

namespace {

long long whole_number(const Json& value) {
    if (!common::json_truthy(value))
        return 0;
    if (value.is_boolean() || value.is_number())
        return *common::int_form(value);
    if (value.is_string()) {
        const std::string_view text = common::strip_view(value.get_ref<const std::string&>());
        size_t digits_from = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
        const bool digits = text.size() > digits_from &&
                            std::all_of(text.begin() + digits_from, text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits)
            if (const auto number = common::py_int(text))
                return *number;
    }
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

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Rows taken by reference: the filters and groupings below never copy a row.
using Rows = std::vector<const Json*>;

Rows all_rows(const Json& rows) {
    Rows out;
    if (rows.is_array()) {
        out.reserve(rows.size());
        for (const Json& row : rows)
            out.push_back(&row);
    }
    return out;
}

struct Group {
    std::string label;
    long long count = 0;
    long long sum = 0;
    long long sum_my = 0;
};

// Groups in first-seen order; `label` writes a row's group label into its second argument
// and `add` adds the row's amounts to its group.
std::vector<Group> collect(const Rows& rows, const std::function<void(const Json&, std::string&)>& label,
                           const std::function<void(Group&, const Json&)>& add) {
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index;
    std::string text;
    for (const Json* row_pointer : rows) {
        const Json& row = *row_pointer;
        label(row, text);
        if (text.empty())
            continue;
        auto slot = index.find(std::string_view(text));
        if (slot == index.end()) {
            slot = index.emplace(text, groups.size()).first;
            groups.push_back(Group{text});
        }
        Group& group = groups[slot->second];
        ++group.count;
        if (add)
            add(group, row);
    }
    return groups;
}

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

std::function<void(Group&, const Json&)> summing(std::string_view amount_key) {
    return [key = std::string(amount_key)](Group& group, const Json& row) { group.sum += row_int(row, key); };
}

bool flag_is(const Json& row, std::string_view key, std::string_view value) {
    const Json& field = member_or_null(row, key);
    return field.is_string() && field.get_ref<const std::string&>() == value;
}

Rows filtered(const Rows& rows, const std::function<bool(const Json&)>& keep) {
    Rows out;
    for (const Json* row : rows)
        if (keep(*row))
            out.push_back(row);
    return out;
}

Json basic_groups(const Rows& rows, std::string_view key) {
    std::vector<Group> groups = collect(
        rows, [key](const Json& row, std::string& out) { label_into(row, key, out); },
        [](Group& group, const Json& row) {
            group.sum += row_int(row, "amount");
            group.sum_my += row_int(row, "self_paid");
        });
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.count != b.count ? a.count > b.count : a.sum > b.sum;
    });
    Json out = Json::array();
    for (const Group& group : groups)
        out.push_back(Json{{"label", group.label}, {"count", group.count}, {"sum", group.sum}, {"sum_my", group.sum_my}});
    return out;
}

Json detail_groups(const Rows& rows, std::string_view key) {
    return detail_records(collect(rows, [key](const Json& row, std::string& out) { label_into(row, key, out); }, nullptr));
}

Json detail_display_groups(const Rows& rows, std::string_view primary_key) {
    return detail_records(
        collect(rows, [primary_key](const Json& row, std::string& out) { out = detail_display_label(row, primary_key); }, nullptr));
}

Json top_groups(const Rows& rows, std::string_view key, std::string_view amount_key, long long top_n) {
    return chart_items(collect(rows, [key](const Json& row, std::string& out) { label_into(row, key, out); }, summing(amount_key)),
                       top_n);
}

Json top_detail_groups(const Rows& rows, std::string_view primary_key, std::string_view amount_key, long long top_n) {
    return chart_items(
        collect(rows, [primary_key](const Json& row, std::string& out) { out = detail_display_label(row, primary_key); },
                summing(amount_key)),
        top_n);
}

Json year_chart(const Rows& rows) {
    std::vector<Group> groups = collect(rows, [](const Json& row, std::string& out) { label_into(row, "year", out); }, summing("amount"));
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.label < b.label; });
    Json out = Json::array();
    for (const Group& group : groups)
        out.push_back(Json{{"label", group.label}, {"count", group.count}, {"amount", group.sum}});
    return out;
}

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

}  // namespace

long long row_int(const Json& row, std::string_view key) {
    if (!row.is_object())
        throw ValueError("record row is not a mapping");
    return whole_number(member_or_null(row, key));
}

Json group_basic_rows(const Json& rows, std::string_view key) {
    return basic_groups(all_rows(rows), key);
}

Json group_detail_rows(const Json& rows, std::string_view key) {
    return detail_groups(all_rows(rows), key);
}

std::string detail_display_label(const Json& row, std::string_view primary_key) {
    std::string label = label_of(row, primary_key);
    return label.empty() ? label_of(row, "code_name") : label;
}

Json group_detail_rows_display(const Json& rows, std::string_view primary_key) {
    return detail_display_groups(all_rows(rows), primary_key);
}

Json top_items(const Json& rows, std::string_view key, std::string_view amount_key, long long top_n) {
    return top_groups(all_rows(rows), key, amount_key, top_n);
}

Json top_detail_items(const Json& rows, std::string_view primary_key, std::string_view amount_key, long long top_n) {
    return top_detail_groups(all_rows(rows), primary_key, amount_key, top_n);
}

Json build_year_chart(const Json& rows) {
    return year_chart(all_rows(rows));
}

Json build_share_chart(const Json& rows, std::string_view key, std::string_view amount_key, long long top_n) {
    return share_chart(all_rows(rows), key, amount_key, top_n);
}

Json build_record_dashboard(std::string_view customer_name, const Json& basic_rows, const Json& detail_rows,
                            const Json& surgery_rows, const Json& procedure_rows) {
    const Rows basic = all_rows(basic_rows);
    const auto size_of = [](const Json& rows) -> long long { return rows.is_array() ? rows.size() : 0; };
    const long long procedure_count =
        procedure_rows.is_null()
            ? static_cast<long long>(
                  filtered(all_rows(detail_rows), [](const Json& row) { return flag_is(row, "is_procedure", "Y"); })
                      .size())
            : size_of(procedure_rows);
    long long totals[3] = {0, 0, 0};
    const Json* highest[3] = {nullptr, nullptr, nullptr};
    long long highest_value[3] = {0, 0, 0};
    static constexpr const char* kFields[3] = {"amount", "self_paid", "visit_days"};
    long long tertiary = 0;
    long long car = 0;
    for (const Json* row : basic) {
        for (int i = 0; i < 3; ++i) {
            const long long value = row_int(*row, kFields[i]);
            totals[i] += value;
            if (!highest[i] || value > highest_value[i]) {
                highest[i] = row;
                highest_value[i] = value;
            }
        }
        tertiary += flag_is(*row, "is_tertiary", "Y");
        car += flag_is(*row, "car_accident", "Y");
    }

    Json dashboard = Json::object();
    dashboard["title"] = std::string(customer_name) + " 전체요약";
    dashboard["summary"] = Json{{"visit_count", static_cast<long long>(basic.size())},
                                {"detail_count", size_of(detail_rows)},
                                {"total_amount", totals[0]},
                                {"self_paid", totals[1]},
                                {"total_days", totals[2]},
                                {"tertiary_count", tertiary},
                                {"car_count", car},
                                {"surgery_count", size_of(surgery_rows)},
                                {"procedure_count", procedure_count}};
    dashboard["year_chart"] = year_chart(basic);
    dashboard["department_chart"] = share_chart(basic, "department", "amount", 5);
    dashboard["disease_chart"] = share_chart(basic, "disease_name", "amount", 5);
    dashboard["top_tertiary"] = top_groups(
        filtered(basic, [](const Json& row) { return flag_is(row, "is_tertiary", "Y"); }), "hospital_name", "amount", 3);
    dashboard["top_surgery"] = top_detail_groups(all_rows(surgery_rows), "treatment_detail", "days", 3);
    Json highlights = Json::object();
    for (int i = 0; i < 3; ++i)
        highlights[std::string("max_") + kFields[i]] = highest[i] ? *highest[i] : Json(nullptr);
    dashboard["highlights"] = std::move(highlights);
    return dashboard;
}

Json build_record_groups(const Json& basic_rows, const Json& detail_rows, const Json& surgery_rows) {
    const Rows details = all_rows(detail_rows);
    const Rows surgeries = all_rows(surgery_rows);
    const Rows procedure_rows = filtered(details, [](const Json& row) { return flag_is(row, "is_procedure", "Y"); });
    const Rows emergency_rows = filtered(details, [](const Json& row) { return flag_is(row, "is_emergency", "Y"); });
    const Rows health_basic =
        filtered(all_rows(basic_rows), [](const Json& row) { return !flag_is(row, "insurance_type", "auto"); });
    const auto filled = [](std::string_view key) {
        return [key](const Json& row) { return common::json_truthy(member_or_null(row, key)); };
    };

    Json groups = Json::object();
    for (const char* key : {"year", "bill", "disease", "department", "visit_type"}) {
        static const std::unordered_map<std::string_view, std::string_view> kField = {
            {"year", "year"}, {"bill", "amount_group"}, {"disease", "disease_name"},
            {"department", "department"}, {"visit_type", "visit_type"}};
        groups[key] = basic_groups(health_basic, kField.at(key));
    }
    Json hospital_class = Json::array();
    for (const bool tertiary : {true, false}) {
        long long count = 0;
        long long sum = 0;
        long long sum_my = 0;
        for (const Json* row : health_basic) {
            if (flag_is(*row, "is_tertiary", "Y") != tertiary)
                continue;
            ++count;
            sum += row_int(*row, "amount");
            sum_my += row_int(*row, "self_paid");
        }
        hospital_class.push_back(
            Json{{"label", tertiary ? "상급종합병원" : "기타"}, {"count", count}, {"sum", sum}, {"sum_my", sum_my}});
    }
    groups["hospital_class"] = std::move(hospital_class);
    groups["tertiary_name"] = basic_groups(
        filtered(health_basic, [](const Json& row) { return flag_is(row, "is_tertiary", "Y"); }), "tertiary_name");
    groups["car"] = basic_groups(filtered(all_rows(basic_rows), filled("car_keyword")), "car_keyword");
    groups["surgery_detail"] = detail_display_groups(surgeries, "treatment_detail");
    groups["surgery_keyword"] = detail_groups(surgeries, "surgery_keyword");
    groups["surgery_category"] = detail_groups(filtered(surgeries, filled("surgery_category")), "surgery_category");
    groups["surgery_tier"] = detail_groups(filtered(surgeries, filled("surgery_tier")), "surgery_tier");
    groups["procedure_detail"] = detail_display_groups(procedure_rows, "treatment_detail");
    groups["procedure_keyword"] = detail_groups(procedure_rows, "procedure_keyword");
    groups["procedure_category"] =
        detail_groups(filtered(procedure_rows, filled("procedure_category")), "procedure_category");
    groups["emergency_detail"] = detail_display_groups(emergency_rows, "treatment_detail");
    groups["emergency_keyword"] = detail_groups(emergency_rows, "emergency_keyword");
    return groups;
}

}  // namespace ovra::features::records
