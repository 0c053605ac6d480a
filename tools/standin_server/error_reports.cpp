// POST /api/app/error-reports: 201 {"ok": true, "data": {"report_no": N}} with a number that
// grows by one per report, the same number again for a repeated client_report_id, 401 without
// a bearer token. Other answers (text numbers, 400, 404, 500, slow) come from overrides.

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

GroupRegistration error_reports("error_reports", [](Registry& r) {
    r.defaults(Json{{"error_reports", {{"next_report_no", 1000}, {"received", Json::object()}}}});
    r.route("POST", "/api/app/error-reports", [](const Call& call, State& state) {
        if (call.bearer().empty())
            return Reply::json(Json{{"ok", false}, {"error", "unauthorized"}}, 401);
        if (!call.json.is_object() || !call.json.contains("client_report_id"))
            return Reply::json(Json{{"ok", false}, {"error", "bad report"}}, 400);
        const std::string id =
            call.json["client_report_id"].is_string() ? call.json["client_report_id"].get<std::string>() : "";
        const auto received = Json::json_pointer("/error_reports/received");
        Json seen = state.get(received, Json::object());
        if (!seen.contains(id)) {
            const long long number =
                state.get(Json::json_pointer("/error_reports/next_report_no"), Json(1000)).get<long long>();
            seen[id] = number;
            state.set(received, seen);
            state.set(Json::json_pointer("/error_reports/next_report_no"), number + 1);
        }
        return Reply::json(Json{{"ok", true}, {"data", {{"report_no", seen[id]}}}}, 201);
    });
});

}  // namespace
}  // namespace standin
