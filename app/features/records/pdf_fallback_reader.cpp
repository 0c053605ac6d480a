#include <algorithm>
#include <set>

#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_parser.h"

namespace ovra::features::records {

namespace {

const char* const kTag = "_extract_temp_record_pdf";

std::string header_name(const std::optional<std::string>& cell) {
    return cell ? one_middle_dot(common::strip(join_cell_lines(*cell, false))) : std::string();
}

std::vector<std::string> header_names(const std::vector<std::optional<std::string>>& row) {
    std::vector<std::string> out;
    for (const auto& cell : row)
        out.push_back(header_name(cell));
    return out;
}

bool continues(const PreviousHeader& prev, const std::vector<std::string>& first_row) {
    if (prev.header.empty() || first_row.size() != prev.raw_header.size())
        return false;
    std::set<std::string> known(prev.raw_header.begin(), prev.raw_header.end());
    bool any = false;
    for (const auto& name : first_row) {
        if (name.empty())
            continue;
        any = true;
        if (known.count(name))
            return false;
    }
    return any;
}

bool blank(const documents::TableCell& cell) {
    return !cell || common::strip(*cell).empty();
}

// A row a page break cuts goes on at the top of the next page's table of the same columns
// without its first cell (its date and names stand on the first page only): where the last row
// before names its first cell and the first row there does not, the first row's text ends that
// row's cells (a cell's lines join without anything between them), and the page loses the row.
void join_cut_row(documents::ExtractedTable& before, documents::ExtractedTable& page) {
    if (before.rows.empty() || page.rows.empty() || before.columns != page.columns)
        return;
    documents::TableRow& last = before.rows.back();
    const documents::TableRow& first = page.rows.front();
    if (last.empty() || first.empty() || blank(last[0]) || !blank(first[0]) ||
        std::all_of(first.begin(), first.end(), blank))
        return;
    for (size_t i = 0; i < first.size() && i < last.size(); ++i)
        if (!blank(first[i]))
            last[i] = last[i].value_or("") + *first[i];
    page.rows.erase(page.rows.begin());
}

}  // namespace

documents::ExtractedTable page_table_from(const std::vector<documents::FoundTable>& tables,
                                          const ColumnRemap& col_remap, PreviousHeader& previous) {
    documents::ExtractedTable page_table;
    bool first_on_page = true;
    for (const auto& rows : tables) {
        if (rows.empty() || rows.front().empty())
            continue;
        std::vector<std::string> raw = header_names(rows.front());
        size_t body_start = 1;
        std::vector<std::string> header;
        if (first_on_page && continues(previous, raw)) {
            raw = previous.raw_header;
            header = previous.header;
            body_start = 0;
        } else {
            if (rows.size() > 1) {
                size_t empty = 0;
                for (const auto& name : raw)
                    empty += name.empty();
                double share = static_cast<double>(empty) / static_cast<double>(raw.empty() ? 1 : raw.size());
                if (share > 0.4) {
                    std::vector<std::string> second = header_names(rows[1]);
                    std::vector<std::string> merged;
                    for (size_t i = 0; i < std::min(raw.size(), second.size()); ++i)
                        merged.push_back(second[i].empty() ? raw[i] : second[i]);
                    raw = merged;
                    body_start = 2;
                }
            }
            header = raw;
            remap_columns(header, col_remap);
        }
        first_on_page = false;
        std::vector<documents::TableRow> body(rows.begin() + static_cast<long>(std::min(body_start, rows.size())),
                                              rows.end());
        documents::ExtractedTable table = documents::build_table(header, body);
        // By the names as printed, as the pdf.js result is joined.
        std::vector<bool> drug;
        for (const std::string& name : raw)
            drug.push_back(is_drug_column(name));
        for (auto& row : table.rows)
            for (size_t i = 0; i < row.size(); ++i)
                if (row[i])
                    row[i] = common::strip(join_cell_lines(*row[i], i < drug.size() && drug[i]));
        previous = PreviousHeader{raw, header};
        page_table = documents::stack_tables({page_table, table});
    }
    return page_table;
}

documents::ExtractedTable PageTableStack::read(const std::vector<documents::FoundTable>& tables) {
    return page_table_from(tables, m_col_remap, m_previous);
}

void PageTableStack::add(documents::ExtractedTable page_table) {
    if (!m_pages.empty())
        join_cut_row(m_pages.back(), page_table);
    if (!page_table.empty())
        m_pages.push_back(std::move(page_table));
}

documents::ExtractedTable PageTableStack::stacked() const {
    return documents::stack_tables(m_pages);
}

documents::ExtractedTable read_fallback_table(const fs::path& source_path, const std::optional<std::string>& password,
                                              const ColumnRemap& col_remap,
                                              const PageProgressCallback& page_progress_cb, FallbackTally& tally) {
    auto doc = documents::PdfDocument::open(source_path, password);
    const int pages = doc->page_count();
    tally.total_pages = pages;
    const int emit_interval = pages >= 100 ? 5 : 1;
    records_debug(kTag,
                  "pdf.open OK pages=" + std::to_string(pages) + " emit_interval=" + std::to_string(emit_interval));
    const std::string file_name = source_path.filename().string();

    PageTableStack page_tables(col_remap);
    for (int n = 1; n <= pages; ++n) {
        if (page_progress_cb && n % emit_interval == 0) {
            try {
                page_progress_cb(file_name, n, pages);
            } catch (...) {
            }
        }
        const auto tables = doc->page_tables(n - 1);
        tally.fallback_tables_total += static_cast<int>(tables.size());
        records_debug(kTag, "page " + std::to_string(n) + "/" + std::to_string(pages) +
                                " tables=" + std::to_string(tables.size()));
        documents::ExtractedTable page_table = page_tables.read(tables);
        check_page_mapping(page_table);
        page_tables.add(std::move(page_table));
    }
    records_debug(kTag, "frames_total=" + std::to_string(page_tables.size()));
    check_page_cells(page_tables.pages());
    if (page_tables.empty()) {
        records_debug(kTag, "FAIL - no table data");
        // A scan or a photo has no table to read: the planner needs the service's own file. A page
        // that cannot be read again leaves the answer as it was.
        bool no_text = false;
        try {
            no_text = pages > 0 && documents::holds_no_text(*doc);
        } catch (const Error&) {
        }
        throw ValueError(no_text ? documents::kNoTextMessage : kNoTableDataMessage);
    }
    documents::ExtractedTable out = page_tables.stacked();
    documents::drop_duplicate_rows(out);
    return out;
}

}  // namespace ovra::features::records
