#pragma once
// The disclosure AI's answer as the disclosure page keeps it.

#include "app/common/json.h"

namespace ovra::features::disclosure {

// The reply's "ai_analysis" member as stored: text holding JSON (bare or in a ``` fence) is
// parsed, JSON-looking text that does not parse becomes {"raw_text"}, other text {"summary"},
// blank text null; an object's "raw_text" holding a JSON object is merged under the object's
// other members. Anything else is kept as it is.
Json normalize_ai_result(const Json& value);

}  // namespace ovra::features::disclosure
