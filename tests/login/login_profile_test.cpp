// The login window's pure parts: the masked debug trace, the profile of a login result,
// the remembered ID and password, the social-login address and waiting page, and the
// system-browser start.

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>

#include <QUrl>
#include <QUrlQuery>

#include "app/common/base64.h"
#include "app/common/files.h"
#include "app/login/login_profile.h"
#include "app/login/login_window.h"
#include "app/platform/data_protection.h"
#include "app/storage/security.h"
#include "tests/support/test_env.h"

namespace ovra {
namespace {

using namespace login;
namespace fs = std::filesystem;

std::string debug_log() {
    std::error_code ec;
    return fs::exists(ovra::login::login_debug_log_file(), ec)
               ? testing::read_bytes(ovra::login::login_debug_log_file())
               : std::string();
}

// The log's lines without their time stamps.
std::vector<std::string> debug_lines() {
    std::vector<std::string> lines;
    std::string text = debug_log();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        lines.push_back(line.size() >= 22 ? line.substr(22) : line);
        start = end + 1;
    }
    return lines;
}

// Base64url without padding.
std::string segment(const std::string& json) {
    return QByteArray::fromStdString(json)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string jwt(const Json& claims) {
    return "h." + segment(claims.dump()) + ".s";
}

// ---- debug log

TEST(LoginDebugLog, RedactsTokenAndPickupValues) {
    struct Case {
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"x?token=abc&session_token=def&expires_at=1", "x?token=***&session_token=***&expires_at=1"},
        {"google external flow started pickup_id=0a1b2c", "google external flow started pickup_id=***"},
        {"a TOKEN=1 Access_Token=2 mytokenx=3", "a TOKEN=*** Access_Token=*** mytokenx=***"},
        {"pickup_id2=abc", "pickup_id2=abc"},
        {"(token=abc", "(token=abc"},
        {"end token=", "end token="},
        {"a token=x;y=z#frag&b=1", "a token=***#frag&b=1"},
        {"first\ntoken=abc", "first\ntoken=***"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ovra::login::redact_login_debug_message(c.message), c.expected) << c.message;
}

TEST(LoginDebugLog, SuccessAddressHasEveryQueryValueMasked) {
    EXPECT_EQ(ovra::login::mask_query_values(
                  "http://h:1/oauth-success.html?token=t&session_token=s&expires_at=1&email=a%40b.kr"
                  "&phone=010&card_last4=1234&flag&empty=#top"),
              "http://h:1/oauth-success.html?token=***&session_token=***&expires_at=***&email=***&phone=***"
              "&card_last4=***&flag&empty=#top");
    EXPECT_EQ(ovra::login::mask_query_values("http://h/login.html"), "http://h/login.html");
}

TEST(LoginDebugLog, AppendsTimedLinesAndCreatesTheFolder) {
    testing::TempRoot root;
    ovra::login::login_debug("loading login page: http://x/login.html?token=abc");
    ovra::login::login_debug("");
    const std::string text = debug_log();
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] loading login page: http://x/login\.html\?token=\*\*\*\n)"
                    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(LoginDebugLog, UnwritableFileIsSwallowed) {
    testing::TempRoot root;
    fs::create_directories(ovra::login::login_debug_log_file());  // a folder where the file should be
    EXPECT_NO_THROW(ovra::login::login_debug("x"));
}

// ---- profile

TEST(LoginProfile, TokenPayloadDecoding) {
    testing::TempRoot root;
    EXPECT_EQ(ovra::login::decode_jwt_payload(""), Json::object());
    EXPECT_EQ(ovra::login::decode_jwt_payload("abc"), Json::object());
    EXPECT_TRUE(debug_log().empty());
    EXPECT_EQ(ovra::login::decode_jwt_payload("a."), Json::object());
    ASSERT_EQ(debug_lines().size(), 1u);
    EXPECT_EQ(debug_lines()[0].rfind("jwt payload decode failed: ", 0), 0u);

    // 4n+2 and 4n+3 characters decode once padded; 4n+1 cannot.
    EXPECT_EQ(ovra::login::decode_jwt_payload("h." + segment(R"({"a":1})") + ".s"), (Json{{"a", 1}}));    // 10 chars
    EXPECT_EQ(ovra::login::decode_jwt_payload("h." + segment(R"({"ab":1})") + ".s"), (Json{{"ab", 1}}));  // 11 chars
    EXPECT_EQ(ovra::login::decode_jwt_payload("h.abcde.s"), Json::object());
    EXPECT_EQ(debug_lines().size(), 2u);
    EXPECT_EQ(ovra::login::decode_jwt_payload("h." + segment("[1,2]") + ".s"), Json::object());
    EXPECT_EQ(debug_lines().size(), 2u);
}

TEST(LoginProfile, TokenClaimsThroughAliases) {
    testing::TempRoot root;
    EXPECT_EQ(ovra::login::extract_user_from_token(
                  jwt({{"sub", 42}, {"preferred_username", "kim"}, {"user", {{"name", "Kim"}, {"sub", 7}}}}), ""),
              (Json{{"id", 7}, {"login_id", "kim"}, {"name", "Kim"}}));
    // A non-empty text under "user" stops the search for a nested object.
    EXPECT_FALSE(
        ovra::login::extract_user_from_token(jwt({{"user", "x"}, {"account", {{"name", "A"}}}}), "").contains("name"));
    EXPECT_EQ(ovra::login::extract_user_from_token(jwt({{"is_admin", false}, {"staff", 1}}), "")["is_admin"], 1);
    EXPECT_EQ(ovra::login::extract_user_from_token(jwt({{"is_admin", false}}), ""), Json::object());
    EXPECT_EQ(ovra::login::extract_user_from_token(jwt({{"name", "N"}}), "typed"),
              (Json{{"name", "N"}, {"login_id", "typed"}}));
}

TEST(LoginProfile, QueryHints) {
    testing::TempRoot root;
    QUrlQuery query(QStringLiteral("user=%7B%22name%22%3A%22A%22%2C%22is_admin%22%3Afalse%7D&is_admin=1"));
    EXPECT_EQ(ovra::login::extract_user_from_query(query), (Json{{"name", "A"}, {"is_admin", "1"}}));

    EXPECT_EQ(ovra::login::extract_user_from_query(QUrlQuery(QStringLiteral("user=notjson&display_name=B")))["name"],
              "B");
    EXPECT_EQ(debug_lines(), std::vector<std::string>{"login callback user payload is not json"});

    Json card =
        ovra::login::extract_user_from_query(QUrlQuery(QStringLiteral("card_brand=VISA&brand=MC&last4=1234")))["card"];
    EXPECT_EQ(card, (Json{{"brand", "VISA"}, {"last4", "1234"}}));
    Json kept = ovra::login::extract_user_from_query(
        QUrlQuery(QStringLiteral("user=%7B%22card%22%3A%7B%22brand%22%3A%22X%22%7D%7D")));
    EXPECT_EQ(kept["card"], (Json{{"brand", "X"}}));
}

TEST(LoginProfile, MergeLetsLaterValuesWin) {
    EXPECT_EQ(
        ovra::login::merge_user_profile({Json{{"name", "A"}, {"email", "x"}}, Json{{"name", ""}, {"email", "y"}}}),
        (Json{{"name", "A"}, {"email", "y"}}));
    EXPECT_EQ(ovra::login::merge_user_profile(
                  {Json{{"card", {{"brand", "V"}}}}, Json{{"card", {{"last4", "1"}, {"brand", ""}}}}}),
              (Json{{"card", {{"brand", "V"}, {"last4", "1"}}}}));
    EXPECT_EQ(ovra::login::merge_user_profile({Json{{"is_admin", true}}, Json{{"is_admin", false}}, Json("not a map")}),
              (Json{{"is_admin", false}}));
}

// ---- remembered ID and password

class SavedCredentials : public ::testing::Test {
protected:
    testing::TempRoot m_root;
    bool file_exists() const {
        std::error_code ec;
        return fs::exists(ovra::login::login_credentials_file(), ec);
    }
};

TEST_F(SavedCredentials, StoredProtectedAndReadBack) {
    EXPECT_EQ(ovra::login::saved_credentials_text(ovra::login::load_saved_credentials()),
              R"({"username": "", "password": "", "remember": false})");
    ovra::login::persist_credentials_after_success(Json{{"username", " id "}, {"password", "pw"}, {"remember", true}});
    const std::string stored = testing::read_bytes(ovra::login::login_credentials_file());
    EXPECT_EQ(stored.rfind(R"({"protected": ")", 0), 0u);
    EXPECT_EQ(common::json_parse(stored).size(), 1u);  // nothing in the clear beside the blob
    const std::string blob = common::base64_decode(common::json_parse(stored)["protected"].get<std::string>());
    EXPECT_EQ(ovra::storage::_unprotect_secure_bytes(blob),
              R"({"username": "id", "password": "pw", "remember": true})");
    EXPECT_EQ(ovra::login::saved_credentials_text(ovra::login::load_saved_credentials()),
              R"({"username": "id", "password": "pw", "remember": true})");

    ovra::login::persist_credentials_after_success(Json{{"username", "김설계"}, {"password", "비번"}, {"remember", 1}});
    EXPECT_EQ(ovra::login::saved_credentials_text(ovra::login::load_saved_credentials()),
              R"({"username": "김설계", "password": "비번", "remember": true})");
}

TEST_F(SavedCredentials, DamagedOrForeignFilesReadEmptyAndAreDeleted) {
    const std::string empty = R"({"username": "", "password": "", "remember": false})";
    for (const std::string& content : {std::string(R"({"protected": ""})"), std::string("{}"), std::string("not json"),
                                       std::string(R"({"protected": "AAAA"})")}) {
        testing::write_bytes(ovra::login::login_credentials_file(), content);
        EXPECT_EQ(ovra::login::saved_credentials_text(ovra::login::load_saved_credentials()), empty) << content;
        EXPECT_FALSE(file_exists()) << content;
    }
    // Written under another user's key.
    platform::set_protection_key_file(m_root.path() / "other.key");
    ovra::login::persist_credentials_after_success(Json{{"username", "id"}, {"password", "pw"}, {"remember", true}});
    platform::set_protection_key_file(m_root.path() / "protection.key");
    EXPECT_EQ(ovra::login::saved_credentials_text(ovra::login::load_saved_credentials()), empty);
    EXPECT_FALSE(file_exists());
}

TEST_F(SavedCredentials, WhatALoginDoesToTheFile) {
    const Json saved{{"username", "id"}, {"password", "pw"}, {"remember", true}};
    ovra::login::persist_credentials_after_success(saved);
    // Ticked but without a password: the file stays as it was.
    ovra::login::persist_credentials_after_success(Json{{"username", "other"}, {"password", ""}, {"remember", true}});
    EXPECT_EQ(ovra::login::load_saved_credentials()["username"], "id");
    // An empty draft on the success-address path leaves the file.
    ovra::login::persist_credentials_after_success_if_drafted(
        Json{{"username", ""}, {"password", ""}, {"remember", false}});
    EXPECT_TRUE(file_exists());
    // Not ticked with an ID typed: deleted.
    ovra::login::persist_credentials_after_success_if_drafted(
        Json{{"username", "id"}, {"password", ""}, {"remember", false}});
    EXPECT_FALSE(file_exists());
    // The social path deletes on an empty draft too.
    ovra::login::persist_credentials_after_success(saved);
    ovra::login::persist_credentials_after_success(Json{{"username", ""}, {"password", ""}, {"remember", false}});
    EXPECT_FALSE(file_exists());
}

TEST(CredentialDraft, PageReports) {
    EXPECT_EQ(ovra::login::credential_draft(Json{{"username", "  a  "}, {"password", " p "}, {"remember", "yes"}}),
              (Json{{"username", "a"}, {"password", " p "}, {"remember", true}}));
    EXPECT_EQ(ovra::login::credential_draft(Json{{"remember", Json::array()}}),
              (Json{{"username", ""}, {"password", ""}, {"remember", false}}));
}

// ---- social login

TEST(SocialLogin, RedirectAddressAndPickupIds) {
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        const std::string id = ovra::login::new_pickup_id();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{24}"))) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_EQ(ovra::login::social_redirect_url("http://s:1", "google", "00ff"),
              "http://s:1/api/oauth/google/redirect?pickup_id=00ff&client_type=desktop&hl=ko");
}

TEST(SocialLogin, WaitingPage) {
    EXPECT_EQ(ovra::login::provider_label(QStringLiteral("GOOGLE")), QStringLiteral("구글"));
    EXPECT_EQ(ovra::login::provider_label(QStringLiteral("Apple")), QStringLiteral("Apple"));
    const QString html = ovra::login::provider_waiting_html(
        QStringLiteral("kakao"), QStringLiteral("http://s/r?a=1&b=<2>"), QStringLiteral("http://s/login.html"));
    EXPECT_TRUE(html.contains(QStringLiteral("시스템 브라우저에서 카카오 로그인 중...")));
    EXPECT_TRUE(html.contains(QStringLiteral("http://s/r?a=1&amp;b=&lt;2&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral("location.href='http://s/login.html'")));
    EXPECT_TRUE(html.contains(QStringLiteral(">취소</button>")));
}

struct Started {
    std::mutex lock;
    std::vector<std::pair<QString, QStringList>> processes;
    std::vector<QString> desktop;
};

SystemBrowser fake_browser(Started& started, std::string chromium, bool start_ok) {
    SystemBrowser browser;
    browser.find_chromium = [chromium] { return chromium; };
    browser.openers.start_detached = [&started, start_ok](const QString& program, const QStringList& arguments) {
        std::lock_guard guard(started.lock);
        started.processes.push_back({program, arguments});
        return start_ok;
    };
    browser.openers.open_with_desktop = [&started](const QString& url) {
        std::lock_guard guard(started.lock);
        started.desktop.push_back(url);
        return true;
    };
    return browser;
}

TEST(SocialLogin, SystemBrowserStart) {
    const std::string url = "http://s/api/oauth/google/redirect?pickup_id=ab&client_type=desktop&hl=ko";
    {
        Started started;
        open_browser_new_window(url, fake_browser(started, "/usr/bin/chromium", true));
        ASSERT_EQ(started.processes.size(), 1u);
        EXPECT_EQ(started.processes[0].first, QStringLiteral("/usr/bin/chromium"));
        EXPECT_EQ(started.processes[0].second, (QStringList{QStringLiteral("--app=") + QString::fromStdString(url),
                                                            QStringLiteral("--lang=ko-KR")}));
        EXPECT_TRUE(started.desktop.empty());
    }
    {
        Started started;
        open_browser_new_window(url, fake_browser(started, "/usr/bin/chromium", false));
        EXPECT_EQ(started.desktop, std::vector<QString>{QString::fromStdString(url)});
    }
    {
        Started started;
        open_browser_new_window(url, fake_browser(started, "", true));
        EXPECT_TRUE(started.processes.empty());
        EXPECT_EQ(started.desktop.size(), 1u);
    }
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "--flag", ""}) {
        Started started;
        open_browser_new_window(refused, fake_browser(started, "/usr/bin/chromium", true));
        EXPECT_TRUE(started.processes.empty() && started.desktop.empty()) << refused;
    }
}

}  // namespace
}  // namespace ovra
