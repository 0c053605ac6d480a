// The PAMS HTTP client and the contract collection against the loopback PAMS stand-in.

#include <gtest/gtest.h>

#include "app/features/pams/collect/pams_collect.h"
#include "tests/support/standin_server.h"

namespace ovra::features::pams::collect {
namespace {

using ovra::testing::StandinServer;

class PamsFetch : public ::testing::Test {
protected:
    PamsHttp http() { return PamsHttp(server.url("/pams"), "JSESSIONID=abc; X=1"); }
    Log log() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    Json requests(const std::string& path) { return server.requests("/pams" + path); }

    StandinServer server;
    std::vector<std::string> lines;
};

TEST_F(PamsFetch, ClientHeadersQueryAndBody) {
    PamsHttp client(server.url("/pams") + "//", "c=1");
    EXPECT_EQ(client.base(), server.url("/pams"));
    EXPECT_EQ(client.referer(), server.url("/pams/fc/mainfc.jsp"));
    client.get_text("/fc/mainfc.jsp", {{"a", "from params"}, {"c", "3"}});
    client.post_text("/fc/mainfc.jsp", {}, {{"q", "1"}});
    client.set_cookie("");
    client._request("GET", "/fc/mainfc.jsp", {}, {}, {{"a", "q"}, {"b", "2"}}, {});
    client._request("GET", "/fc/mainfc.jsp", {{"a", "p"}}, {}, {{"a", "q"}, {"b", "2"}}, {});
    Json seen = requests("/fc/mainfc.jsp");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0]["target"], "/pams/fc/mainfc.jsp?a=from+params&c=3");
    EXPECT_EQ(seen[0]["headers"]["cookie"], "c=1");
    EXPECT_EQ(seen[0]["headers"]["x-requested-with"], "XMLHttpRequest");
    EXPECT_EQ(seen[0]["headers"]["referer"], server.url("/pams/fc/mainfc.jsp"));
    EXPECT_EQ(seen[0]["headers"]["accept-language"], "ko-KR,ko;q=0.9");
    EXPECT_EQ(seen[0]["headers"]["user-agent"], DEFAULT_UA);
    EXPECT_FALSE(seen[0]["headers"].contains("content-type"));
    EXPECT_EQ(seen[1]["target"], "/pams/fc/mainfc.jsp?q=1");
    EXPECT_EQ(seen[1]["body"], "");
    EXPECT_EQ(seen[1]["headers"]["content-type"], "application/x-www-form-urlencoded; charset=EUC-KR");
    EXPECT_FALSE(seen[2]["headers"].contains("cookie"));
    EXPECT_EQ(seen[3]["target"], "/pams/fc/mainfc.jsp?a=p&b=2");
    EXPECT_EQ(form_encode({{"k", "a b+&/한"}}), "k=a+b%2B%26%2F%ED%95%9C");
}

TEST_F(PamsFetch, ErrorStatusesAreDataAndJsonNeedsExactly200) {
    PamsHttp client = http();
    server.answer("GET", "/pams/json/org_json.jsp", {{"status", 500}, {"body", "<html>오류</html>"}, {"times", 2}});
    EXPECT_EQ(client.get_text_status("/json/org_json.jsp"), (std::pair<long, std::string>{500, "<html>오류</html>"}));
    EXPECT_FALSE(client.get_json("/json/org_json.jsp").has_value());
    EXPECT_EQ(client.last_status(), 500);
    server.answer("GET", "/pams/json/org_json.jsp", {{"status", 201}, {"json", Json::array()}, {"times", 1}});
    EXPECT_FALSE(client.get_json("/json/org_json.jsp").has_value());
    // The stand-in's JSON carries a byte-order mark and an HTML comment in front.
    auto org = client.get_json("/json/org_json.jsp", {{"src", "1000"}});
    ASSERT_TRUE(org.has_value());
    EXPECT_EQ((*org)[0]["orgName"], "강남지사");

    PamsHttp refused("http://127.0.0.1:1");
    EXPECT_THROW(refused.get_text("/"), common::ConnectionError);
    EXPECT_FALSE(refused.last_status().has_value());
}

TEST_F(PamsFetch, RePostingRedirectsComeBackAsTheirStatusAndBody) {
    PamsHttp client = http();
    server.answer(
        "POST", "/pams/fc/ContractListaFc.jsp",
        {{"status", 307}, {"body", "다시"}, {"headers", {{"Location", "/pams/fc/mainfc.jsp"}}}, {"times", 1}});
    EXPECT_EQ(client.post_text_status("/fc/ContractListaFc.jsp", {{"a", "1"}}),
              (std::pair<long, std::string>{307, "다시"}));
    EXPECT_EQ(client.last_status(), 307);
    server.answer(
        "GET", "/pams/json/org_json.jsp",
        {{"status", 308}, {"body", "moved"}, {"headers", {{"Location", "/pams/fc/mainfc.jsp"}}}, {"times", 1}});
    EXPECT_EQ(client.get_text_status("/json/org_json.jsp"), (std::pair<long, std::string>{308, "moved"}));
    EXPECT_TRUE(requests("/fc/mainfc.jsp").empty());

    // A POST answered with 302 ends with the GET that follows, cookies still sent.
    server.answer("POST", "/pams/fc/ContractListaFc.jsp",
                  {{"status", 302}, {"headers", {{"Location", "/pams/fc/mainfc.jsp"}}}, {"times", 1}});
    auto [status, text] = client.post_text_status("/fc/ContractListaFc.jsp", {{"a", "1"}});
    EXPECT_EQ(status, 200);
    EXPECT_NE(text.find("PAMS 메인"), std::string::npos);
    Json followed = requests("/fc/mainfc.jsp");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0]["method"], "GET");
    EXPECT_EQ(followed[0]["headers"]["cookie"], "JSESSIONID=abc; X=1");
}

// The session's cookies go to PAMS alone: a redirect to another host is followed without them
// and hands back that host's reply; one coming back to PAMS carries them again.
TEST_F(PamsFetch, ARedirectToAnotherHostIsFollowedWithoutTheCookies) {
    StandinServer other;
    PamsHttp client = http();
    server.answer("GET", "/pams/json/org_json.jsp",
                  {{"status", 302}, {"headers", {{"Location", other.url("/__standin/echo")}}}, {"times", 1}});
    auto [status, text] = client.get_text_status("/json/org_json.jsp");
    EXPECT_EQ(status, 200);
    const Json echo = Json::parse(text);
    EXPECT_FALSE(echo["headers"].contains("cookie")) << text;
    EXPECT_EQ(echo["headers"]["x-requested-with"], "XMLHttpRequest");
    EXPECT_EQ(client.last_status(), 200);

    other.answer("GET", "/away",
                 {{"status", 302}, {"headers", {{"Location", server.url("/pams/fc/mainfc.jsp")}}}, {"times", 1}});
    server.answer("GET", "/pams/json/org_json.jsp",
                  {{"status", 302}, {"headers", {{"Location", other.url("/away")}}}, {"times", 1}});
    EXPECT_EQ(client.get_text_status("/json/org_json.jsp").first, 200);
    Json away = other.requests("/away");
    ASSERT_EQ(away.size(), 1u);
    EXPECT_FALSE(away[0]["headers"].contains("cookie"));
    Json back = requests("/fc/mainfc.jsp");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]["headers"]["cookie"], "JSESSIONID=abc; X=1");
}

TEST_F(PamsFetch, FetchPeriodPostsThenScrollsUntilAnEmptyPage) {
    server.set_state({{"pams", {{"pages", 2}, {"initial_rows", 2}, {"rows_per_page", 3}}}});
    PamsHttp client = http();
    auto [records, capped] = fetch_period(client, "20260501", "20260531", log());
    EXPECT_FALSE(capped);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[0]["증권번호"], "P2026-05-01-0-1");
    EXPECT_EQ(records[0]["담당자"], "김 설계");
    EXPECT_EQ(records[0]["계약자"], "홍 길동");
    EXPECT_EQ(records[0]["상품명"], "무배당 종신보험");
    EXPECT_EQ(records[0]["납방"], "월납");
    EXPECT_EQ(records[2]["증권번호"], "P2026-05-01-1-1");
    EXPECT_EQ(lines, (std::vector<std::string>{"계약 수집 중… 누적 5건", "계약 수집 중… 누적 8건"}));

    Json post = requests("/fc/ContractListaFc.jsp");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(post[0]["method"], "POST");
    EXPECT_EQ(post[0]["target"], "/pams/fc/ContractListaFc.jsp?srcgbn=1");
    EXPECT_EQ(post[0]["body"],
              "choose=&stated=&stated2=&stated3=&stated4=&person=&dateSel=contractdate&startdt=2026-05-01&"
              "enddt=2026-05-31&cho=&find=&conerum=&insurenm=&dangyu=&asort=-&asortnm=-");
    EXPECT_EQ(post[0]["headers"]["cookie"], "JSESSIONID=abc; X=1");
    Json left = requests("/fc/contractList_data/aleftData.jsp");
    ASSERT_EQ(left.size(), 3u);  // pages 1, 2 and the empty page 3
    EXPECT_EQ(left[2]["target"],
              "/pams/fc/contractList_data/aleftData.jsp?page=3&orgHeadCd=&orgCd=&teamCd=&person=&dateSel=contractdate"
              "&startdt=2026-05-01&enddt=2026-05-31&stated=&stated2=&find=&stated3=&stated4=&srcgbn=1&cho=&conerum="
              "&dangyu=&choose=&asort=-&asortnm=-&insurenm=");
    EXPECT_EQ(requests("/fc/contractList_data/arightData.jsp").size(), 3u);
}

TEST_F(PamsFetch, PageCapAndEmptyStarts) {
    server.set_state({{"pams", {{"pages", 100}, {"initial_rows", 0}, {"rows_per_page", 1}}}});
    PamsHttp client = http();
    auto [records, capped] = fetch_period(client, "2026-05-01", "2026-05-31", log(), 3);
    EXPECT_TRUE(capped);
    EXPECT_EQ(records.size(), 3u);
    EXPECT_EQ(requests("/fc/contractList_data/arightData.jsp").size(), 3u);

    auto [none, zero_capped] = fetch_period(client, "", "", log(), 0);
    EXPECT_TRUE(zero_capped);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(requests("/fc/contractList_data/arightData.jsp").size(), 3u);

    server.set_state({{"pams", {{"pages", 0}}}});
    auto [empty, empty_capped] = fetch_period(client, "20260501", "20260531", log());
    EXPECT_FALSE(empty_capped);
    EXPECT_TRUE(empty.empty());
}

TEST_F(PamsFetch, PersistentErrorStatusesRaiseAfterThreeCalls) {
    PamsHttp client = http();
    server.answer("POST", "/pams/fc/ContractListaFc.jsp", {{"status", 500}, {"body", "err"}, {"times", 3}});
    try {
        fetch_period(client, "20260501", "20260531", log());
        FAIL() << "no error";
    } catch (const PamsCollectError& e) {
        EXPECT_STREQ(e.what(), "계약조회 초기 POST 실패(status=500, 2026-05-01~2026-05-31)");
    }
    EXPECT_EQ(requests("/fc/ContractListaFc.jsp").size(), 3u);
    EXPECT_TRUE(requests("/fc/contractList_data/aleftData.jsp").empty());

    // One failure and then success is retried through.
    server.answer("POST", "/pams/fc/ContractListaFc.jsp", {{"status", 503}, {"body", "busy"}, {"times", 1}});
    EXPECT_NO_THROW(fetch_period(client, "20260501", "20260531", log()));

    server.answer("GET", "/pams/fc/contractList_data/arightData.jsp", {{"status", 503}, {"body", ""}, {"times", 3}});
    try {
        fetch_period(client, "20260501", "20260531", log());
        FAIL() << "no error";
    } catch (const PamsCollectError& e) {
        EXPECT_STREQ(e.what(), "무한스크롤 비200(left=200, right=503, page=1, 2026-05-01~2026-05-31)");
    }

    int calls = 0;
    auto answer = _retry_text([&] { return std::pair<long, std::string>(++calls == 1 ? 500 : 200, "t"); });
    EXPECT_EQ(answer.first, 200);
    calls = 0;
    _retry_text([&] { return std::pair<long, std::string>(++calls, "t"); }, 0);
    EXPECT_EQ(calls, 1);
}

TEST_F(PamsFetch, AdaptiveCollectionRefinesACappedMonth) {
    server.set_state({{"pams",
                       {{"pages", 1},
                        {"initial_rows", 0},
                        {"rows_per_page", 1},
                        {"pages_by_range", {{"2026-05-01~2026-05-31", 100}}}}}});
    PamsHttp client = http();
    auto records =
        collect_adaptive(client, {{"20260401", "20260430", 2026, 4}, {"20260501", "20260531", 2026, 5}}, log());
    std::vector<std::string> summary;
    for (const auto& line : lines)
        if (line.rfind("계약 수집 중… 누적 ", 0) != 0)
            summary.push_back(line);
    EXPECT_EQ(summary, (std::vector<std::string>{"[2026-04] 1건", "[2026-05] ★80페이지 캡 도달 → 10일 단위 세분화",
                                                 "   2026-05 01~10일: 1건", "   2026-05 11~20일: 1건",
                                                 "   2026-05 21~31일: 1건", "수집 누적 4건 → dedup 후 4건"}));
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(requests("/fc/contractList_data/arightData.jsp").size(), 2u + 80u + 3u * 2u);

    lines.clear();
    EXPECT_TRUE(collect_adaptive(client, {}, log()).empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"수집 누적 0건 → dedup 후 0건"}));
}

TEST_F(PamsFetch, OrganisationPersonAndMonthlyReaders) {
    const Json api = {{"root_src", "1000"},
                      {"org_endpoint", "/json/org_json.jsp"},
                      {"team_endpoint", "/json/team_json.jsp"},
                      {"person_endpoint", "/json/person_json.jsp"},
                      {"monthly_salary", "/json/monthly_json.jsp"},
                      {"monthly_conv", "/json/monthly_json_n.jsp"}};
    server.set_state({{"pams",
                       {{"org",
                         {{"1000", Json::array({{{"orgCode", "B1"}, {"orgName", "강남지사"}},
                                                "text",
                                                {{"orgCode", 7}, {"orgName", "서초지사"}}})}}},
                        {"teams", {{"B1", Json::array({{{"teamCode", "T1"}, {"teamName", "1팀"}}, 3})}}},
                        {"persons", {{"T1", Json::array({{{"seq", "A"}}, 5, {{"seq", "B"}}})}}}}}});
    PamsHttp client = http();
    EXPECT_TRUE(is_logged_in(client, api));
    Json tree = build_org_tree(client, api, log());
    EXPECT_EQ(tree["sisa_count"], 2);
    EXPECT_EQ(tree["team_count"], 1);
    EXPECT_EQ(tree["person_count"], 2);
    EXPECT_EQ(tree["sisas"][0]["teams"][0]["persons"][1], (Json{{"seq", "B"}}));
    EXPECT_EQ(lines, (std::vector<std::string>{"  지사 강남지사(B1) — 팀 2", "  지사 서초지사(7) — 팀 0"}));
    EXPECT_EQ(requests("/json/team_json.jsp")[1]["query"]["src"], "7");

    server.answer("GET", "/pams/json/person_json.jsp", {{"status", 200}, {"body", "1"}, {"times", 1}});
    EXPECT_THROW(collect_person(client, api, "T9"), RuntimeError);
    server.answer("GET", "/pams/json/person_json.jsp", {{"status", 404}, {"body", "none"}, {"times", 1}});
    EXPECT_EQ(collect_person(client, api, "T1"), Json::array());

    lines.clear();
    server.answer("POST", "/pams/json/monthly_json.jsp", {{"status", 500}, {"body", "x"}, {"times", 1}});
    Json monthly = collect_monthly(client, api, "A1", {"202605", "202604", "202605"}, log());
    ASSERT_EQ(monthly.size(), 2u);
    EXPECT_EQ(monthly.begin().key(), "202605");
    EXPECT_EQ(monthly["202605"]["salary_award"]["mon"], "202605");  // the second fetch of the month
    EXPECT_EQ(monthly["202604"]["conv_result"]["amount"], 1000);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  월별 202605 수집");
    EXPECT_EQ(requests("/json/monthly_json.jsp")[0]["body"], "mon=202605&seq=A1");
    EXPECT_TRUE(collect_monthly(client, api, "A1", {}, log()).empty());
}

}  // namespace
}  // namespace ovra::features::pams::collect
