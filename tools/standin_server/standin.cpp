#include "tools/standin_server/standin.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>

namespace standin {

std::string Call::bearer() const {
    std::string value = header("Authorization");
    const std::string prefix = "Bearer ";
    if (value.rfind(prefix, 0) != 0)
        return {};
    std::string token = value.substr(prefix.size());
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
        token.pop_back();
    return token;
}

Reply Reply::json(const Json& value, int status) {
    Reply reply;
    reply.status = status;
    reply.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return reply;
}

Reply Reply::text(std::string body, int status, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

State::State() {
    reset();
}

Json State::defaults() {
    return Registry::instance().default_data();
}

void State::reset() {
    std::lock_guard lock(m_lock);
    m_data = defaults();
    m_records = Json::array();
    m_overrides = Json::array();
}

void State::patch(const Json& patch) {
    std::lock_guard lock(m_lock);
    m_data.merge_patch(patch);
}

Json State::get(const Json::json_pointer& pointer, const Json& fallback) const {
    std::lock_guard lock(m_lock);
    if (!m_data.contains(pointer))
        return fallback;
    return m_data.at(pointer);
}

Json State::snapshot() const {
    std::lock_guard lock(m_lock);
    return m_data;
}

void State::set(const Json::json_pointer& pointer, const Json& value) {
    std::lock_guard lock(m_lock);
    m_data[pointer] = value;
}

void State::record(const Json& entry) {
    std::lock_guard lock(m_lock);
    m_records.push_back(entry);
}

Json State::records() const {
    std::lock_guard lock(m_lock);
    return m_records;
}

void State::add_override(const Json& override_rule) {
    std::lock_guard lock(m_lock);
    Json entry = override_rule;
    if (!entry.contains("times") || !entry["times"].is_number_integer())
        entry["times"] = -1;
    m_overrides.push_back(entry);
}

Json State::take_override(const std::string& method, const std::string& path) {
    std::lock_guard lock(m_lock);
    for (auto& entry : m_overrides) {
        std::string want_method = entry.value("method", std::string("*"));
        std::string want_path = entry.value("path", std::string());
        if (want_method != "*" && want_method != method)
            continue;
        if (want_path != path)
            continue;
        long long times = entry["times"].get<long long>();
        if (times == 0)
            continue;
        if (times > 0)
            entry["times"] = times - 1;
        return entry;
    }
    return nullptr;
}

std::string State::base_url() const {
    std::lock_guard lock(m_lock);
    return m_base_url;
}

void State::set_base_url(std::string url) {
    std::lock_guard lock(m_lock);
    m_base_url = std::move(url);
}

Registry& Registry::instance() {
    static Registry registry;
    return registry;
}

void Registry::add_group(const char* name, std::function<void(Registry&)> install) {
    m_groups.emplace_back(name, std::move(install));
}

void Registry::route(std::string method, std::string path, Handler handler) {
    m_routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void Registry::defaults(const Json& values) {
    m_defaults.merge_patch(values);
}

void Registry::install_all() {
    if (m_installed)
        return;
    m_installed = true;
    for (auto& [name, install] : m_groups)
        install(*this);
}

std::optional<Reply> refuse_unauthorized(const Call& call, State& state) {
    const std::string token = call.bearer();
    if (token.empty())
        return Reply::json(error_envelope("unauthorized", "로그인이 필요합니다."), 401);
    Json revoked = state.get(Json::json_pointer("/revoked_tokens"), Json::array());
    if (revoked.is_array() && std::find(revoked.begin(), revoked.end(), Json(token)) != revoked.end())
        return Reply::json(error_envelope("token_revoked", "세션이 종료되었습니다."), 401);
    return std::nullopt;
}

Json ok_envelope(const Json& data) {
    return Json{{"ok", true}, {"data", data}};
}

Json error_envelope(const std::string& error, const std::string& message) {
    Json envelope{{"ok", false}, {"error", error}};
    if (!message.empty())
        envelope["message"] = message;
    return envelope;
}

std::string server_time_now() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    return buffer;
}

std::string base64url(const std::string& bytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += alphabet[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (i + 1 < bytes.size())
            out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string percent_encode(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace standin
