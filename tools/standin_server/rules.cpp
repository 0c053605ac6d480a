// Rule data endpoints.
//   GET  /api/app/rules/disclosure-bundle?version=V   knob "rules"/"bundle": the payload served
//        ({"version", "revision", "rules_sha256", "assignment_source", "organization_id",
//        "bundle_id", "rules"}); null, or a payload whose "version" equals V, answers
//        {"unchanged": true, "version": V}. No token needed.
//   GET  /api/app/rules/surgery-master?version=V      knob "rules"/"surgery_master": the master
//        object; null or one whose "version" equals V answers "unchanged". No token needed.
//   POST /api/app/rules/surgery-feedback             appends the body to "rules"/"feedback";
//        answers {"id", "status": "received", "target"}
//   POST /api/app/rules/surgery-feedback/cancel      appends the body to "rules"/"feedback_cancels";
//        answers {"target", "cancelled": true}
//   GET  /api/app/rules/user-overrides                knob "rules"/"user_overrides":
//        {"user_id", "revision", "updated_at", "record_rules"}
//   PUT  /api/app/rules/user-overrides {"record_rules"}  stores them, revision + 1
// Every endpoint but the first two wants "Authorization: Bearer <token>" (401 without one);
// tokens listed in "revoked_tokens" are refused with 401.

#include "tools/standin_server/standin.h"

#include <algorithm>

namespace standin {
namespace {

std::string version_of(const Json& value) {
    if (!value.is_object() || !value.contains("version"))
        return {};
    const Json& version = value["version"];
    return version.is_string() ? version.get<std::string>() : version.dump();
}

Reply disclosure_bundle(const Call& call, State& state) {
    const Json payload = state.get(Json::json_pointer("/rules/bundle"));
    const std::string asked = call.param("version");
    if (!payload.is_object() || (call.has_param("version") && version_of(payload) == asked))
        return Reply::json(ok_envelope(Json{{"unchanged", true}, {"version", asked}}));
    return Reply::json(ok_envelope(payload));
}

Reply surgery_master(const Call& call, State& state) {
    const Json master = state.get(Json::json_pointer("/rules/surgery_master"));
    const std::string asked = call.param("version");
    if (!master.is_object() || (call.has_param("version") && version_of(master) == asked))
        return Reply::json(ok_envelope(Json{{"unchanged", true}, {"version", asked}}));
    return Reply::json(ok_envelope(Json{{"version", master.value("version", Json(""))}, {"master", master}}));
}

Reply surgery_feedback(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    if (!call.json.is_object())
        return Reply::json(error_envelope("bad_request", "JSON 본문이 필요합니다."), 400);
    Json feedback = state.get(Json::json_pointer("/rules/feedback"), Json::array());
    feedback.push_back(call.json);
    state.set(Json::json_pointer("/rules/feedback"), feedback);
    return Reply::json(ok_envelope(
        Json{{"id", feedback.size()}, {"status", "received"}, {"target", call.json.value("target", Json(""))}}));
}

Reply surgery_feedback_cancel(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    if (!call.json.is_object())
        return Reply::json(error_envelope("bad_request", "JSON 본문이 필요합니다."), 400);
    Json cancels = state.get(Json::json_pointer("/rules/feedback_cancels"), Json::array());
    cancels.push_back(call.json);
    state.set(Json::json_pointer("/rules/feedback_cancels"), cancels);
    return Reply::json(ok_envelope(Json{{"target", call.json.value("target", Json(""))}, {"cancelled", true}}));
}

Reply user_overrides_get(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    return Reply::json(ok_envelope(state.get(Json::json_pointer("/rules/user_overrides"), Json::object())));
}

Reply user_overrides_put(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return *refusal;
    if (!call.json.is_object() || !call.json.value("record_rules", Json()).is_object())
        return Reply::json(error_envelope("bad_request", "record_rules 객체가 필요합니다."), 400);
    Json stored = state.get(Json::json_pointer("/rules/user_overrides"), Json::object());
    const Json revision = stored.value("revision", Json(0));
    stored["record_rules"] = call.json["record_rules"];
    stored["revision"] = (revision.is_number_integer() ? revision.get<long long>() : 0) + 1;
    stored["updated_at"] = server_time_now();
    state.set(Json::json_pointer("/rules/user_overrides"), stored);
    return Reply::json(ok_envelope(stored));
}

GroupRegistration rules("rules", [](Registry& r) {
    r.defaults(Json{{"rules",
                     {{"bundle", nullptr},
                      {"surgery_master", nullptr},
                      {"feedback", Json::array()},
                      {"feedback_cancels", Json::array()},
                      {"user_overrides",
                       {{"user_id", 1001}, {"revision", 0}, {"updated_at", ""}, {"record_rules", Json::object()}}}}}});
    r.route("GET", "/api/app/rules/disclosure-bundle", disclosure_bundle);
    r.route("GET", "/api/app/rules/surgery-master", surgery_master);
    r.route("POST", "/api/app/rules/surgery-feedback", surgery_feedback);
    r.route("POST", "/api/app/rules/surgery-feedback/cancel", surgery_feedback_cancel);
    r.route("GET", "/api/app/rules/user-overrides", user_overrides_get);
    r.route("PUT", "/api/app/rules/user-overrides", user_overrides_put);
});

}  // namespace
}  // namespace standin
