#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/common/errors.h"
#include "app/common/regex.h"

using namespace ovra::common;

TEST(Regex, SpaceMeansPythonWhiteSpaceSet) {
    const Regex re("\\s+");
    // U+001C..U+001F are white space to Python but not to PCRE2's own \s.
    EXPECT_EQ(re.sub("a\x1c"
                     "b\x1f"
                     "c",
                     ""),
              "abc");
    EXPECT_EQ(re.sub("A C\u00a07\u30003", ""), "AC73");
    // U+200B (zero-width space) is not white space.
    EXPECT_EQ(re.sub("a\u200bb", ""), "a\u200bb");
    EXPECT_EQ(Regex("[\\s,]+").sub("a, \x1d b", "-"), "a-b");
    EXPECT_EQ(Regex("\\S+").sub("ab \x1e cd", "x"), "x \x1e x");
    EXPECT_THROW(Regex("[\\S]"), ovra::ValueError);
}

TEST(Regex, TranslationLeavesOtherSyntaxAlone) {
    EXPECT_EQ(regex_translate_space("[]s]\\\\s"), "[]s]\\\\s");
    EXPECT_EQ(regex_translate_space("\\Q\\s\\E"), "\\Q\\s\\E");
    EXPECT_TRUE(Regex("[[:digit:]\\s]+$").fullmatch("12 3"));
}

TEST(Regex, SearchMatchFullmatchAndGroups) {
    const Regex re("(?<![A-Za-z])X\\s*-?\\s*RAY(?![A-Za-z])", kRegexIgnoreCase);
    EXPECT_TRUE(re.search("흉부 x - ray 2매"));
    EXPECT_FALSE(re.search("X--RAY"));
    EXPECT_FALSE(re.search("X-RAYS"));
    const Regex groups("(\\d{4})-(\\d+)(x)?");
    auto m = groups.match("2024-11 tail");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->group("2024-11 tail", 1), "2024");
    EXPECT_EQ(*m->group("2024-11 tail", 2), "11");
    EXPECT_FALSE(m->group("2024-11 tail", 3));
    EXPECT_FALSE(groups.fullmatch("2024-11 tail"));
    EXPECT_TRUE(groups.fullmatch("2024-11"));
    EXPECT_FALSE(groups.match("x2024-11"));
    EXPECT_TRUE(groups.search_match("x2024-11"));
}

TEST(Regex, SubFollowsPythonEmptyMatchRules) {
    EXPECT_EQ(Regex("x*").sub("abxd", "-"), "-a-b--d-");
    EXPECT_EQ(Regex("[()\\[\\]]").sub("서울 의원 (강남)[1]", ""), "서울 의원 강남1");
    EXPECT_EQ(Regex("z").sub("none", "-"), "none");
}

TEST(Regex, InvalidUtf8NeverMatchesAndBadPatternThrows) {
    EXPECT_FALSE(Regex("a").search("a\xff"));
    EXPECT_EQ(Regex("a").sub("a\xff", "b"), "a\xff");
    EXPECT_THROW(Regex("(unclosed"), ovra::ValueError);
}

TEST(Regex, RemoveSpacesTakesOutEveryPythonWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"서울 내과\t의원", "서울내과의원"},
        {"a\x1c"
         "b\xc2\xa0"
         "c\xe3\x80\x80"
         "d\xe2\x80\xaf"
         "e",
         "abcde"},
        {"a\xc2\xb7"
         "b\xe2\x80\xa6",
         "a\xc2\xb7"
         "b\xe2\x80\xa6"},  // lead bytes of spaces, no space
        {"no_space", "no_space"},
        {"a b\xff", "a b\xff"},  // not valid UTF-8: unchanged
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(remove_spaces(text), expected) << text;
}

TEST(Regex, EscapeMatchesLiterally) {
    EXPECT_EQ(regex_escape("X-ray (a.b)"), "X\\-ray\\ \\(a\\.b\\)");
    EXPECT_TRUE(Regex(regex_escape("a+b[c]")).fullmatch("a+b[c]"));
    EXPECT_TRUE(Regex(regex_escape("면역조직(세포)")).fullmatch("면역조직(세포)"));
}

TEST(Regex, SharedBetweenThreads) {
    const Regex re("\\bCT\\b", kRegexIgnoreCase);
    std::vector<std::thread> threads;
    std::atomic<int> hits{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                hits += re.search("복부 ct 조영") ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(hits.load(), 8000);
}
