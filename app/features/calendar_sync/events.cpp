#include "app/features/calendar_sync/events.h"

#include <QTimeZone>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/calendar_sync/authorization.h"

namespace ovra::features::calendar_sync {

namespace {

constexpr const char* kEvents = "/calendars/primary/events";

const QTimeZone& local_tz() {
    // The zone has kept +09:00 without daylight saving since 1988; the fixed offset stands in
    // where the system has no zone data.
    static const QTimeZone zone = [] {
        QTimeZone named(QByteArrayLiteral("Asia/Seoul"));
        return named.isValid() ? named : QTimeZone(9 * 3600);
    }();
    return zone;
}

std::string event_path(const std::string& event_id) {
    return std::string(kEvents) + "/" + common::url_encode(event_id);
}

// The ISO reader: date, or date, one separator and a time with an optional offset.
std::optional<QDateTime> read_iso(const std::string& text) {
    static const common::Regex pattern(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:(?s:.)([0-9]{2})(?::([0-9]{2})(?::([0-9]{2})(?:\.([0-9]{6}|[0-9]{3}))?)?)?)"
        R"(([+-])?(?:([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?)?$)");
    const auto m = pattern.match(text);
    if (!m)
        return std::nullopt;
    auto num = [&](size_t index) {
        const auto group = m->group(text, index);
        return group && !group->empty() ? std::stoi(*group) : 0;
    };
    const bool has_sign = m->group(text, 8).has_value();
    const bool has_offset = m->group(text, 9).has_value();
    if (has_sign != has_offset)
        return std::nullopt;
    const QDate date(num(1), num(2), num(3));
    int millis = 0;
    if (const auto fraction = m->group(text, 7))
        millis = fraction->size() == 3 ? std::stoi(*fraction) : std::stoi(*fraction) / 1000;
    const QTime time(num(4), num(5), num(6), millis);
    if (!date.isValid() || !time.isValid() || num(1) == 0)
        return std::nullopt;
    if (!has_offset)
        return QDateTime(date, time, local_tz());
    const int offset = (num(9) * 3600 + num(10) * 60 + num(11)) * (*m->group(text, 8) == "-" ? -1 : 1);
    if (num(10) > 59 || num(11) > 59 || num(9) > 23)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(offset)).toTimeZone(local_tz());
}

std::string iso_with_offset(const QDateTime& value) {
    return value.toString(Qt::ISODate).toStdString();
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

std::string text_of(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it == object.end() ? std::string() : common::strip(common::text_form(*it));
}

Json event_row(const Json& event) {
    auto part = [&event](const char* key) {
        const Json value = event.is_object() ? event.value(key, Json::object()) : Json::object();
        return common::json_truthy(value) && value.is_object() ? value : Json::object();
    };
    const Json start = part("start");
    const Json end = part("end");
    const std::string start_date = text_of(start, "date");
    const std::string end_date = text_of(end, "date");
    const auto start_at =
        _parse_google_datetime(start.is_object() ? common::text_form(start.value("dateTime", Json(""))) : "");
    const auto end_at =
        _parse_google_datetime(end.is_object() ? common::text_form(end.value("dateTime", Json(""))) : "");
    auto date_of = [](const std::optional<QDateTime>& at, const std::string& fallback) {
        return at ? at->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString() : fallback;
    };
    auto time_of = [](const std::optional<QDateTime>& at) {
        return at ? at->time().toString(QStringLiteral("HH:mm")).toStdString() : std::string();
    };
    return Json{{"calendar_event_id", text_of(event, "id")},
                {"title", text_of(event, "summary")},
                {"description", text_of(event, "description")},
                {"schedule_date", date_of(start_at, start_date)},
                {"schedule_time", time_of(start_at)},
                {"end_date", date_of(end_at, end_date)},
                {"end_time", time_of(end_at)},
                {"all_day", !start_date.empty() && !start_at},
                {"status", text_of(event, "status")}};
}

QDateTime day_bound(const QDate& day, bool end) {
    return QDateTime(day, end ? QTime(23, 59, 59) : QTime(0, 0, 0), local_tz());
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
    QDateTime time_min;
    QDateTime time_max;
    if (!start_date.empty() && !end_date.empty()) {
        const auto first = read_iso(common::strip(start_date));
        const auto last = read_iso(common::strip(end_date));
        if (!first || !last)
            throw ValueError("Invalid isoformat string: '" + (first ? end_date : start_date) + "'");
        // Only the calendar date counts: a time or an offset in the text is dropped, not converted.
        auto day = [](const std::string& text) {
            return QDate::fromString(QString::fromStdString(common::strip(text).substr(0, 10)), Qt::ISODate);
        };
        time_min = day_bound(day(start_date), false);
        time_max = day_bound(day(end_date), true);
    } else {
        const QDate today = QDateTime::currentDateTime().toTimeZone(local_tz()).date();
        time_min = day_bound(today.addDays(-days_back), false);
        time_max = day_bound(today.addDays(days_forward), true);
    }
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
        rows.push_back(event_row(item));
    return rows;
}

std::optional<QDateTime> _parse_google_datetime(const std::string& value) {
    std::string text = common::strip(value);
    if (text.empty())
        return std::nullopt;
    if (text.back() == 'Z')
        text = text.substr(0, text.size() - 1) + "+00:00";
    return read_iso(text);
}

std::string _next_day_str(const std::string& date_str) {
    static const common::Regex pattern(R"(^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$)");
    const auto m = pattern.match(date_str);
    if (!m || date_str.find('\n') != std::string::npos)
        return date_str;
    const int year = std::stoi(*m->group(date_str, 1));
    const int month = std::stoi(*m->group(date_str, 2));
    const int day = std::stoi(*m->group(date_str, 3));
    if (!common::is_valid_date(year, month, day))
        return date_str;
    try {
        return common::format_date(common::add_days(common::make_date(year, month, day), 1));
    } catch (const ValueError&) {
        return date_str;
    }
}

}  // namespace ovra::features::calendar_sync
