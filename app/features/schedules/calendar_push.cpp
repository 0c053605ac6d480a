#include "app/features/schedules/calendar_push.h"

#include <algorithm>
#include <cstdio>

#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/calendar_sync/events.h"
#include "app/features/schedules/runtime.h"

namespace ovra::features::schedules {

namespace {

std::string cell(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : common::strip(common::text_form(*it));
}

void mark(const std::string& schedule_id, const Json& members) {
    update_schedule(schedule_id, members);
}

}  // namespace

CalendarPush calendar_push(std::function<void(const std::string&, const std::string&, const Json&)> toast) {
    CalendarPush push;
    push.create_event = [](const std::string& date, const std::string& title, const std::string& description,
                           const std::string& start, const std::string& end, bool interactive,
                           const std::optional<std::string>& rule) {
        return calendar_sync::create_event(date, title, description, start, end, interactive, rule);
    };
    push.update_event = [](const std::string& id, const std::string& date, const std::string& title,
                           const std::string& description, const std::string& start, const std::string& end,
                           bool interactive, const std::optional<std::string>& rule) {
        return calendar_sync::update_event(id, date, title, description, start, end, interactive, rule);
    };
    push.toast = std::move(toast);
    return push;
}

std::string calendar_end_time(const std::string& start_time) {
    if (start_time.empty())
        return {};
    std::string hour_text = "09";
    std::string minute_text = "00";
    if (start_time.find(':') != std::string::npos) {
        hour_text = common::cp_slice(start_time, 0, 2);
        minute_text = common::cp_slice(start_time, 3, 5);
    }
    const auto hour = common::json_int(Json(hour_text));
    if (!hour)
        throw ValueError("invalid literal for int() with base 10: '" + hour_text + "'");
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", std::min(*hour + 1, 23LL));
    return text + (":" + minute_text);
}

void check_schedule_time(const Json& value) {
    static const common::Regex pattern(R"(^([01][0-9]|2[0-3]):[0-5][0-9]$)");
    const std::string text = common::strip(common::text_form(value));
    if (!text.empty() && !pattern.fullmatch(text))
        throw ValueError("일정 시간은 00:00~23:59 사이의 HH:MM 형식(예: 09:30)으로 입력해 주세요.");
}

void sync_schedule_calendar(const std::string& schedule_id, bool interactive, const CalendarPush& push) {
    if (schedule_id.empty())
        return;
    if (!common::json_truthy(get_app_setting("customer_calendar_sync", false))) {
        mark(schedule_id, {{"calendar_sync_status", "disabled"}});
        return;
    }
    const Json row = get_schedule(schedule_id);
    if (!row.is_object())
        return;
    const std::string title = cell(row, "title");
    const std::string date = cell(row, "schedule_date");
    if (title.empty() || date.empty()) {
        mark(schedule_id, {{"calendar_sync_status", "pending"}});
        return;
    }
    const std::string customer = cell(row, "customer_name");
    const std::string description = cell(row, "description");
    const std::string start = cell(row, "schedule_time");
    const std::string end = calendar_end_time(start);
    const std::string summary = customer.empty() ? title : "[" + customer + "] " + title;
    const std::string recurring = common::lower(cell(row, "recurring"));
    std::optional<std::string> rule;
    if (recurring == "1" || recurring == "true" || recurring == "yes" || recurring == "y" || recurring == "t")
        rule = "RRULE:FREQ=YEARLY";
    try {
        const std::string event_id = cell(row, "calendar_event_id");
        const std::string stored =
            event_id.empty() ? push.create_event(date, summary, description, start, end, interactive, rule)
                             : push.update_event(event_id, date, summary, description, start, end, interactive, rule);
        mark(schedule_id, {{"calendar_event_id", stored}, {"calendar_sync_status", "synced"}});
    } catch (const std::exception& error) {
        mark(schedule_id, {{"calendar_sync_status", "error"}});
        common::log::get("ovra.action")->warn("calendar push of schedule {} failed: {}", schedule_id, error.what());
        if (push.toast)
            push.toast("schedule.calendar_sync_failed", "error", Json{{"error", failure_text(error)}});
    }
}

}  // namespace ovra::features::schedules
