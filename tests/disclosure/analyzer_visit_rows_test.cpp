#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "app/disclosure/analyzer_visit_rows.h"

using namespace ovra::disclosure;

// More cells than the slots of the cells met last, with texts that repeat: every cell keeps
// its own answer, worked out once, in whatever order the cells are asked again.
TEST(CellAnswers, EachCellKeepsItsOwnAnswerWorkedOutOnce) {
    std::deque<std::string> cells;
    for (int i = 0; i < 300; ++i)
        cells.push_back("코드명 " + std::to_string(i % 150));
    CellAnswers<std::string> answers;
    int worked = 0;
    const auto ask = [&](std::size_t i) -> const std::string& {
        return answers.get(&cells[i], [&] {
            ++worked;
            return cells[i] + " #" + std::to_string(i);
        });
    };
    for (std::size_t i = 0; i < cells.size(); ++i)
        EXPECT_EQ(ask(i), cells[i] + " #" + std::to_string(i));
    for (std::size_t i = cells.size(); i-- > 0;)
        EXPECT_EQ(ask(i), cells[i] + " #" + std::to_string(i));
    for (std::size_t i = 0; i < cells.size(); i += 7)
        EXPECT_EQ(ask(i), cells[i] + " #" + std::to_string(i));
    EXPECT_EQ(worked, 300);

    answers.clear();
    EXPECT_EQ(ask(5), cells[5] + " #5");
    EXPECT_EQ(worked, 301);
}
