#pragma once
// The HTTP client of a PAMS collection: dresses every exchange like the PAMS pages' own
// scripts (request marker, fixed referrer, the captured session cookies) and hands back every
// reply that arrives as (status, body); only transport failures raise.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/http_client.h"
#include "app/common/json.h"

namespace ovra::features::pams::collect {

// Ordered name/value maps: query strings, form bodies, extra headers.
using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* DEFAULT_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";

class PamsHttp {
public:
    explicit PamsHttp(std::string_view base, std::string cookie_header = {},
                      std::string_view referer_path = "/fc/mainfc.jsp", std::string ua = DEFAULT_UA,
                      double timeout = 25);

    std::string get_text(const std::string& path, const Fields& params = {});
    std::string get_html(const std::string& path, const Fields& params = {}) { return get_text(path, params); }
    std::pair<long, std::string> get_text_status(const std::string& path, const Fields& params = {});
    std::string post_text(const std::string& path, const Fields& form = {}, const Fields& query = {});
    std::string post_html(const std::string& path, const Fields& form = {}, const Fields& query = {}) {
        return post_text(path, form, query);
    }
    std::pair<long, std::string> post_text_status(const std::string& path, const Fields& form = {},
                                                  const Fields& query = {});
    // The reply's JSON when the status is exactly 200 and it parses (loosely); otherwise none.
    std::optional<Json> get_json(const std::string& path, const Fields& params = {});
    std::optional<Json> post_json(const std::string& path, const Fields& form = {}, const Fields& query = {});

    void set_cookie(std::string cookie_header) { m_cookie_header = std::move(cookie_header); }

    const std::string& base() const { return m_base; }
    const std::string& referer() const { return m_referer; }
    const std::string& cookie_header() const { return m_cookie_header; }
    std::optional<long> last_status() const { return m_last_status; }

    common::HttpHeaders _headers(const Fields& extra = {}) const;
    std::pair<long, std::string> _request(const std::string& method, const std::string& path, const Fields& params = {},
                                          const Fields& form = {}, const Fields& query = {},
                                          const Fields& extra_headers = {});

private:
    std::string m_base;
    std::string m_cookie_header;
    std::string m_referer;
    std::string m_ua;
    double m_timeout;
    std::optional<long> m_last_status;
};

// Form encoding: letters, digits and "_.-~" stay, a space becomes "+", every other byte %XX.
std::string form_encode(const Fields& fields);

// Body bytes to text: UTF-8, EUC-KR, CP949, else UTF-8 with invalid bytes dropped. Never fails.
std::string decode_pams(std::string_view raw);

// JSON of `txt`, retried from its first "[" or "{"; none on failure or for null. Never fails.
std::optional<Json> parse_json_loose(std::string_view txt);

}  // namespace ovra::features::pams::collect
