// The coverage-report parse over arbitrary page texts and tables, as a damaged or unusual
// report could present them. Pages are separated by \f; a page's text ends at \x01, its
// tables are separated by \x02, rows by \n, cells by \t, and a cell \x03 is missing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/errors.h"
#include "app/documents/parse_insurance_pdf.h"

using namespace ovra::documents::parse_insurance_pdf;

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(sep, start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ReportPages pages;
    for (std::string_view page : split(input, '\f')) {
        size_t mark = page.find('\x01');
        pages.texts.push_back(clean(page.substr(0, mark)));
        std::vector<Table> tables;
        if (mark != std::string_view::npos)
            for (std::string_view t : split(page.substr(mark + 1), '\x02')) {
                Table table;
                for (std::string_view r : split(t, '\n')) {
                    Row row;
                    for (std::string_view c : split(r, '\t'))
                        row.push_back(c == "\x03" ? Cell() : Cell(std::string(c)));
                    table.push_back(std::move(row));
                }
                tables.push_back(std::move(table));
            }
        pages.tables.push_back(std::move(tables));
    }
    try {
        ParseResult result = build_outputs(pages, "r.pdf", "r");
        if (result.outputs.size() != 13 || result.summary_rows.size() != 1)
            __builtin_trap();
        // The writer refuses keys outside a file's columns: the parse must never produce one.
        for (const auto& out : result.outputs)
            for (const auto& row : out.rows)
                for (auto it = row.begin(); it != row.end(); ++it)
                    if (std::find(out.fieldnames.begin(), out.fieldnames.end(), it.key()) == out.fieldnames.end())
                        __builtin_trap();
    } catch (const ovra::KeyError&) {
        // A full-diagnosis report without one of its fixed pages.
    } catch (const ovra::ValueError& e) {
        // Pages none of which holds a part of the report, a text layer whose characters cannot
        // be known, or no text at all; nothing else is refused so.
        const std::string_view what = e.what();
        if (what != kNotAReportMessage && what != kUnreadableReportMessage && what != kNoTextReportMessage)
            throw;
    }
    return 0;
}
