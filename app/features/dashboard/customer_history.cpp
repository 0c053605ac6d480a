#include "app/features/dashboard/customer_history.h"

#include <algorithm>
#include <cctype>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/activities/runtime.h"
#include "app/features/dashboard/runtime.h"
#include "app/features/schedules/runtime.h"

namespace ovra::features::dashboard {

namespace {

using common::DateTime;

// Reads `text` whole against a strptime-like format: %Y four digits, %m %d %H %M %S one or
// two digits, a blank matches a run of white space, "T" also matches "t".
std::optional<DateTime> read_format(std::string_view text, std::string_view format) {
    DateTime value;
    size_t at = 0;
    auto number = [&](size_t min_digits, size_t max_digits, int& out) {
        size_t count = 0;
        int result = 0;
        while (count < max_digits && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            result = result * 10 + (text[at] - '0');
            ++at;
            ++count;
        }
        out = result;
        return count >= min_digits;
    };
    for (size_t f = 0; f < format.size(); ++f) {
        const char c = format[f];
        if (c == '%' && f + 1 < format.size()) {
            const char spec = format[++f];
            bool ok = false;
            switch (spec) {
                case 'Y':
                    ok = number(4, 4, value.year);
                    break;
                case 'm':
                    ok = number(1, 2, value.month) && value.month >= 1 && value.month <= 12;
                    break;
                case 'd':
                    ok = number(1, 2, value.day);
                    break;
                case 'H':
                    ok = number(1, 2, value.hour) && value.hour <= 23;
                    break;
                case 'M':
                    ok = number(1, 2, value.minute) && value.minute <= 59;
                    break;
                case 'S':
                    ok = number(1, 2, value.second) && value.second <= 59;
                    break;
                default:
                    return std::nullopt;
            }
            if (!ok)
                return std::nullopt;
        } else if (c == ' ') {
            const size_t start = at;
            while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
            if (at == start)
                return std::nullopt;
        } else {
            if (at >= text.size())
                return std::nullopt;
            const bool same = text[at] == c || (c == 'T' && text[at] == 't');
            if (!same)
                return std::nullopt;
            ++at;
        }
    }
    if (at != text.size() || !common::is_valid_date(value.year, value.month, value.day))
        return std::nullopt;
    return value;
}

std::string field(const Json& row, std::string_view key) {
    return common::text_form(common::member_or_null(row, key));
}
std::string trimmed(const Json& row, std::string_view key) {
    return common::strip(field(row, key));
}

// Rows sorted newest first by the three fields as stored; ties keep their order.
Json newest_first(Json rows, const std::vector<std::string>& keys) {
    std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
        for (const std::string& key : keys) {
            const std::string left = field(a, key);
            const std::string right = field(b, key);
            if (left != right)
                return left > right;
        }
        return false;
    });
    return rows;
}

// The text with every blank and middle dot removed from both ends.
std::string trim_separators(const std::string& text) {
    static const std::string kDot = "\u00B7";
    std::string_view view(text);
    for (bool changed = true; changed && !view.empty();) {
        changed = false;
        if (view.front() == ' ') {
            view.remove_prefix(1);
            changed = true;
        } else if (view.starts_with(kDot)) {
            view.remove_prefix(kDot.size());
            changed = true;
        }
        if (view.empty())
            break;
        if (view.back() == ' ') {
            view.remove_suffix(1);
            changed = true;
        } else if (view.ends_with(kDot)) {
            view.remove_suffix(kDot.size());
            changed = true;
        }
    }
    return std::string(view);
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

Json row_entry(const Json& row, const char* kind, const std::string& date_key, const std::string& time_key,
               const std::string& title, const std::string& description) {
    return Json{{"date", field(row, date_key)},
                {"time", field(row, time_key)},
                {"type", kind},
                {"source_type", kind},
                {"source_id", field(row, "id")},
                {"editable", true},
                {"title", title},
                {"description", description}};
}

std::string timeline_sort(const Json& entry) {
    const std::string date = field(entry, "date");
    const std::string time = field(entry, "time");
    if (const auto moment = parse_datetime_parts(date, time))
        return common::format_datetime(*moment);
    return date + " " + time;
}

Json first(const Json& rows, size_t count) {
    Json out = Json::array();
    for (size_t i = 0; i < rows.size() && i < count; ++i)
        out.push_back(rows[i]);
    return out;
}

}  // namespace

std::optional<DateTime> parse_date_text(const std::string& value) {
    const std::string text = common::strip(value);
    if (text.empty())
        return std::nullopt;
    for (const char* format :
         {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d", "%Y.%m.%d", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"}) {
        if (auto moment = read_format(text, format))
            return moment;
    }
    const std::pair<size_t, const char*> leading[] = {
        {19, "%Y-%m-%d %H:%M:%S"}, {16, "%Y-%m-%d %H:%M"}, {10, "%Y-%m-%d"}};
    for (const auto& [length, format] : leading) {
        if (common::cp_len(text) < length)
            continue;
        if (auto moment = read_format(common::cp_slice(text, 0, static_cast<long>(length)), format))
            return moment;
    }
    return std::nullopt;
}

std::optional<DateTime> parse_datetime_parts(const std::string& date_text, const std::string& time_text) {
    const std::string date = common::strip(date_text);
    const std::string time = common::strip(time_text);
    if (date.empty())
        return std::nullopt;
    if (!time.empty()) {
        const std::string joined = date + " " + time;
        for (const char* format : {"%Y-%m-%d %H:%M", "%Y.%m.%d %H:%M"}) {
            if (auto moment = read_format(joined, format))
                return moment;
        }
    }
    return parse_date_text(date);
}

Json get_customer_history(const std::string& customer_key, const HistorySources& sources) {
    const std::string target = common::strip(customer_key);
    Json customer;
    for (const Json& entry : sources.get_customers_basic()) {
        if (trimmed(entry, "code") == target || trimmed(entry, "id") == target || trimmed(entry, "name") == target) {
            customer = entry;
            break;
        }
    }
    if (customer.is_null())
        throw ValueError("고객을 찾을 수 없습니다.");
    const std::string code = trimmed(customer, "code");
    const std::string name = trimmed(customer, "name");
    auto belongs = [&](const Json& row) {
        return trimmed(row, "customer_code") == code || trimmed(row, "customer_name") == name;
    };
    auto mine = [&](const Json& rows) {
        Json out = Json::array();
        for (const Json& row : rows)
            if (belongs(row))
                out.push_back(row);
        return out;
    };
    const Json schedules =
        newest_first(mine(sources.get_schedules()), {"schedule_date", "schedule_time", "created_at"});
    const Json activities =
        newest_first(mine(sources.get_activities()), {"activity_date", "activity_time", "created_at"});
    const Json changes = mine(sources.load_customer_history_logs());

    Json timeline = Json::array();
    const std::string created = field(customer, "created_at");
    const std::string updated = field(customer, "updated_at");
    if (!created.empty())
        timeline.push_back(stamp_entry(created, "customer", "고객 등록", name + " 고객이 등록되었습니다."));
    if (!updated.empty() && updated != created)
        timeline.push_back(stamp_entry(updated, "customer", "고객 정보 수정", "고객 기본 정보가 업데이트되었습니다."));
    for (const Json& row : schedules) {
        const std::string title = row.contains("title") ? field(row, "title") : "일정";
        timeline.push_back(row_entry(row, "schedule", "schedule_date", "schedule_time", title,
                                     trim_separators(field(row, "schedule_type") + " · " + field(row, "description"))));
    }
    for (const Json& row : activities) {
        const std::string title = row.contains("activity_type") ? field(row, "activity_type") : "영업활동";
        const std::string description = field(row, "result") + " · " + field(row, "execution_detail") +
                                        " · 다음 액션: " + field(row, "next_action");
        timeline.push_back(
            row_entry(row, "activity", "activity_date", "activity_time", title, trim_separators(description)));
    }
    for (const Json& row : changes) {
        const std::string description = trimmed(row, "description");
        timeline.push_back(stamp_entry(field(row, "changed_at"), "customer_change", "고객 정보 변경",
                                       description.empty() ? "고객 정보가 변경되었습니다." : description));
    }
    std::vector<std::pair<std::string, Json>> keyed;
    for (Json& entry : timeline)
        keyed.emplace_back(timeline_sort(entry), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json sorted = Json::array();
    for (auto& [key, entry] : keyed)
        sorted.push_back(std::move(entry));

    const DateTime today_value = sources.today();
    const std::string today = common::format_date(today_value);
    const std::string month = today.substr(0, 7);
    Json upcoming = Json::array();
    for (const Json& row : schedules)
        if (const std::string date = field(row, "schedule_date"); !date.empty() && date >= today)
            upcoming.push_back(row);
    int recent = 0;
    int failed = 0;
    int contracts = 0;
    for (const Json& row : activities) {
        recent += common::starts_with(field(row, "activity_date"), month) ? 1 : 0;
        failed += trimmed(row, "result") == "계약불발" ? 1 : 0;
        contracts += trimmed(row, "result") == "계약완료" ? 1 : 0;
    }
    Json summary = {{"activity_count", activities.size()},
                    {"schedule_count", schedules.size()},
                    {"upcoming_schedule_count", upcoming.size()},
                    {"recent_activity_count", recent},
                    {"failed_contract_count", failed},
                    {"contract_count", contracts}};
    return Json{{"customer", customer},
                {"summary", summary},
                {"activities", first(activities, 20)},
                {"schedules", first(schedules, 20)},
                {"upcoming_schedules", first(upcoming, 10)},
                {"timeline", first(sorted, 40)}};
}

Json get_customer_history(const std::string& customer_key) {
    HistorySources sources;
    sources.get_customers_basic = _get_customers_basic;
    sources.get_schedules = schedules::get_schedules;
    sources.get_activities = activities::get_activities;
    sources.load_customer_history_logs = _load_customer_history_logs;
    return get_customer_history(customer_key, sources);
}

}  // namespace ovra::features::dashboard
