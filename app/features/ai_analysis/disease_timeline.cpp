#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/ai_analysis/row_values.h"
#include "app/features/ai_analysis/service.h"

namespace ovra::features::ai_analysis {

namespace {

struct VisitRow {
    std::string date;
    std::string code;
    std::string name;
    std::string hospital;
    std::string visit_type;
    long long amount = 0;
    long long visit_days = 1;
    std::string month;
    bool korean = false;
};

using VisitKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// Python int() of a slice of the month key; raises like int() does.
int month_part(const std::string& key, long start, long end) {
    const std::string piece = head_chars(key, end).substr(head_chars(key, start).size());
    const auto value = whole_text(piece);
    if (!value)
        throw ValueError("invalid literal for int() with base 10: '" + piece + "'", kMalformedRowsText);
    return static_cast<int>(*value);
}

common::DateTime first_of_month(const std::string& key) {
    const auto day = parse_day(key + "-01");
    if (!day)
        throw ValueError("time data '" + key + "-01' does not match format '%Y-%m-%d'", kMalformedRowsText);
    return *day;
}

std::optional<double> mean_month_gap(const std::vector<std::string>& months) {
    if (months.size() < 2)
        return std::nullopt;
    double total = 0;
    common::DateTime previous = first_of_month(months.front());
    for (size_t i = 1; i < months.size(); ++i) {
        const common::DateTime current = first_of_month(months[i]);
        total += static_cast<double>(common::days_between(current, previous)) / 30.0;
        previous = current;
    }
    return common::round_half_even(total / static_cast<double>(months.size() - 1), 1);
}

long long span_in_months(const std::string& first, const std::string& last) {
    const auto from = parse_day(first + "-01");
    const auto to = parse_day(last + "-01");
    if (!from || !to)
        return 0;
    return (to->year - from->year) * 12LL + (to->month - from->month);
}

Json disease_item(const std::string& code, const std::string& name, const std::vector<const VisitRow*>& rows,
                  const std::string& cutoff_12m, const RecurrenceDecision& decide, const Logger& logger) {
    long long western = 0;
    long long korean = 0;
    bool inpatient = false;
    bool outpatient = false;
    long long total_visits = 0;
    long long total_amount = 0;
    long long recent = 0;
    std::map<std::string, std::pair<long long, long long>> by_month;
    std::string first = rows.front()->date;
    std::string last = first;
    for (const VisitRow* row : rows) {
        (row->korean ? korean : western) += 1;
        inpatient = inpatient || row->visit_type.find("입원") != std::string::npos;
        outpatient = outpatient || row->visit_type.find("외래") != std::string::npos;
        total_visits += row->visit_days;
        total_amount += row->amount;
        auto& month = by_month[row->month];
        month.first += row->visit_days;
        month.second += row->amount;
        first = std::min(first, row->date);
        last = std::max(last, row->date);
        if (row->date >= cutoff_12m)
            recent += row->visit_days;
    }
    const char* medicine = western > 0 && korean > 0 ? "양방+한방" : korean > 0 ? "한방" : "양방";
    const char* visit_type = inpatient && outpatient ? "외래+입원" : inpatient ? "입원" : "외래";

    Json monthly = Json::array();
    monthly.get_ref<Json::array_t&>().reserve(by_month.size());
    std::vector<std::string> months;
    for (const auto& [key, sums] : by_month) {
        Json record = record_with_room(4);
        common::append_member(record, "year", month_part(key, 0, 4));
        common::append_member(record, "month", month_part(key, 5, 7));
        common::append_member(record, "visit_count", sums.first);
        common::append_member(record, "total_amount", sums.second);
        monthly.push_back(std::move(record));
        months.push_back(key);
    }
    const std::string first_month = head_chars(first, 7);
    const std::string last_month = head_chars(last, 7);

    std::optional<double> interval;
    try {
        interval = mean_month_gap(months);
    } catch (const std::exception& error) {
        if (logger)
            logger->warn("재발 간격 계산 실패 [{} {}]: {}", code, name, error.what());
    }
    const long long span = span_in_months(first_month, last_month);
    std::string pattern = decide(total_visits, recent, span, interval);

    Json item = record_with_room(13);
    common::append_member(item, "disease_code", code);
    common::append_member(item, "disease_name", name);
    common::append_member(item, "medicine_type", medicine);
    common::append_member(item, "medicine_breakdown", Json{{"western", western}, {"korean", korean}});
    common::append_member(item, "visit_type", visit_type);
    common::append_member(item, "total_visits", total_visits);
    common::append_member(item, "total_amount", total_amount);
    common::append_member(item, "monthly_data", std::move(monthly));
    common::append_member(item, "first_date", first_month);
    common::append_member(item, "last_date", last_month);
    common::append_member(item, "recent_12m_visits", recent);
    common::append_member(item, "recurrence_interval_months", interval ? Json(*interval) : Json());
    common::append_member(item, "recurrence_pattern", std::move(pattern));
    return item;
}

}  // namespace

Json parse_disease_timeline(const Json& basic_rows, const std::string& reference_date,
                            const KoreanMedicineTest& is_korean_medicine,
                            const RecurrenceDecision& decide_recurrence_pattern, const Logger& logger) {
    Json result = Json::array();
    if (basic_rows.is_null() || basic_rows.empty())
        return result;
    if (!basic_rows.is_array())
        throw ValueError("the basic rows are not a list", kMalformedRowsText);
    // On 29 February the day a year earlier clamps to the 28th.
    const common::DateTime reference = parse_day(reference_date).value_or(common::today_local());
    const std::string cutoff_12m = common::format_date(common::add_years(reference, -1));

    std::map<VisitKey, std::pair<long long, long long>> merged;  // visit days, amount
    static constexpr std::array<std::string_view, 8> kKeys = {
        "amount", "date", "disease_code", "disease_name", "hospital_name", "department", "visit_days", "visit_type"};
    std::string scratch;
    for (const Json& record : basic_rows) {
        if (!record.is_object())
            throw ValueError("a basic row is not a record", kMalformedRowsText);
        const auto [amount_value, date_value, code_value, name_value, hospital_value, department_value, days_value,
                    type_value] = pick_members(record, kKeys);
        const long long amount = truncated_or(*amount_value, 0);
        if (amount <= 0)
            continue;
        std::string date = head_chars(text_view(*date_value, scratch), 10);
        if (date > reference_date)
            continue;
        // A visit without a readable day cannot be placed in a month; it goes alone, so the
        // disease's other visits still count.
        if (date.size() != 10 || date[4] != '-' || date[7] != '-' || !parse_day(date))
            continue;
        std::string code(common::strip_view(text_view(*code_value, scratch)));
        if (code.empty())
            code = "UNKNOWN";
        std::string name(common::strip_view(text_view(*name_value, scratch)));
        std::string hospital(text_view(*hospital_value, scratch));
        if (name.empty()) {
            const std::string department(text_view(*department_value, scratch));
            name = department.empty() ? hospital : hospital.empty() ? department : department + " " + hospital;
            if (name.empty())
                name = "미분류";
        }
        const long long days = std::max(1LL, truncated_or(*days_value, 1));
        auto& sums = merged[VisitKey{std::move(date), std::move(code), std::move(name), std::move(hospital),
                                     std::string(text_view(*type_value, scratch))}];
        sums.first += days;
        sums.second += amount;
    }
    if (merged.empty())
        return result;

    std::vector<VisitRow> rows;
    rows.reserve(merged.size());
    for (const auto& [key, sums] : merged) {
        VisitRow row{std::get<0>(key),
                     std::get<1>(key),
                     std::get<2>(key),
                     std::get<3>(key),
                     std::get<4>(key),
                     sums.second,
                     sums.first,
                     head_chars(std::get<0>(key), 7),
                     false};
        row.korean = is_korean_medicine(Json(row.hospital));
        rows.push_back(std::move(row));
    }

    std::map<std::pair<std::string, std::string>, size_t> group_of;
    std::vector<std::vector<const VisitRow*>> groups;
    for (const VisitRow& row : rows) {
        const auto [it, added] = group_of.try_emplace({row.code, row.name}, groups.size());
        if (added)
            groups.emplace_back();
        groups[it->second].push_back(&row);
    }

    std::vector<Json> items;
    items.reserve(groups.size());
    for (const auto& group : groups) {
        const std::string& code = group.front()->code;
        const std::string& name = group.front()->name;
        try {
            items.push_back(disease_item(code, name, group, cutoff_12m, decide_recurrence_pattern, logger));
        } catch (const std::exception& error) {
            if (logger)
                logger->warn("disease_timeline 행 처리 실패 [{} {}]: {}", code, name, error.what());
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
        return a["total_amount"].get<long long>() > b["total_amount"].get<long long>();
    });
    for (Json& item : items)
        result.push_back(std::move(item));
    return result;
}

}  // namespace ovra::features::ai_analysis
