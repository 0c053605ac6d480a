#include "app/features/calendar_sync/event_rows.h"

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::calendar_sync {

const QTimeZone& local_tz() {
    // The zone has kept +09:00 without daylight saving since 1988; the fixed offset stands in
    // where the system has no zone data.
    static const QTimeZone zone = [] {
        QTimeZone named(QByteArrayLiteral("Asia/Seoul"));
        return named.isValid() ? named : QTimeZone(9 * 3600);
    }();
    return zone;
}

// The ISO reader: date, or date, one separator and a time with an optional offset.
std::optional<QDateTime> read_iso_datetime(const std::string& text) {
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

namespace {

QDateTime day_bound(const QDate& day, bool end) {
    return QDateTime(day, end ? QTime(23, 59, 59) : QTime(0, 0, 0), local_tz());
}

std::string text_of(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it == object.end() ? std::string() : common::strip(common::text_form(*it));
}

}  // namespace

Json calendar_event_row(const Json& event) {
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

std::pair<QDateTime, QDateTime> list_window(int days_back, int days_forward, const std::string& start_date,
                                            const std::string& end_date) {
    QDateTime time_min;
    QDateTime time_max;
    if (!start_date.empty() && !end_date.empty()) {
        const auto first = read_iso_datetime(common::strip(start_date));
        const auto last = read_iso_datetime(common::strip(end_date));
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
    return {time_min, time_max};
}

std::optional<QDateTime> _parse_google_datetime(const std::string& value) {
    std::string text = common::strip(value);
    if (text.empty())
        return std::nullopt;
    if (text.back() == 'Z')
        text = text.substr(0, text.size() - 1) + "+00:00";
    return read_iso_datetime(text);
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
