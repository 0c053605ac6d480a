#pragma once
// Tables found from the ruling lines of one page: edges close to each other are snapped
// together and joined, their crossings make cell corners, cells sharing corners make
// tables. Each cell's text is the characters whose centre lies inside it.

#include <optional>
#include <string>
#include <vector>

namespace ovra::documents {

// Page coordinates with the origin at the top left, y growing downwards.
struct PageChar {
    char32_t c = 0;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    // The advance of its font's space glyph in ems, where the page draws that glyph; else 0.
    double space = 0;
    // Its producer draws every word space as a glyph (draws_every_word_space in pdf_document.h):
    // a gap between two such characters is then its layout unless wider than half an em.
    bool spaces_drawn = false;
};

// A horizontal edge lies at y = `pos` from x = `start` to `end`; a vertical one at x = `pos`
// from y = `start` to `end`.
struct PageEdge {
    bool horizontal = true;
    double pos = 0, start = 0, end = 0;
};

struct TableSettings {
    double snap_tolerance = 3;
    double join_tolerance = 3;
    double intersection_tolerance = 3;
    double edge_min_length = 3;
    double x_tolerance = 3;  // the most a gap between two characters may be without a space
    double y_tolerance = 3;  // characters this close vertically share a line
    // A cell's line feeds tell what the printed text has there: " \n" where the line ends in a
    // blank the PDF draws; "\n" where the word runs on (Korean letters on both sides, or a word
    // cut at the cell's edge: the next line's first glyph would not have fitted in the room left);
    // "\n " where the producer wrapped at a blank it did not draw. Lines are trimmed, so no other
    // text holds a line feed beside a blank.
    bool break_blanks = false;
};

using FoundTable = std::vector<std::vector<std::optional<std::string>>>;

// The tables of a page, top to bottom (then left to right); each a list of rows, each a list
// of cells (missing where a merged cell covers the position). Lines of a cell are joined
// with "\n" (with `break_blanks`, marked as that setting tells).
std::vector<FoundTable> find_tables(const std::vector<PageChar>& chars, const std::vector<PageEdge>& edges,
                                    const TableSettings& settings = {});

// Hangul, kana, ideographs and full-width forms: glyphs about one em wide in any font.
bool is_full_width(char32_t c);

// The text of characters laid out in lines by baseline (top to bottom, left to right), a space
// where two characters stand more than half their height apart when their producer draws every
// word space (`spaces_drawn`), else more than 0.98 of their font's space (`space`), or, in a
// font whose space the page does not draw, more than 0.23 of their height (0.25 between a
// full-width one and another; at most `x_tolerance`),
// lines joined with "\n"; each line trimmed of spaces. A blank adds no space where a glyph begins
// under its first half or where it stands off the baseline of the glyphs around it (iText's space
// after a paragraph). The text of a table cell and of a whole page alike.
std::string layout_text(std::vector<PageChar> chars, const TableSettings& settings = {});

}  // namespace ovra::documents
