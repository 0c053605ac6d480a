#pragma once
// Collection of the planner's PAMS data over HTTP: periods, the contract list with its
// scroll pages and adaptive refinement, parsing, de-duplication, and the organisation,
// person and monthly readers.

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/pams/collect/pams_http.h"

namespace ovra::features::pams::collect {

using Date = common::DateTime;  // date part only
using Log = std::function<void(const std::string&)>;

// A non-200 reply that persists: raised instead of silently shortening the list.
class PamsCollectError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

inline constexpr int PAGE_CAP = 80;
extern const std::vector<std::string> _INSURERS;
extern const std::vector<std::string> _STATES;

// --- periods
struct Period {
    std::string start;  // YYYYMMDD
    std::string end;
    int year = 0;
    int month = 0;
    bool operator==(const Period&) const = default;
};
struct TenDayWindow {
    std::string start;
    std::string end;
    std::string label;
    bool operator==(const TenDayWindow&) const = default;
};

std::string _ymd(const Date& d);
std::vector<std::string> recent_months(int n, const Date& today = common::today_local());
std::vector<Period> month_slices(const Date& start_d, const Date& end_d);
std::vector<TenDayWindow> ten_day_slices(int y, int m);
std::pair<Date, Date> default_year_range(const Date& today);
std::string _hyphen_date(const std::string& d);

// --- contract records: ordered maps of the fifteen column keys to cell texts
std::vector<Json> parse_left_right(std::string_view lhtml, std::string_view rhtml);
std::vector<Json> parse_contracts(std::string_view html);
std::vector<Json> dedup_contracts(const std::vector<Json>& recs);

// --- fetching
bool is_logged_in(PamsHttp& http, const Json& api);
std::pair<long, std::string> _retry_text(const std::function<std::pair<long, std::string>()>& getter, int retries = 2);
std::pair<std::vector<Json>, bool> fetch_period(PamsHttp& http, const std::string& start, const std::string& end,
                                                const Log& log, int page_cap = PAGE_CAP, int retries = 2,
                                                const std::string& date_sel = "contractdate");
std::vector<Json> collect_adaptive(PamsHttp& http, const std::vector<Period>& periods, const Log& log,
                                   const std::string& date_sel = "contractdate");

// --- organisation, people, monthly figures
Json build_org_tree(PamsHttp& http, const Json& api, const Log& log);
Json collect_person(PamsHttp& http, const Json& api, const Json& tcode);
Json collect_monthly(PamsHttp& http, const Json& api, const std::string& seq, const std::vector<std::string>& months,
                     const Log& log);

}  // namespace ovra::features::pams::collect
