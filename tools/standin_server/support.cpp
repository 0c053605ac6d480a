// GET /api/support/notifications?since=S
// Knob "support": the data object answered ("new_admin_reply_count", "open_count",
// "badge_count", "new_replies"); "server_time" is the server's clock unless the knob sets it.

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

GroupRegistration support("support", [](Registry& r) {
    r.defaults(
        Json{{"support",
              {{"new_admin_reply_count", 0}, {"open_count", 0}, {"badge_count", 0}, {"new_replies", Json::array()}}}});
    r.route("GET", "/api/support/notifications", [](const Call& call, State& state) {
        if (auto refusal = refuse_unauthorized(call, state))
            return *refusal;
        Json data = state.get(Json::json_pointer("/support"), Json::object());
        if (data.is_object() && !data.contains("server_time"))
            data["server_time"] = server_time_now();
        return Reply::json(ok_envelope(data));
    });
});

}  // namespace
}  // namespace standin
