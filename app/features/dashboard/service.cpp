#include "app/features/dashboard/service.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "app/common/date_format.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_views/views.h"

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

// --- home dashboard

namespace {

bool starts_with_field(const Json& row, const char* key, const std::string& prefix) {
    return common::starts_with(field_text(row, key), prefix);
}

long long count_if_rows(const Json& rows, const std::function<bool(const Json&)>& test) {
    return rows.is_array() ? std::count_if(rows.begin(), rows.end(), test) : 0;
}

Json rows_where(const Json& rows, const std::function<bool(const Json&)>& test) {
    Json out = Json::array();
    if (rows.is_array())
        for (const Json& row : rows)
            if (test(row))
                out.push_back(row);
    return out;
}

Json last_five_reversed(const Json& rows) {
    Json out = Json::array();
    if (!rows.is_array())
        return out;
    for (size_t i = rows.size(); i > 0 && out.size() < 5; --i)
        out.push_back(rows[i - 1]);
    return out;
}

Json list_or_empty(Json value) {
    return value.is_array() ? std::move(value) : Json::array();
}

const Json& list_or_empty(const std::shared_ptr<const Json>& list) {
    static const Json none = Json::array();
    return list && list->is_array() ? *list : none;
}

}  // namespace

Json fallback_monthly_schedules() {
    return fallback_monthly_schedules(common::now_local());
}

Json fallback_monthly_schedules(const DateTime& now) {
    struct Sample {
        const char* name;
        int day;
        const char* time;
        const char* type;
        const char* title;
        const char* description;
    };
    const int last_day = month_last_day(now);
    const Sample samples[] = {
        {"김서연", now.day <= 3 ? 3 : std::max(1, now.day - 2), "09:30", "전화", "HIRA 확인 상담", "수집 데이터 설명"},
        {"이준호", std::min(10, last_day), "11:00", "미팅", "자료 업로드 미팅", "진료기록 확인"},
        {"박지민", std::min(15, last_day), "14:20", "재상담", "계약 조건 검토", "상담 후속 진행"},
        {"최민수", std::min(22, last_day), "10:40", "서류요청", "원본 서류 요청", "PDF 원본 확보"},
        {"정하은", std::min(28, last_day), "16:10", "미팅", "수술 분류 설명", "고액 치료 이력 확인"},
    };
    Json rows = Json::array();
    int id = 0;
    for (const Sample& sample : samples) {
        Json row = Json::object();
        row["id"] = std::to_string(++id);
        row["customer_name"] = sample.name;
        row["schedule_date"] = common::format_date(common::make_date(now.year, now.month, sample.day));
        row["schedule_time"] = sample.time;
        row["schedule_type"] = sample.type;
        row["title"] = sample.title;
        row["description"] = sample.description;
        row["status"] = "예정";
        row["created_at"] = common::format_datetime(now);
        rows.push_back(std::move(row));
    }
    return rows;
}

Json get_dashboard_stats(const Json& month_prefix, const DashboardSources& sources) {
    const std::shared_ptr<const Json> customer_list = sources.get_customers();
    const Json& customers = list_or_empty(customer_list);
    Json schedules = list_or_empty(sources.get_schedules());
    const Json activities = list_or_empty(sources.get_activities());
    const Json records = list_or_empty(sources.get_records());
    Json files = list_or_empty(sources.get_customer_files(false));

    const std::string today = common::format_date(common::today_local());
    std::string month = common::strip(common::text_form(month_prefix));
    if (month.empty())
        month = today.substr(0, 7);
    // Samples show a planner without any schedule what the lists hold; the first real one ends them.
    if (schedules.empty())
        schedules = fallback_monthly_schedules();

    // The five most recently updated customers, most recent first, whatever the list order.
    // Ordered by reference: only the five are copied.
    std::vector<const Json*> by_update;
    by_update.reserve(customers.size());
    for (const Json& customer : customers)
        by_update.push_back(&customer);
    std::stable_sort(by_update.begin(), by_update.end(), [](const Json* a, const Json* b) {
        return field_text(*a, "updated_at") > field_text(*b, "updated_at");
    });
    Json recent_customers = Json::array();
    for (size_t i = 0; i < by_update.size() && i < 5; ++i)
        recent_customers.push_back(*by_update[i]);

    std::stable_sort(files.begin(), files.end(), [](const Json& a, const Json& b) {
        return std::make_pair(field_text(a, "collected_at"), field_text(a, "file_name")) >
               std::make_pair(field_text(b, "collected_at"), field_text(b, "file_name"));
    });
    if (files.size() > 5)
        files.erase(files.begin() + 5, files.end());

    Json stats = Json::object();
    stats["active_customers"] = static_cast<long long>(customers.size());
    stats["pending_analysis"] =
        count_if_rows(customers, [](const Json& c) { return field_text(c, "folder_status") != "분석완료"; });
    stats["today_schedules"] =
        rows_where(schedules, [&today](const Json& row) { return field_text(row, "schedule_date") == today; });
    stats["monthly_schedules"] =
        rows_where(schedules, [&month](const Json& row) { return starts_with_field(row, "schedule_date", month); });
    stats["recent_customers"] = std::move(recent_customers);
    stats["recent_activities"] = last_five_reversed(activities);
    stats["recent_files"] = std::move(files);
    stats["monthly_activities"] =
        count_if_rows(activities, [&month](const Json& row) { return starts_with_field(row, "activity_date", month); });
    stats["tertiary_count"] = count_if_rows(records, [](const Json& r) { return field_text(r, "is_tertiary") == "Y"; });
    stats["surgery_count"] =
        count_if_rows(records, [](const Json& r) { return !field_text(r, "surgery_type").empty(); });
    stats["new_customers_this_month"] =
        count_if_rows(customers, [&month](const Json& c) { return starts_with_field(c, "created_at", month); });
    return stats;
}

// --- insurance contract counts

namespace {

const Json& record_or_empty(const Json& value, const char* key) {
    static const Json empty = Json::object();
    if (!value.is_object())
        return empty;
    const auto it = value.find(key);
    return it != value.end() && it->is_object() ? *it : empty;
}

}  // namespace

long long insurance_snapshot_contract_count(const Json& snapshot, const SafeIntFn& safe_int) {
    const Json& summary = record_or_empty(snapshot, "summary");
    for (const char* key : {"contract_count", "contract_status"})
        if (const long long n = safe_int(field_text(summary, key)); n != 0)
            return n;
    const Json& subscription = record_or_empty(record_or_empty(snapshot, "sections"), "subscription_status");
    const auto tables = subscription.find("tables");
    if (tables == subscription.end() || !tables->is_array())
        return 0;
    for (const Json& table : *tables) {
        if (!table.is_object())
            continue;
        const auto rows = table.find("rows");
        if (rows != table.end() && rows->is_array() && !rows->empty())
            return static_cast<long long>(rows->size());
    }
    return 0;
}

void add_insurance_contract_counts(std::map<std::string, long long>& monthly_contract_counts,
                                   const std::function<Json(bool sync)>& get_insurance_snapshots,
                                   const SafeIntFn& safe_int) {
    const Json snapshots = get_insurance_snapshots(false);
    if (!snapshots.is_array())
        return;
    for (const Json& snapshot : snapshots) {
        const long long count = insurance_snapshot_contract_count(snapshot, safe_int);
        if (count == 0)
            continue;
        auto moment = parse_date_text(field_text(snapshot, "saved_at"));
        if (!moment)
            moment = parse_date_text(field_text(snapshot, "captured_at"));
        if (!moment)
            continue;
        const auto it = monthly_contract_counts.find(common::format_date(*moment).substr(0, 7));
        if (it != monthly_contract_counts.end())
            it->second += count;
    }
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

// --- customer status statistics and history

namespace {

const std::vector<std::string> kGenders = {"남성", "여성", "미상"};
const std::vector<std::string> kAgeGroups = {"20대 이하", "30대", "40대", "50대", "60대 이상", "미상"};
const std::vector<std::string> kActivityTypes = {"전화", "미팅", "재상담", "서류요청"};
const std::vector<std::string> kActivityResults = {"진행중", "보류", "계약완료", "계약불발"};

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

long long count_value(const Json& summary, const char* key) {
    if (!summary.is_object() || !summary.contains(key) || summary[key].is_null())
        return 0;
    const auto value = common::int_form(summary[key]);
    if (!value)
        throw ValueError(std::string(key) + " is not a whole number: " + common::json_text(summary[key]));
    return *value;
}

std::string week_key_of(const DateTime& moment) {
    return common::format_date(common::add_days(common::date_only(moment), -weekday(moment)));
}

}  // namespace

Json get_customer_status_stats(const StatusStatsSources& sources) {
    const std::shared_ptr<const Json> customer_list = sources.get_customers();
    const Json& customers = list_or_empty(customer_list);
    const Json schedules = list_or_empty(sources.get_schedules());
    const Json activities = list_or_empty(sources.get_activities());
    const Json record_summary = sources.get_record_status_summary();

    std::map<std::string, Json> record_index;
    if (record_summary.is_object() && record_summary.contains("customers") && record_summary["customers"].is_array())
        for (const Json& entry : record_summary["customers"]) {
            const std::string name = trimmed_field(entry, "name");
            if (!name.empty())
                record_index[name] = entry;
        }

    std::map<std::string, long long> genders;
    std::map<std::string, long long> ages;
    std::map<std::string, long long> folders;
    std::map<std::string, long long> files;
    const DateTime today = common::today_local();
    const std::vector<std::string> month_keys = month_range_keys(12, today);
    const std::vector<std::string> week_keys = week_range_keys(8, today);
    std::map<std::string, long long> month_counts;
    std::map<std::string, long long> week_counts;
    const std::string this_month = common::format_date(today).substr(0, 7);
    const std::string this_week = week_key_of(today);
    long long week_registered = 0;
    long long month_registered = 0;

    for (const Json& customer : customers) {
        std::string gender = trimmed_field(customer, "gender");
        ++genders[gender == "남성" || gender == "여성" ? gender : "미상"];
        ++ages[age_bucket_from_customer(customer, sources.calculate_customer_age_text)];
        const std::string folder = trimmed_field(customer, "folder_status");
        ++folders[folder.empty() ? "미분류" : folder];
        const std::string file = trimmed_field(customer, "file_status");
        ++files[file.empty() ? "파일없음" : file];
        const auto registered = customer_registration_datetime(customer);
        if (!registered)
            continue;
        const std::string month = common::format_date(*registered).substr(0, 7);
        const std::string week = week_key_of(*registered);
        if (contains(month_keys, month))
            ++month_counts[month];
        if (contains(week_keys, week))
            ++week_counts[week];
        month_registered += month == this_month;
        week_registered += week == this_week;
    }

    std::map<std::string, long long> types;
    std::map<std::string, long long> results;
    const Json month_activities =
        rows_where(activities, [&](const Json& row) { return starts_with_field(row, "activity_date", this_month); });
    for (const Json& row : month_activities) {
        const std::string type = trimmed_field(row, "activity_type");
        const std::string result = trimmed_field(row, "result");
        if (contains(kActivityTypes, type))
            ++types[type];
        if (contains(kActivityResults, result))
            ++results[result];
    }
    const long long month_schedules = count_if_rows(schedules, [&](const Json& row) {
        return starts_with_field(row, "schedule_date", this_month) && trimmed_field(row, "schedule_type") != "개인일정";
    });
    const ActivityTallies tallies = tally_activities(month_activities);

    const std::vector<std::string> contract_keys(month_keys.end() - 6, month_keys.end());
    std::map<std::string, long long> contracts;
    for (const std::string& key : contract_keys)
        contracts[key] = 0;
    for (const Json& row : activities) {
        const auto it = contracts.find(common::cp_slice(field_text(row, "activity_date"), 0, 7));
        if (it != contracts.end() && trimmed_field(row, "result") == "계약완료")
            ++it->second;
    }
    add_insurance_contract_counts(contracts, sources.get_insurance_snapshots, sources.safe_int);
    const auto current = contracts.find(this_month);
    const long long month_contracts = current != contracts.end() ? current->second : tallies.contracts;

    long long record_customers = 0;
    long long visits = 0;
    long long surgeries = 0;
    for (const Json& customer : customers) {
        const auto it = record_index.find(trimmed_field(customer, "name"));
        if (it == record_index.end() || !common::json_truthy(it->second))
            continue;
        ++record_customers;
        const Json summary = it->second.is_object() ? it->second.value("summary", Json::object()) : Json::object();
        visits += count_value(summary, "visit_count");
        surgeries += count_value(summary, "surgery_count");
    }

    Json stats = Json::object();
    stats["summary"] = Json{
        {"total_customers", static_cast<long long>(customers.size())},
        {"this_week_registered", week_registered},
        {"this_month_registered", month_registered},
        {"this_month_meetings", tallies.meetings},
        {"this_month_calls", tallies.calls},
        {"this_month_contracts", month_contracts},
        {"this_month_schedules", month_schedules},
        {"record_customers", record_customers},
        {"total_visit_count", visits},
        {"total_surgery_count", surgeries},
    };
    stats["gender_breakdown"] = series_from_ordered_counts(kGenders, genders);
    stats["age_breakdown"] = series_from_ordered_counts(kAgeGroups, ages);
    stats["folder_breakdown"] = breakdown_entries(folders);
    stats["file_breakdown"] = breakdown_entries(files);
    stats["weekly_registration_trend"] = series_from_ordered_counts(week_keys, week_counts, week_trend_label);
    stats["monthly_registration_trend"] = series_from_ordered_counts(month_keys, month_counts, month_trend_label);
    stats["monthly_contract_trend"] = series_from_ordered_counts(contract_keys, contracts, month_trend_label);
    stats["activity_type_breakdown"] = series_from_ordered_counts(kActivityTypes, types);
    stats["activity_result_breakdown"] = series_from_ordered_counts(kActivityResults, results);
    return stats;
}

namespace {

// Both ends lose blanks and middle dots; the separators inside stay.
std::string strip_separators(const std::string& text) {
    static const std::string kDot = "\u00b7";
    size_t begin = 0;
    size_t end = text.size();
    for (bool moved = true; moved && begin < end;) {
        moved = false;
        if (text[begin] == ' ') {
            ++begin;
            moved = true;
        } else if (text.compare(begin, kDot.size(), kDot) == 0) {
            begin += kDot.size();
            moved = true;
        }
    }
    for (bool moved = true; moved && begin < end;) {
        moved = false;
        if (text[end - 1] == ' ') {
            --end;
            moved = true;
        } else if (end - begin >= kDot.size() && text.compare(end - kDot.size(), kDot.size(), kDot) == 0) {
            end -= kDot.size();
            moved = true;
        }
    }
    return text.substr(begin, end - begin);
}

Json stamp_entry(const std::string& stamp, const char* kind, const std::string& title, const std::string& description) {
    return Json{{"date", common::cp_slice(stamp, 0, 10)},
                {"time", common::cp_slice(stamp, 11, 16)},
                {"type", kind},
                {"source_type", kind},
                {"editable", false},
                {"title", title},
                {"description", description}};
}

Json row_entry(const Json& row, const char* kind, const char* date_key, const char* time_key, const char* title_key,
               const char* default_title, const std::string& description) {
    return Json{{"date", field_text(row, date_key)},
                {"time", field_text(row, time_key)},
                {"type", kind},
                {"source_type", kind},
                {"source_id", field_text(row, "id")},
                {"editable", true},
                {"title", row.is_object() && row.contains(title_key) ? field_text(row, title_key) : default_title},
                {"description", description}};
}

Json first_n(const Json& rows, size_t n) {
    Json out = Json::array();
    for (size_t i = 0; i < rows.size() && i < n; ++i)
        out.push_back(rows[i]);
    return out;
}

}  // namespace

Json get_customer_history(const Json& customer_key, const HistorySources& sources) {
    const std::string target = common::strip(common::text_form(customer_key));
    const Json customer =
        customer_views::basic_customer_of(find_customer_by_key(list_or_empty(sources.get_customers_basic()), target));
    if (customer.is_null())
        throw ValueError("고객을 찾을 수 없습니다.");
    const std::string code = trimmed_field(customer, "code");
    const std::string name = trimmed_field(customer, "name");
    const auto belongs = [&](const Json& row) {
        return trimmed_field(row, "customer_code") == code || trimmed_field(row, "customer_name") == name;
    };

    Json schedules = rows_where(list_or_empty(sources.get_schedules()), belongs);
    sort_schedules_latest_first(schedules);
    Json activities = rows_where(list_or_empty(sources.get_activities()), belongs);
    sort_activities_latest_first(activities);
    const Json changes = rows_where(list_or_empty(sources.load_customer_history_logs()), belongs);

    Json timeline = Json::array();
    const std::string created = field_text(customer, "created_at");
    const std::string updated = field_text(customer, "updated_at");
    if (!created.empty())
        timeline.push_back(stamp_entry(created, "customer", "고객 등록", name + " 고객이 등록되었습니다."));
    if (!updated.empty() && updated != created)
        timeline.push_back(stamp_entry(updated, "customer", "고객 정보 수정", "고객 기본 정보가 업데이트되었습니다."));
    for (const Json& row : schedules)
        timeline.push_back(row_entry(
            row, "schedule", "schedule_date", "schedule_time", "title", "일정",
            strip_separators(field_text(row, "schedule_type") + " \u00b7 " + field_text(row, "description"))));
    for (const Json& row : activities)
        timeline.push_back(
            row_entry(row, "activity", "activity_date", "activity_time", "activity_type", "영업활동",
                      strip_separators(field_text(row, "result") + " \u00b7 " + field_text(row, "execution_detail") +
                                       " \u00b7 다음 액션: " + field_text(row, "next_action"))));
    for (const Json& row : changes) {
        const std::string description = trimmed_field(row, "description");
        timeline.push_back(stamp_entry(field_text(row, "changed_at"), "customer_change", "고객 정보 변경",
                                       description.empty() ? "고객 정보가 변경되었습니다." : description));
    }
    sort_timeline(timeline);

    const std::string today = common::format_date(common::today_local());
    const std::string this_month = today.substr(0, 7);
    const Json upcoming = rows_where(schedules, [&today](const Json& row) {
        const std::string date = field_text(row, "schedule_date");
        return !date.empty() && date >= today;
    });
    const auto with_result = [&activities](const char* result) {
        return count_if_rows(activities, [result](const Json& row) { return trimmed_field(row, "result") == result; });
    };

    Json history = Json::object();
    history["customer"] = customer;
    history["summary"] = Json{
        {"activity_count", static_cast<long long>(activities.size())},
        {"schedule_count", static_cast<long long>(schedules.size())},
        {"upcoming_schedule_count", static_cast<long long>(upcoming.size())},
        {"recent_activity_count",
         count_if_rows(activities,
                       [&](const Json& row) { return starts_with_field(row, "activity_date", this_month); })},
        {"failed_contract_count", with_result("계약불발")},
        {"contract_count", with_result("계약완료")},
    };
    history["activities"] = first_n(activities, 20);
    history["schedules"] = first_n(schedules, 20);
    history["upcoming_schedules"] = first_n(upcoming, 10);
    history["timeline"] = first_n(timeline, 40);
    return history;
}

}  // namespace ovra::features::dashboard
