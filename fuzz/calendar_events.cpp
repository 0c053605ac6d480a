// Replies of the calendar service: event resources and their date-times.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/calendar_sync/event_rows.h"

namespace cal = ovra::features::calendar_sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto at = cal::_parse_google_datetime(text); at && !at->isValid())
        __builtin_trap();
    const std::string next = cal::_next_day_str(text);
    if (next != text && next.size() != 10)
        __builtin_trap();
    try {
        if (cal::calendar_event_row(ovra::common::json_parse(text)).size() != 9)
            __builtin_trap();
    } catch (const ovra::JsonError&) {
    }
    return 0;
}
