#include "app/features/ai_analysis/reply.h"

#include <exception>

#include "app/common/errors.h"
#include "app/common/text.h"

namespace ovra::features::ai_analysis {

namespace {

constexpr const char* FAILED_ERROR = "gemini_failed";

// The reply's member, or the failure code when the object has none.
Json error_of(const Json& reply) {
    if (!reply.is_object())
        throw RuntimeError("AI 응답이 객체가 아닙니다");
    return reply.contains("error") ? reply["error"] : Json(FAILED_ERROR);
}

}  // namespace

std::optional<Json> json_or_none(const std::string& text) {
    try {
        return common::json_parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json ai_request_result(long status, const std::string& body) {
    if (status >= 400 && status <= 599) {
        const Json reply = json_or_none(body).value_or(Json::object());
        return Json{{"ok", false}, {"error", error_of(reply)}};
    }
    const std::optional<Json> reply = json_or_none(body);
    if (!reply)
        return Json{{"ok", false}, {"error", FAILED_ERROR}};
    if (!reply->is_object())
        throw RuntimeError("AI 응답이 객체가 아닙니다");
    if (!common::json_truthy(reply->value("ok", Json())))
        return Json{{"ok", false}, {"error", error_of(*reply)}};
    return Json{{"ok", true}, {"text", reply->contains("text") ? (*reply)["text"] : Json("")}};
}

}  // namespace ovra::features::ai_analysis
