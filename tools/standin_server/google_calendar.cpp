// A synthetic calendar service under "/google": the OAuth endpoints of an installed app
// (authorisation with a loopback redirect and PKCE, code exchange, refresh) and the events of
// the calendar "primary".
//   GET  /google/o/oauth2/auth       redirects to the loopback redirect_uri with code and state
//                                    (error=access_denied with knob "deny_consent")
//   POST /google/token               authorization_code (checks the PKCE verifier, client and
//                                    redirect) or refresh_token; tokens "at-N" / "rt-N"
//   GET  /google/calendar/v3/calendars/primary                 {"id": knob "identity"}
//   POST|GET|PUT|DELETE /google/calendar/v3/calendars/primary/events[/ID]
//                                    insert, get, update, delete and list (the events that
//                                    end after timeMin and start before timeMax, all-day ones
//                                    at timeMin's offset; pages of knob "page_size" events;
//                                    pageToken is the offset)
// Knobs under "calendar":
//   "events"          the stored events, in insertion order (tests may preload them, e.g. a
//                     cancelled one)
//   "expires_in"      lifetime of issued access tokens in seconds (default 3600)
//   "expired_tokens"  access tokens the API refuses with 401 (as an expired token)
//   "refresh_denied"  when true, refresh grants answer 400 invalid_grant
//   "deny_consent"    when true, the consent redirect carries error=access_denied
// Tokens listed in "revoked_tokens" are refused with 401; slow replies come from answer
// overrides with "delay_ms".

#include <openssl/sha.h>

#include <algorithm>
#include <optional>

#include "tools/standin_server/standin.h"

namespace standin {
namespace {

constexpr const char* kEventsPath = "/google/calendar/v3/calendars/primary/events";

Json knob(const State& state, const std::string& name, const Json& fallback) {
    return state.get(Json::json_pointer("/calendar/" + name), fallback);
}

// Days from 1970-01-01 to a civil date.
long long days_from_civil(long long y, long long m, long long d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

// The east offset in seconds of an RFC 3339 time ("+09:00", "Z"); 0 when it has none.
long long offset_of(const std::string& text) {
    const size_t at = text.find_last_of("+-");
    if (at == std::string::npos || at < 19 || at + 6 > text.size())
        return 0;
    const long long seconds = std::stoll(text.substr(at + 1, 2)) * 3600 + std::stoll(text.substr(at + 4, 2)) * 60;
    return text[at] == '-' ? -seconds : seconds;
}

// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH:MM]", or of a date's midnight
// `offset` seconds east of UTC; nullopt for any other text.
std::optional<long long> epoch_of(const std::string& text, long long offset) {
    auto digits = [&text](size_t at, size_t n) -> std::optional<long long> {
        if (at + n > text.size())
            return std::nullopt;
        long long value = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    if (!y || !m || !d)
        return std::nullopt;
    const long long day = days_from_civil(*y, *m, *d) * 86400;
    if (text.size() == 10)
        return day - offset;
    const auto hh = digits(11, 2), mm = digits(14, 2), ss = digits(17, 2);
    if (!hh || !mm || !ss)
        return std::nullopt;
    return day + *hh * 3600 + *mm * 60 + *ss - offset_of(text);
}

// When an event's start or end ("dateTime", else "date") is.
std::optional<long long> event_time(const Json& event, const char* member, long long offset) {
    const Json when = event.value(member, Json::object());
    if (!when.is_object())
        return std::nullopt;
    if (when.contains("dateTime") && when["dateTime"].is_string())
        return epoch_of(when["dateTime"].get<std::string>(), offset);
    if (when.contains("date") && when["date"].is_string())
        return epoch_of(when["date"].get<std::string>(), offset);
    return std::nullopt;
}

std::string pkce_s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

Reply oauth_error(const std::string& error, const std::string& description, int status = 400) {
    return Reply::json(Json{{"error", error}, {"error_description", description}}, status);
}

Reply api_error(int status, const std::string& message) {
    return Reply::json(Json{{"error", Json{{"code", status}, {"message", message}}}}, status);
}

int next_counter(State& state) {
    const int n = knob(state, "counter", 0).get<int>() + 1;
    state.set(Json::json_pointer("/calendar/counter"), n);
    return n;
}

Reply authorize(const Call& call, State& state) {
    const std::string redirect = call.param("redirect_uri");
    if (redirect.rfind("http://127.0.0.1:", 0) != 0 && redirect.rfind("http://localhost:", 0) != 0)
        return oauth_error("invalid_request", "redirect_uri must be a loopback address");
    if (call.param("response_type") != "code" || call.param("code_challenge_method") != "S256" ||
        call.param("code_challenge").empty() || call.param("client_id").empty())
        return oauth_error("invalid_request", "code, S256 challenge and client_id are required");
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    if (knob(state, "deny_consent", false) == true) {
        location += "error=access_denied&state=" + percent_encode(call.param("state"));
    } else {
        const std::string code = "code-" + std::to_string(next_counter(state));
        state.set(Json::json_pointer("/calendar/codes/" + code), Json{{"challenge", call.param("code_challenge")},
                                                                      {"client_id", call.param("client_id")},
                                                                      {"redirect_uri", redirect},
                                                                      {"scope", call.param("scope")},
                                                                      {"access_type", call.param("access_type")}});
        location += "code=" + code + "&state=" + percent_encode(call.param("state"));
    }
    Reply reply = Reply::text("", 302);
    reply.headers.emplace_back("Location", location);
    return reply;
}

Reply issue_tokens(State& state, const std::string& refresh_token) {
    const int n = next_counter(state);
    Json body{{"access_token", "at-" + std::to_string(n)},
              {"expires_in", knob(state, "expires_in", 3600)},
              {"token_type", "Bearer"},
              {"scope", "https://www.googleapis.com/auth/calendar"}};
    if (!refresh_token.empty())
        body["refresh_token"] = refresh_token;
    return Reply::json(body);
}

Reply token(const Call& call, State& state) {
    const std::string grant = call.param("grant_type");
    if (grant == "authorization_code") {
        const std::string code = call.param("code");
        const Json pending = knob(state, "codes/" + code, nullptr);
        if (!pending.is_object())
            return oauth_error("invalid_grant", "Malformed auth code.");
        state.set(Json::json_pointer("/calendar/codes/" + code), nullptr);
        if (pending["challenge"] != pkce_s256(call.param("code_verifier")))
            return oauth_error("invalid_grant", "Invalid code verifier.");
        if (pending["client_id"] != call.param("client_id") || pending["redirect_uri"] != call.param("redirect_uri"))
            return oauth_error("invalid_grant", "client or redirect does not match.");
        return issue_tokens(state, "rt-" + std::to_string(next_counter(state)));
    }
    if (grant == "refresh_token") {
        if (call.param("refresh_token").empty() || knob(state, "refresh_denied", false) == true)
            return oauth_error("invalid_grant", "Token has been expired or revoked.");
        return issue_tokens(state, "");
    }
    return oauth_error("unsupported_grant_type", "Invalid grant_type: " + grant);
}

std::optional<Reply> refuse(const Call& call, State& state) {
    if (auto refusal = refuse_unauthorized(call, state))
        return api_error(401, "Request had invalid authentication credentials.");
    const Json expired = knob(state, "expired_tokens", Json::array());
    if (expired.is_array() && std::find(expired.begin(), expired.end(), Json(call.bearer())) != expired.end())
        return api_error(401, "Request had invalid authentication credentials.");
    return std::nullopt;
}

Reply primary(const Call& call, State& state) {
    if (auto refusal = refuse(call, state))
        return *refusal;
    return Reply::json(Json{{"id", knob(state, "identity", "planner@example.com")}, {"timeZone", "Asia/Seoul"}});
}

Reply events(const Call& call, State& state) {
    if (auto refusal = refuse(call, state))
        return *refusal;
    Json stored = knob(state, "events", Json::array());
    const std::string rest = call.path.substr(std::string(kEventsPath).size());
    if (rest.empty() || rest == "/") {
        if (call.method == "POST") {
            if (!call.json.is_object())
                return api_error(400, "Bad Request");
            Json event = call.json;
            event["id"] = "ev" + std::to_string(next_counter(state));
            event["status"] = "confirmed";
            stored.push_back(event);
            state.set(Json::json_pointer("/calendar/events"), stored);
            return Reply::json(event);
        }
        if (call.method != "GET")
            return api_error(405, "Method Not Allowed");
        for (const char* name : {"timeMin", "timeMax", "singleEvents", "orderBy", "maxResults"}) {
            if (!call.has_param(name))
                return api_error(400, std::string("Missing ") + name);
        }
        // As the calendar answers: the events that end after timeMin and start before timeMax;
        // one whose times do not read is listed.
        const long long zone = offset_of(call.param("timeMin"));
        const std::optional<long long> from = epoch_of(call.param("timeMin"), zone);
        const std::optional<long long> until = epoch_of(call.param("timeMax"), zone);
        Json window = Json::array();
        for (const Json& event : stored) {
            const std::optional<long long> start = event_time(event, "start", zone);
            const long long end = event_time(event, "end", zone).value_or(start.value_or(0));
            if (!start || !from || !until || (*start < *until && (end > *from || *start >= *from)))
                window.push_back(event);
        }
        const size_t page_size = knob(state, "page_size", 2500).get<size_t>();
        const size_t offset = call.has_param("pageToken") ? std::stoul(call.param("pageToken")) : 0;
        Json items = Json::array();
        for (size_t i = offset; i < window.size() && i < offset + page_size; ++i)
            items.push_back(window[i]);
        Json body{{"kind", "calendar#events"}, {"items", items}};
        if (offset + page_size < window.size())
            body["nextPageToken"] = std::to_string(offset + page_size);
        return Reply::json(body);
    }
    const std::string id = rest.substr(1);
    auto found = std::find_if(stored.begin(), stored.end(), [&](const Json& e) { return e.value("id", "") == id; });
    if (found == stored.end())
        return api_error(404, "Not Found");
    if (call.method == "GET")
        return Reply::json(*found);
    if (call.method == "PUT") {
        if (!call.json.is_object())
            return api_error(400, "Bad Request");
        Json event = call.json;
        event["id"] = id;
        *found = event;
        state.set(Json::json_pointer("/calendar/events"), stored);
        return Reply::json(event);
    }
    if (call.method == "DELETE") {
        stored.erase(found);
        state.set(Json::json_pointer("/calendar/events"), stored);
        return Reply::text("", 204);
    }
    return api_error(405, "Method Not Allowed");
}

GroupRegistration google_calendar("google_calendar", [](Registry& r) {
    r.defaults(Json{{"calendar", Json{{"events", Json::array()}, {"counter", 0}, {"codes", Json::object()}}}});
    r.route("GET", "/google/o/oauth2/auth", authorize);
    r.route("POST", "/google/token", token);
    r.route("GET", "/google/calendar/v3/calendars/primary", primary);
    r.route("*", std::string(kEventsPath) + "*", events);
});

}  // namespace
}  // namespace standin
