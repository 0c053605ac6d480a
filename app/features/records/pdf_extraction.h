#pragma once
// Record PDF to record CSV: the pdf.js runner first, the in-process fallback reader (MuPDF
// with our ruled-table finder) when it fails; the PDF's metadata; the fallback reader itself.
//
// Entry point for record uploads: extract_temp_record_pdf. Callers wrap it with their
// national-insurance header remap and fill columns and call it once per PDF on a worker
// thread; the CSV file is the result, a failure is an exception.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/documents/extracted_table.h"
#include "app/documents/pdf_tables.h"
#include "app/features/temp_sessions/record_temp_session.h"

namespace ovra::features::customer_register {
struct RecordPdfExtraction;
}

namespace ovra::features::records {

namespace fs = std::filesystem;

// (file name, page number from 1, page count); its failures are ignored.
using PageProgressCallback = std::function<void(const std::string& file_name, int page, int page_count)>;
using ColumnRemap = std::map<std::string, std::string>;

// Word naming the fallback reader in the parser log, reports and debug lines.
inline constexpr const char* kFallbackParserLabel = "mupdf";
inline constexpr const char* kNoTableDataMessage = "PDF에서 지원되는 표 데이터를 찾지 못했습니다.";

// Writes `csv_path` (CP949, or UTF-8 with a byte-order mark when CP949 cannot hold the text;
// protected when local protection is on). A table that is not a detail table gains the
// missing `fill_cols`. Throws when both readers fail, the message ending with the error
// report's number when one was sent.
void extract_temp_record_pdf(const fs::path& source_path, const fs::path& csv_path,
                             const std::optional<std::string>& password, const PageProgressCallback& page_progress_cb,
                             const ColumnRemap& col_remap, const std::vector<std::string>& fill_cols);

// --- fallback reader

struct FallbackTally {
    std::optional<int> total_pages;
    int fallback_tables_total = 0;
};

// The header of the last table taken, so that a table running on from the previous page
// keeps it.
struct PreviousHeader {
    std::vector<std::string> raw_header;  // before the remap
    std::vector<std::string> header;      // after it
};

// One page's table from the tables found on it: headers, remap, cell cleaning, stacking.
documents::ExtractedTable page_table_from(const std::vector<documents::FoundTable>& tables,
                                          const ColumnRemap& col_remap, PreviousHeader& previous);

// A file's table put together from its pages, given in page order: a table at the top of a page
// that continues the previous page's table keeps its header, and a row a page break cut is
// joined to its start. Pages may be read anywhere; they are put together here alone.
class PageTableStack {
public:
    explicit PageTableStack(ColumnRemap col_remap = {}) : m_col_remap(std::move(col_remap)) {}

    // The next page's table from the tables found on it (page_table_from).
    documents::ExtractedTable read(const std::vector<documents::FoundTable>& tables);
    // Puts the page `read` gave under the pages before it; a page without rows adds none.
    void add(documents::ExtractedTable page_table);
    // How many pages gave rows.
    size_t size() const { return m_pages.size(); }
    bool empty() const { return m_pages.empty(); }
    // The pages that gave rows, each under the columns it was read under.
    const std::vector<documents::ExtractedTable>& pages() const { return m_pages; }
    // The pages' tables one under the other, by column name.
    documents::ExtractedTable stacked() const;

private:
    ColumnRemap m_col_remap;
    PreviousHeader m_previous;
    std::vector<documents::ExtractedTable> m_pages;
};

// Every page's tables (first row as header, or the first two rows when more than 0.4 of the
// first row is empty), stacked, duplicate rows dropped; never empty. A table at the top of a
// page whose first row shares no name with the previous table's header and has as many
// cells continues that table. Throws ValueError kNoTableDataMessage when no page gave one,
// documents::kNoTextMessage when no page holds any text either (a scan).
documents::ExtractedTable read_fallback_table(const fs::path& source_path, const std::optional<std::string>& password,
                                              const ColumnRemap& col_remap,
                                              const PageProgressCallback& page_progress_cb, FallbackTally& tally);

// Renames the names that are keys of `col_remap`, in place.
void remap_columns(std::vector<std::string>& names, const ColumnRemap& col_remap);
// A national-insurance record table as every road stores it: printed names renamed, duplicate
// rows dropped, the fill columns added to a table that is no detail table. An empty table stays
// empty.
void to_stored_record_table(documents::ExtractedTable& table);
// The columns to_stored_record_table gives a table of these columns.
std::vector<std::string> stored_record_columns(const std::vector<std::string>& names);

// The record CSV bytes of a table: CP949, or UTF-8 with BOM when CP949 cannot hold it.
std::string record_csv_bytes(const documents::ExtractedTable& table);
// "Detail marker" test: a table with "진료내역" or "코드명" is a detail table.
bool is_detail_table(const documents::ExtractedTable& table);
void add_fill_columns(documents::ExtractedTable& table, const std::vector<std::string>& fill_cols);

// --- metadata

// The eight keys ("pdf_created_at", "pdf_modified_at", "pdf_first_page_printed_at",
// "data_issued_at", "data_issued_date", "data_issued_source", "pdf_producer", "pdf_creator"), or
// {} when the PDF cannot be read. Never throws.
Json extract_record_pdf_metadata(const fs::path& source_path,
                                 const std::optional<std::string>& password = std::nullopt);
// The metadata map with, beside it, the first page's record_pdf_person_name ("" when the PDF
// cannot be read). Never throws.
temp_sessions::RecordPdfFacts read_record_pdf_facts(const fs::path& source_path,
                                                    const std::optional<std::string>& password = std::nullopt);
std::string _parse_pdf_metadata_date(const Json& value);
std::string _parse_first_page_printed_at(const std::optional<std::string>& text);
// The person a record PDF's first page names on its name line ("성명 : 김민준", also 수진자명,
// 환자명 or 이름), spaces removed; "" when the page names nobody.
std::string record_pdf_person_name(std::string_view first_page_text);

// The extraction a customer's record uploads use: national-insurance PDFs name some columns
// otherwise than the record tables do, and every PDF of one upload shares one pdf.js runner.
customer_register::RecordPdfExtraction customer_upload_extraction();

// --- diagnostics

// The class name an error is logged and reported under.
std::string error_type_name(const std::exception& error);
// "[HH:MM:SS.mmm][records-debug][<tag>] <event>" on standard output, flushed.
void records_debug(const std::string& tag, const std::string& event);

}  // namespace ovra::features::records
