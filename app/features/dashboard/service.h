#pragma once
// The dashboard's small rules: tolerant date reading, registration moments, age groups,
// month and week keys of the trend charts, chart series, breakdown order, trend labels,
// activity tallies, the customer lookup and the orderings of a customer's history.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/json.h"
#include "app/common/list_source.h"

namespace ovra::features::dashboard {

using common::DateTime;

// --- dates, periods and series
// A stored date or date-time text in one of the usual shapes; nullopt when none reads.
std::optional<DateTime> parse_date_text(const Json& value);
// A date and a time kept in two fields ("%Y-%m-%d" or "%Y.%m.%d" with "%H:%M"); a time of
// another shape is dropped and the date reads alone.
std::optional<DateTime> parse_datetime_parts(const Json& date_text, const Json& time_text);
// The first readable of created_at, updated_at, last_contact, latest_file_at.
std::optional<DateTime> customer_registration_datetime(const Json& customer);
using AgeTextFn = std::function<std::string(const Json& birth_date, const Json& resident_number)>;
// "20대 이하", "30대", "40대", "50대", "60대 이상" or "미상".
std::string age_bucket_from_customer(const Json& customer, const AgeTextFn& calculate_customer_age_text);
// "YYYY-MM" keys of `count` months ending with the month of `end_month` (else this month).
std::vector<std::string> month_range_keys(int count = 12, const std::optional<DateTime>& end_month = std::nullopt);
// "YYYY-MM-DD" Mondays of `count` weeks ending with the week of `end_day` (else today).
std::vector<std::string> week_range_keys(int count = 8, const std::optional<DateTime>& end_day = std::nullopt);
int month_last_day(const DateTime& value);
// Monday 0 .. Sunday 6.
int weekday(const DateTime& value);
using LabelFn = std::function<std::string(const std::string& key)>;
// One {key, label, count} per key, 0 for keys without a count.
Json series_from_ordered_counts(const std::vector<std::string>& keys, const std::map<std::string, long long>& counts,
                                const LabelFn& label_fn = {});

using common::ListSource;

// --- home dashboard
// Where the statistics read from; each is called once per computation.
struct DashboardSources {
    ListSource get_customers;
    std::function<Json()> get_schedules;
    std::function<Json()> get_activities;
    std::function<Json()> get_records;
    std::function<Json(bool sync)> get_customer_files;
};
// The home dashboard record (eleven keys) for the month `month_prefix` (trimmed; blank means
// this month). While the schedule store holds no row at all the five sample schedules stand in.
Json get_dashboard_stats(const Json& month_prefix, const DashboardSources& sources);
// The five sample schedules of the month of `now` (nine text fields each, no customer code),
// made afresh and never stored; the first overload reads the local clock.
Json fallback_monthly_schedules();
Json fallback_monthly_schedules(const DateTime& now);

// --- insurance contract counts
using SafeIntFn = std::function<long long(const Json&)>;
// The summary's contract count, else its contract status, else the rows of the first
// non-empty subscription table; 0 when none.
long long insurance_snapshot_contract_count(const Json& snapshot, const SafeIntFn& safe_int);
// Adds each snapshot's count to the month it was saved (else captured) in, for months the
// map already holds.
void add_insurance_contract_counts(std::map<std::string, long long>& monthly_contract_counts,
                                   const std::function<Json(bool sync)>& get_insurance_snapshots,
                                   const SafeIntFn& safe_int);

// --- status statistics and history orderings
// {label, count} per status, labels in byte order.
Json breakdown_entries(const std::map<std::string, long long>& counts);
std::string week_trend_label(const std::string& week_key);    // 2025-02-10 -> 02.10
std::string month_trend_label(const std::string& month_key);  // 2025-02 -> 25.02
struct ActivityTallies {
    long long meetings = 0;
    long long calls = 0;
    long long contracts = 0;
};
ActivityTallies tally_activities(const Json& activity_rows);
// The first customer whose trimmed code, else id, else name is `key`; null when none.
Json find_customer_by_key(const Json& customers, const std::string& key);
// Latest first by (date, time, created_at) as stored; equal rows keep their order.
void sort_schedules_latest_first(Json& schedule_rows);
void sort_activities_latest_first(Json& activity_rows);
// "%Y-%m-%d %H:%M:%S" of the entry's date and time when they read, else "<date> <time>".
std::string timeline_sort(const Json& entry);
// Greatest timeline_sort key first; equal keys keep their order.
void sort_timeline(Json& entries);

// --- customer status statistics and history
struct StatusStatsSources {
    ListSource get_customers;
    std::function<Json()> get_schedules;
    std::function<Json()> get_activities;
    std::function<Json()> get_record_status_summary;
    std::function<Json(bool sync)> get_insurance_snapshots;
    SafeIntFn safe_int;
    AgeTextFn calculate_customer_age_text;
};
// The customer status panel: summary, gender, age, folder and file breakdowns, registration
// trends (8 weeks, 12 months), contracts of 6 months and this month's activity breakdowns.
Json get_customer_status_stats(const StatusStatsSources& sources);

struct HistorySources {
    // The basic list, or the full list when it is kept: only a customer's basic members are taken.
    ListSource get_customers_basic;
    std::function<Json()> get_schedules;
    std::function<Json()> get_activities;
    std::function<Json()> load_customer_history_logs;
};
// One customer's history (found by code, id or name): counts, latest activities and
// schedules (20), upcoming schedules (10) and the timeline (40), newest first. Raises
// ValueError "고객을 찾을 수 없습니다." when no customer matches.
Json get_customer_history(const Json& customer_key, const HistorySources& sources);

}  // namespace ovra::features::dashboard
