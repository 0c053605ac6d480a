#include "app/features/calendar_sync/events.h"

#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/calendar_sync/authorization.h"

namespace ovra::features::calendar_sync {

namespace {

constexpr const char* kEvents = "/calendars/primary/events";

std::string event_path(const std::string& event_id) {
    return std::string(kEvents) + "/" + common::url_encode(event_id);
}

Json when(const std::string& date_str, const std::string& time, bool all_day, bool is_end) {
    if (all_day)
        return Json{{"date", is_end ? _next_day_str(date_str) : date_str}, {"timeZone", TIME_ZONE}};
    return Json{{"dateTime", date_str + "T" + time + ":00"}, {"timeZone", TIME_ZONE}};
}

void set_times(Json& event, const std::string& date_str, const std::string& start_time, const std::string& end_time) {
    const bool all_day = common::strip(start_time).empty();
    event["start"] = when(date_str, start_time, all_day, false);
    event["end"] = when(date_str, end_time, all_day, true);
}

}  // namespace

std::string create_event(const std::string& date_str, const std::string& title, const std::string& description,
                         const std::string& start_time, const std::string& end_time, bool interactive,
                         const std::optional<std::string>& recurrence_rule) {
    const CalendarClient client = _build_service(interactive);
    Json event{{"summary", title}, {"description", description}};
    set_times(event, date_str, start_time, end_time);
    if (recurrence_rule && !recurrence_rule->empty())
        event["recurrence"] = Json::array({*recurrence_rule});
    const Json reply = client.call("POST", kEvents, {}, event);
    return reply.is_object() ? common::text_form(reply.value("id", Json(""))) : std::string();
}

std::string update_event(const std::string& event_id, const std::string& date_str, const std::string& title,
                         const std::string& description, const std::string& start_time, const std::string& end_time,
                         bool interactive, const std::optional<std::string>& recurrence_rule) {
    const CalendarClient client = _build_service(interactive);
    Json event = client.call("GET", event_path(event_id));
    if (!event.is_object())
        event = Json::object();
    event["summary"] = title;
    event["description"] = description;
    set_times(event, date_str, start_time, end_time);
    if (recurrence_rule) {
        if (recurrence_rule->empty())
            event.erase("recurrence");
        else
            event["recurrence"] = Json::array({*recurrence_rule});
    }
    const Json reply = client.call("PUT", event_path(event_id), {}, event);
    const std::string id = reply.is_object() ? common::text_form(reply.value("id", Json(""))) : std::string();
    return id.empty() ? event_id : id;
}

void delete_event(const std::string& event_id, bool interactive) {
    _build_service(interactive).call("DELETE", event_path(event_id));
}

Json list_events(int days_back, int days_forward, bool interactive, const std::string& start_date,
                 const std::string& end_date) {
    const CalendarClient client = _build_service(interactive);
    const auto [time_min, time_max] = list_window(days_back, days_forward, start_date, end_date);
    Json items = Json::array();
    std::string page_token;
    do {
        common::HttpQuery query = {{"timeMin", iso_with_offset(time_min)},
                                   {"timeMax", iso_with_offset(time_max)},
                                   {"singleEvents", "true"},
                                   {"orderBy", "startTime"},
                                   {"maxResults", "2500"}};
        if (!page_token.empty())
            query.emplace_back("pageToken", page_token);
        const Json reply = client.call("GET", kEvents, query);
        if (reply.is_object() && reply.contains("items") && reply["items"].is_array()) {
            for (const Json& item : reply["items"])
                items.push_back(item);
        }
        page_token = reply.is_object() ? common::text_form(reply.value("nextPageToken", Json(""))) : std::string();
    } while (!page_token.empty());
    Json rows = Json::array();
    for (const Json& item : items)
        rows.push_back(calendar_event_row(item));
    return rows;
}

}  // namespace ovra::features::calendar_sync
