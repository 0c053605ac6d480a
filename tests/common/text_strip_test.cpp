#include <gtest/gtest.h>

#include "app/common/text.h"

using namespace ovra::common;

// The right end is found walking back; bytes that are not UTF-8 count as text, not space.
TEST(TextStrip, RightEndWithMultiByteAndInvalidBytes) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"가\u3000\u2003", "가"},
        {"a\u00a0\u0085", "a"},
        {"a\xa0", "a\xa0"},          // a lone continuation byte, not U+00A0
        {"a\xe3\x80", "a\xe3\x80"},  // a cut-off U+3000
        {"a\xff ", "a\xff"},
        {"\xc2\xa0\xc2\xa0", ""},
        {"\u3000\xa0\u3000", "\xa0"},
        {"x\xe3\x80\x80\x80", "x\xe3\x80\x80\x80"},  // U+3000 followed by a stray byte
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip(c.text), c.want) << c.text;
        EXPECT_EQ(strip_view(c.text), c.want) << c.text;
    }
    EXPECT_EQ(rstrip("\u3000\xa0\u3000"), "\u3000\xa0");
    EXPECT_EQ(rstrip(" a\u2028"), " a");
}
