#include "app/features/pams/collect/pams_collect.h"

#include <cstdio>
#include <unordered_set>

#include "app/common/text.h"

namespace ovra::features::pams::collect {

namespace {

std::string two_digits(int value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", value);
    return buf;
}

// Text of a value where a Python caller would send str(value); null sends nothing.
std::string field_text(const Json& value) {
    return value.is_null() ? std::string() : common::json_text(value);
}

// A JSON reply walked as a list: no value, false, zero and empty count as empty, only an array
// has items; a non-zero number or true cannot be walked at all.
const Json& reply_items(const std::optional<Json>& reply) {
    static const Json empty = Json::array();
    if (!reply || !common::json_truthy(*reply))
        return empty;
    if (reply->is_number() || reply->is_boolean())
        throw RuntimeError("PAMS 응답을 목록으로 읽을 수 없습니다: " + common::json_text(*reply));
    return reply->is_array() ? *reply : empty;
}

const std::string& api_value(const Json& api, const char* key) {
    if (!api.is_object() || !api.contains(key) || !api[key].is_string())
        throw KeyError(key);
    return api[key].get_ref<const std::string&>();
}

}  // namespace

// --- periods

std::string _ymd(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
    return buf;
}

std::vector<std::string> recent_months(int n, const Date& today) {
    std::vector<std::string> out;
    int y = today.year;
    int m = today.month;
    for (int i = 0; i < n; ++i) {
        out.push_back(std::to_string(y) + two_digits(m));
        if (--m == 0) {
            m = 12;
            --y;
        }
    }
    return out;
}

std::vector<Period> month_slices(const Date& start_d, const Date& end_d) {
    std::vector<Period> out;
    int y = start_d.year;
    int m = start_d.month;
    const Date start = common::date_only(start_d);
    const Date end = common::date_only(end_d);
    while (std::pair(y, m) <= std::pair(end.year, end.month)) {
        const Date first = common::make_date(y, m, 1);
        const Date last = common::make_date(y, m, common::days_in_month(y, m));
        const Date s = std::max(first, start);
        const Date e = std::min(last, end);
        out.push_back({_ymd(s), _ymd(e), y, m});
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return out;
}

std::vector<TenDayWindow> ten_day_slices(int y, int m) {
    const int last = common::days_in_month(y, m);
    std::vector<TenDayWindow> out;
    for (auto [first, final_day] : {std::pair(1, 10), std::pair(11, 20), std::pair(21, last)}) {
        out.push_back(
            {_ymd(common::make_date(y, m, first)), _ymd(common::make_date(y, m, final_day)),
             std::to_string(y) + "-" + two_digits(m) + " " + two_digits(first) + "~" + two_digits(final_day) + "일"});
    }
    return out;
}

std::pair<Date, Date> default_year_range(const Date& today) {
    int month = today.month - 11;
    int year = today.year;
    while (month <= 0) {
        month += 12;
        --year;
    }
    return {common::make_date(year, month, 1), common::date_only(today)};
}

std::string _hyphen_date(const std::string& d) {
    if (d.size() == 8 && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
    return d;
}

// --- de-duplication

std::vector<Json> dedup_contracts(const std::vector<Json>& recs) {
    auto text_of = [](const Json& rec, const char* key) {
        return rec.contains(key) && rec[key].is_string() ? rec[key].get<std::string>() : std::string();
    };
    std::unordered_set<std::string> seen;
    std::vector<Json> out;
    for (const Json& rec : recs) {
        std::string key = common::strip(text_of(rec, "증권번호"));
        if (key.empty())
            key = text_of(rec, "계약일") + "|" + text_of(rec, "담당자") + "|" + text_of(rec, "보험료") + "|" +
                  text_of(rec, "상품명");
        if (seen.insert(key).second)
            out.push_back(rec);
    }
    return out;
}

// --- fetching

bool is_logged_in(PamsHttp& http, const Json& api) {
    const std::string& endpoint = api_value(api, "org_endpoint");
    auto result = http.get_json(endpoint, {{"src", api_value(api, "root_src")}});
    return result && result->is_array();
}

std::pair<long, std::string> _retry_text(const std::function<std::pair<long, std::string>()>& getter, int retries) {
    auto answer = getter();
    for (int tries = 0; answer.first != 200 && tries < retries; ++tries)
        answer = getter();
    return answer;
}

std::pair<std::vector<Json>, bool> fetch_period(PamsHttp& http, const std::string& start_text,
                                                const std::string& end_text, const Log& log, int page_cap, int retries,
                                                const std::string& date_sel) {
    const std::string start = _hyphen_date(start_text);
    const std::string end = _hyphen_date(end_text);
    const Fields form = {{"choose", ""},   {"stated", ""}, {"stated2", ""},       {"stated3", ""},
                         {"stated4", ""},  {"person", ""}, {"dateSel", date_sel}, {"startdt", start},
                         {"enddt", end},   {"cho", ""},    {"find", ""},          {"conerum", ""},
                         {"insurenm", ""}, {"dangyu", ""}, {"asort", "-"},        {"asortnm", "-"}};
    auto [status, text] = _retry_text(
        [&] {
            return http.post_text_status("/fc/ContractListaFc.jsp", form, {{"srcgbn", "1"}});
        },
        retries);
    if (status != 200)
        throw PamsCollectError("계약조회 초기 POST 실패(status=" + std::to_string(status) + ", " + start + "~" + end +
                               ")");
    std::vector<Json> records = parse_contracts(text);

    const Fields scroll = {{"orgHeadCd", ""},     {"orgCd", ""},      {"teamCd", ""},   {"person", ""},
                           {"dateSel", date_sel}, {"startdt", start}, {"enddt", end},   {"stated", ""},
                           {"stated2", ""},       {"find", ""},       {"stated3", ""},  {"stated4", ""},
                           {"srcgbn", "1"},       {"cho", ""},        {"conerum", ""},  {"dangyu", ""},
                           {"choose", ""},        {"asort", "-"},     {"asortnm", "-"}, {"insurenm", ""}};
    bool capped = true;
    for (int page = 1; page <= page_cap; ++page) {
        Fields query = {{"page", std::to_string(page)}};
        query.insert(query.end(), scroll.begin(), scroll.end());
        auto left =
            _retry_text([&] { return http.get_text_status("/fc/contractList_data/aleftData.jsp", query); }, retries);
        auto right =
            _retry_text([&] { return http.get_text_status("/fc/contractList_data/arightData.jsp", query); }, retries);
        if (left.first != 200 || right.first != 200)
            throw PamsCollectError("무한스크롤 비200(left=" + std::to_string(left.first) +
                                   ", right=" + std::to_string(right.first) + ", page=" + std::to_string(page) + ", " +
                                   start + "~" + end + ")");
        std::vector<Json> more = parse_left_right(left.second, right.second);
        if (more.empty()) {
            capped = false;
            break;
        }
        records.insert(records.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        log("계약 수집 중… 누적 " + std::to_string(records.size()) + "건");
    }
    return {std::move(records), capped};
}

std::vector<Json> collect_adaptive(PamsHttp& http, const std::vector<Period>& periods, const Log& log,
                                   const std::string& date_sel) {
    std::vector<Json> all;
    auto append = [&all](std::vector<Json>& more) {
        all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    for (const Period& p : periods) {
        auto [records, capped] = fetch_period(http, p.start, p.end, log, PAGE_CAP, 2, date_sel);
        std::string month = "[";
        month += std::to_string(p.year);
        month += '-';
        month += two_digits(p.month);
        month += "] ";
        if (!capped) {
            log(month + std::to_string(records.size()) + "건");
            append(records);
            continue;
        }
        log(month + "★80페이지 캡 도달 → 10일 단위 세분화");
        for (const TenDayWindow& w : ten_day_slices(p.year, p.month)) {
            auto [wrecords, wcapped] = fetch_period(http, w.start, w.end, log, PAGE_CAP, 2, date_sel);
            log("   " + w.label + ": " + std::to_string(wrecords.size()) + "건" +
                (wcapped ? " ⚠10일치도 캡 초과(누락 가능)" : ""));
            append(wrecords);
        }
    }
    const size_t before = all.size();
    std::vector<Json> result = dedup_contracts(all);
    log("수집 누적 " + std::to_string(before) + "건 → dedup 후 " + std::to_string(result.size()) + "건");
    return result;
}

// --- organisation, people, monthly figures

Json build_org_tree(PamsHttp& http, const Json& api, const Log& log) {
    const std::string root_src = api_value(api, "root_src");
    auto branches = http.get_json(api_value(api, "org_endpoint"), {{"src", root_src}});
    Json tree = {{"root_src", api.at("root_src")},
                 {"sisa_count", 0},
                 {"team_count", 0},
                 {"person_count", 0},
                 {"sisas", Json::array()}};
    for (const Json& branch : reply_items(branches)) {
        if (!branch.is_object())
            continue;
        const Json code = branch.value("orgCode", Json());
        auto teams = http.get_json(api_value(api, "team_endpoint"), {{"src", field_text(code)}});
        Json node = {{"orgCode", code}, {"orgName", branch.value("orgName", Json())}, {"teams", Json::array()}};
        const Json& team_items = reply_items(teams);
        for (const Json& team : team_items) {
            if (!team.is_object())
                continue;
            const Json tcode = team.value("teamCode", Json());
            Json persons = collect_person(http, api, tcode);
            node["teams"].push_back({{"teamCode", tcode},
                                     {"teamName", team.value("teamName", Json())},
                                     {"person_count", persons.size()},
                                     {"persons", persons}});
            tree["team_count"] = tree["team_count"].get<long long>() + 1;
            tree["person_count"] = tree["person_count"].get<long long>() + static_cast<long long>(persons.size());
        }
        tree["sisas"].push_back(node);
        tree["sisa_count"] = tree["sisa_count"].get<long long>() + 1;
        log("  지사 " + common::json_text(node["orgName"]) + "(" + common::json_text(code) + ") — 팀 " +
            std::to_string(team_items.size()));
    }
    return tree;
}

Json collect_person(PamsHttp& http, const Json& api, const Json& tcode) {
    auto reply = http.get_json(api_value(api, "person_endpoint"), {{"src", field_text(tcode)}});
    Json persons = Json::array();
    for (const Json& person : reply_items(reply))
        if (person.is_object())
            persons.push_back(person);
    return persons;
}

Json collect_monthly(PamsHttp& http, const Json& api, const std::string& seq, const std::vector<std::string>& months,
                     const Log& log) {
    Json out = Json::object();
    for (const std::string& month : months) {
        auto salary = http.post_json(api_value(api, "monthly_salary"), {{"mon", month}, {"seq", seq}});
        auto conv = http.post_json(api_value(api, "monthly_conv"), {{"mon", month}, {"seq", seq}});
        out[month] = Json{{"salary_award", salary ? *salary : Json()}, {"conv_result", conv ? *conv : Json()}};
        log("  월별 " + month + " 수집");
    }
    return out;
}

}  // namespace ovra::features::pams::collect
