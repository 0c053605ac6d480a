#include "app/features/dashboard/service.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "app/common/date_format.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::dashboard {

namespace {

std::string field_text(const Json& record, const char* key) {
    if (!record.is_object())
        return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string() : common::text_form(*it);
}

std::string trimmed_field(const Json& record, const char* key) {
    return common::strip(field_text(record, key));
}

std::optional<DateTime> first_format(std::string_view text, std::initializer_list<std::string_view> formats) {
    for (std::string_view format : formats)
        if (auto value = common::parse_with_format(text, format))
            return value;
    return std::nullopt;
}

char two_digit(int value, int index) {
    return static_cast<char>('0' + (index == 0 ? value / 10 : value % 10));
}

std::string month_key(int year, int month) {
    std::string key = std::to_string(year) + "-";
    key += two_digit(month, 0);
    key += two_digit(month, 1);
    return key;
}

void sort_latest_first(Json& rows, const std::array<const char*, 3>& keys) {
    if (!rows.is_array())
        return;
    std::stable_sort(rows.begin(), rows.end(), [&keys](const Json& a, const Json& b) {
        return std::make_tuple(field_text(a, keys[0]), field_text(a, keys[1]), field_text(a, keys[2])) >
               std::make_tuple(field_text(b, keys[0]), field_text(b, keys[1]), field_text(b, keys[2]));
    });
}

}  // namespace

// --- dates, periods and series

std::optional<DateTime> parse_date_text(const Json& value) {
    const std::string text = common::strip(common::text_form(value));
    if (text.empty())
        return std::nullopt;
    if (auto whole = first_format(text, {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d", "%Y.%m.%d",
                                         "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"}))
        return whole;
    // A leading date or date-time followed by fractions, a zone or a note.
    const std::array<std::pair<size_t, std::string_view>, 3> leading = {
        {{19, "%Y-%m-%d %H:%M:%S"}, {16, "%Y-%m-%d %H:%M"}, {10, "%Y-%m-%d"}}};
    const size_t characters = common::cp_len(text);
    for (const auto& [length, format] : leading) {
        if (characters < length)
            continue;
        if (auto value = common::parse_with_format(common::cp_slice(text, 0, static_cast<long>(length)), format))
            return value;
    }
    return std::nullopt;
}

std::optional<DateTime> parse_datetime_parts(const Json& date_text, const Json& time_text) {
    const std::string date_part = common::strip(common::text_form(date_text));
    const std::string time_part = common::strip(common::text_form(time_text));
    if (date_part.empty())
        return std::nullopt;
    if (!time_part.empty())
        if (auto joined = first_format(date_part + " " + time_part, {"%Y-%m-%d %H:%M", "%Y.%m.%d %H:%M"}))
            return joined;
    return parse_date_text(date_part);
}

std::optional<DateTime> customer_registration_datetime(const Json& customer) {
    for (const char* key : {"created_at", "updated_at", "last_contact", "latest_file_at"})
        if (auto value = parse_date_text(field_text(customer, key)))
            return value;
    return std::nullopt;
}

std::string age_bucket_from_customer(const Json& customer, const AgeTextFn& calculate_customer_age_text) {
    std::string age_text = trimmed_field(customer, "age");
    if (age_text.empty())
        age_text =
            calculate_customer_age_text(field_text(customer, "birth_date"), field_text(customer, "resident_number"));
    if (age_text.empty() || !std::all_of(age_text.begin(), age_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "미상";
    const long long age = age_text.size() > 9 ? 1000 : std::stoll(age_text);
    if (age < 30)
        return "20대 이하";
    if (age < 40)
        return "30대";
    if (age < 50)
        return "40대";
    if (age < 60)
        return "50대";
    return "60대 이상";
}

std::vector<std::string> month_range_keys(int count, const std::optional<DateTime>& end_month) {
    const DateTime anchor = end_month ? *end_month : common::today_local();
    int year = anchor.year;
    int month = anchor.month;
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
        keys.push_back(month_key(year, month));
        if (--month == 0) {
            month = 12;
            --year;
        }
    }
    std::reverse(keys.begin(), keys.end());
    return keys;
}

int weekday(const DateTime& value) {
    // 0001-01-01 was a Monday.
    return static_cast<int>(common::day_ordinal(value.year, value.month, value.day) % 7);
}

std::vector<std::string> week_range_keys(int count, const std::optional<DateTime>& end_day) {
    const DateTime anchor = common::date_only(end_day ? *end_day : common::today_local());
    const DateTime start = common::add_days(anchor, -weekday(anchor));
    std::vector<std::string> keys;
    for (int index = count - 1; index >= 0; --index)
        keys.push_back(common::format_date(common::add_days(start, -7LL * index)));
    return keys;
}

int month_last_day(const DateTime& value) {
    return common::days_in_month(value.year, value.month);
}

Json series_from_ordered_counts(const std::vector<std::string>& keys, const std::map<std::string, long long>& counts,
                                const LabelFn& label_fn) {
    Json series = Json::array();
    for (const std::string& key : keys) {
        const auto it = counts.find(key);
        series.push_back(Json{
            {"key", key}, {"label", label_fn ? label_fn(key) : key}, {"count", it == counts.end() ? 0 : it->second}});
    }
    return series;
}

// --- status statistics and history orderings

Json breakdown_entries(const std::map<std::string, long long>& counts) {
    Json entries = Json::array();
    for (const auto& [label, count] : counts)  // std::map orders by bytes
        entries.push_back(Json{{"label", label}, {"count", count}});
    return entries;
}

std::string week_trend_label(const std::string& week_key) {
    const auto part = [&week_key](size_t from) { return from < week_key.size() ? week_key.substr(from, 2) : ""; };
    return part(5) + "." + part(8);
}

std::string month_trend_label(const std::string& month_key) {
    return common::replace_all(common::cp_slice(month_key, 2), "-", ".");
}

ActivityTallies tally_activities(const Json& activity_rows) {
    ActivityTallies tallies;
    if (!activity_rows.is_array())
        return tallies;
    for (const Json& row : activity_rows) {
        const std::string type = trimmed_field(row, "activity_type");
        tallies.meetings += type == "미팅";
        tallies.calls += type == "전화";
        tallies.contracts += trimmed_field(row, "result") == "계약완료";
    }
    return tallies;
}

Json find_customer_by_key(const Json& customers, const std::string& key) {
    if (!customers.is_array())
        return Json();
    for (const Json& customer : customers)
        if (trimmed_field(customer, "code") == key || trimmed_field(customer, "id") == key ||
            trimmed_field(customer, "name") == key)
            return customer;
    return Json();
}

void sort_schedules_latest_first(Json& schedule_rows) {
    sort_latest_first(schedule_rows, {"schedule_date", "schedule_time", "created_at"});
}

void sort_activities_latest_first(Json& activity_rows) {
    sort_latest_first(activity_rows, {"activity_date", "activity_time", "created_at"});
}

std::string timeline_sort(const Json& entry) {
    const std::string date = field_text(entry, "date");
    const std::string time = field_text(entry, "time");
    if (auto moment = parse_datetime_parts(date, time))
        return common::format_datetime(*moment);
    return date + " " + time;
}

void sort_timeline(Json& entries) {
    if (!entries.is_array())
        return;
    std::vector<std::pair<std::string, Json>> keyed;
    for (Json& entry : entries)
        keyed.emplace_back(timeline_sort(entry), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json sorted = Json::array();
    for (auto& [key, entry] : keyed)
        sorted.push_back(std::move(entry));
    entries = std::move(sorted);
}

}  // namespace ovra::features::dashboard
