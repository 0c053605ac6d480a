#include "app/features/disclosure/ai_reply.h"

#include <exception>
#include <string>

#include "app/common/json.h"
#include "app/common/regex.h"
#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::disclosure {

using common::member_or_null;
using common::strip;

namespace {

const common::Regex& fence_open() {
    static const common::Regex regex(R"(^```(?:json)?\s*)", common::kRegexIgnoreCase);
    return regex;
}

const common::Regex& fence_close() {
    static const common::Regex regex(R"(\s*```$)");
    return regex;
}

}  // namespace

Json normalize_ai_result(const Json& value) {
    if (value.is_string()) {
        const std::string& received = value.get_ref<const std::string&>();
        std::string text = strip(received);
        if (text.starts_with("```")) {
            text = strip(fence_open().sub(text, ""));
            text = strip(fence_close().sub(text, ""));
        }
        if (text.starts_with("{") || text.starts_with("[")) {
            try {
                return common::json_parse(text);
            } catch (const std::exception&) {
                return Json{{"raw_text", received}};
            }
        }
        if (!text.empty())
            return Json{{"summary", text}};
        return nullptr;
    }
    if (value.is_object()) {
        const std::string raw = strip(common::truthy_text(member_or_null(value, "raw_text")));
        if (raw.starts_with("{") || raw.starts_with("[") || raw.starts_with("```")) {
            Json parsed = normalize_ai_result(Json(raw));
            if (parsed.is_object()) {
                for (const auto& [key, member] : value.items()) {
                    if (key != "raw_text")
                        parsed[key] = member;
                }
                return parsed;
            }
        }
        return value;
    }
    return value;
}

}  // namespace ovra::features::disclosure
