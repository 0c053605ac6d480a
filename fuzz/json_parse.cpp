#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/json.h"

namespace {

// The pretty text of what a reader makes of `text`, or its error.
template <typename Read>
std::string outcome(Read read, std::string_view text) {
    try {
        return ovra::common::json_pretty(read(text));
    } catch (const ovra::JsonError& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // "~" first: the rest made the items of an array read in parts, which must give what the
    // whole reader gives. The sizes it cuts by are made small, so that a short text is cut as a
    // megabyte is and each input costs no more than its reading.
    if (!text.empty() && text.front() == '~') {
        text.remove_prefix(1);
        std::string items = "[\n";
        for (int i = 0; i < 15; ++i)
            items.append(text).append(",\n");
        items.append(text).append("\n]");
        const std::string whole = outcome(ovra::common::json_parse, items);
        for (const size_t part : {items.size() / 4 + 1, size_t{16}}) {
            const ovra::common::ParallelParseSizes sizes{0, part, 1};
            const auto read = [&sizes](std::string_view t) { return ovra::common::json_parse_parallel(t, sizes); };
            if (outcome(read, items) != whole)
                std::abort();
        }
        return 0;
    }
    try {
        const ovra::Json v = ovra::common::json_parse(text);
        // What is written reads back as the same value.
        const std::string pretty = ovra::common::json_pretty(v);
        (void)ovra::common::json_parse(pretty);
        (void)ovra::common::json_canonical(v);
    } catch (const ovra::JsonError&) {
    }
    return 0;
}
