// Contract screens of the agency portal as its server returns them: the whole input as one
// screen, and split at its first NUL byte into the left (owners) and right (contracts) halves.
// Every outcome is a list of records whose members are all texts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/features/pams/collect/pams_collect.h"

namespace {

void check(const std::vector<ovra::Json>& records) {
    for (const ovra::Json& record : records) {
        if (!record.is_object())
            __builtin_trap();
        for (const auto& [key, value] : record.items()) {
            if (!value.is_string())
                __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        check(ovra::features::pams::collect::parse_contracts(text));
        const size_t cut = text.find('\0');
        if (cut != std::string_view::npos)
            check(ovra::features::pams::collect::parse_left_right(text.substr(0, cut), text.substr(cut + 1)));
    } catch (const ovra::Error&) {
    }
    return 0;
}
