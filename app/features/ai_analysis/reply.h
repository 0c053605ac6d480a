#pragma once
// The reply of the server's AI interface as the AI analysis page receives it.

#include <optional>
#include <string>

#include "app/common/json.h"

namespace ovra::features::ai_analysis {

// The parsed text, or nothing when it is no JSON.
std::optional<Json> json_or_none(const std::string& text);

// One AI request's result from the reply of the AI interface (status and body): {"ok": true,
// "text"} or {"ok": false, "error"}. A body that is JSON but no object raises.
Json ai_request_result(long status, const std::string& body);

}  // namespace ovra::features::ai_analysis
