// The AI interface's reply as the AI analysis page receives it: the first byte picks the
// status, the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text.h"
#include "app/features/ai_analysis/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const long kStatuses[] = {200, 201, 204, 302, 399, 400, 401, 429, 500, 503, 599, 600};
    const long status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    ovra::Json result;
    try {
        result = ovra::features::ai_analysis::ai_request_result(status, body);
    } catch (const ovra::RuntimeError&) {
        return 0;
    }
    // Always an answer the page reads: "ok", then the text or the error, sent as compact JSON.
    if (!result.is_object() || !result["ok"].is_boolean() || !result.contains(result["ok"] ? "text" : "error"))
        __builtin_trap();
    if (status >= 400 && status <= 599 && result["ok"])
        __builtin_trap();
    (void)ovra::common::json_compact(result);
    return 0;
}
