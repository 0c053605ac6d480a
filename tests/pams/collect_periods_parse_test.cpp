// Collection periods, contract parsing, de-duplication and body decoding.

#include <gtest/gtest.h>

#include "app/common/text.h"
#include "app/features/pams/collect/pams_collect.h"

namespace ovra::features::pams::collect {
namespace {

using common::make_date;

TEST(PamsPeriods, YearRangeAndMonthSlices) {
    struct Case {
        Date today;
        Date start;
    };
    for (const Case& c :
         {Case{make_date(2026, 5, 16), make_date(2025, 6, 1)}, Case{make_date(2026, 12, 31), make_date(2026, 1, 1)},
          Case{make_date(2026, 1, 5), make_date(2025, 2, 1)}}) {
        auto [start, end] = default_year_range(c.today);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.today);
    }

    auto [start, end] = default_year_range(make_date(2026, 5, 16));
    const auto slices = month_slices(start, end);
    ASSERT_EQ(slices.size(), 12u);
    EXPECT_EQ(slices.front(), (Period{"20250601", "20250630", 2025, 6}));
    EXPECT_EQ(slices.back(), (Period{"20260501", "20260516", 2026, 5}));
    EXPECT_EQ(slices[6], (Period{"20251201", "20251231", 2025, 12}));
    EXPECT_EQ(slices[7], (Period{"20260101", "20260131", 2026, 1}));
    EXPECT_EQ(slices[8].end, "20260228");

    const auto mid = month_slices(make_date(2026, 3, 15), make_date(2026, 5, 10));
    ASSERT_EQ(mid.size(), 3u);
    EXPECT_EQ(mid[0].start, "20260315");
    EXPECT_EQ(mid[2].end, "20260510");
    EXPECT_TRUE(month_slices(make_date(2026, 5, 1), make_date(2026, 4, 30)).empty());
    const auto reversed = month_slices(make_date(2026, 5, 20), make_date(2026, 5, 10));
    ASSERT_EQ(reversed.size(), 1u);
    EXPECT_EQ(reversed[0].end, "20260510");
}

TEST(PamsPeriods, TenDayWindowsRecentMonthsAndHyphens) {
    const auto feb = ten_day_slices(2028, 2);
    ASSERT_EQ(feb.size(), 3u);
    EXPECT_EQ(feb[2], (TenDayWindow{"20280221", "20280229", "2028-02 21~29일"}));
    EXPECT_EQ(ten_day_slices(2026, 2)[2].end, "20260228");
    EXPECT_EQ(ten_day_slices(2026, 5)[0].label, "2026-05 01~10일");
    EXPECT_EQ(ten_day_slices(2026, 5)[1].label, "2026-05 11~20일");

    EXPECT_EQ(recent_months(3, make_date(2026, 1, 9)), (std::vector<std::string>{"202601", "202512", "202511"}));
    EXPECT_TRUE(recent_months(0, make_date(2026, 1, 9)).empty());

    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{{"20260501", "2026-05-01"},
                                                                           {"2026-05-01", "2026-05-01"},
                                                                           {"", ""},
                                                                           {"2026051", "2026051"},
                                                                           {"20261301", "2026-13-01"}})
        EXPECT_EQ(_hyphen_date(in), out) << in;
}

// --- contract screens built from small pieces

std::string tr(const std::vector<std::string>& cells, const char* tag = "td") {
    std::string out = "<tr>";
    for (const auto& c : cells)
        out += std::string("<") + tag + ">" + c + "</" + tag + ">";
    return out + "</tr>";
}

std::vector<std::string> data_row(int n, size_t width = 14) {
    std::vector<std::string> cells = {"한빛생명",   "P-" + std::to_string(n),
                                      "2026-05-03", "정상",
                                      "2026-05",    "1",
                                      "204,864",    "홍길동",
                                      "1980-01-01", "종신",
                                      "월납",       "x11",
                                      "x12",        "102,432"};
    cells.resize(width, "extra");
    return cells;
}

std::string owner_table(int rows, int columns = 4, const std::string& unit = "강남1팀") {
    std::string out = "<table>" + tr({"번호", "코드", "소속", "담당자"}, "th");
    for (int i = 1; i <= rows; ++i) {
        std::vector<std::string> cells = {std::to_string(i), "K", unit, "담당" + std::to_string(i)};
        cells.resize(static_cast<size_t>(columns), "o");
        out += tr(cells);
    }
    return out + "</table>";
}

std::string data_table(int rows, size_t width = 14) {
    std::string out = "<table>" + tr({"보험사", "증권번호"}, "th");
    for (int i = 1; i <= rows; ++i)
        out += tr(data_row(i, width));
    return out + "</table>";
}

std::string legend_table(int rows) {
    std::string out = "<table>";
    for (int i = 0; i < rows; ++i) {
        std::vector<std::string> cells(12, "&nbsp;");
        cells[0] = "생명 합계";
        cells[1] = "정상";
        out += tr(cells);
    }
    return out + "</table>";
}

TEST(PamsParse, DataTableIsPairedWithItsOwnerTableNotTheLargestLegend) {
    const std::string html = "<html><body>" + owner_table(12) + data_table(12) + legend_table(13) + "</body></html>";
    const auto records = parse_contracts(html);
    ASSERT_EQ(records.size(), 12u);
    EXPECT_EQ(records[0]["담당자"], "담당1");
    EXPECT_EQ(records[11]["담당자"], "담당12");
    EXPECT_EQ(records[0]["증권번호"], "P-1");
    EXPECT_EQ(records[0]["환산보험료"], "102,432");
    EXPECT_EQ(records[0]["소속"], "강남1팀");
    EXPECT_EQ(records[0]["번호"], "1");
    std::vector<std::string> keys;
    for (auto it = records[0].begin(); it != records[0].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"번호", "소속", "담당자", "보험사", "증권번호", "계약일", "상태", "최종납월",
                                        "회차", "보험료", "계약자", "생년월일", "상품명", "납방", "환산보험료"}));
}

TEST(PamsParse, TableChoiceRules) {
    // Without a partner the largest data candidate is taken and the owner keys stay empty.
    auto lone = parse_contracts(data_table(2) + data_table(3));
    ASSERT_EQ(lone.size(), 3u);
    EXPECT_EQ(lone[0]["담당자"], "");
    // No data table at all, even with an owner table.
    EXPECT_TRUE(parse_contracts(owner_table(3)).empty());
    EXPECT_TRUE(parse_contracts("not a page").empty());
    // Owner tables of 5 then 4 columns: the 4-column one; 5 then 6: the last.
    auto four = parse_contracts(owner_table(2, 5, "A팀") + owner_table(2, 4, "B팀") + data_table(2));
    EXPECT_EQ(four[0]["소속"], "B팀");
    auto last = parse_contracts(owner_table(2, 5, "A팀") + owner_table(2, 6, "C팀") + data_table(2));
    EXPECT_EQ(last[0]["소속"], "C팀");
    // A 3-column owner table gives the unit but no agent.
    auto three = parse_contracts(owner_table(2, 3) + data_table(2));
    EXPECT_EQ(three[1]["소속"], "강남1팀");
    EXPECT_EQ(three[1]["담당자"], "");
    // Two paired candidates of the same size: the first one.
    std::string second = data_table(2);
    second = common::replace_all(second, "P-", "Q-");
    auto first = parse_contracts(owner_table(2) + data_table(2) + second);
    EXPECT_EQ(first[0]["증권번호"], "P-1");
}

TEST(PamsParse, ShortRowsKeepTheAlignmentAndCellTextsAreCleaned) {
    std::string data = "<table>" + tr(data_row(1)) + tr(data_row(2, 13)) + tr(data_row(3, 16)) + "</table>";
    auto records = parse_contracts(owner_table(3) + data);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["담당자"], "담당3");
    EXPECT_EQ(records[1]["환산보험료"], "102,432");

    std::vector<std::string> cells = data_row(1);
    cells[7] = " <span>홍</span>\n<b>길동</b> ";
    cells[10] = "&nbsp;";
    cells[9] = "<!-- note -->종신<script>var x = 1;</script>";
    auto cleaned = parse_contracts("<table>" + tr(cells) + "</table>");
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0]["계약자"], "홍 길동");
    EXPECT_EQ(cleaned[0]["납방"], "");
    EXPECT_EQ(cleaned[0]["상품명"], "종신");
}

TEST(PamsParse, ScrollFragmentsPairByPosition) {
    std::string left;
    for (int i = 1; i <= 5; ++i)
        left += tr({std::to_string(i), "K", "팀", "담당" + std::to_string(i)});
    std::string right = tr({"보험사"}, "th") + tr(data_row(2)) + tr(data_row(3));
    auto records = parse_left_right(left, right);
    // The header row of the right fragment takes position 0 and yields nothing.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["담당자"], "담당2");
    EXPECT_EQ(records[0]["증권번호"], "P-2");
    EXPECT_TRUE(parse_left_right(left, tr(data_row(1, 13))).empty());
    EXPECT_TRUE(parse_left_right("", "").empty());
}

Json contract(const std::string& policy, const std::string& status, const std::string& premium = "1") {
    return Json{{"증권번호", policy}, {"상태", status},    {"계약일", "2026-05-01"},
                {"담당자", "김"},     {"보험료", premium}, {"상품명", "종신"}};
}

TEST(PamsDedup, FirstOccurrenceWins) {
    EXPECT_TRUE(dedup_contracts({}).empty());
    auto out = dedup_contracts({contract("P1", "정상"), contract("P1", "해약"), contract(" P1 ", "x"),
                                contract("p1", "y"), contract("P 1", "z")});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["상태"], "정상");
    EXPECT_EQ(out[1]["증권번호"], "p1");
    auto composite = dedup_contracts({contract("", "a"), contract("  ", "b"), contract("", "c", "2")});
    ASSERT_EQ(composite.size(), 2u);
    EXPECT_EQ(composite[0]["상태"], "a");
    EXPECT_EQ(composite[1]["상태"], "c");
}

TEST(PamsHttpText, DecodeAndLooseJson) {
    EXPECT_EQ(decode_pams("\xff\xfe"
                          "A"),
              "A");
    EXPECT_EQ(decode_pams(""), "");
    EXPECT_EQ(decode_pams("\xc7\xd1\xb1\xdb"), "한글");          // EUC-KR
    EXPECT_EQ(decode_pams("\x8c\x63"), "똠");                    // CP949 only
    EXPECT_EQ(decode_pams("\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");  // the mark stays

    EXPECT_EQ(parse_json_loose("\xEF\xBB\xBF{\"a\": 1}"), (Json{{"a", 1}}));
    EXPECT_EQ(parse_json_loose("<!-- x -->\n[1, 2]"), Json::array({1, 2}));
    EXPECT_EQ(parse_json_loose("  [1]  "), Json::array({1}));
    EXPECT_FALSE(parse_json_loose("[1]<div>").has_value());
    EXPECT_FALSE(parse_json_loose("cb([1])").has_value());
    EXPECT_FALSE(parse_json_loose("null").has_value());
    EXPECT_FALSE(parse_json_loose("").has_value());
    EXPECT_FALSE(parse_json_loose("<html>no json</html>").has_value());
}

}  // namespace
}  // namespace ovra::features::pams::collect
