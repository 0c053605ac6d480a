// The disclosure AI's reply as the disclosure page keeps it: the body's "ai_analysis" member,
// and the body itself taken as the answer's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/features/disclosure/ai_reply.h"

namespace disclosure = ovra::features::disclosure;

namespace {

// What is stored is sent to the page as compact JSON; only text can come out blank, and an
// object stays an object.
void check(const ovra::Json& received) {
    const ovra::Json kept = disclosure::normalize_ai_result(received);
    (void)ovra::common::json_compact(kept);
    if (kept.is_null() && !received.is_null() && !received.is_string())
        __builtin_trap();
    if (received.is_object() && !kept.is_object())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        const ovra::Json reply = ovra::common::json_parse(body);
        if (reply.is_object() && reply.contains("ai_analysis"))
            check(reply["ai_analysis"]);
    } catch (const ovra::JsonError&) {
    }
    if (ovra::common::is_valid_utf8(body))
        check(ovra::Json(body));
    return 0;
}
