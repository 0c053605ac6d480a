#pragma once
// The coverage-report parser: one insurer coverage-analysis PDF becomes the customer summary
// and thirteen row sets (coverage, contracts, product details, diagnosis, three joined
// views), returned as CSV outputs and written by write_outputs_for_pdf. Every value is text
// as the report prints it. Pure apart from the PDF read and the CSV writes; keeps no state.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/json.h"
#include "app/documents/extracted_table.h"

namespace ovra::documents::parse_insurance_pdf {

namespace fs = std::filesystem;

using Cell = documents::TableCell;
using Row = documents::TableRow;
using Table = std::vector<Row>;
// A row set: a JSON array of objects whose values are text.
using Rows = Json;
using Columns = std::vector<std::string>;

// --- cell text and coverage keys
// Missing -> "", CR -> LF, runs of blanks/tabs -> one blank, runs of LF -> one LF, ends trimmed.
std::string clean(const Cell& value);
std::string clean(std::string_view value);
inline std::string clean(const std::string& value) { return clean(std::string_view(value)); }
inline std::string clean(const char* value) { return clean(std::string_view(value)); }
// A JSON value: null -> "", text as it is, anything else in its CSV text form, then cleaned.
std::string clean_json(const Json& value);
std::pair<std::string, std::string> key_coverage(const Json& record);
// Each row with the category in force at it (first cells carried down, LFs as "/").
std::vector<std::pair<std::string, const Row*>> fill_category(const Table& table);
// A table's header printed as one of its rows ("구분 | 담보명 | 합계 …", "번호 | 보험사 |
// 상품명 …"), which the tables keep as a record like the rows it heads: no coverage, contract or
// coverage line to count or show.
bool is_printed_header_record(const Json& record);

// --- tables
Rows parse_coverages_table(const Table& rows);
Rows parse_contract_list(const Table& rows);
Rows parse_inactive_contracts(const Table& rows);
Rows parse_diagnosis_overview(const Table& rows);
Rows parse_product_diagnosis(const Table& rows, const std::vector<std::string>& product_keys);
Rows parse_card_table(const Table& rows);

// --- summary
Rows extract_customer_summary(std::string_view page1_text, std::string_view page3_text);
Rows extract_summary_from_text(std::string_view text);

// --- product detail pages
Json parse_meta_from_detail_text(std::string_view text);
Rows parse_product_detail_table(const Table& rows, const Json& meta);
std::string normalize_product_name(const Cell& value);
// Contract records from detail pages; `page_texts[n - 1]` is the cleaned text of page n.
Rows contract_rows_from_detail_pages(const std::vector<int>& detail_page_nos,
                                     const std::vector<std::string>& page_texts);

// --- views
std::pair<Columns, Rows> build_consolidated_rows(const Rows& summary_rows, const Rows& overall_coverage_rows,
                                                 const Rows& contract_rows, const Rows& inactive_contract_rows,
                                                 const Rows& diagnosis_overview_rows,
                                                 const Rows& product_diagnosis_rows, const Rows& detail_rows,
                                                 const Rows& product_index_rows);
std::pair<Columns, Rows> build_summary_view_rows(const Rows& summary_rows, const Rows& overall_coverage_rows,
                                                 const Rows& diagnosis_overview_rows,
                                                 const Rows& product_diagnosis_rows, const Rows& product_index_rows);
std::pair<Columns, Rows> build_detail_view_rows(const Rows& summary_rows, const Rows& contract_rows,
                                                const Rows& inactive_contract_rows, const Rows& detail_rows);

// --- the file set
extern const Columns kSummaryColumns;
extern const Columns kOverallCoverageColumns;
extern const Columns kContractColumns;
extern const Columns kProductIndexColumns;
extern const Columns kProductDiagnosisFixedColumns;
extern const Columns kDetailColumns;
extern const Columns kInactiveContractColumns;
extern const Columns kDiagnosisOverviewColumns;
extern const Columns kDiagnosisCardColumns;

struct Output {
    std::string file_name;
    Columns fieldnames;
    Rows rows;
};

struct ParseResult {
    std::string pdf_path;
    std::string stem;
    Rows summary_rows;
    std::vector<Output> outputs;  // thirteen, in file order
};

// The pages of a report as the PDF reader gives them: the texts (already cleaned) and the
// tables of every page, page n at index n - 1.
struct ReportPages {
    std::vector<std::string> texts;
    std::vector<std::vector<Table>> tables;
};

// Reads every page's text and tables once. Errors of the PDF reader pass through.
ReportPages read_report_pages(const fs::path& pdf_path, const std::optional<std::string>& password = std::nullopt);
inline constexpr const char* kNotAReportMessage = "보장분석 레포트로 읽을 수 없는 PDF입니다.";
// A report whose text layer does not say what its pages print (fonts without Unicode maps), and
// one whose pages hold no text at all (a scan, a photo).
inline constexpr const char* kUnreadableReportMessage =
    "보장분석 레포트의 글자 정보를 읽을 수 없는 PDF입니다 (인쇄용으로 변환된 파일일 수 있습니다). 원본 레포트 PDF를 "
    "올려 주세요.";
inline constexpr const char* kNoTextReportMessage =
    "글자 정보가 없는 PDF라 보장분석 레포트로 읽을 수 없습니다 (스캔하거나 사진으로 만든 파일일 수 있습니다). 원본 "
    "레포트 PDF를 올려 주세요.";

// The parse of pages already read. A full-diagnosis report without one of its fixed pages
// raises KeyError naming the page; a contract row lacking an indexed entry raises KeyError; a
// page text holding a character no report prints raises ValueError kUnreadableReportMessage
// before anything is parsed; a document whose pages hold none of the report's parts raises
// ValueError kNotAReportMessage, kUnreadableReportMessage when its text maps to no characters,
// kNoTextReportMessage when its pages hold no text.
ParseResult build_outputs(const ReportPages& pages, const std::string& pdf_path, const std::string& stem);
ParseResult build_outputs_for_pdf(const fs::path& pdf_path, const std::optional<std::string>& password = std::nullopt);

// Writes a UTF-8 CSV with a byte-order mark and CR LF. A row with a key outside `fieldnames`
// raises ValueError naming the keys; what was written before stays.
void write_csv(const fs::path& path, const Columns& fieldnames, const Rows& rows);
// Parses, then writes the thirteen files into `output_dir` (default: the PDF's folder),
// named by `prefix` when it is not empty. Returns {pdf_path, stem, summary, files}.
Json write_outputs_for_pdf(const fs::path& pdf_path, const std::optional<fs::path>& output_dir = std::nullopt,
                           const std::optional<std::string>& prefix = std::nullopt);
// Writes the thirteen files of a parse already made, as write_outputs_for_pdf does.
Json write_outputs(const ParseResult& result, const fs::path& folder,
                   const std::optional<std::string>& prefix = std::nullopt);

}  // namespace ovra::documents::parse_insurance_pdf
