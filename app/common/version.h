#pragma once
// Release-version order of software packages: "1.3.7" < "1.3.10", "1.3.7" == "1.3.7.0",
// "1.4rc1" < "1.4" < "1.4.post1", "1.4.dev1" < "1.4a1", optional "N!" epoch, leading "v",
// "+local" part after the same version without it. Letter case and outer blanks are ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::common {

struct ReleaseVersion {
    std::string epoch;                 // digits without leading zeros ("" = 0)
    std::vector<std::string> release;  // digits without leading zeros, trailing zeros dropped
    // pre-release: rank 0 = "a", 1 = "b", 2 = "rc"; absent when none
    std::optional<std::pair<int, std::string>> pre;
    std::optional<std::string> post;
    std::optional<std::string> dev;
    std::vector<std::string> local;  // lower-cased parts
};

// Nullopt when the text is not a release version ("latest", "1.3.x", "").
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// -1, 0 or 1.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// True when `a` sorts strictly before `b`; false when either is empty or not a version.
bool version_lt(std::string_view a, std::string_view b);

}  // namespace ovra::common
