#include <gtest/gtest.h>

#include <cmath>

#include "app/common/errors.h"
#include "app/common/text.h"

using namespace ovra::common;

TEST(Text, StripUsesPythonWhiteSpaceSet) {
    EXPECT_EQ(strip("\x1c\x1f \t홍길동\u3000\u00a0"), "홍길동");
    EXPECT_EQ(strip("\u200b x"), "\u200b x");  // zero-width space is not white space
    EXPECT_EQ(lstrip("  a "), "a ");
    EXPECT_EQ(rstrip("  a "), "  a");
    EXPECT_EQ(strip("   "), "");
    int count = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp)
        count += is_py_space(cp) ? 1 : 0;
    EXPECT_EQ(count, 29);
}

TEST(Text, SplitWhiteSpaceAndSeparator) {
    EXPECT_EQ(split_ws("  a  b\u3000c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
}

TEST(Text, CaseFoldingAndNormalisation) {
    EXPECT_EQ(casefold("Straße"), "strasse");
    EXPECT_EQ(lower("ÀB"), "àb");
    // Korean and CJK text keeps its letters; only the Latin ones around them change.
    EXPECT_EQ(lower("[1] 기본진료내역_ㄱ_漢字「A」—.CSV"), "[1] 기본진료내역_ㄱ_漢字「a」—.csv");
    EXPECT_EQ(lower("보장분석 ÀＢⅫ.PDF"), "보장분석 àｂⅻ.pdf");
    EXPECT_EQ(upper("straße"), "STRASSE");
    EXPECT_EQ(nfkc("ＡＢＣ①"), "ABC1");
    EXPECT_EQ(nfkc("㎎"), "mg");
}

TEST(Text, CodePointLengthAndSlicing) {
    EXPECT_EQ(cp_len("홍길동abc"), 6u);
    EXPECT_EQ(cp_slice("홍길동abc", 1, 4), "길동a");
    EXPECT_EQ(cp_slice("홍길동abc", -2, std::nullopt), "bc");
    EXPECT_EQ(cp_slice("홍길동", 5, 9), "");
}

TEST(Text, StrictCodecs) {
    const std::string cp949 = encode("홍길동 똠", "cp949");
    EXPECT_EQ(cp949.size(), 9u);
    EXPECT_EQ(decode(cp949, "cp949"), "홍길동 똠");
    EXPECT_THROW(encode("똠", "euc-kr"), ovra::EncodeError);
    EXPECT_THROW(decode(cp949, "utf-8"), ovra::DecodeError);
    EXPECT_EQ(decode("\xEF\xBB\xBF" "a", "utf-8-sig"), "a");
    EXPECT_EQ(decode("\xEF\xBB\xBF" "a", "utf-8"), "\xEF\xBB\xBF" "a");
    EXPECT_EQ(decode_first(cp949, {"utf-8-sig", "cp949"}), "홍길동 똠");
    EXPECT_EQ(decode_first("\xFF\xFF\xFF", {"utf-8", "cp949", "euc-kr"}), std::nullopt);
    EXPECT_THROW(decode("\xED\xA0\x80", "utf-8"), ovra::DecodeError);  // surrogate
    for (const char* undefined : {"\x80", "\xff", "\xc9\xa1", "\xfe\xa1", "\xb0", "a\xb0\xa1\xb0"})
        EXPECT_THROW(decode(undefined, "cp949"), ovra::DecodeError) << undefined;
    EXPECT_EQ(decode("\x81\x41", "cp949"), "갂");
    EXPECT_THROW(decode("\x81\x41", "euc-kr"), ovra::DecodeError);
    EXPECT_THROW(encode("\ue000", "cp949"), ovra::EncodeError);
    EXPECT_EQ(decode_utf8_replace("a\xFF" "b"), "a\uFFFD" "b");
}

TEST(Text, Utf8CheckFindsTheFirstBrokenSequenceAnywhere) {
    const std::pair<const char*, bool> cases[] = {
        {"\xC2\x85", true},          {"\xDF\xBF", true},          {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},      {"\xEF\xBF\xBF", true},      {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  {"\xC1\xBF", false},         {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},      {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false}, {"\x80", false},              {"\xE2\x82", false},
        {"\xE2\x82" "A", false},      {"\xF0\x9F\x98", false},
    };
    // Placed after ASCII runs of every length, so that each falls at every place of a word.
    for (const auto& [piece, valid] : cases) {
        for (size_t lead = 0; lead < 17; ++lead) {
            const std::string bytes = std::string(lead, 'a') + "가" + piece + std::string(lead % 5, 'b');
            EXPECT_EQ(is_valid_utf8(bytes), valid) << lead << " " << piece;
            if (valid)
                continue;
            try {
                decode(bytes, "utf-8");
                ADD_FAILURE() << piece;
            } catch (const ovra::DecodeError& e) {
                EXPECT_EQ(e.start(), lead + 3) << lead << " " << piece;
            }
        }
    }
}

TEST(Text, ReplacingDecoderGivesOneMarkPerBrokenSequence) {
    const std::pair<const char*, const char*> cases[] = {
        {"\xE2\x82" "A", "\uFFFD" "A"},             // truncated three-byte sequence
        {"\xF0\x9F\x98" "x", "\uFFFD" "x"},         // truncated four-byte sequence
        {"\xE2\x82", "\uFFFD"},                     // cut off at the end
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},     // surrogate: the second byte is out of range
        {"\xC0\xAF", "\uFFFD\uFFFD"},               // overlong lead
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},     // overlong three-byte form
        {"\xE2\x82\xE2\x82\xAC", "\uFFFD\u20AC"},    // a broken start, then a whole sign
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(decode_utf8_replace(bytes), text) << bytes;
}

TEST(Text, PythonInt) {
    struct Case {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {" 12 ", 12},
        {"-7", -7},
        {"+3", 3},
        {"1_000", 1000},
        {"١٢", 12},
        {"12.0", std::nullopt},
        {"", std::nullopt},
        {"_1", std::nullopt},
        {"1__0", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"007", 7},
        {"123456789012345678", 123456789012345678LL},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(py_int(c.text), c.value) << c.text;
}

TEST(Text, RoundingAndFloatText) {
    EXPECT_EQ(round_half_even(2.5), 2.0);
    EXPECT_EQ(round_half_even(3.5), 4.0);
    EXPECT_EQ(round_half_even(-0.5), -0.0);
    EXPECT_DOUBLE_EQ(round_half_even(2.675, 2), 2.67);  // 2.675 is below the tie in binary
    EXPECT_DOUBLE_EQ(round_half_even(0.125, 2), 0.12);
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {1234567890123456.0, "1234567890123456.0"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"}, {1.5e300, "1.5e+300"}, {NAN, "nan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(float_repr(c.value), c.text);
    EXPECT_EQ(format_fixed(12.345, 0), "12");
    EXPECT_EQ(py_bool(true), "True");
    EXPECT_EQ(py_float(" 1.5 "), 1.5);
    EXPECT_EQ(py_float("abc"), std::nullopt);
}
