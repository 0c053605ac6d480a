#pragma once
// A calendar whose OAuth service and API are the stand-in's, in a fresh per-user root.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/common/http_client.h"
#include "app/features/calendar_sync/authorization.h"
#include "app/features/calendar_sync/credentials.h"
#include "tests/schedules/schedules_fixture.h"
#include "tests/support/standin_server.h"

namespace ovra::features::calendar_sync {

// A calendar whose OAuth service and API are the stand-in's, with a fake browser that follows
// the consent redirect into the program's loopback listener.
class CalendarTest : public schedules::test::StoreTest {
protected:
    void SetUp() override {
        ::setenv("OVRA_GOOGLE_TOKEN_URI", m_server.url("/google/token").c_str(), 1);
        ::setenv("OVRA_GOOGLE_CALENDAR_API", m_server.url("/google/calendar/v3").c_str(), 1);
        ::unsetenv("OVRA_GOOGLE_CREDENTIALS_JSON");
        set_runtime_credentials(client_config());
        set_browser_opener([this](const std::string& url) {
            ++m_opened;
            std::thread([url, shown = m_browser_page] {
                try {
                    const common::HttpResponse page = common::http_get(url);
                    std::lock_guard guard(shown->lock);
                    shown->text = page.header("content-type") + "\n" + page.body;
                } catch (const std::exception&) {
                }
            }).detach();
        });
    }
    void TearDown() override {
        set_runtime_credentials(nullptr);
        set_browser_opener({});
        set_consent_timeout(std::chrono::minutes(5));
        ::unsetenv("OVRA_GOOGLE_TOKEN_URI");
        ::unsetenv("OVRA_GOOGLE_CALENDAR_API");
        ::unsetenv("OVRA_GOOGLE_CREDENTIALS_JSON");
    }
    Json client_config() const {
        return Json{{"installed",
                     {{"client_id", "cid"},
                      {"client_secret", "secret"},
                      {"auth_uri", m_server.url("/google/o/oauth2/auth")},
                      {"token_uri", m_server.url("/google/token")}}}};
    }
    // A saved credential whose access token expires in `seconds`.
    static void save_token(const std::string& token, int seconds) {
        Credential creds;
        creds.token = token;
        creds.refresh_token = "rt-saved";
        creds.client_id = "cid";
        creds.client_secret = "secret";
        creds.token_uri = standard_token_uri();
        creds.scopes = SCOPES;
        creds.expiry = Clock::now() + std::chrono::seconds(seconds);
        _save_credentials(creds);
    }
    Json last_request(const std::string& path) const {
        const Json all = m_server.requests(path);
        return all.empty() ? Json() : all.back();
    }
    template <typename F>
    static std::string error_of(F&& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    // The content type and text of the page the browser last showed, once it has.
    std::string browser_page() const {
        std::lock_guard guard(m_browser_page->lock);
        return m_browser_page->text;
    }

    testing::StandinServer m_server;
    std::atomic<int> m_opened{0};
    struct Shown {
        std::mutex lock;
        std::string text;
    };
    // Shared with the browser's threads, which may end after the test.
    std::shared_ptr<Shown> m_browser_page = std::make_shared<Shown>();
};

}  // namespace ovra::features::calendar_sync
