#pragma once
// Cells whose lines break in each of the ways a record PDF's cells do, with the text each reads
// as: laid out with its breaks marked (TableSettings::break_blanks), then joined in a drug column
// and in any other (join_cell_lines). The program's own layout and the pdf.js runner's read them
// alike.

#include <string>
#include <vector>

#include "app/common/text.h"
#include "app/documents/pdf_tables.h"

namespace ovra::testing {

struct CellLineBreakCase {
    const char* what;
    std::vector<const char*> lines;  // each from x = 4, the cell's padding on its left
    const char* laid_out;
    const char* drug;
    const char* other;
};

// Every glyph is 5 points wide: a line of n glyphs ends at 4 + 5n, and the room its cell (0 to
// 100) leaves beside it for the next line's first glyph is 96 less that, the right padding taken
// as the left one.
inline const std::vector<CellLineBreakCase> kCellLineBreakCases = {
    {"Korean letters on both sides, room left",
     {"세파클러캡슐250밀리그", "램"},
     "세파클러캡슐250밀리그\n램",
     "세파클러캡슐250밀리그램",
     "세파클러캡슐250밀리그램"},
    // 18 glyphs end at 94: 2 points are left, 6 without the padding.
    {"a word cut at the cell's edge",
     {"hydrochlorothiazid", "e"},
     "hydrochlorothiazid\ne",
     "hydrochlorothiazide",
     "hydrochlorothiazide"},
    // 15 glyphs end at 79: the next glyph would have fitted in the 17 points left.
    {"Latin words wrapped at an undrawn blank",
     {"acetylsalicylic", "acid"},
     "acetylsalicylic\n acid",
     "acetylsalicylic acid",
     "acetylsalicylicacid"},
    // A Korean letter meets a digit or Latin letter: the name and its strength or form run on.
    {"Korean before a figure, room left", {"아스피린", "100mg"}, "아스피린\n 100mg", "아스피린100mg", "아스피린100mg"},
    {"a figure before Korean, room left",
     {"록소프로펜나트륨정60", "밀리그램"},
     "록소프로펜나트륨정60\n 밀리그램",
     "록소프로펜나트륨정60밀리그램",
     "록소프로펜나트륨정60밀리그램"},
    {"Latin letters before Korean, room left",
     {"리리카CR", "서방정"},
     "리리카CR\n 서방정",
     "리리카CR서방정",
     "리리카CR서방정"},
    {"a blank the PDF draws", {"아스피린 ", "장용정"}, "아스피린 \n장용정", "아스피린 장용정", "아스피린 장용정"},
    {"a blank the PDF draws before a figure",
     {"아스피린 ", "100mg"},
     "아스피린 \n100mg",
     "아스피린 100mg",
     "아스피린 100mg"},
    {"three lines",
     {"무코스타정", "100mg ", "rebamipide"},
     "무코스타정\n 100mg \nrebamipide",
     "무코스타정100mg rebamipide",
     "무코스타정100mg rebamipide"},
};

// The cases as one ruled column, a row of 40 points each, their lines 10 points apart.
struct CellLineBreakPage {
    std::vector<documents::PageChar> chars;
    std::vector<documents::PageEdge> edges;
};

inline CellLineBreakPage cell_line_break_page() {
    CellLineBreakPage page;
    const double rows = static_cast<double>(kCellLineBreakCases.size());
    for (size_t i = 0; i <= kCellLineBreakCases.size(); ++i)
        page.edges.push_back(documents::PageEdge{true, 40.0 * static_cast<double>(i), 0, 100});
    page.edges.push_back(documents::PageEdge{false, 0, 0, 40 * rows});
    page.edges.push_back(documents::PageEdge{false, 100, 0, 40 * rows});
    for (size_t i = 0; i < kCellLineBreakCases.size(); ++i)
        for (size_t k = 0; k < kCellLineBreakCases[i].lines.size(); ++k) {
            const double top = 40.0 * static_cast<double>(i) + 4 + 10.0 * static_cast<double>(k);
            double x = 4;
            for (const char32_t c : common::to_u32(kCellLineBreakCases[i].lines[k])) {
                page.chars.push_back(documents::PageChar{c, x, top, x + 5, top + 8});
                x += 5;
            }
        }
    return page;
}

}  // namespace ovra::testing
