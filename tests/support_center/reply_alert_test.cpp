// The reply alert ("1:1 문의 답변이 도착했습니다") and the support window's helpers: the gate on
// the two tokens, the site base, the context for the site and the page's notices.

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/support/notification_state.h"
#include "app/support/support_controller.h"

namespace ovra::support {
namespace {

Json replies(Json count, Json first, int more = 0) {
    Json list = Json::array({first});
    for (int i = 0; i < more; ++i)
        list.push_back(Json{{"id", 100 + i}, {"subject", "다른 문의"}, {"ticket_id", 99}});
    Json payload = {{"new_replies", list}};
    if (!count.is_discarded())
        payload["new_admin_reply_count"] = count;
    return payload;
}

TEST(ReplyAlert, TitleBodyTicketAndToastOfTheFirstReply) {
    const auto alert = build_support_reply_alert(replies(1, {{"subject", "  환불 문의 "}, {"ticket_id", "12"}}));
    ASSERT_TRUE(alert);
    EXPECT_EQ(*alert, (Json{{"title", "1:1 문의 답변이 도착했습니다"},
                            {"body", "환불 문의"},
                            {"ticket_id", 12},
                            {"toast_payload", {{"message", "환불 문의"}, {"level", "info"}, {"duration_ms", 4000}}}}));
    EXPECT_EQ(common::json_compact(*alert),
              R"({"title": "1:1 문의 답변이 도착했습니다", "body": "환불 문의", "ticket_id": 12, )"
              R"("toast_payload": {"message": "환불 문의", "level": "info", "duration_ms": 4000}})");
}

TEST(ReplyAlert, BodyCountsTheOtherReplies) {
    const Json refund = {{"subject", "환불 문의"}, {"ticket_id", 12}};
    const Json discarded = Json(Json::value_t::discarded);
    const struct {
        Json payload;
        const char* body;
        long long ticket_id;
    } cases[] = {
        {replies(3, refund), "환불 문의 외 2건", 12},
        {replies(0, refund, 2), "환불 문의 외 2건", 12},
        {replies(discarded, refund, 2), "환불 문의 외 2건", 12},
        {replies(-2, refund), "환불 문의", 12},
        {replies("3", refund), "환불 문의 외 2건", 12},
        {replies(0, {{"ticket_id", 5}}, 1), "새 답변 외 1건", 5},
        {replies(1, {{"subject", "   "}, {"ticket_id", "abc"}}), "새 답변", 0},
        {replies(1, {{"subject", "문의"}, {"ticket_id", nullptr}}), "문의", 0},
        {replies(1, "문자열 답변", 1), "새 답변", 0},
        {replies(1, 42), "새 답변", 0},
    };
    for (const auto& c : cases) {
        const auto alert = build_support_reply_alert(c.payload);
        ASSERT_TRUE(alert) << c.payload.dump();
        EXPECT_EQ((*alert)["body"], c.body) << c.payload.dump();
        EXPECT_EQ((*alert)["toast_payload"]["message"], c.body) << c.payload.dump();
        EXPECT_EQ((*alert)["ticket_id"], c.ticket_id) << c.payload.dump();
    }
}

TEST(ReplyAlert, NoRepliesNoAlertAndACountThatIsNoNumberFails) {
    for (const Json& payload : {Json(), Json::object(), Json{{"new_replies", Json::array()}},
                                Json{{"new_replies", "x"}}, Json{{"new_admin_reply_count", 2}}})
        EXPECT_FALSE(build_support_reply_alert(payload)) << payload.dump();
    EXPECT_THROW(build_support_reply_alert(replies("abc", {{"subject", "s"}})), ValueError);
}

TEST(SupportController, WebBaseTokensContextAndNotices) {
    EXPECT_EQ(normalize_web_base("", "https://ovra.kr/"), "https://ovra.kr");
    EXPECT_EQ(normalize_web_base("http://127.0.0.1:8080//", "https://ovra.kr"), "http://127.0.0.1:8080");
    EXPECT_EQ(normalize_web_base("/", "https://ovra.kr"), "");
    EXPECT_EQ(normalize_web_base(" https://a.kr ", "x"), " https://a.kr ");

    EXPECT_TRUE(can_open_support_window("t", "s"));
    EXPECT_FALSE(can_open_support_window(" ", " "));
    EXPECT_FALSE(can_open_support_window("t", ""));

    EXPECT_EQ(build_support_context("", "", "", std::string()),
              (Json{{"app_version", "desktop"}, {"os_version", ""}, {"current_screen", ""}, {"last_error", ""}}));
    const Json looked_up = build_support_context("1.3.7", "dashboard", "");
    EXPECT_EQ(looked_up["app_version"], "1.3.7");
    EXPECT_EQ(looked_up["current_screen"], "dashboard");
    EXPECT_FALSE(looked_up["os_version"].get<std::string>().empty());
    EXPECT_EQ(looked_up["os_version"].get<std::string>().find('\n'), std::string::npos);

    EXPECT_EQ(support_notify_text("  문의가 접수되었습니다. ", true), "문의가 접수되었습니다.");
    EXPECT_EQ(support_notify_text("   ", true), "");
    EXPECT_EQ(support_notify_text("문의", false), "");
}

TEST(SupportController, WindowOptionsManualGateAndTheWindowList) {
    EXPECT_TRUE(can_open_manual_window(" t "));
    EXPECT_FALSE(can_open_manual_window("  "));

    Json context = {{"app_version", "1.3.7"}};
    const SupportWindowOptions bug = build_support_window_options("https://a.kr//", " t ", " s ", context, true, 42);
    context["app_version"] = "changed";
    EXPECT_EQ(bug.web_base, "https://a.kr");
    EXPECT_EQ(bug.token, "t");
    EXPECT_EQ(bug.session_token, "s");
    EXPECT_EQ(bug.app_context, (Json{{"app_version", "1.3.7"}}));
    EXPECT_TRUE(bug.compose_bug);
    EXPECT_EQ(bug.ticket_id, 42);
    EXPECT_EQ(bug.route, "support");
    EXPECT_EQ(bug.title, "1:1 문의 — 오브라");
    EXPECT_EQ(build_support_window_options("", "t", "s", Json()).app_context, Json::object());
    EXPECT_EQ(build_support_window_options("", "t", "s", Json()).web_base, "https://ovra.kr");

    const SupportWindowOptions manual = build_manual_window_options("", "t", "s", Json(), " 사용설명서 ");
    EXPECT_EQ(manual.route, "manual");
    EXPECT_EQ(manual.title, " 사용설명서 ");
    EXPECT_FALSE(manual.compose_bug);

    QObject a, b;
    const std::vector<QPointer<QObject>> windows = {&a, &b, &a};
    const auto left = remove_support_window(windows, &a);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].data(), &b);
    EXPECT_EQ(windows.size(), 3u);
    EXPECT_TRUE(remove_support_window(std::vector<QPointer<QObject>>{}, &a).empty());
}

}  // namespace
}  // namespace ovra::support
