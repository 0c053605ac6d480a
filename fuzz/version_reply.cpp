// The product server's version reply as the updater reads it: the release it names (members
// bare or under "data") and the versions compared with the installed one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/version.h"
#include "updater/vantrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ovra::updater::VersionInfo info = ovra::updater::read_version_reply(ovra::common::json_parse(text));
        const auto latest = ovra::common::parse_release_version(info.latest_version);
        const auto minimum = ovra::common::parse_release_version(info.minimum_supported_version);
        if (latest && minimum) {
            const int forward = ovra::common::compare_release_versions(*latest, *minimum);
            const int backward = ovra::common::compare_release_versions(*minimum, *latest);
            if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0))
                __builtin_trap();
        }
    } catch (const ovra::Error&) {
    }
    return 0;
}
