// What the sponsored pop-ups write and compute without a window: token masking, script
// answers, display time, payloads, packet lines, the web engine switch and the remote control's
// command and status records.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/features/ads/ad_debug_helpers.h"
#include "app/features/ads/ad_popup_helpers.h"

using ovra::Json;
namespace ads = ovra::features::ads;

TEST(AdRedaction, AddressesKeepEverythingButTheTokenValue) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"https://ovra.kr/ads/banner.html?slot=a%20b&x=%7e", "https://ovra.kr/ads/banner.html?slot=a%20b&x=%7e"},
        {"https://ovra.kr/ads/banner.html?slot=app_start&token=eyJ.abc.def&rotate=3&interval=5000&transition=fade#top",
         "https://ovra.kr/ads/banner.html?slot=app_start&token=REDACTED&rotate=3&interval=5000&transition=fade#top"},
        {"HTTPS://Ovra.kr:8443/ads?token=a&token=b", "https://Ovra.kr:8443/ads?token=REDACTED&token=REDACTED"},
        {"https://ovra.kr/?token=&slot=%ED%95%9C+%EA%B8%80", "https://ovra.kr/?token=REDACTED&slot=%ED%95%9C+%EA%B8%80"},
        {"https://ovra.kr/?access_token=secret", "https://ovra.kr/?access_token=secret"},
        {"https://ovra.kr/token=x/page", "https://ovra.kr/token=x/page"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ads::safe_url_for_log(c.in), c.out) << c.in;
}

TEST(AdRedaction, TextsMaskEveryTokenUpToItsSeparator) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"no secret here", "no secret here"},
        {"load ?token=abc&slot=x done", "load ?token=***&slot=x done"},
        {"ends with token=abc", "ends with token=***"},
        {"token=abc def&slot=x", "token=***&slot=x"},  // "&" wins over the earlier blank
        {"a token=1&b token=2\tc", "a token=***&b token=***\tc"},
        {"access_token=zzz", "access_token=***"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ads::safe_text_for_log(c.in), c.out) << c.in;
}

TEST(AdScriptAnswers, ObjectsAndTheirJsonAreSanitisedAnythingElseIsEmpty) {
    const Json record = {{"ok", true},
                         {"url", "https://ovra.kr/ads/banner.html?token=t1&slot=s"},
                         {"htmlPreview", "<a href='?token=t2&x=1'>"},
                         {"title", "token=kept"}};
    const Json expected = {{"ok", true},
                           {"url", "https://ovra.kr/ads/banner.html?token=REDACTED&slot=s"},
                           {"htmlPreview", "<a href='?token=***&x=1'>"},
                           {"title", "token=kept"}};
    EXPECT_EQ(ads::parse_script_result(record), expected);
    EXPECT_EQ(record["url"], "https://ovra.kr/ads/banner.html?token=t1&slot=s");  // the caller's record is untouched
    EXPECT_EQ(ads::parse_script_result(Json(record.dump())), expected);
    for (const Json& other : {Json("   "), Json("not json"), Json("[1]"), Json(), Json(3)})
        EXPECT_EQ(ads::parse_script_result(other), Json::object()) << other.dump();
    EXPECT_EQ(ads::sanitize_script_result(Json{{"htmlPreview", nullptr}}), (Json{{"htmlPreview", ""}}));
}

TEST(AdBannerTime, DisplayTimeFromTheSettings) {
    struct Case {
        Json config;
        long long ms;
    };
    auto popup = [](const Json& seconds) { return Json{{"popup", {{"duration_seconds", seconds}}}}; };
    const std::vector<Case> cases = {
        {nullptr, 30000},          {Json::object(), 30000},     {Json{{"other", 1}}, 30000},
        {Json{{"popup", nullptr}}, 30000}, {Json{{"popup", Json::object()}}, 30000},
        {popup(0), 1000},          {popup(-5), 1000},           {popup(2.9), 2000},
        {popup(" 15 "), 15000},    {popup("15.5"), 30000},      {popup(nullptr), 30000},
        {popup(600), 600000},      {popup(true), 1000},         {popup(Json::array()), 30000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ads::banner_duration_ms(c.config), c.ms) << c.config.dump();
}

TEST(AdPayloads, PrepareAndLoadPacketPayloadsInTheirOrder) {
    EXPECT_EQ(ads::banner_prepare_payload("app_start", nullptr).dump(),
              R"({"mode":"banner","slot":"app_start","duration_ms":30000})");
    EXPECT_EQ(ads::banner_load_packet_payload(nullptr, nullptr, true, nullptr).dump(),
              R"({"slot":"","url":"","token_present":true,"config":null})");
}

TEST(AdPackets, OneLineWithTheSourceEventAndCompactJson) {
    ::testing::internal::CaptureStdout();
    ads::ad_packet("popup", "banner.load");
    ads::ad_packet("main", "banner.closed", Json{{"slot", "광고"}, {"n", 1}});
    ads::ad_log("popup.banner show url=x");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ad-packet][popup][banner.load] {}\n"
              "[ad-packet][main][banner.closed] {\"slot\": \"광고\", \"n\": 1}\n"
              "[ads] popup.banner show url=x\n");
}

TEST(AdWebEngine, UserDataSwitchIsAddedOnceAfterWhatIsThere) {
    const std::string arg = ads::webengine_user_data_arg();
    EXPECT_EQ(arg.rfind("--user-data-dir=", 0), 0u);
    EXPECT_EQ(arg.find('\\'), std::string::npos);
    EXPECT_NE(arg.find("Ovra/QtWebEngineUserData"), std::string::npos);
    EXPECT_EQ(ads::webengine_flags_with_user_data("", arg), arg);
    EXPECT_EQ(ads::webengine_flags_with_user_data("   ", arg), arg);
    EXPECT_EQ(ads::webengine_flags_with_user_data("  --disable-gpu  ", arg), "--disable-gpu " + arg);
    EXPECT_EQ(ads::webengine_flags_with_user_data(" " + arg + " ", arg), arg);
    EXPECT_EQ(ads::webengine_flags_with_user_data("--user-data-dir=/other", arg), "--user-data-dir=/other " + arg);
}

TEST(AdRemoteCommands, ActionsPayloadsAndExtras) {
    struct Case {
        Json action;
        Json payload;
        Json expected;
    };
    const std::vector<Case> cases = {
        {" stop ", "{}", {{"action", "stop"}, {"payload", Json::object()}, {"command", "stop"}}},
        {"Stop", "{}", {{"action", "Stop"}, {"payload", Json::object()}, {"command", "unknown"}}},
        {nullptr, "{}", {{"action", ""}, {"payload", Json::object()}, {"command", "unknown"}}},
        {"hide", "[1]", {{"action", "hide"}, {"payload", Json::object()}, {"command", "unknown"}}},
        {"status", "   ", {{"action", "status"}, {"payload", Json::object()}, {"command", "status"}}},
        {"start", "", {{"action", "start"}, {"payload", Json::object()}, {"command", "start"}, {"immediate_app_start", false}}},
        {"start", R"({"immediate_app_start": "false"})",
         {{"action", "start"}, {"payload", {{"immediate_app_start", "false"}}}, {"command", "start"}, {"immediate_app_start", true}}},
        {"banner", "{}", {{"action", "banner"}, {"payload", Json::object()}, {"command", "banner"}, {"banner_key", "app_start"}}},
        {"banner", R"({"key": "  idle_popup "})",
         {{"action", "banner"}, {"payload", {{"key", "  idle_popup "}}}, {"command", "banner"}, {"banner_key", "idle_popup"}}},
        {"banner", R"({"key": "other"})",
         {{"action", "banner"}, {"payload", {{"key", "other"}}}, {"command", "banner"}, {"banner_key", "other"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ads::build_ad_debug_command(c.action, c.payload), c.expected) << c.action.dump() << c.payload.dump();
    EXPECT_TRUE(ads::is_valid_banner_key(" idle_popup "));
    EXPECT_FALSE(ads::is_valid_banner_key("IDLE_POPUP"));
    EXPECT_FALSE(ads::is_valid_banner_key(nullptr));
}

TEST(AdRemoteStatus, AddsTheWindowsFactsInPlaceAndTheMessageOnlyWhenGiven) {
    const Json scheduler = {{"running", true}, {"admin", "old"}, {"counts", {{"app_start", 1}}}};
    EXPECT_EQ(ads::build_debug_status(scheduler, 1, Json(""), nullptr).dump(),
              R"({"running":true,"admin":true,"counts":{"app_start":1},"popup_visible":false,"current_page":""})");
    EXPECT_EQ(ads::build_debug_status(nullptr, false, true, "dashboard", "권한이 없습니다.").dump(),
              R"({"admin":false,"popup_visible":true,"current_page":"dashboard","message":"권한이 없습니다."})");
}
