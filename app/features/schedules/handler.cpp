#include "app/features/schedules/handler.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <exception>
#include <utility>

#include "app/bridge/bridge_threading.h"
#include "app/bridge/bridge_utils.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/calendar_sync/authorization.h"
#include "app/features/calendar_sync/events.h"
#include "app/features/schedules/calendar_push.h"
#include "app/features/schedules/runtime.h"

namespace ovra::features::schedules {

namespace {

using common::member_or_null;
using common::strip;
using common::text_form;

// The answer of a sign-in step: {"ok": true} or {"ok": false, "error"}.
Json sign_in_answer(const std::function<void()>& step) {
    try {
        step();
        return Json{{"ok", true}};
    } catch (const std::exception& error) {
        return Json{{"ok", false}, {"error", failure_text(error)}};
    }
}

constexpr const char* SCHEDULE_REFUSAL = "일정 정보를 읽을 수 없습니다.";

// The data of a page's add or change: a start time the calendar could not take is refused
// before anything is stored.
Json parsed_schedule(const std::string& json_str) {
    Json data = bridge::page_json_row(json_str, SCHEDULE_REFUSAL);
    if (data.contains("schedule_time"))
        check_schedule_time(data["schedule_time"]);
    return data;
}

Json listed_and_imported(bool interactive, const std::string& start_date, const std::string& end_date) {
    const Json events = calendar_sync::list_events(3650, 3650, interactive, start_date, end_date);
    return import_google_calendar_events(events);
}

}  // namespace

bool run_calendar_job(bridge::Bridge& bridge, const std::string& name, bridge::Fetcher job, CalendarJobDone done) {
    return bridge._run_job(name, std::move(job), std::move(done));
}

Json push_collecting_toasts(const std::string& schedule_id) {
    Json toasts = Json::array();
    sync_schedule_calendar(
        schedule_id, false,
        calendar_push([&toasts](const std::string& key, const std::string& level, const Json& values) {
            toasts.push_back(Json{{"key", key}, {"level", level}, {"values", values}});
        }));
    return toasts;
}

void show_collected_toasts(bridge::Bridge& bridge, const Json& toasts) {
    for (const Json& toast : toasts.is_array() ? toasts : Json::array())
        bridge._toast(text_form(toast["key"]), text_form(toast["level"]), toast["values"]);
}

void push_schedule_in_background(bridge::Bridge& bridge, const std::string& schedule_id,
                                 std::function<void(const std::string& error)> done) {
    QPointer<bridge::Bridge> guard(&bridge);
    run_calendar_job(
        bridge, "scheduleCalendarPush", [schedule_id] { return Json{{"toasts", push_collecting_toasts(schedule_id)}}; },
        [guard, done](const Json& result, const std::string& error) {
            if (!guard)
                return;
            show_collected_toasts(*guard, member_or_null(result, "toasts"));
            if (done)
                done(error);
        });
}

SchedulesBridgeHandler::SchedulesBridgeHandler(bridge::Bridge& bridge) : _bridge(bridge) {
    // The pages show the address of a waiting sign-in, to be opened by hand when the browser
    // does not start. The sign-in runs on a worker; the pages hear of it on the GUI thread.
    QPointer<bridge::Bridge> guard(&bridge);
    calendar_sync::set_sign_in_listener([guard](const std::string& url) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, url] {
                if (guard)
                    guard->emit_data_ready("googleCalendarSignInAddress", common::json_compact(Json{{"url", url}}));
            },
            Qt::QueuedConnection);
    });
}

void SchedulesBridgeHandler::emit_json(const std::string& action, const Json& payload) {
    _bridge.emit_data_ready(action, common::json_compact(payload));
}

// --- rows

void SchedulesBridgeHandler::get_schedules() {
    _bridge._start_data_fetch(
        "schedules", [] { return schedules::get_schedules(); }, "schedules.load_failed");
}

void SchedulesBridgeHandler::add_schedule(const std::string& json_str) {
    Json row;
    try {
        const Json data = parsed_schedule(json_str);
        // A row without its title or day is no schedule, whatever else it holds.
        if (!bridge::has_text_member(data, "title") || !bridge::has_text_member(data, "schedule_date"))
            throw ValueError("일정 제목과 날짜를 입력해 주세요.");
        row = schedules::add_schedule(data);
    } catch (const std::exception& error) {
        _bridge._toast("schedule.add_failed", "error", {{"error", failure_text(error)}});
        return;
    }
    QPointer<bridge::Bridge> guard(&_bridge);
    push_schedule_in_background(_bridge, text_form(member_or_null(row, "id")), [guard, row](const std::string& error) {
        if (!guard)
            return;
        // The row stays saved whatever the push did; its answer carries the row as added.
        if (!error.empty()) {
            guard->_toast("schedule.add_failed", "error", {{"error", error}});
            return;
        }
        guard->_toast("schedule.added", "success");
        guard->emit_data_ready("scheduleAdded", common::json_compact(row));
    });
}

void SchedulesBridgeHandler::update_schedule(const std::string& schedule_id, const std::string& json_str) {
    bool changed = false;
    try {
        const Json data = parsed_schedule(json_str);
        if (data.empty())
            throw ValueError(SCHEDULE_REFUSAL);
        // A change names the table's own columns only.
        for (const auto& [key, value] : data.items())
            if (std::find(SCHEDULES_FIELDS.begin(), SCHEDULES_FIELDS.end(), key) == SCHEDULES_FIELDS.end())
                throw ValueError("일정에 없는 항목입니다: " + key);
        changed = schedules::update_schedule(schedule_id, data);
    } catch (const std::exception& error) {
        _bridge._toast("schedule.update_failed", "error", {{"error", failure_text(error)}});
        return;
    }
    if (!changed) {
        _bridge._toast("schedule.not_found", "error");
        return;
    }
    QPointer<bridge::Bridge> guard(&_bridge);
    push_schedule_in_background(_bridge, schedule_id, [guard, schedule_id](const std::string& error) {
        if (!guard)
            return;
        if (!error.empty()) {
            guard->_toast("schedule.update_failed", "error", {{"error", error}});
            return;
        }
        guard->_toast("schedule.updated", "success");
        guard->emit_data_ready("scheduleUpdated", schedule_id);
    });
}

void SchedulesBridgeHandler::delete_schedule(const std::string& schedule_id) {
    const Json row = schedules::get_schedule(schedule_id);
    const std::string event_id = strip(common::truthy_text(member_or_null(row, "calendar_event_id")));
    if (!schedules::delete_schedule(schedule_id)) {
        _bridge._toast("schedule.not_found", "error");
        return;
    }
    _bridge._toast("schedule.deleted", "success");
    _bridge.emit_data_ready("scheduleDeleted", schedule_id);
    // The event goes afterwards, off the GUI thread; an event already gone or a calendar out of
    // reach changes nothing for the page.
    if (!event_id.empty()) {
        run_calendar_job(
            _bridge, "scheduleCalendarDelete",
            [event_id] {
                try {
                    calendar_sync::delete_event(event_id, false);
                } catch (const std::exception&) {
                }
                return Json();
            },
            {});
    }
}

// --- the calendar connection

void SchedulesBridgeHandler::get_google_calendar_auth_status() {
    _bridge._start_data_fetch(
        "googleCalendarAuthStatus", [this] { return fetch_google_calendar_auth_status(); },
        "google_calendar.status_load_failed");
}

Json SchedulesBridgeHandler::fetch_google_calendar_auth_status() {
    try {
        return calendar_sync::get_auth_status();
    } catch (const std::exception& error) {
        return Json{{"available", false}, {"connected", false}, {"error", failure_text(error)}};
    }
}

void SchedulesBridgeHandler::authorize_google_calendar() {
    // A second request while a sign-in waits for the browser is dropped: one answer comes.
    _bridge._start_data_fetch(
        "googleCalendarAuthorized",
        [] { return sign_in_answer([] { calendar_sync::ensure_authenticated(true); }); },
        "google_calendar.status_load_failed");
}

void SchedulesBridgeHandler::reconnect_google_calendar() {
    _bridge._start_data_fetch(
        "googleCalendarAuthorized",
        [] {
            return sign_in_answer([] {
                calendar_sync::clear_authentication();
                calendar_sync::ensure_authenticated(true);
            });
        },
        "google_calendar.status_load_failed");
}

void SchedulesBridgeHandler::disconnect_google_calendar() {
    emit_json("googleCalendarDisconnected", sign_in_answer([] { calendar_sync::clear_authentication(); }));
}

void SchedulesBridgeHandler::cancel_google_calendar_authorization() {
    calendar_sync::cancel_pending_authorization();
}

// --- imports

void SchedulesBridgeHandler::sync_google_calendar_schedules() {
    QPointer<bridge::Bridge> guard(&_bridge);
    run_calendar_job(
        _bridge, "googleCalendarSchedulesSync", [] { return listed_and_imported(true, "", ""); },
        [guard](const Json& result, const std::string& error) {
            if (!guard)
                return;
            std::string failure = error;
            if (failure.empty()) {
                try {
                    guard->_track_usage_quiet("calendar_sync", Json{{"source", "manual_sync"}, {"interactive", true}});
                    guard->emit_data_ready("googleCalendarSchedulesSynced", common::json_compact(result));
                    guard->_toast("google_calendar.synced", "success",
                                  {{"imported", result.value("imported", 0)}, {"updated", result.value("updated", 0)}});
                    return;
                } catch (const std::exception& late) {
                    failure = failure_text(late);
                }
            }
            guard->_toast("google_calendar.sync_reload_failed", "error", {{"error", failure}});
        });
}

void SchedulesBridgeHandler::sync_google_calendar_schedules_range(const std::string& start_date,
                                                                  const std::string& end_date) {
    QPointer<bridge::Bridge> guard(&_bridge);
    run_calendar_job(
        _bridge, "googleCalendarSchedulesRange",
        [start_date, end_date] { return listed_and_imported(false, start_date, end_date); },
        [guard, start_date, end_date](const Json& result, const std::string& error) {
            if (!guard)
                return;
            std::string failure = error;
            if (failure.empty()) {
                try {
                    guard->_track_usage_quiet("calendar_sync", Json{{"source", "range_sync"},
                                                                    {"interactive", false},
                                                                    {"start_date", start_date},
                                                                    {"end_date", end_date}});
                    guard->emit_data_ready("googleCalendarSchedulesRangeSynced", common::json_compact(result));
                    return;
                } catch (const std::exception& late) {
                    failure = failure_text(late);
                }
            }
            guard->emit_data_ready("googleCalendarSchedulesRangeFailed", common::json_compact({{"error", failure}}));
            guard->_toast("google_calendar.range_sync_failed", "error", {{"error", failure}});
        });
}

void SchedulesBridgeHandler::ensure_google_calendar_schedules_range(const std::string& start_date,
                                                                   const std::string& end_date,
                                                                   const std::string& month_key) {
    std::string key = strip(month_key);
    if (key.empty())
        key = strip(common::cp_slice(start_date, 0, 7));
    if (key.empty()) {
        emit_json("googleCalendarSchedulesRangeSkipped", {{"month_key", ""}, {"reason", "invalid"}});
        return;
    }
    if (_calendar_synced_months.count(key)) {
        emit_json("googleCalendarSchedulesRangeSkipped", {{"month_key", key}, {"reason", "cached"}});
        return;
    }
    _calendar_synced_months.insert(key);
    QPointer<bridge::Bridge> guard(&_bridge);
    const bool started = run_calendar_job(
        _bridge, "googleCalendarSchedulesMonth",
        [start_date, end_date] { return listed_and_imported(false, start_date, end_date); },
        [this, guard, start_date, end_date, key](const Json& result, const std::string& error) {
            if (!guard)
                return;
            std::string failure = error;
            if (failure.empty()) {
                try {
                    guard->_track_usage_quiet("calendar_sync", Json{{"source", "ensure_range"},
                                                                    {"interactive", false},
                                                                    {"start_date", start_date},
                                                                    {"end_date", end_date},
                                                                    {"month_key", key}});
                    Json answer = result.is_object() ? result : Json::object();
                    answer["month_key"] = key;
                    guard->emit_data_ready("googleCalendarSchedulesRangeSynced", common::json_compact(answer));
                    return;
                } catch (const std::exception& late) {
                    failure = failure_text(late);
                }
            }
            // A later call for the month tries again.
            _calendar_synced_months.erase(key);
            guard->emit_data_ready("googleCalendarSchedulesRangeFailed",
                                   common::json_compact({{"error", failure}, {"month_key", key}}));
            guard->_toast("google_calendar.month_sync_failed", "error", {{"error", failure}});
        });
    if (!started)
        _calendar_synced_months.erase(key);
}

}  // namespace ovra::features::schedules
