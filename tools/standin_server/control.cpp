// Test steering, under "/__standin/" (never recorded):
//   POST /__standin/reset                   knobs, overrides and record back to the start (any body,
//                                            none included)
//   GET  /__standin/state                   the knobs; POST merges a JSON merge patch into them
//   POST /__standin/override                {"method", "path", "status", "json" | "body",
//                                            "content_type", "headers", "delay_ms", "times"} or a list of them:
//                                            the next `times` calls (all when absent) get this answer;
//                                            with only "delay_ms" the normal answer comes late
//   GET  /__standin/requests[?path=P]       what arrived, oldest first
//   any  /__standin/echo                    the request as the server saw it

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

Reply echo(const Call& call, State&) {
    Json headers = Json::object();
    for (const auto& [name, value] : call.raw->headers) {
        std::string key = name;
        for (auto& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key.rfind("remote_", 0) == 0 || key.rfind("local_", 0) == 0)
            continue;
        headers[key] = value;
    }
    Json query = Json::array();
    for (const auto& [name, value] : call.raw->params)
        query.push_back(Json::array({name, value}));
    return Reply::json(Json{{"method", call.method},
                            {"path", call.path},
                            {"target", call.raw->target},
                            {"query", query},
                            {"headers", headers},
                            {"body", call.raw->body}});
}

GroupRegistration control("control", [](Registry& r) {
    r.route("POST", "/__standin/reset", [](const Call&, State& state) {
        state.reset();
        return Reply::json(Json{{"ok", true}});
    });
    r.route("GET", "/__standin/state", [](const Call&, State& state) { return Reply::json(state.snapshot()); });
    r.route("POST", "/__standin/state", [](const Call& call, State& state) {
        if (!call.json.is_object())
            return Reply::json(error_envelope("bad_request", "a JSON object is expected"), 400);
        state.patch(call.json);
        return Reply::json(Json{{"ok", true}});
    });
    r.route("POST", "/__standin/override", [](const Call& call, State& state) {
        Json overrides = call.json.is_array() ? call.json : Json::array({call.json});
        for (const auto& override_rule : overrides) {
            if (!override_rule.is_object() || !override_rule.contains("path"))
                return Reply::json(error_envelope("bad_request", "each override needs a path"), 400);
        }
        for (const auto& override_rule : overrides)
            state.add_override(override_rule);
        return Reply::json(Json{{"ok", true}});
    });
    r.route("GET", "/__standin/requests", [](const Call& call, State& state) {
        Json records = state.records();
        if (!call.has_param("path"))
            return Reply::json(records);
        Json picked = Json::array();
        for (const auto& entry : records) {
            if (entry["path"] == call.param("path"))
                picked.push_back(entry);
        }
        return Reply::json(picked);
    });
    r.route("*", "/__standin/echo", echo);
});

}  // namespace
}  // namespace standin
