#include <gtest/gtest.h>

#include "app/common/version.h"

namespace ovra::common {
namespace {

TEST(VersionLt, ReleaseOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool lt;
    };
    const Case cases[] = {
        {"1.3.7", "1.3.8", true},
        {"1.3.8", "1.3.7", false},
        {"1.3.7", "1.3.7.0", false},
        {"1.3.7.0", "1.3.7", false},
        {"1.3.9", "1.3.10", true},
        {"1.3.7", "v1.4", true},
        {"1.3.7", "V1.4", true},
        {" 1.3.7 ", "1.3.8\n", true},
        {"1.4rc1", "1.4", true},
        {"1.4a1", "1.4b1", true},
        {"1.4alpha2", "1.4a3", true},
        {"1.4c1", "1.4rc2", true},
        {"1.4.dev1", "1.4a1", true},
        {"1.4", "1.4.post1", true},
        {"1.4", "1.4-1", true},
        {"1.4.post1.dev1", "1.4.post1", true},
        {"1.4", "1.4+local", true},
        {"1.4+abc", "1.4+1", true},
        {"1!1.0", "2.0", false},
        {"2.0", "1!1.0", true},
        {"1.0RC1", "1.0", true},
        {"01.03.07", "1.3.8", true},
        {"1.3.7", "99999999999999999999.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_lt(c.a, c.b), c.lt) << c.a << " < " << c.b;
}

TEST(VersionLt, TextsThatAreNoVersionNeverCompare) {
    for (const char* bad : {"", "latest", "1.3.x", "1.3.", "v", "1..3", "1.3 beta", "1.3+", "abc1.0"}) {
        EXPECT_FALSE(version_lt("1.3.7", bad)) << bad;
        EXPECT_FALSE(version_lt(bad, "9.9")) << bad;
        EXPECT_FALSE(parse_release_version(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace ovra::common
