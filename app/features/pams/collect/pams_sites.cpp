#include "app/features/pams/collect/pams_sites.h"

#include <cstdlib>
#include <mutex>

#include "app/common/http_client.h"
#include "app/common/text.h"

namespace ovra::features::pams::collect {

namespace {

constexpr const char* kDefaultBaseUrl = "https://pams.kestrel-fa.co.kr";
constexpr const char* kDefaultCookieDomain = "kestrel-fa.co.kr";
constexpr const char* kSiteName = "케스트렐 PAMS";
constexpr const char* kRootSrc = "1000";
constexpr const char* kSelfSeq = "";

struct SiteSettings {
    std::string base_url;
    std::string cookie_domain;
};

SiteSettings site_settings() {
    const char* env = std::getenv("OVRA_PAMS_BASE_URL");
    if (env == nullptr || *env == '\0')
        return {kDefaultBaseUrl, kDefaultCookieDomain};
    std::string base = env;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string domain;
    try {
        domain = common::url_parts(base).host;
    } catch (const Error&) {
        domain = kDefaultCookieDomain;
    }
    return {base, domain};
}

Json build_sites() {
    const SiteSettings s = site_settings();
    Json site = Json::object();
    site["key"] = "kestrel";
    site["name"] = kSiteName;
    site["login_url"] = s.base_url + "/";
    site["login_selectors"] =
        Json{{"id", "#perSabun"},  {"pw", "#perPasswd"}, {"submit", "#logbtn"},     {"otp_modal", "#myPrompt"},
             {"otp_input", "#p1"}, {"otp_ok", "#btnOk"}, {"trust", "#trustDevice"}, {"form_marker", "#perSabun"}};
    site["seeds"] = Json::array();
    site["allowed_suffixes"] = Json::array({s.cookie_domain});
    site["exclude_patterns"] = Json::array(
        {"logout", "logoff", "logon", "signout", "로그아웃", "loginproc", "/login", "j_security", "session_kill"});
    site["download_exts"] =
        Json::array({".xlsx", ".xls", ".pdf",  ".zip", ".hwp", ".doc", ".docx", ".ppt", ".pptx", ".csv",
                     ".exe",  ".jpg", ".jpeg", ".png", ".gif", ".mp4", ".avi",  ".h7z", ".7z",   ".alz"});
    site["discovery_path_only"] = true;
    site["ignore_query_params"] =
        Json::array({"indate",    "date",      "sdate",      "edate",     "fromdate", "todate", "ymd",    "yyyymm",
                     "yyyymmdd",  "year",      "month",      "day",       "ym",       "page",   "pageno", "currentpage",
                     "pageindex", "startpage", "jsessionid", "timestamp", "_",        "t",      "rnd",    "random"});
    site["api"] = Json{{"base_url", s.base_url},
                       {"root_src", kRootSrc},
                       {"self_seq", kSelfSeq},
                       {"org_endpoint", "/json/org_json.jsp"},
                       {"team_endpoint", "/json/team_json.jsp"},
                       {"person_endpoint", "/json/person_json.jsp"},
                       {"monthly_salary", "/json/monthly_json.jsp"},
                       {"monthly_conv", "/json/monthly_json_n.jsp"}};
    return Json{{"kestrel", site}};
}

std::mutex g_lock;
Json g_sites;
std::string g_cookie_domain;

}  // namespace

const Json CRAWL_DEFAULTS =
    Json{{"max_pages", 400},        {"nav_timeout_ms", 30000},       {"settle_ms", 2000},
         {"polite_delay_ms", 1500}, {"max_response_bytes", 3000000}, {"login_wait_timeout_s", 1800}};

void reload_sites() {
    std::lock_guard lock(g_lock);
    g_sites = build_sites();
    g_cookie_domain = site_settings().cookie_domain;
}

const Json& SITES() {
    std::lock_guard lock(g_lock);
    if (g_sites.is_null()) {
        g_sites = build_sites();
        g_cookie_domain = site_settings().cookie_domain;
    }
    return g_sites;
}

std::string pams_cookie_domain() {
    SITES();
    std::lock_guard lock(g_lock);
    return g_cookie_domain;
}

}  // namespace ovra::features::pams::collect
