#pragma once
// The stand-in server's shared pieces: the state tests steer, the record of what arrived,
// and the registry through which each endpoint-group file adds its routes.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin {

using Json = nlohmann::ordered_json;

// One request as an endpoint sees it.
struct Call {
    std::string method;
    std::string path;
    const httplib::Request* raw = nullptr;
    Json json;  // the body parsed, null when it is not JSON

    std::string param(const std::string& name) const { return raw->get_param_value(name); }
    bool has_param(const std::string& name) const { return raw->has_param(name); }
    std::string header(const std::string& name) const { return raw->get_header_value(name); }
    // The token after "Bearer " ("" when the header is missing or holds none).
    std::string bearer() const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent in pieces without a Content-Length.
    bool chunked = false;

    static Reply json(const Json& value, int status = 200);
    static Reply text(std::string body, int status, std::string content_type = "text/plain; charset=utf-8");
};

// Everything tests can steer, behind one lock. `data` holds the endpoint groups' knobs
// (each group documents its own keys); overrides replace an endpoint's answer.
class State {
public:
    State();

    // Resets knobs, overrides and the record to the start values.
    void reset();
    // Merges `patch` into the knobs (RFC 7386 merge patch).
    void patch(const Json& patch);
    Json get(const Json::json_pointer& pointer, const Json& fallback = nullptr) const;
    Json snapshot() const;
    void set(const Json::json_pointer& pointer, const Json& value);

    void record(const Json& entry);
    Json records() const;

    // Queues an answer for (method, path): {"method", "path", "status", "json" or "body",
    // "content_type", "headers", "delay_ms", "times" (-1 or absent: every time)}.
    void add_override(const Json& override_rule);
    // The first matching override with uses left, taking one use; null when none.
    Json take_override(const std::string& method, const std::string& path);

    std::string base_url() const;
    void set_base_url(std::string url);

    std::atomic<bool> stopping{false};

private:
    static Json defaults();
    mutable std::mutex m_lock;
    Json m_data;
    Json m_records = Json::array();
    Json m_overrides = Json::array();
    std::string m_base_url;
};

using Handler = std::function<Reply(const Call&, State&)>;

struct Route {
    std::string method;
    std::string path;
    Handler handler;
};

// Endpoint groups register their routes and their start values for State::data.
class Registry {
public:
    static Registry& instance();
    void add_group(const char* name, std::function<void(Registry&)> install);
    void route(std::string method, std::string path, Handler handler);
    // Start values of the group's knobs, merged into the state's data on every reset.
    void defaults(const Json& values);

    void install_all();
    const std::vector<Route>& routes() const { return m_routes; }
    const Json& default_data() const { return m_defaults; }

private:
    std::vector<std::pair<std::string, std::function<void(Registry&)>>> m_groups;
    std::vector<Route> m_routes;
    Json m_defaults = Json::object();
    bool m_installed = false;
};

// `static GroupRegistration reg("name", [](Registry& r) { ... });` in a group's file.
struct GroupRegistration {
    GroupRegistration(const char* name, std::function<void(Registry&)> install) {
        Registry::instance().add_group(name, std::move(install));
    }
};

// The refusal of a call without "Authorization: Bearer <token>" or with a token listed in the
// "revoked_tokens" knob (401 either way); nothing when the caller may go on.
std::optional<Reply> refuse_unauthorized(const Call& call, State& state);

// The small installer the release files offer (see downloads.cpp) and its SHA-256 in hex.
inline constexpr const char* TEST_INSTALLER_PATH = "/downloads/ovra-test-installer.sh";
const std::string& test_installer();
std::string test_installer_sha256();

// The server envelope of the product's server.
Json ok_envelope(const Json& data);
Json error_envelope(const std::string& error, const std::string& message = "");

// "YYYY-MM-DDTHH:MM:SS" in UTC, the server's clock.
std::string server_time_now();

// Base64url without padding, and percent-encoding with the unreserved characters kept.
std::string base64url(const std::string& bytes);
std::string percent_encode(const std::string& text);

}  // namespace standin
