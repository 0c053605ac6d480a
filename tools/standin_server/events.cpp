// POST /api/events/usage {"event_code", "quantity", "metadata"}: accepted and recorded.

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

GroupRegistration events("events", [](Registry& r) {
    r.route("POST", "/api/events/usage", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        if (!call.json.is_object() || !call.json.value("event_code", Json()).is_string())
            return Reply::json(error_envelope("bad_request", "event_code가 필요합니다."), 400);
        return Reply::json(Json{{"ok", true}});
    });
});

}  // namespace
}  // namespace standin
