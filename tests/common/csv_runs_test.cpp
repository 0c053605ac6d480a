#include <gtest/gtest.h>

#include "app/common/csv.h"

using namespace ovra::common;

// Cells are taken in runs; every stop character must still end or shape a cell.
TEST(CsvRuns, StopCharactersInsideLongCells) {
    const auto records = parse_csv("가나다라,마바\"사\"아\r자차카,\"타,파\"\"하\r\n\"\"끝\"\n\"열린 따옴표,\n계속");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (CsvRecord{"가나다라", "마바\"사\"아"}));
    EXPECT_EQ(records[1], (CsvRecord{"자차카", "타,파\"하\r\n\"끝"}));
    EXPECT_EQ(records[2], (CsvRecord{"열린 따옴표,\n계속"}));
}

// Lines without quotes are split at their commas eight bytes at a time: commas next to bytes one
// apart from them (the '+' and '-' around ','), at word edges, and lines that end with a comma,
// a lone CR or nothing at all; a quote later in a line still makes it a quoted record.
TEST(CsvRuns, PlainLinesSplitAtEveryComma) {
    const auto records = parse_csv(
        "1,-2,+3,,-,+\r\n"
        "abcdefg,hijklmno,pqrstuvwxyz1234,\r"
        ",,,,,,,,,\n"
        "2024-01-02,서울대학교병원,처치,진찰료-외래 재진,1\n"
        "앞,\"뒤,\"\"인용\"\"\",끝\n"
        "마지막,줄");
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0], (CsvRecord{"1", "-2", "+3", "", "-", "+"}));
    EXPECT_EQ(records[1], (CsvRecord{"abcdefg", "hijklmno", "pqrstuvwxyz1234", ""}));
    EXPECT_EQ(records[2], CsvRecord(10, ""));
    EXPECT_EQ(records[3], (CsvRecord{"2024-01-02", "서울대학교병원", "처치", "진찰료-외래 재진", "1"}));
    EXPECT_EQ(records[4], (CsvRecord{"앞", "뒤,\"인용\"", "끝"}));
    EXPECT_EQ(records[5], (CsvRecord{"마지막", "줄"}));
}

// The reader's own loop: records wider than its room so far, quoted records between plain ones,
// and plain cells read in place.
TEST(CsvRuns, ReaderGrowsAndKeepsPlainCellsInPlace) {
    std::string wide;
    for (int k = 0; k < 40; ++k)
        wide += (k ? "," : "") + std::to_string(k);
    const std::string text = "a,b\r\n" + wide + "\n\"x,\"\"y\"\"\"," + wide + "\r\n\r\nlast";
    CsvReader reader(text);

    std::span<const std::string_view> cells = reader.next();
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[1], "b");
    EXPECT_EQ(cells[1].data(), text.data() + 2);
    EXPECT_TRUE(reader.last_in_text());

    cells = reader.next();
    ASSERT_EQ(cells.size(), 40u);
    EXPECT_EQ(cells[0], "0");
    EXPECT_EQ(cells[17], "17");
    EXPECT_EQ(cells[39], "39");

    cells = reader.next();
    ASSERT_EQ(cells.size(), 41u);
    EXPECT_EQ(cells[0], "x,\"y\"");
    EXPECT_EQ(cells[1], "0");
    EXPECT_EQ(cells[40], "39");
    EXPECT_FALSE(reader.last_in_text());  // its first cell lives in the reader's buffer

    cells = reader.next();
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0], "last");
    EXPECT_TRUE(reader.last_in_text());
    EXPECT_TRUE(reader.next().empty());
    EXPECT_TRUE(reader.next().empty());
    EXPECT_TRUE(CsvReader("\r\n\n").next().empty());
}

// Lines are searched 64 bytes a block: a comma, a line's end or a quote may fall on any byte of a
// block, or after it.
TEST(CsvRuns, SeparatorsAtEveryOffsetOfATurn) {
    for (size_t k = 1; k < 70; ++k) {
        const std::string head(k, 'a');
        EXPECT_EQ(parse_csv(head + ",b\nc"), (std::vector<CsvRecord>{{head, "b"}, {"c"}})) << k;
        EXPECT_EQ(parse_csv(head + "\r\n" + head + "\rc"), (std::vector<CsvRecord>{{head}, {head}, {"c"}})) << k;
        EXPECT_EQ(parse_csv("z," + head + "\"q\"\n,"), (std::vector<CsvRecord>{{"z", head + "\"q\""}, {"", ""}})) << k;
        EXPECT_EQ(parse_csv(std::string(k, ',') + "\n"), (std::vector<CsvRecord>{CsvRecord(k + 1, "")})) << k;
    }
}

// The bits of a block serve the records that follow in it: records of every length, plain and
// quoted, starting at every offset of a block, read back as they were written.
TEST(CsvRuns, RecordsStartingAnywhereInABlockReadBack) {
    std::vector<CsvRecord> written;
    std::string text;
    for (size_t k = 0; k < 300; ++k) {
        CsvRecord cells;
        for (size_t c = 0; c <= k % 7; ++c)
            cells.push_back(std::string((k * 7 + c * 5) % 23, static_cast<char>('a' + c)));
        if (k % 11 == 3)
            cells.push_back("줄\r\n바꿈,\"따옴표\"");
        if (k % 13 == 5)
            cells.back() += "\n";
        append_csv_record(text, cells);
        written.push_back(cells);
    }
    EXPECT_EQ(parse_csv(text), written);
    // The same without the last line's end, and with bare LF endings.
    text.resize(text.size() - 2);
    EXPECT_EQ(parse_csv(text), written);
    std::string lf;
    for (const CsvRecord& cells : written) {
        std::string one;
        append_csv_record(one, cells);
        one.erase(one.size() - 2, 1);
        lf += one;
    }
    EXPECT_EQ(parse_csv(lf), written);
}
