#include <cstdlib>
#include <thread>

#include "app/common/base64.h"
#include "app/common/http_client.h"
#include "app/features/calendar_sync/authorization.h"
#include "app/features/calendar_sync/credentials.h"
#include "app/features/calendar_sync/events.h"
#include "app/platform/data_protection.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"
#include "tests/schedules/calendar_fixture.h"
#include "tests/schedules/schedules_fixture.h"
#include "tests/support/standin_server.h"
#include "tests/support/wait.h"

using ovra::Json;
namespace fs = std::filesystem;

namespace ovra::features::calendar_sync {
namespace {

const std::string kIdentity = "planner@example.com";

TEST_F(CalendarTest, SavedTokenIsOneProtectedLineThatReadsBack) {
    Credential creds;
    creds.token = "at-1";
    creds.refresh_token = "rt-1";
    creds.client_id = "cid";
    creds.client_secret = "secret";
    creds.scopes = {"other"};
    creds.expiry = Clock::from_time_t(1714557600) + std::chrono::microseconds(250000);
    _save_credentials(creds);

    const std::string text = testing::read_bytes(_token_path());
    const std::string prefix = "{\"scheme\": \"secure-json-v1\", \"protected\": \"";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(text.substr(text.size() - 2), "\"}");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("rt-1"), std::string::npos);

    const Credential back = _load_credentials_from_token_file(_token_path());
    EXPECT_EQ(back.token, "at-1");
    EXPECT_EQ(back.refresh_token, "rt-1");
    EXPECT_EQ(back.client_id, "cid");
    EXPECT_EQ(back.client_secret, "secret");
    EXPECT_EQ(back.scopes, SCOPES);
    EXPECT_EQ(format_expiry(*back.expiry), "2024-05-01T10:00:00Z");
    EXPECT_EQ(back.account, "");
    EXPECT_EQ(format_expiry(*creds.expiry), "2024-05-01T10:00:00.250000Z");
    EXPECT_EQ(back.to_json().value("account", Json()), "");
}

TEST_F(CalendarTest, ATokenOfAnotherKeyOrShapeIsInvalid) {
    save_token("at-1", 3600);
    const std::string saved = testing::read_bytes(_token_path());
    platform::set_protection_key_file(m_root.path() / "other-user.key");
    EXPECT_EQ(error_of([&] { _load_credentials_from_token_file(_token_path()); }), INVALID_TOKEN_MESSAGE);
    EXPECT_EQ(testing::read_bytes(_token_path()), saved);
    EXPECT_EQ(
        get_auth_status(),
        (Json{{"available", true}, {"connected", true}, {"identity", ""}, {"token_path", _token_path().string()}}));
    platform::set_protection_key_file(m_root.path() / "protection.key");

    const std::string missing_refresh = common::base64_encode(
        ovra::storage::protect_secure_bytes(R"({"token": "a", "client_id": "c", "client_secret": "s"})",
                                            "Gc4-Rv calendar lantern 27b", TOKEN_STORE_DESCRIPTION));
    const std::string other_entropy = common::base64_encode(ovra::storage::protect_secure_bytes(
        R"({"refresh_token": "r", "client_id": "c", "client_secret": "s"})", "another entropy", "x"));
    for (const std::string& content :
         {std::string(R"({"scheme": "secure-json-v1", "protected": ""})"),
          R"({"scheme": "secure-json-v1", "protected": ")" + missing_refresh + "\"}",
          R"({"scheme": "secure-json-v1", "protected": ")" + other_entropy + "\"}",
          std::string(R"({"refresh_token": "r", "client_id": "c", "client_secret": "s", "expiry": "soon"})"),
          // Years the clock cannot hold (found by fuzzing: the conversion overflowed).
          std::string(R"({"refresh_token": "r", "client_id": "c", "client_secret": "s", "expiry": "1013-12-18T10:00:00Z"})"),
          std::string(R"({"refresh_token": "r", "client_id": "c", "client_secret": "s", "expiry": "9999-12-31T23:59:59Z"})"),
          std::string("not json")}) {
        testing::write_bytes(_token_path(), content);
        EXPECT_EQ(error_of([&] { _load_credentials_from_token_file(_token_path()); }), INVALID_TOKEN_MESSAGE)
            << content;
    }
}

TEST_F(CalendarTest, APlainTokenIsConvertedWhenFirstRead) {
    testing::write_bytes(_token_path(), R"({"token": "plain", "refresh_token": "r", "client_id": "c",)"
                                        R"( "client_secret": "s", "token_uri": "https://elsewhere/token",)"
                                        R"( "scopes": ["x"]})");
    const Credential creds = _load_credentials_from_token_file(_token_path());
    EXPECT_EQ(creds.token, "plain");
    EXPECT_EQ(creds.token_uri, m_server.url("/google/token"));
    EXPECT_EQ(creds.scopes, SCOPES);
    EXPECT_TRUE(creds.expired());
    EXPECT_EQ(_load_saved_token_info(_token_path()).value("scheme", Json()), "secure-json-v1");
    EXPECT_EQ(_load_credentials_from_token_file(_token_path()).token, "plain");
}

TEST_F(CalendarTest, TheWholeAuthorisationRunsWithPkce) {
    EXPECT_EQ(
        get_auth_status(),
        (Json{{"available", true}, {"connected", false}, {"identity", ""}, {"token_path", _token_path().string()}}));
    EXPECT_EQ(error_of([] { ensure_authenticated(false); }), "google calendar authentication is required");
    EXPECT_EQ(m_opened.load(), 0);

    EXPECT_TRUE(ensure_authenticated(true));
    EXPECT_EQ(m_opened.load(), 1);
    // The browser is left with a page in the planner's words.
    EXPECT_TRUE(testing::wait_until([&] { return !browser_page().empty(); }, 5000));
    EXPECT_EQ(browser_page(),
              "text/plain; charset=utf-8\n"
              "Google Calendar 연결 응답을 오브라에 전달했습니다. 이 창을 닫고 오브라로 돌아가세요.");
    const Json consent = last_request("/google/o/oauth2/auth")["query"];
    EXPECT_EQ(consent["code_challenge_method"], "S256");
    EXPECT_EQ(consent["code_challenge"].get<std::string>().size(), 43u);
    EXPECT_EQ(consent["access_type"], "offline");
    EXPECT_EQ(consent["scope"], "https://www.googleapis.com/auth/calendar");
    EXPECT_EQ(consent["client_id"], "cid");
    const Json exchange = last_request("/google/token")["query"];
    EXPECT_EQ(exchange["grant_type"], "authorization_code");
    EXPECT_EQ(exchange["code_verifier"].get<std::string>().size(), 128u);

    const Credential saved = *_read_saved_credentials();
    EXPECT_EQ(saved.refresh_token.substr(0, 3), "rt-");
    EXPECT_TRUE(saved.usable());
    EXPECT_EQ(get_auth_status(), (Json{{"available", true},
                                       {"connected", true},
                                       {"identity", kIdentity},
                                       {"token_path", _token_path().string()}}));
    // A usable token needs no browser, even when asked interactively.
    EXPECT_TRUE(ensure_authenticated(true));
    EXPECT_EQ(m_opened.load(), 1);
    EXPECT_TRUE(clear_authentication());
    EXPECT_FALSE(clear_authentication());
    EXPECT_TRUE(ensure_authenticated(true));
    EXPECT_EQ(m_opened.load(), 2);
}

TEST_F(CalendarTest, ARefusedOrAbandonedConsentEndsWithAClearError) {
    m_server.set_state({{"calendar", {{"deny_consent", true}}}});
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }),
              "(access_denied) google calendar authorization was refused");
    set_browser_opener([](const std::string&) {});
    set_consent_timeout(std::chrono::milliseconds(300));
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }),
              "google calendar sign-in was not completed in time; please try again");
    set_consent_timeout(std::chrono::minutes(5));
    set_browser_opener([](const std::string&) { std::thread(cancel_pending_authorization).detach(); });
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }), "google calendar sign-in was cancelled");
    EXPECT_FALSE(fs::exists(_token_path()));
}

TEST_F(CalendarTest, ATokenIsRefreshedOnlyWithinItsLastMinutes) {
    save_token("at-near", 200);
    EXPECT_EQ(_load_credentials(false).token, "at-1");
    EXPECT_EQ(last_request("/google/token")["query"]["grant_type"], "refresh_token");
    EXPECT_EQ(last_request("/google/token")["query"]["refresh_token"], "rt-saved");
    EXPECT_EQ(_read_saved_credentials()->token, "at-1");

    m_server.reset();
    save_token("at-far", 300);
    EXPECT_EQ(_load_credentials(false).token, "at-far");
    EXPECT_EQ(m_server.requests("/google/token").size(), 0u);

    save_token("at-near", 100);
    const std::string before = testing::read_bytes(_token_path());
    m_server.set_state({{"calendar", {{"refresh_denied", true}}}});
    EXPECT_EQ(error_of([] { _load_credentials(false); }), "invalid_grant: Token has been expired or revoked.");
    EXPECT_EQ(testing::read_bytes(_token_path()), before);
}

TEST_F(CalendarTest, TheClientConfigurationComesFromMemoryThenTheFile) {
    set_runtime_credentials(Json::array({1}));
    set_runtime_credentials("text");
    set_browser_opener([](const std::string&) {});
    set_consent_timeout(std::chrono::milliseconds(200));
    // The configuration in memory was kept: the flow started and timed out.
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }),
              "google calendar sign-in was not completed in time; please try again");

    set_runtime_credentials(Json::object());
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }), "credentials.json not found");
    testing::write_bytes(_auth_root() / "credentials.json", R"({"other": {}})");
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }), "Client secrets must be for a web or installed app.");
    testing::write_bytes(_auth_root() / "credentials.json", R"({"web": {"client_id": "c"}})");
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }), "Client secrets is not in the correct format.");

    ::setenv("OVRA_GOOGLE_CREDENTIALS_JSON", "  ~/conf/client.json ", 1);
    EXPECT_EQ(_credentials_path(), ovra::storage::home_dir() / "conf/client.json");
    EXPECT_EQ(error_of([] { ensure_authenticated(true); }), "credentials.json not found");
}

TEST_F(CalendarTest, EventsAreWrittenAsSeoulWallClockTimes) {
    save_token("at-ok", 3600);
    EXPECT_EQ(create_event("2024-12-31", "t", "", ""), "ev1");
    EXPECT_EQ(last_request("/google/calendar/v3/calendars/primary/events")["json"],
              (Json{{"summary", "t"},
                    {"description", ""},
                    {"start", {{"date", "2024-12-31"}, {"timeZone", "Asia/Seoul"}}},
                    {"end", {{"date", "2025-01-01"}, {"timeZone", "Asia/Seoul"}}}}));
    EXPECT_EQ(last_request("/google/calendar/v3/calendars/primary/events")["headers"]["authorization"], "Bearer at-ok");

    const std::string id = create_event("2024-05-01", "상담", "메모", "09:00", "10:00", false, "RRULE:FREQ=YEARLY");
    const Json sent = last_request("/google/calendar/v3/calendars/primary/events")["json"];
    EXPECT_EQ(sent["start"], (Json{{"dateTime", "2024-05-01T09:00:00"}, {"timeZone", "Asia/Seoul"}}));
    EXPECT_EQ(sent["recurrence"], Json::array({"RRULE:FREQ=YEARLY"}));

    // Kept without a rule, removed by an empty one; members the program does not set survive.
    m_server.set_state({{"calendar", {{"events", {{{"id", id}, {"location", "서울"}, {"recurrence", {"RRULE:X"}}}}}}}});
    EXPECT_EQ(update_event(id, "2024-05-02", "변경", "", "", ""), id);
    Json stored = last_request("/google/calendar/v3/calendars/primary/events/" + id)["json"];
    EXPECT_EQ(stored["location"], "서울");
    EXPECT_EQ(stored["recurrence"], Json::array({"RRULE:X"}));
    EXPECT_EQ(stored["start"], (Json{{"date", "2024-05-02"}, {"timeZone", "Asia/Seoul"}}));
    update_event(id, "2024-05-02", "변경", "", "10:00", "11:00", false, "");
    stored = last_request("/google/calendar/v3/calendars/primary/events/" + id)["json"];
    EXPECT_FALSE(stored.contains("recurrence"));
    delete_event(id);
    EXPECT_EQ(error_of([&] { delete_event(id); }), "HttpError 404 when requesting " +
                                                       m_server.url("/google/calendar/v3/calendars/primary/events/") +
                                                       id + " returned \"Not Found\"");
}

TEST_F(CalendarTest, ListingAsksForTheWindowAndReadsEveryPage) {
    save_token("at-ok", 3600);
    m_server.set_state(
        {{"calendar",
          {{"page_size", 2},
           {"events",
            {{{"id", "a"},
              {"summary", " [고객A] 상담 "},
              {"start", {{"dateTime", "2024-05-01T15:30:00Z"}}},
              {"end", {{"dateTime", "2024-05-01T16:30:00Z"}}},
              {"status", "confirmed"}},
             {{"id", "b"}, {"start", {{"date", "2024-05-01"}}}, {"end", {{"date", "2024-05-02"}}}},
             {{"id", "c"}, {"status", "cancelled"}, {"start", {{"dateTime", "2024-05-01T09:00:00"}}}}}}}}});
    const Json rows = list_events(3650, 3650, false, "2024-05-01", "2024-05-31T20:00:00-05:00");
    const Json pages = m_server.requests("/google/calendar/v3/calendars/primary/events");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["query"], (Json{{"maxResults", "2500"},
                                       {"orderBy", "startTime"},
                                       {"singleEvents", "true"},
                                       {"timeMax", "2024-05-31T23:59:59+09:00"},
                                       {"timeMin", "2024-05-01T00:00:00+09:00"}}));
    EXPECT_EQ(pages[1]["query"]["pageToken"], "2");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Json{{"calendar_event_id", "a"},
                             {"title", "[고객A] 상담"},
                             {"description", ""},
                             {"schedule_date", "2024-05-02"},
                             {"schedule_time", "00:30"},
                             {"end_date", "2024-05-02"},
                             {"end_time", "01:30"},
                             {"all_day", false},
                             {"status", "confirmed"}}));
    EXPECT_EQ(rows[1]["schedule_date"], "2024-05-01");
    EXPECT_EQ(rows[1]["schedule_time"], "");
    EXPECT_EQ(rows[1]["end_date"], "2024-05-02");
    EXPECT_EQ(rows[1]["all_day"], true);
    EXPECT_EQ(rows[2]["schedule_time"], "09:00");
    EXPECT_EQ(rows[2]["end_date"], "");
    EXPECT_EQ(rows[2]["status"], "cancelled");
    EXPECT_THROW(list_events(1, 1, false, "2024/05/01", "2024-05-31"), ValueError);
}

TEST_F(CalendarTest, AnUnauthorisedTokenFailsTheCall) {
    save_token("at-revoked", 3600);
    m_server.set_state({{"revoked_tokens", {"at-revoked"}}});
    EXPECT_EQ(error_of([] { create_event("2024-05-01", "t"); }),
              "HttpError 401 when requesting " + m_server.url("/google/calendar/v3/calendars/primary/events") +
                  " returned \"Request had invalid authentication credentials.\"");
    EXPECT_EQ(get_auth_status()["identity"], "");
    EXPECT_EQ(get_auth_status()["connected"], true);
}

TEST(CalendarDates, ServiceDateTimesAndNextDays) {
    struct Parse {
        std::string text;
        std::string seoul;  // "" for no value
    };
    const Parse parses[] = {{"", ""},
                            {"   ", ""},
                            {"2024/05/01", ""},
                            {"2024-05-01", "2024-05-01T00:00:00+09:00"},
                            {"2024-05-01T15:30:00Z", "2024-05-02T00:30:00+09:00"},
                            {"2024-05-01T09:00:00", "2024-05-01T09:00:00+09:00"},
                            {"2024-05-01 09:00:00.123-01:00", "2024-05-01T19:00:00+09:00"},
                            {"2024-05-01T9:00", ""}};
    for (const Parse& p : parses) {
        const auto value = _parse_google_datetime(p.text);
        EXPECT_EQ(value ? value->toString(Qt::ISODate).toStdString() : "", p.seoul) << p.text;
    }
    const std::pair<std::string, std::string> days[] = {{"2024-02-28", "2024-02-29"}, {"2023-02-28", "2023-03-01"},
                                                        {"2024-5-1", "2024-05-02"},   {"2024-02-30", "2024-02-30"},
                                                        {"2024/05/01", "2024/05/01"}, {"", ""}};
    for (const auto& [given, next] : days)
        EXPECT_EQ(_next_day_str(given), next) << given;
}

}  // namespace
}  // namespace ovra::features::calendar_sync
