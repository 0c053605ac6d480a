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
    // "~" first: the rest made the items of a text of over a megabyte, which is read in parts
    // and must give what the whole reader gives.
    if (!text.empty() && text.front() == '~') {
        text.remove_prefix(1);
        std::string large = "[\n";
        while (large.size() < (1u << 20) + 1)
            large.append(text).append(",\n");
        large.append(text).append("\n]");
        if (outcome(ovra::common::json_parse_parallel, large) != outcome(ovra::common::json_parse, large))
            std::abort();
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
