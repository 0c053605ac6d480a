#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/disclosure/analyzer_hospital.h"

using namespace ovra::disclosure;

namespace {
class HospitalMatch : public ::testing::Test {
protected:
    void SetUp() override { reset_hospital_match_shadow(); }
    void TearDown() override { reset_hospital_match_shadow(); }
};

using Pair = std::pair<std::string, std::string>;
}  // namespace

TEST_F(HospitalMatch, NormalizedName) {
    EXPECT_EQ(_normalize_hospital_name("서울 의원 (강남)"), "서울의원강남");
    EXPECT_EQ(_normalize_hospital_name("[본원]\u3000한빛\t병원\x1f"), "본원한빛병원");
    EXPECT_EQ(_normalize_hospital_name(" ( ) "), "");
    EXPECT_EQ(_normalize_hospital_name(""), "");
}

TEST_F(HospitalMatch, EveryWhiteSpaceKindRemovedOtherTextKept) {
    for (const char* space :
         {"\t",     "\n",     "\v",     "\f",     "\r",     "\x1c",   "\x1d",   "\x1e",   "\x1f",   " ",     "\u0085",
          "\u00a0", "\u1680", "\u2000", "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
        EXPECT_EQ(_normalize_hospital_name(std::string("한빛") + space + "병원(본원)"), "한빛병원본원") << space;
    }
    // Look-alikes that are not white space stay.
    EXPECT_EQ(_normalize_hospital_name("병·의원\u200b\u3001\u180e"), "병·의원\u200b\u3001\u180e");
    // Text that is not UTF-8 keeps its white space; only the brackets go.
    EXPECT_EQ(_normalize_hospital_name("\xff 한빛 (병원)"), "\xff 한빛 병원");
    EXPECT_EQ(_normalize_hospital_name("\xff한빛(병원)"), "\xff한빛병원");
}

TEST_F(HospitalMatch, AnswersAndCounters) {
    EXPECT_TRUE(_hospital_matches("서울의원", "서울의원(강남)"));
    EXPECT_FALSE(_hospital_matches("서울 의원", "서울의원"));
    EXPECT_TRUE(_hospital_matches("서울의원", "서울의원"));
    EXPECT_FALSE(_hospital_matches("A", ""));
    EXPECT_FALSE(_hospital_matches("abc", "ABC clinic"));
    const HospitalMatchShadow shadow = get_hospital_match_shadow();
    EXPECT_EQ(shadow.total, 5);
    EXPECT_EQ(shadow.diff, 2);
    EXPECT_EQ(shadow.diff_substr_only, 1);
    EXPECT_EQ(shadow.diff_exact_only, 1);
    EXPECT_EQ(shadow.examples, (std::vector<Pair>{{"서울의원", "서울의원(강남)"}, {"서울 의원", "서울의원"}}));
}

TEST_F(HospitalMatch, EmptyQueryMatchesWithoutMeasuring) {
    EXPECT_TRUE(_hospital_matches("", "아무병원"));
    EXPECT_TRUE(_hospital_matches("", ""));
    EXPECT_EQ(get_hospital_match_shadow().total, 0);
    // A query of blanks and brackets is measured, but never equal after normalisation.
    EXPECT_FALSE(_hospital_matches(" ()", ""));
    EXPECT_TRUE(_hospital_matches(" ()", "a ()"));
    const HospitalMatchShadow shadow = get_hospital_match_shadow();
    EXPECT_EQ(shadow.total, 2);
    EXPECT_EQ(shadow.diff, 1);
    EXPECT_EQ(shadow.diff_substr_only, 1);
}

TEST_F(HospitalMatch, ExamplesAreDistinctAndCapped) {
    _hospital_matches("서울의원", "서울의원(강남)");
    _hospital_matches("서울의원", "서울의원(강남)");
    EXPECT_EQ(get_hospital_match_shadow().diff, 2);
    EXPECT_EQ(get_hospital_match_shadow().examples.size(), 1u);
    for (int i = 0; i < 60; ++i)
        _hospital_matches("병원", "병원" + std::to_string(i));
    const HospitalMatchShadow shadow = get_hospital_match_shadow();
    EXPECT_EQ(shadow.diff, 62);
    ASSERT_EQ(shadow.examples.size(), 50u);
    EXPECT_EQ(shadow.examples[49], (Pair{"병원", "병원48"}));
}

TEST_F(HospitalMatch, CopyIsASnapshotAndResetClears) {
    _hospital_matches("서울의원", "서울의원(강남)");
    const HospitalMatchShadow before = get_hospital_match_shadow();
    reset_hospital_match_shadow();
    EXPECT_EQ(before.total, 1);
    EXPECT_EQ(before.examples.size(), 1u);
    EXPECT_EQ(get_hospital_match_shadow().to_json().dump(),
              R"({"total":0,"diff":0,"diff_substr_only":0,"diff_exact_only":0,"examples":[]})");
}

TEST_F(HospitalMatch, CountersStayConsistentUnderEightThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<HospitalMatchShadow> snapshots(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &snapshots] {
            for (int i = 0; i < kRounds; ++i) {
                _hospital_matches("서울의원", "서울의원(" + std::to_string(i % 40) + ")");  // containment only
                _hospital_matches("서울 의원", "서울의원");                                 // equality only
                _hospital_matches("서울의원", "서울의원");                                  // agree
                if (i % 100 == 0) {
                    const HospitalMatchShadow s = get_hospital_match_shadow();
                    EXPECT_EQ(s.diff, s.diff_substr_only + s.diff_exact_only);
                    snapshots[t] = s;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    const HospitalMatchShadow shadow = get_hospital_match_shadow();
    EXPECT_EQ(shadow.total, 3 * kThreads * kRounds);
    EXPECT_EQ(shadow.diff_substr_only, kThreads * kRounds);
    EXPECT_EQ(shadow.diff_exact_only, kThreads * kRounds);
    EXPECT_EQ(shadow.diff, 2 * kThreads * kRounds);
    // 40 distinct containment pairs and one equality pair, each recorded once.
    EXPECT_EQ(shadow.examples.size(), 41u);
}

// Normal forms are remembered between calls; past the memory's bound answers and counters
// stay those of a fresh comparison.
TEST_F(HospitalMatch, RememberedFormsBeyondTheirBound) {
    constexpr int kNames = 10000;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < kNames; ++i) {
            const std::string n = std::to_string(i);
            const std::string row = i % 2 == 0 ? "한빛병원" + n : "[한빛]병원" + n + "x";
            EXPECT_FALSE(_hospital_matches("한빛 병원" + n, row)) << i;
        }
    }
    const HospitalMatchShadow shadow = get_hospital_match_shadow();
    EXPECT_EQ(shadow.total, 2 * kNames);
    EXPECT_EQ(shadow.diff, kNames);
    EXPECT_EQ(shadow.diff_exact_only, kNames);
    EXPECT_EQ(shadow.diff_substr_only, 0);
}

// Every kind of removable white space and bracket makes a name equal after normalisation,
// whichever side holds it; names without one are equal only as they stand.
TEST_F(HospitalMatch, EqualityAfterNormalisingOnEitherSide) {
    const std::vector<const char*> removable = {"\t",     "\x1c",   " ",      "\u0085", "\u00a0", "\u1680",
                                                "\u2000", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
                                                "\u3000", "(",      ")",      "[",      "]"};
    for (const char* piece : removable) {
        const std::string spaced = std::string("한빛") + piece + "병원";
        EXPECT_FALSE(_hospital_matches("한빛병원", spaced)) << piece;
        EXPECT_FALSE(_hospital_matches(spaced, "한빛병원")) << piece;
    }
    // At either end, before or after a shared beginning.
    for (const char* piece : {"(", " ", "\u3000"}) {
        EXPECT_FALSE(_hospital_matches(piece + std::string("한빛병원"), "한빛병원")) << piece;
        EXPECT_FALSE(_hospital_matches("한빛병원" + std::string(piece), "한빛병원")) << piece;
        EXPECT_FALSE(_hospital_matches("한빛병원", piece + std::string("한빛") + piece + "병원")) << piece;
    }
    EXPECT_TRUE(_hospital_matches("한빛병원", "한빛병원본원"));
    EXPECT_TRUE(_hospital_matches("( )", "( )"));  // the same name, but nothing once normalised
    EXPECT_TRUE(_hospital_matches("한빛병원", "한빛병원"));
    EXPECT_FALSE(_hospital_matches("한빛병원\u200b", "한빛병원"));  // no white space: stays unequal
    const HospitalMatchShadow shadow = get_hospital_match_shadow();
    EXPECT_EQ(shadow.total, static_cast<std::int64_t>(2 * removable.size() + 9 + 4));
    EXPECT_EQ(shadow.diff_exact_only, static_cast<std::int64_t>(2 * removable.size() + 9));
    EXPECT_EQ(shadow.diff_substr_only, 2);
}
