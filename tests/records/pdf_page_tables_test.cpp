#include <gtest/gtest.h>

#include "app/common/errors.h"
#include "app/features/records/pdf_extraction.h"

using namespace ovra::features::records;
using ovra::documents::FoundTable;
using ovra::documents::TableRow;

namespace {

using Cells = std::vector<std::optional<std::string>>;
std::optional<std::string> n() {
    return std::nullopt;
}

std::vector<std::string> columns(const ovra::documents::ExtractedTable& t) {
    return t.columns;
}

}  // namespace

TEST(FallbackPageTable, HeaderTakesTheSecondRowWhenMoreThanFourTenthsAreEmpty) {
    PreviousHeader previous;
    // Two of five names empty (0.4): the first row alone is the header.
    FoundTable two_empty = {Cells{"진료시작일", "", "", "주상병코드", "주상병명"}, Cells{"a", "b", "c", "d", "e"}};
    auto t = page_table_from({two_empty}, {}, previous);
    EXPECT_EQ(t.rows.size(), 1u);
    // Three empty (0.6): the second row joins the header.
    FoundTable three_empty = {Cells{"진료시작일", "", "", "", "x"}, Cells{"", "병·의원&약국", "", "주상병명", ""},
                              Cells{"1", "2", "3", "4", "5"}};
    previous = {};
    t = page_table_from({three_empty}, {}, previous);
    EXPECT_EQ(columns(t), (std::vector<std::string>{"진료시작일", "병·의원&약국", "", "주상병명", "x"}));
    EXPECT_EQ(t.rows.size(), 1u);
    // All-null first row merges too; the shorter row bounds the header.
    FoundTable nulls = {Cells{n(), n(), n()}, Cells{"진료\n일수", " 주상병명 "}, Cells{"3", "감기"}};
    previous = {};
    t = page_table_from({nulls}, {{"진료일수", "내원일수"}}, previous);
    EXPECT_EQ(columns(t), (std::vector<std::string>{"내원일수", "주상병명"}));
    EXPECT_EQ(t.rows[0], (TableRow{"3", "감기"}));
}

TEST(FallbackPageTable, CellsTablesOfOneRowAndSkippedTables) {
    PreviousHeader previous;
    FoundTable body = {Cells{"a", "b"}, Cells{"  진찰료\n", "x\ry"}, Cells{n(), "z"}};
    FoundTable header_only = {Cells{"c"}};
    FoundTable no_cells = {Cells{}};
    auto t = page_table_from({FoundTable{}, no_cells, body, header_only}, {}, previous);
    EXPECT_EQ(columns(t), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0], (TableRow{"진찰료", "x\ry", n()}));
    EXPECT_EQ(t.rows[1], (TableRow{n(), "z", n()}));
    // A header-only table alone adds columns but no rows: the page counts as empty.
    previous = {};
    EXPECT_TRUE(page_table_from({header_only}, {}, previous).empty());
    // A body wider than its header cannot be built.
    previous = {};
    EXPECT_THROW(page_table_from({FoundTable{Cells{"a"}, Cells{"1", "2"}}}, {}, previous), ovra::ValueError);
}

TEST(FallbackPageTable, TableAtThePageTopContinuesThePreviousHeader) {
    PreviousHeader previous;
    const Cells header = {"진료시작일", "병·의원&약국", "진료일수"};
    page_table_from({FoundTable{header, Cells{"2024-01-02", "A의원", "1"}}}, {{"진료일수", "내원일수"}}, previous);
    // Next page without the header: its first row is data under the same columns.
    auto t = page_table_from({FoundTable{Cells{"2024-01-03", "B의원", "2"}, Cells{"2024-01-04", "C의원", "3"}}},
                             {{"진료일수", "내원일수"}}, previous);
    EXPECT_EQ(columns(t), (std::vector<std::string>{"진료시작일", "병·의원&약국", "내원일수"}));
    EXPECT_EQ(t.rows.size(), 2u);
    // A repeated header is a header again.
    t = page_table_from({FoundTable{header, Cells{"2024-01-05", "D의원", "4"}}}, {}, previous);
    EXPECT_EQ(t.rows.size(), 1u);
    // A first row sharing a name with the header, or of another width, starts a table of its own.
    t = page_table_from({FoundTable{Cells{"진료시작일", "x", "y"}, Cells{"1", "2", "3"}}}, {}, previous);
    EXPECT_EQ(columns(t), (std::vector<std::string>{"진료시작일", "x", "y"}));
    t = page_table_from({FoundTable{Cells{"p", "q"}, Cells{"1", "2"}}}, {}, previous);
    EXPECT_EQ(columns(t), (std::vector<std::string>{"p", "q"}));
}

// Every column's wrapped lines join with nothing between them, a drug column's too (also
// inside a word); a blank kept at the break stays one.
TEST(FallbackPageTable, WrappedLinesJoinWithNothingBetweenThem) {
    PreviousHeader previous;
    FoundTable table = {
        Cells{"약품명", "성분명", "진료내역", "제품명"},
        Cells{"세파클러캡슐250밀리그\n램", "atorva\nstatin", "세파클러캡슐250밀리그\n램", "아스피린 \n장용정"},
        Cells{"\n아스피린\n\n", "x\ry", "아스피린 \n장용정", n()}};
    const auto t = page_table_from({table}, {}, previous);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0],
              (TableRow{"세파클러캡슐250밀리그램", "atorvastatin", "세파클러캡슐250밀리그램", "아스피린 장용정"}));
    EXPECT_EQ(t.rows[1], (TableRow{"아스피린", "x\ry", "아스피린 장용정", n()}));
}
