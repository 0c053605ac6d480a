#pragma once
// The schedules page handler: lists, adds, changes and deletes schedules, pushes every saved
// schedule to the calendar, reads, starts and ends the calendar connection and imports calendar
// events. Every calendar call (the push, event deletion, sign-in, listing) runs on a worker
// thread of the bridge with its request time-outs, so the page is never held by the network or
// by a sign-in the planner has not finished; the local rows are written on the GUI thread.

#include <functional>
#include <set>
#include <string>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_lifecycle.h"
#include "app/bridge/bridge_workers.h"
#include "app/common/json.h"

namespace ovra::features::schedules {

// (result, failure text): the failure text is empty when the job returned.
using CalendarJobDone = std::function<void(const Json& result, const std::string& error)>;
// Runs `job` on a worker thread of the bridge; `done` gets its result, or its failure's text,
// on the GUI thread. False, starting nothing, once the bridge is shutting down.
bool run_calendar_job(bridge::Bridge& bridge, const std::string& name, bridge::Fetcher job, CalendarJobDone done);

// The push of one stored row on the calling thread (a worker): the toasts it raised, to be
// shown with show_collected_toasts on the GUI thread.
Json push_collecting_toasts(const std::string& schedule_id);
void show_collected_toasts(bridge::Bridge& bridge, const Json& toasts);

// The push of one stored row on a worker. On the GUI thread afterwards: the push's failure
// toast, then `done` with the text of a failure the push raised before it could mark the row
// ("" otherwise).
void push_schedule_in_background(bridge::Bridge& bridge, const std::string& schedule_id,
                                 std::function<void(const std::string& error)> done = {});

class SchedulesBridgeHandler : public bridge::FeatureHandler {
public:
    explicit SchedulesBridgeHandler(bridge::Bridge& bridge);

    // --- rows
    void get_schedules();
    void add_schedule(const std::string& json_str);
    void update_schedule(const std::string& schedule_id, const std::string& json_str);
    void delete_schedule(const std::string& schedule_id);

    // --- the calendar connection
    void get_google_calendar_auth_status();
    // The client's status, or {available, connected false, error} when it fails.
    Json fetch_google_calendar_auth_status();
    void authorize_google_calendar();
    void reconnect_google_calendar();
    void disconnect_google_calendar();
    // Ends a sign-in that waits for the browser; its answer says it was cancelled.
    void cancel_google_calendar_authorization();

    // --- imports
    void sync_google_calendar_schedules();
    void sync_google_calendar_schedules_range(const std::string& start_date, const std::string& end_date);
    void ensure_google_calendar_schedules_range(const std::string& start_date, const std::string& end_date,
                                                const std::string& month_key);

    const std::set<std::string>& calendar_synced_months() const { return _calendar_synced_months; }

private:
    void emit_json(const std::string& action, const Json& payload);

    bridge::Bridge& _bridge;
    std::set<std::string> _calendar_synced_months;
};

}  // namespace ovra::features::schedules
