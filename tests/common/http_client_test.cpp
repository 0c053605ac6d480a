#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/common/app_identity.h"
#include "app/common/http_client.h"
#include "app/common/server_base.h"
#include "tests/support/stalling_server.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tls.h"

namespace ovra::common {
namespace {

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new testing::StandinServer(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { s_server->reset(); }
    static testing::StandinServer* s_server;
};
testing::StandinServer* HttpClientTest::s_server = nullptr;

TEST(UrlEncode, EncodesAllButUnreservedCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{{"abcXYZ019-._~", "abcXYZ019-._~"},
                                           {"a+b", "a%2Bb"},
                                           {"a b", "a%20b"},
                                           {"k=v&x", "k%3Dv%26x"},
                                           {"/?#", "%2F%3F%23"},
                                           {"한", "%ED%95%9C"},
                                           {"", ""}}) {
        EXPECT_EQ(url_encode(c.in), c.out) << c.in;
    }
}

TEST(UrlEncode, QueryItemsJoinOntoTheAddress) {
    EXPECT_EQ(url_with_query("http://h/p", {{"a", "1"}, {"b c", "x+y"}}), "http://h/p?a=1&b%20c=x%2By");
    EXPECT_EQ(url_with_query("http://h/p?z=0", {{"a", ""}}), "http://h/p?z=0&a=");
    EXPECT_EQ(url_with_query("http://h/p", {}), "http://h/p");
}

TEST_F(HttpClientTest, QueryValuesArriveExactlyAsGiven) {
    HttpResponse reply =
        http_get(s_server->url("/__standin/echo"), {{"token", "ab+c/d=="}, {"since", ""}, {"name", "홍 길동&x=1"}});
    ASSERT_EQ(reply.status, 200);
    Json echo = reply.json();
    EXPECT_EQ(echo["target"],
              "/__standin/echo?token=ab%2Bc%2Fd%3D%3D&since=&name=%ED%99%8D%20%EA%B8%B8%EB%8F%99%26x%3D1");
    // The server lists decoded items sorted by name.
    EXPECT_EQ(echo["query"], Json::parse(R"([["name","홍 길동&x=1"],["since",""],["token","ab+c/d=="]])"));
}

TEST_F(HttpClientTest, SendsHeadersAndJsonBodiesForEachMethod) {
    for (const std::string method : {"POST", "PATCH", "DELETE", "PUT"}) {
        Json body = {{"display_name", "김설계"}, {"n", 3}};
        HttpResponse reply = http_send_json(method, s_server->url("/__standin/echo"), body,
                                            {{"Authorization", "Bearer tok"}, {"Accept", "application/json"}});
        ASSERT_EQ(reply.status, 200) << method;
        Json echo = reply.json();
        EXPECT_EQ(echo["method"], method);
        EXPECT_EQ(echo["headers"]["authorization"], "Bearer tok");
        EXPECT_EQ(echo["headers"]["accept"], "application/json");
        EXPECT_EQ(echo["headers"]["content-type"], "application/json");
        EXPECT_EQ(echo["body"], "{\"display_name\": \"\\uae40\\uc124\\uacc4\", \"n\": 3}");
        EXPECT_EQ(Json::parse(echo["body"].get<std::string>()), body);
    }
}

TEST_F(HttpClientTest, DefaultHeadersCanBeReplacedAndBodilessDeleteWorks) {
    HttpRequest request;
    request.url = s_server->url("/__standin/echo");
    Json echo = http_send(request).json();
    EXPECT_EQ(echo["headers"]["user-agent"], std::string("Ovra/") + common::APP_VERSION);
    request.headers = {{"User-Agent", "probe/1"}};
    echo = http_send(request).json();
    EXPECT_EQ(echo["headers"]["user-agent"], "probe/1");

    HttpRequest plain;
    plain.method = "DELETE";
    plain.url = s_server->url("/__standin/echo");
    Json deleted = http_send(plain).json();
    EXPECT_EQ(deleted["method"], "DELETE");
    EXPECT_EQ(deleted["body"], "");
}

TEST_F(HttpClientTest, ErrorStatusesAndNonJsonBodiesAreRepliesNotErrors) {
    s_server->answer("GET", "/api/auth/me",
                     {{"status", 503}, {"body", "<html>busy</html>"}, {"content_type", "text/html"}});
    HttpResponse reply = http_get(s_server->url("/api/auth/me"));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "<html>busy</html>");
    EXPECT_EQ(reply.header("Content-Type"), "text/html");
    EXPECT_THROW(reply.json(), JsonError);

    s_server->answer("GET", "/api/app/version", {{"status", 404}, {"json", {{"ok", false}, {"error", "gone"}}}});
    HttpResponse missing = http_get(s_server->url("/api/app/version"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "gone");
}

TEST_F(HttpClientTest, CredentialsNeverFollowARedirectToAnotherHost) {
    testing::StandinServer other;
    const std::string target = other.url("/api/app/version");
    const HttpHeaders credentials[] = {
        {{"Authorization", "Bearer tok"}},
        {{"Authorization", "Bearer tok"}, {"X-Authorization", "Bearer tok"}},
        {{"Cookie", "session=tok"}},
    };
    for (const HttpHeaders& headers : credentials) {
        s_server->reset();
        s_server->answer("GET", "/api/rules/current", {{"status", 302}, {"headers", {{"Location", target}}}});
        HttpResponse reply = http_get(s_server->url("/api/rules/current"), {}, headers);
        EXPECT_EQ(reply.status, 302) << headers.back().first;
        EXPECT_EQ(reply.header("Location"), target);
        EXPECT_EQ(other.requests(), Json::array()) << headers.back().first;
    }

    // Without credentials the other host is reached.
    s_server->answer("GET", "/api/rules/current", {{"status", 302}, {"headers", {{"Location", target}}}});
    HttpResponse plain = http_get(s_server->url("/api/rules/current"), {}, {{"Accept", "application/json"}});
    EXPECT_EQ(plain.status, 200);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0]["headers"]["accept"], "application/json");
}

TEST_F(HttpClientTest, CredentialsFollowRedirectsWithinTheirServer) {
    struct Case {
        int status;
        std::string method;
        std::string followed_method;
        std::string followed_body;
    };
    for (const Case& c : {Case{307, "POST", "POST", "{\"n\": 1}"}, Case{308, "PUT", "PUT", "{\"n\": 1}"},
                          Case{303, "PUT", "GET", ""}, Case{302, "POST", "GET", ""}}) {
        s_server->answer(c.method, "/api/rules/push",
                         {{"status", c.status}, {"headers", {{"Location", "/__standin/echo"}}}, {"times", 1}});
        HttpResponse reply = http_send_json(c.method, s_server->url("/api/rules/push"), Json{{"n", 1}},
                                            {{"X-Authorization", "Bearer tok"}});
        ASSERT_EQ(reply.status, 200) << c.status;
        Json echo = reply.json();
        EXPECT_EQ(echo["method"], c.followed_method) << c.status;
        EXPECT_EQ(echo["body"], c.followed_body) << c.status;
        EXPECT_EQ(echo["headers"]["x-authorization"], "Bearer tok") << c.status;
    }
}

// A client that must see a re-posting redirect as data gets the 308, and a POST's 307, back
// with their body; the redirects that turn into a GET (and a GET's 307) are still followed,
// with or without credentials.
TEST_F(HttpClientTest, MethodKeepingRedirectsCanComeBackAsData) {
    struct Case {
        int status;
        std::string method;
        long final_status;
        std::string final_method;  // "" when the redirect comes back unfollowed
    };
    for (const HttpHeaders& headers : {HttpHeaders{}, HttpHeaders{{"Cookie", "s=1"}}}) {
        for (const Case& c : {Case{307, "POST", 307, ""}, Case{308, "POST", 308, ""}, Case{308, "GET", 308, ""},
                              Case{307, "GET", 200, "GET"}, Case{302, "POST", 200, "GET"},
                              Case{303, "POST", 200, "GET"}, Case{301, "GET", 200, "GET"}}) {
            const std::string label =
                std::to_string(c.status) + " " + c.method + " cookie=" + std::to_string(!headers.empty());
            s_server->reset();
            s_server->answer(c.method, "/api/rules/push",
                             {{"status", c.status},
                              {"body", "moved"},
                              {"headers", {{"Location", "/__standin/echo"}}},
                              {"times", 1}});
            HttpRequest request;
            request.method = c.method;
            request.url = s_server->url("/api/rules/push");
            request.headers = headers;
            request.body = "a=1";
            request.has_body = c.method == "POST";
            request.follow_method_keeping_redirects = false;
            HttpResponse reply = http_send(request);
            EXPECT_EQ(reply.status, c.final_status) << label;
            if (c.final_method.empty()) {
                EXPECT_EQ(reply.body, "moved") << label;
                EXPECT_EQ(reply.header("Location"), "/__standin/echo") << label;
            } else {
                EXPECT_EQ(reply.json()["method"], c.final_method) << label;
                EXPECT_EQ(reply.json()["body"], "") << label;
            }
        }
    }
}

TEST_F(HttpClientTest, ServerThatNeverAnswersEndsInTimeout) {
    s_server->answer("GET", "/api/app/version", {{"delay_ms", 60000}, {"status", 200}, {"json", Json::object()}});
    auto started = std::chrono::steady_clock::now();
    try {
        http_get(s_server->url("/api/app/version"), {}, {}, 0.5);
        FAIL() << "no time-out";
    } catch (const TimeoutError& error) {
        EXPECT_EQ(error.code(), ETIMEDOUT);
    }
    // Well before the server would have answered.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(HttpClientTest, SlowButTimelyAnswerArrives) {
    s_server->answer("GET", "/api/app/version", {{"delay_ms", 300}, {"times", 1}});
    HttpResponse reply = http_get(s_server->url("/api/app/version"), {}, {}, 5.0);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["ok"], true);
}

TEST(HttpClientFailures, RefusedConnectionIsAConnectionError) {
    try {
        http_get("http://127.0.0.1:1/api/app/version", {}, {}, 2.0);
        FAIL() << "no error";
    } catch (const TimeoutError&) {
        FAIL() << "a refusal is no time-out";
    } catch (const ConnectionError& error) {
        EXPECT_NE(error.code(), 0);
        EXPECT_FALSE(std::string(error.what()).empty());
    }
}

// The whole transfer is bounded when asked: a server that takes the connection and never
// answers, and one whose reply keeps coming a byte at a time (no wait between bytes reaches the
// time-out), both end in a TimeoutError at the total time-out; a closed port at once in a
// ConnectionError.
TEST(HttpClientFailures, TheTotalTimeOutBoundsEveryWayAServerFailsToAnswer) {
    testing::StallingServer silent(testing::StallingServer::Kind::Silent);
    testing::StallingServer trickle(testing::StallingServer::Kind::Trickle);
    ASSERT_FALSE(silent.base().empty());
    ASSERT_FALSE(trickle.base().empty());
    struct Case {
        std::string base;
        bool times_out;
    };
    const Case cases[] = {{silent.base(), true}, {trickle.base(), true}, {"http://127.0.0.1:1", false}};
    for (const Case& c : cases) {
        HttpRequest request;
        request.url = c.base + "/api/account/me";
        request.timeout_seconds = 30;
        request.total_timeout_seconds = 1;
        const auto started = std::chrono::steady_clock::now();
        try {
            http_send(request);
            ADD_FAILURE() << c.base << ": no failure";
        } catch (const TimeoutError& error) {
            EXPECT_TRUE(c.times_out) << c.base << ": " << error.what();
            EXPECT_EQ(error.code(), ETIMEDOUT);
        } catch (const ConnectionError& error) {
            EXPECT_FALSE(c.times_out) << c.base << ": " << error.what();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(3)) << c.base;
        if (c.times_out) {
            EXPECT_GE(took, std::chrono::milliseconds(900)) << c.base;
        }
    }
}

TEST(HttpClientFailures, AddressesWithoutSchemeAreInvalid) {
    for (const std::string url : {"", "/api/app/version", "127.0.0.1:8/x", "ftp://127.0.0.1/x"}) {
        EXPECT_THROW(http_get(url), InvalidUrlError) << url;
    }
}

TEST_F(HttpClientTest, WorksFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<long> statuses(8, 0);
    for (size_t i = 0; i < statuses.size(); ++i) {
        threads.emplace_back([&, i] {
            statuses[i] = http_get(s_server->url("/__standin/echo"), {{"i", std::to_string(i)}}).status;
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (long status : statuses)
        EXPECT_EQ(status, 200);
}

TEST(ServerBase, TrailingSlashesGoAndEmptyStaysEmpty) {
    EXPECT_EQ(resolve_server_base("http://127.0.0.1:9///"), "http://127.0.0.1:9");
    EXPECT_EQ(resolve_server_base(""), "");
    EXPECT_EQ(resolve_server_base(" http://x/ "), " http://x/ ");
    EXPECT_EQ(resolve_server_base(nullptr), DEFAULT_SERVER_BASE);
}

TEST(ServerBase, ApiBaseFollowsTheEnvironmentOnReload) {
    setenv("OVRA_SERVER_BASE", "http://127.0.0.1:5000//", 1);
    reload_server_base();
    EXPECT_EQ(server_base(), "http://127.0.0.1:5000");
    EXPECT_EQ(api_base(), "http://127.0.0.1:5000/api");
    EXPECT_EQ(api_url("/auth/me"), "http://127.0.0.1:5000/api/auth/me");
    setenv("OVRA_SERVER_BASE", "", 1);
    reload_server_base();
    EXPECT_EQ(api_base(), "/api");
    unsetenv("OVRA_SERVER_BASE");
    reload_server_base();
    EXPECT_EQ(server_base(), DEFAULT_SERVER_BASE);
}

// https: certificates are checked against SSL_CERT_FILE's roots (a test authority here);
// streamed bodies and https-only requests.
TEST(HttpClientTls, CertificatesStreamsAndHttpsOnly) {
    testing::TempRoot root;
    testing::TestCertificates certificates(root.path() / "tls");
    testing::StandinServer server(certificates);
    const std::string body(200000, 'z');
    server.answer("GET", "/file.bin", {{"body", body}, {"content_type", "application/octet-stream"}});

    // The system's roots do not know the test authority.
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_THROW(http_get(server.tls_url("/file.bin")), ConnectionError);
    ::setenv("SSL_CERT_FILE", certificates.ca_file().c_str(), 1);
    EXPECT_EQ(http_get(server.tls_url("/file.bin")).body, body);

    HttpRequest request;
    request.url = server.tls_url("/file.bin");
    request.https_only = true;
    std::string streamed;
    long status_seen = 0;
    request.on_data = [&](const HttpResponse& head, std::string_view data) {
        status_seen = head.status;
        EXPECT_EQ(head.header("content-length"), "200000");
        streamed.append(data);
    };
    HttpResponse response = http_send(request);
    EXPECT_EQ(streamed, body);
    EXPECT_EQ(status_seen, 200);
    EXPECT_EQ(response.body, "");

    // What the sink throws ends the transfer and comes out as it was thrown.
    request.on_data = [](const HttpResponse&, std::string_view) { throw KeyError("stop here"); };
    EXPECT_THROW(http_send(request), KeyError);

    request.on_data = nullptr;
    request.url = server.url("/file.bin");
    EXPECT_THROW(http_send(request), InvalidUrlError);
    request.url = server.tls_url("/downloads/redirect?to=" + server.url("/file.bin"));
    EXPECT_THROW(http_send(request), InvalidUrlError);
    request.https_only = false;
    EXPECT_EQ(http_send(request).body, body);
    ::unsetenv("SSL_CERT_FILE");

    EXPECT_EQ(url_parts("HTTPS://Api.Ovra.App:8443/x?y=1").scheme, "https");
    EXPECT_EQ(url_parts("https://api.ovra.app@evil.example/x").host, "evil.example");
    EXPECT_EQ(url_parts("HTTPS://Api.Ovra.App:8443/x?y=1").port, "8443");
    EXPECT_EQ(url_parts("https://api.ovra.app/x").port, "443");
    EXPECT_EQ(url_parts("http://127.0.0.1/x").port, "80");
    EXPECT_THROW(url_parts("not a url"), InvalidUrlError);
}

}  // namespace
}  // namespace ovra::common
