#include "app/features/pams/collect/pams_http.h"

#include <algorithm>

#include "app/common/text.h"

namespace ovra::features::pams::collect {

namespace {

// Lays `over` on `base`: a known name keeps its place and takes the new value, a new one is
// appended. Header names compare without regard to case.
void lay_over(Fields& base, const Fields& over, bool case_insensitive) {
    for (const auto& [name, value] : over) {
        // A named copy: older compilers do not let a lambda capture a structured binding.
        const std::string& key = name;
        auto same = [&](const auto& item) {
            return case_insensitive ? common::ascii_lower(item.first) == common::ascii_lower(key) : item.first == key;
        };
        auto it = std::find_if(base.begin(), base.end(), same);
        if (it != base.end())
            it->second = value;
        else
            base.emplace_back(name, value);
    }
}

std::string utf8_dropping_invalid(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len != 0 && i + len <= raw.size() && common::is_valid_utf8(raw.substr(i, len))) {
            out.append(raw.substr(i, len));
            i += len;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

PamsHttp::PamsHttp(std::string_view base, std::string cookie_header, std::string_view referer_path, std::string ua,
                   double timeout)
    : m_base(base), m_cookie_header(std::move(cookie_header)), m_ua(std::move(ua)), m_timeout(timeout) {
    while (!m_base.empty() && m_base.back() == '/')
        m_base.pop_back();
    m_referer = m_base + std::string(referer_path);
}

common::HttpHeaders PamsHttp::_headers(const Fields& extra) const {
    Fields headers = {{"X-Requested-With", "XMLHttpRequest"},
                      {"Referer", m_referer},
                      {"Accept", "application/json, text/javascript, */*; q=0.01"},
                      {"Accept-Language", "ko-KR,ko;q=0.9"},
                      {"User-Agent", m_ua}};
    if (!m_cookie_header.empty())
        headers.emplace_back("Cookie", m_cookie_header);
    lay_over(headers, extra, true);
    return headers;
}

std::pair<long, std::string> PamsHttp::_request(const std::string& method, const std::string& path,
                                                const Fields& params, const Fields& form, const Fields& query,
                                                const Fields& extra_headers) {
    std::string url = m_base + path;
    Fields q = query;
    if (method == "GET")
        lay_over(q, params, false);
    if (!q.empty()) {
        url += '?';
        url += form_encode(q);
    }
    Fields extra = extra_headers;
    common::HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeout_seconds = m_timeout;
    // A re-posting redirect is a status for the collection to retry, not a second POST.
    request.follow_method_keeping_redirects = false;
    // The session's cookies are for PAMS alone: another host's redirect is followed without them.
    request.credentials_to_own_origin_only = true;
    if (method == "POST") {
        request.body = form_encode(form);
        request.has_body = true;
        const bool has_type = std::any_of(extra.begin(), extra.end(),
                                          [](const auto& h) { return common::ascii_lower(h.first) == "content-type"; });
        if (!has_type)
            extra.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=EUC-KR");
    }
    request.headers = _headers(extra);
    common::HttpResponse response = common::http_send(request);
    m_last_status = response.status;
    return {response.status, std::move(response.body)};
}

std::string PamsHttp::get_text(const std::string& path, const Fields& params) {
    return get_text_status(path, params).second;
}

std::pair<long, std::string> PamsHttp::get_text_status(const std::string& path, const Fields& params) {
    auto [status, body] = _request("GET", path, params);
    return {status, decode_pams(body)};
}

std::string PamsHttp::post_text(const std::string& path, const Fields& form, const Fields& query) {
    return post_text_status(path, form, query).second;
}

std::pair<long, std::string> PamsHttp::post_text_status(const std::string& path, const Fields& form,
                                                        const Fields& query) {
    auto [status, body] = _request("POST", path, {}, form, query);
    return {status, decode_pams(body)};
}

std::optional<Json> PamsHttp::get_json(const std::string& path, const Fields& params) {
    auto [status, body] = _request("GET", path, params);
    if (status != 200)
        return std::nullopt;
    return parse_json_loose(decode_pams(body));
}

std::optional<Json> PamsHttp::post_json(const std::string& path, const Fields& form, const Fields& query) {
    auto [status, body] = _request("POST", path, {}, form, query);
    if (status != 200)
        return std::nullopt;
    return parse_json_loose(decode_pams(body));
}

std::string form_encode(const Fields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty())
            out += '&';
        out += common::replace_all(common::url_encode(name), "%20", "+");
        out += '=';
        out += common::replace_all(common::url_encode(value), "%20", "+");
    }
    return out;
}

std::string decode_pams(std::string_view raw) {
    if (auto text = common::decode_first(raw, {"utf-8", "euc-kr", "cp949"}))
        return *text;
    return utf8_dropping_invalid(raw);
}

std::optional<Json> parse_json_loose(std::string_view txt) {
    auto parse = [](std::string_view t) -> std::optional<Json> {
        try {
            Json value = common::json_parse(t);
            if (value.is_null())
                return std::nullopt;
            return value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const std::string text = common::strip(txt);
    if (auto value = parse(text))
        return value;
    const size_t start = std::min(text.find('['), text.find('{'));
    if (start == std::string::npos)
        return std::nullopt;
    return parse(std::string_view(text).substr(start));
}

}  // namespace ovra::features::pams::collect
