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
