#include "app/documents/pdf_tables.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/documents/extracted_table.h"
#include "app/documents/pdf_document.h"
#include "tests/documents/cell_line_break_cases.h"

using namespace ovra::common;
using namespace ovra::documents;

namespace {

// Characters of `text` from (x, top), 5 points wide and 8 high each.
std::vector<PageChar> word(const std::string& text, double x, double top) {
    std::vector<PageChar> out;
    for (char32_t c : to_u32(text)) {
        out.push_back(PageChar{c, x, top, x + 5, top + 8});
        x += 5;
    }
    return out;
}

void add(std::vector<PageChar>& chars, const std::vector<PageChar>& more) {
    chars.insert(chars.end(), more.begin(), more.end());
}

PageEdge h(double y, double x0, double x1) {
    return PageEdge{true, y, x0, x1};
}
PageEdge v(double x, double y0, double y1) {
    return PageEdge{false, x, y0, y1};
}

TableRow row(std::initializer_list<const char*> cells) {
    TableRow out;
    for (const char* c : cells)
        out.push_back(c ? std::optional<std::string>(c) : std::nullopt);
    return out;
}

}  // namespace

TEST(TableFinder, GridWithWrappedCellAndNearlyMeetingLines) {
    // Two columns, three rows; one line stops 2 points short and one sits 2 points off:
    // both are within the 3-point tolerances.
    std::vector<PageEdge> edges = {h(0, 0, 200), h(20, 0, 200), h(50, 0, 198), h(70, 0, 200),
                                   v(0, 0, 70),  v(100, 2, 70), v(200, 0, 70)};
    std::vector<PageChar> chars;
    add(chars, word("진료시작일", 4, 6));
    add(chars, word("주상병명", 104, 6));
    add(chars, word("2024-05-03", 4, 26));
    add(chars, word("심방세동", 104, 24));
    add(chars, word("및 심방조동", 104, 36));
    add(chars, word("2024-05-04", 4, 56));
    auto tables = find_tables(chars, edges);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].size(), 3u);
    EXPECT_EQ(tables[0][0][0], "진료시작일");
    EXPECT_EQ(tables[0][1][1], "심방세동\n및 심방조동");
    EXPECT_EQ(tables[0][2][0], "2024-05-04");
    EXPECT_EQ(tables[0][2][1], "");
}

TEST(TableFinder, LinesFartherApartThanTheToleranceDoNotMeet) {
    // The right border stops 5 points above the bottom line: the lower row loses its corner.
    std::vector<PageEdge> edges = {h(0, 0, 100), h(20, 0, 100), h(40, 0, 100), v(0, 0, 40), v(100, 0, 35)};
    auto tables = find_tables({}, edges);
    ASSERT_EQ(tables.size(), 0u);  // a single cell is no table
    edges.back() = v(100, 0, 38);
    ASSERT_EQ(find_tables({}, edges).size(), 1u);
}

TEST(TableFinder, SeparateGridsAreSeparateTablesTopFirst) {
    std::vector<PageEdge> edges;
    for (double top : {300.0, 10.0}) {
        for (double y : {top, top + 20, top + 40})
            edges.push_back(h(y, 0, 100));
        for (double x : {0.0, 50.0, 100.0})
            edges.push_back(v(x, top, top + 40));
    }
    std::vector<PageChar> chars = word("A", 10, 15);
    add(chars, word("B", 10, 305));
    auto tables = find_tables(chars, edges);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0][0][0], "A");
    EXPECT_EQ(tables[1][0][0], "B");
}

TEST(TableFinder, MergedCellLeavesMissingPositions) {
    // The header spans both columns: its row has one cell and one missing position.
    std::vector<PageEdge> edges = {h(0, 0, 100), h(20, 0, 100), h(40, 0, 100),
                                   v(0, 0, 40),  v(100, 0, 40), v(50, 20, 40)};
    auto tables = find_tables(word("T", 10, 5), edges);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].size(), 2u);
    EXPECT_EQ(tables[0][0][0], "T");
    EXPECT_FALSE(tables[0][0][1].has_value());
    EXPECT_EQ(tables[0][1].size(), 2u);
}

TEST(LayoutText, GapsBecomeSpacesAndLinesAreTrimmed) {
    std::vector<PageChar> chars = word("AB", 0, 0);
    add(chars, word("CD", 20, 1));  // same line (1 point lower), 10 points to the right
    add(chars, word(" E", 0, 12));
    EXPECT_EQ(layout_text(chars), "AB CD\nE");
}

// A word gap is a quarter of the font size, whatever the size: Latin words 10 points high set
// 2.5 points apart read apart (under the 3-point cap), letters 1 point apart stay one word;
// between Latin and Korean the gap some layouts add (0.23 em) is no space.
TEST(LayoutText, WordGapsScaleWithTheFontSize) {
    auto glyphs = [](const std::string& text, double x, double height, double width, double gap) {
        std::vector<PageChar> out;
        for (char32_t c : to_u32(text)) {
            out.push_back(PageChar{c, x, 0, x + width, height});
            x += width + gap;
        }
        return out;
    };
    std::vector<PageChar> latin = glyphs("pdf", 0, 10, 5, 0);
    add(latin, glyphs("encryption", 17.5, 10, 5, 0));
    add(latin, glyphs("test", 70, 10, 5, 1));
    EXPECT_EQ(layout_text(latin), "pdf encryption test");
    std::vector<PageChar> mixed = glyphs("500", 0, 8, 4.8, 0);
    add(mixed, glyphs("만원", 14.4 + 1.86, 8, 7.5, 0));
    EXPECT_EQ(layout_text(mixed), "500만원");
    add(mixed, glyphs("가입", 31.26 + 2.24, 8, 7.5, 0));
    EXPECT_EQ(layout_text(mixed), "500만원 가입");
}

// Where the page draws its font's space (`space`, here 0.28 em), a gap reads as a space only
// above 0.98 of that space: Draw's 0.25 em between "2,000" and "만원" is none, the font's own
// space between words is one; a font whose space the page does not draw keeps the fixed gaps
// (above 0.25 em here), next to it the font that draws one sets the gap, and of two such fonts
// the narrower space does.
TEST(LayoutText, AFontWhoseSpaceThePageDrawsSetsTheWordGap) {
    auto glyphs = [](const std::string& text, double x, double width, double space) {
        std::vector<PageChar> out;
        for (char32_t c : to_u32(text)) {
            out.push_back(PageChar{c, x, 0, x + width, 10, space});
            x += width;
        }
        return out;
    };
    const struct {
        double gap, space, next_space;
        const char* text;
    } cases[] = {
        {2.5, 0.28, 0.28, "2,000만원"}, {2.8, 0.28, 0.28, "2,000 만원"}, {2.6, 0, 0, "2,000 만원"},
        {2.6, 0.28, 0, "2,000만원"},    {2.6, 0, 0.28, "2,000만원"},     {2.4, 0.22, 0.28, "2,000 만원"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gap) + " " + std::to_string(c.space) + " " + std::to_string(c.next_space));
        std::vector<PageChar> chars = glyphs("2,000", 0, 5, c.space);
        add(chars, glyphs("만원", 25 + c.gap, 10, c.next_space));
        EXPECT_EQ(layout_text(chars), c.text);
    }
}

// Where the producer draws every word space (`spaces_drawn`), a gap is a space only beyond half
// an em, whatever the font's space: Draw's 0.32 em between "KB" and "손해보험" in Noto Sans CJK
// (0.224 em) is none, its 1.2 em between words set apart is one. Beside a character that does
// not say so the font's space sets the gap again.
TEST(LayoutText, WhereTheProducerDrawsEverySpaceOnlyAWideGapIsOne) {
    const struct {
        double gap;
        bool drawn, next_drawn;
        const char* text;
    } cases[] = {
        {3.2, true, true, "KB손해보험"}, {4.9, true, true, "KB손해보험"},   {5.1, true, true, "KB 손해보험"},
        {12, true, true, "KB 손해보험"}, {3.2, true, false, "KB 손해보험"}, {3.2, false, true, "KB 손해보험"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gap) + (c.drawn ? " drawn" : "") + (c.next_drawn ? " next drawn" : ""));
        std::vector<PageChar> chars;
        double x = 0;
        for (char32_t ch : to_u32("KB")) {
            chars.push_back(PageChar{ch, x, 0, x + 6, 10, 0.224, c.drawn});
            x += 6;
        }
        x += c.gap;
        for (char32_t ch : to_u32("손해보험")) {
            chars.push_back(PageChar{ch, x, 0, x + 10, 10, 0.224, c.next_drawn});
            x += 10;
        }
        EXPECT_EQ(layout_text(chars), c.text);
    }
}

// A blank glyph adds no word space where a glyph begins under its first half, or where it stands
// on another baseline than the two glyphs around it: iText's space after a paragraph, a blank
// 2 points below the line at its left edge or in its middle. A blank on the line's baseline that
// begins inside a glyph's box (a font declaring "|" wider than it is set) or at the line's end
// reads as before, and a gap wide enough is a space whatever blank lies in it.
TEST(LayoutText, ABlankOnAnotherBaselineOrOverAGlyphAddsNoSpace) {
    const struct {
        double x0, x1, lower;
        const char* text;
    } cases[] = {
        {0, 2.8, 2, "보장분석"},     // below the first glyph (iText's left edge)
        {20, 22.8, 2, "보장분석"},   // below a glyph in the line's middle
        {8.6, 11.4, 1, "보장분석"},  // below the meeting of two glyphs
        {10, 12.8, 0, "보장분석"},   // over a glyph's start on the baseline
        {15, 17.8, 0, "보장 분석"},  // from inside a glyph's box on the baseline
        {40, 42.8, 2, "보장분석"},   // after the line's end
        {0, 2.8, -2, "보장분석"},    // above the first glyph
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x0) + " " + std::to_string(c.lower));
        std::vector<PageChar> chars;
        double x = 0;
        for (char32_t ch : to_u32("보장분석")) {
            chars.push_back(PageChar{ch, x, 0, x + 10, 10});
            x += 10;
        }
        chars.push_back(PageChar{U' ', c.x0, c.lower, c.x1, 10 + c.lower});
        EXPECT_EQ(layout_text(chars), c.text);
    }
    // Latin letters 2 points apart (no word gap): a blank between them reads as a space on their
    // baseline only; 6 points apart they are two words whatever the blank.
    const struct {
        double gap, lower;
        const char* text;
    } between[] = {{2, 0, "K B"}, {2, 2, "KB"}, {2, -1, "KB"}, {6, 2, "K B"}, {6, 0, "K B"}};
    for (const auto& c : between) {
        SCOPED_TRACE(std::to_string(c.gap) + " " + std::to_string(c.lower));
        std::vector<PageChar> chars = {PageChar{U'K', 0, 0, 6, 10}, PageChar{U'B', 6 + c.gap, 0, 12 + c.gap, 10},
                                       PageChar{U' ', 6, c.lower, 6 + c.gap, 10 + c.lower}};
        EXPECT_EQ(layout_text(chars), c.text);
    }
}

// LibreOffice Draw alone, by the Creator and Producer of the document information, draws every
// word space: not LibreOffice's other programs, nor another program writing a Draw file again.
TEST(PdfInformation, LibreOfficeDrawDrawsEveryWordSpace) {
    const struct {
        std::map<std::string, std::string> info;
        bool drawn;
    } cases[] = {
        {{{"Creator", "Draw"}, {"Producer", "LibreOffice 7.4"}}, true},
        {{{"Creator", "Writer"}, {"Producer", "LibreOffice 7.4"}}, false},
        {{{"Creator", "Draw"}, {"Producer", "GPL Ghostscript 10.00.0"}}, false},
        {{{"Creator", "draw"}, {"Producer", "LibreOffice 7.4"}}, false},
        {{{"Creator", "Draw"}}, false},
        {{{"Producer", "LibreOffice 7.4"}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.count("Creator") ? c.info.at("Creator") : "(no creator)");
        EXPECT_EQ(draws_every_word_space(c.info), c.drawn);
    }
}

// Each line break of a cell tells, when asked (the record readers), what the printed text has
// there; the page's text, and cells by default, are lines trimmed and joined with "\n".
TEST(TableFinder, ACellsLineBreaksTellWhatThePrintedTextHasThere) {
    const ovra::testing::CellLineBreakPage page = ovra::testing::cell_line_break_page();
    TableSettings settings;
    settings.break_blanks = true;
    const auto marked = find_tables(page.chars, page.edges, settings);
    const auto plain = find_tables(page.chars, page.edges);
    ASSERT_EQ(marked.size(), 1u);
    ASSERT_EQ(marked[0].size(), ovra::testing::kCellLineBreakCases.size());
    std::string text;
    for (size_t i = 0; i < ovra::testing::kCellLineBreakCases.size(); ++i) {
        const auto& c = ovra::testing::kCellLineBreakCases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marked[0][i][0], c.laid_out);
        std::string lines;
        for (const char* line : c.lines)
            lines += (lines.empty() ? "" : "\n") + strip(line);
        EXPECT_EQ(plain[0][i][0], lines);
        text += (text.empty() ? "" : "\n") + lines;
    }
    EXPECT_EQ(layout_text(page.chars), text);
}

// Lines follow the baseline, not the drawing order: a footer drawn first reads last, a figure
// set far to the right joins its line, a larger word joins the smaller one on its baseline.
TEST(LayoutText, LinesFollowTheBaselineWhateverTheDrawingOrder) {
    std::vector<PageChar> chars = word("- 2 -", 280, 800);
    add(chars, word("35,000", 500, 100));
    add(chars, word("2019.03.15~2039", 20, 100));
    add(chars, word("small", 40, 48));
    chars.push_back(PageChar{U'W', 20, 40, 34, 56});  // 14 points high, bottom on the small word's
    EXPECT_EQ(layout_text(chars), "W small\n2019.03.15~2039 35,000\n- 2 -");
}

TEST(ExtractedTable, BuildStackDropAndAppend) {
    EXPECT_THROW(build_table({"a", "b"}, {row({"1", "2", "3"})}), ovra::ValueError);
    ExtractedTable t1 = build_table({"a", "b"}, {row({"1"}), row({"1", "2"})});
    EXPECT_EQ(t1.rows[0], row({"1", nullptr}));
    ExtractedTable t2 = build_table({"b", "c"}, {row({"2", "3"})});
    ExtractedTable header_only = build_table({"c", "d"}, {});
    ExtractedTable stacked = stack_tables({t1, ExtractedTable{}, t2, header_only});
    EXPECT_EQ(stacked.columns, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(stacked.rows.size(), 3u);
    EXPECT_EQ(stacked.rows[2], row({nullptr, "2", "3", nullptr}));

    // Repeated empty names line up by their order.
    ExtractedTable e1 = build_table({"", "", "x"}, {row({"1", "2", "3"})});
    ExtractedTable e2 = build_table({"", "x", ""}, {row({"4", "5", "6"})});
    ExtractedTable both = stack_tables({e1, e2});
    EXPECT_EQ(both.columns.size(), 3u);
    EXPECT_EQ(both.rows[1], row({"4", "6", "5"}));

    ExtractedTable dup = build_table({"a", "b"}, {row({"1", nullptr}), row({"1", ""}), row({"1", nullptr})});
    drop_duplicate_rows(dup);
    EXPECT_EQ(dup.rows, (std::vector<TableRow>{row({"1", nullptr}), row({"1", ""})}));
    append_column(dup, "c", "");
    EXPECT_EQ(dup.rows[1], row({"1", "", ""}));
}

// What a planner reads when a file is no PDF: Korean only, the reader's words kept for logs.
TEST(PdfDocumentOpen, AFileThatIsNoPdfGivesAKoreanMessage) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("ovra-not-a-pdf-" + std::to_string(::getpid()) + ".pdf");
    { std::ofstream(file) << "this is no PDF"; }
    try {
        ovra::documents::PdfDocument::open(file, std::nullopt);
        ADD_FAILURE() << "opened";
    } catch (const ovra::documents::PdfOpenError& error) {
        EXPECT_STREQ(error.what(), "PDF 파일을 열 수 없습니다. PDF가 아니거나 손상된 파일입니다.");
        EXPECT_FALSE(error.detail().empty());
    }
    std::filesystem::remove(file);
}

// A page the reader cannot load reads to the planner in Korean; the reader's words stay for the log.
TEST(PdfReading, APageThatCannotBeReadIsSaidInKorean) {
    auto pdf = PdfDocument::open(std::filesystem::path(OVRA_TEST_DATA) / "record_pdf" / "basic_1page.pdf");
    try {
        pdf->page_content(3);
        FAIL() << "no error";
    } catch (const ovra::documents::PdfPageError& e) {
        EXPECT_TRUE(starts_with(e.what(), "cannot read PDF page: ")) << e.what();
        EXPECT_EQ(ovra::failure_text(e), "PDF의 쪽을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다.");
    }
}

// Hostile files do not keep the reader busy: forms drawing themselves are read once, and a
// page of forms drawing forms ever more (2^40 lines) ends after its page budget.
TEST(PdfReading, HostileFilesEndTheirPageSoon) {
    const std::filesystem::path producers = std::filesystem::path(OVRA_TEST_DATA) / "record_pdf" / "producers";
    auto cyclic = PdfDocument::open(producers / "self_referencing_xobject.pdf");
    EXPECT_EQ(cyclic->page_text(0), "Hello");
    EXPECT_TRUE(cyclic->page_tables(0).empty());
    auto nested = PdfDocument::open(producers / "nested_forms.pdf");
    try {
        nested->page_content(0);
        FAIL() << "no error";
    } catch (const ovra::TimeoutError& e) {
        EXPECT_STREQ(e.what(), "PDF 페이지를 읽는 데 너무 오래 걸려 중단했습니다.");
    }
}

// A long column of one character, each drawn twice 0.4 points apart (fake bold): every glyph is
// read once, and the glyphs drawn again are found without comparing each with the whole column.
TEST(PdfReading, AColumnOfOneCharacterDrawnTwiceIsReadOnce) {
    constexpr int kRows = 60000;
    std::string content;
    for (int r = 0; r < kRows; ++r) {
        const std::string y = std::to_string(20 + 12 * r);
        content += "BT /F1 10 Tf 10 " + y + " Td (1) Tj ET BT /F1 10 Tf 10.4 " + y + " Td (1) Tj ET\n";
    }
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 " + std::to_string(40 + 12 * kRows) +
            "] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("ovra-bold-column-" + std::to_string(::getpid()) + ".pdf");
    { std::ofstream(file, std::ios::binary) << pdf; }
    // Comparing each glyph with the whole column took seconds at this size; the record PDF fuzz
    // target's slow-input check keeps the reading quick, this test keeps it right.
    const std::vector<PageChar> chars = PdfDocument::open(file)->page_content(0).chars;
    std::filesystem::remove(file);
    ASSERT_EQ(chars.size(), static_cast<size_t>(kRows));
    for (const PageChar& ch : chars)
        ASSERT_EQ(ch.x0, 10);
}

// iText 5's runs as its documents set them (NanumGothic and its Bold as Identity-H subsets): each
// printed line is read as the page shows it, a run's first glyph joined to the next and a blank
// between words kept, the blank a paragraph's space after draws below it adding none.
TEST(PdfReading, ITextRunsReadAsPrinted) {
    const std::filesystem::path file =
        std::filesystem::path(OVRA_TEST_DATA) / "coverage_pdf" / "producers" / "itext_runs.pdf";
    const std::vector<std::string> printed = {
        "한빛생명 보장분석",                            // a 14 pt bold Paragraph
        "(52세 , 여자) 출력 2025-06-12 09:15:00",       // a 10 pt Paragraph
        "한빛생명 2025-06-12",                          // Bold and regular Chunks in one line
        "KB손해보험 | 가입일자 : 2025-06-12",           // 0.5 pt character spacing
        "KB손해보험 2025-06-12",                        // scaled to 90 %
        "KB손해보험 한빛생명",                          // fake bold
        "2025-06-12",                                   // a leading blank iText trims
        "기준담보/권장금액 : 표준형 2 98,500 1 0 1 0",  // the keyword layout's summary line
        "한빛생명 KB손해보험 2025-06-12",               // centred
        "KB손해보험 2025-06-12",                        // right-aligned, 14 pt bold
        "보험사 가입일자 상품명",                       // filled header cells holding Paragraphs
        "KB손해보험 2025-06-12 한빛생명 건강보험",      // 8 pt cells
        // Paragraphs with space after, each drawn as a blank below the line
        "한빛생명 보장분석",  // 14 pt bold
        "보장분석 리포트",    // at the left edge
        "생년월일 1981-07-23", "2025-06-12 14:05:33", "KB손해보험",
        "한빛생명 KB손해보험 2025-06-12",  // in the middle of a centred line
        "한빛생명 KB손해보험 2025-06-12",  // at the end of a right-aligned line
    };
    EXPECT_EQ(split(PdfDocument::open(file)->page_text(0), "\n"), printed);
}
