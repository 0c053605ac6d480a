#pragma once
// Record PDFs: the header check of the three record tables (basic, detail, prescription),
// the pdf.js table runner (node with our scripts in app/assets/pdf_parser) and the parser
// log "pdf-parser.jsonl".

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/documents/extracted_table.h"
#include "app/documents/pdf_document.h"

namespace ovra::features::records {

namespace fs = std::filesystem;

// --- schema check ------------------------------------------------------------------------

// A header that is no record table, or not the kind the file name suggests. `reason` is one
// of "empty_header", "missing_date", "missing_provider", "no_match", "ambiguous_match",
// "kind_mismatch".
class MedicalTableSchemaError : public ValueError {
public:
    MedicalTableSchemaError(const std::string& message, std::string reason, std::string detected_kind = {},
                            std::string expected_kind = {})
        : ValueError(message),
          m_reason(std::move(reason)),
          m_detected_kind(std::move(detected_kind)),
          m_expected_kind(std::move(expected_kind)) {}
    const std::string& reason() const noexcept { return m_reason; }
    const std::string& detected_kind() const noexcept { return m_detected_kind; }
    const std::string& expected_kind() const noexcept { return m_expected_kind; }

private:
    std::string m_reason, m_detected_kind, m_expected_kind;
};

extern const std::vector<std::string> KIND_ORDER;                       // basic, detail, prescription
extern const std::map<std::string, std::string> KIND_LABELS;            // kind -> 기본내역 ...
extern const std::map<std::string, std::string> SCHEMA_ERROR_CODE_MAP;  // reason -> report code

// Every white-space character removed; null, false, 0 and other empty values give "".
std::string _clean_header(const Json& value);
std::string _clean_header(std::string_view value);
// The table kind a file name (or path) suggests, or "".
std::string expected_kind_from_name(std::string_view name);
// The one table kind the header matches; throws MedicalTableSchemaError otherwise, and
// PdfReadingError "unmapped_text" (check_text_mapping) for a header read from a text layer
// whose characters cannot be known.
std::string validate_medical_table_schema(const std::vector<std::string>& header,
                                          const std::string& expected_kind = {});
std::string _kind_required_label(const std::string& kind);
std::vector<std::string> _missing_required_groups(const std::vector<std::string>& normalized, const std::string& kind);

// A table read with white space inside its header names, without text in any cell, or from a
// text layer that does not map to characters: the reading failed, whatever the names say once
// white space is removed, or with two figures in one cell. `reason` is "spaced_header",
// "empty_cells", "unmapped_text" or "merged_cells".
class PdfReadingError : public ValueError {
public:
    PdfReadingError(const std::string& message, std::string reason)
        : ValueError(message), m_reason(std::move(reason)) {}
    const std::string& reason() const noexcept { return m_reason; }

private:
    std::string m_reason;
};

extern const std::map<std::string, std::string> READING_ERROR_CODE_MAP;  // reason -> report code

using documents::kUnmappedTextMessage;

// Throws PdfReadingError "unmapped_text" (kUnmappedTextMessage) when `header` holds no Korean
// and reads largely as other characters than ASCII, or reads as characters that cannot be known
// (documents::text_cannot_be_known): the PDF's fonts do not map their glyphs to characters.
void check_text_mapping(const std::vector<std::string>& header);

// Throws PdfReadingError "unmapped_text" (kUnmappedTextMessage) when the header names and cells
// of `table`, read as one text, hold a glyph whose font tells no character
// (documents::kUnmappedGlyph) or other characters that cannot be known
// (documents::holds_unknown_characters): a date, amount or name read from such glyphs is not
// what the page prints.
void check_glyph_mapping(const documents::ExtractedTable& table);

// Throws PdfReadingError "unmapped_text" (kUnmappedTextMessage) when the names and cells of one
// page's table, read as one text, cannot be what the page prints, judged as a header is
// (documents::text_cannot_be_known): a page whose fonts lost their character maps reads as
// symbols and accented letters among right figures, which the table of all pages outweighs.
// Every reader judges each page by it.
void check_page_mapping(const documents::ExtractedTable& page_table);

// Throws PdfReadingError "unmapped_text" (kUnmappedTextMessage) when a page of a file's table was
// not read as printed: its table stands under other columns than the file's (the first page's),
// a row holds in a date, figure or code column what that column cannot hold, a name column
// (clinic, disease, item and drug names) holds a private-use code point or U+FFFD (a font that
// maps its glyphs to codes of its own, whatever the page's other fonts map), or its name columns
// hold no Korean where another page's do. A page whose fonts lost their character maps into a
// standard encoding reads as ASCII signs and Latin letters, its digits too, which no judge of the
// letters alone can tell from a printed text. `pages`: each page's table in page order (a page
// continued from the one before under that page's columns), pages without rows left out. Empty
// cells and "-" hold nothing to judge.
void check_page_cells(const std::vector<documents::ExtractedTable>& pages);

// Throws PdfReadingError when `header` (names as read, line feeds removed and trimmed) lacks
// a date, provider or required column of `kind` that it has with white space removed, or when
// `every_cell_empty`.
void check_table_reading(const std::vector<std::string>& header, const std::string& kind, bool every_cell_empty);

// The middle-dot forms a Korean text may carry (U+30FB, U+318D, U+2027, U+2219) as the one
// the record headers are known by (U+00B7): "병・의원&약국" is "병·의원&약국".
std::string one_middle_dot(std::string_view name);

// A header name holding "약품", "성분" or "제품" marks a drug column.
bool is_drug_column(std::string_view name);
// A cell's lines, as both readers lay them out (documents::TableSettings::break_blanks), as one
// text: a blank the PDF draws at a break stays (" \n"); one the producer wrapped at without drawing
// it ("\n ") stays in a drug column, unless a Korean letter meets a digit or Latin letter there,
// and is no blank in any other (a header name, a hospital's name); where the word runs on ("\n")
// nothing stands. In a drug column "세파클러캡슐250밀리그\n램" gives "세파클러캡슐250밀리그램",
// "록소프로펜나트륨정60\n 밀리그램" gives "록소프로펜나트륨정60밀리그램", "folic\n acid" gives
// "folic acid" and "아스피린 \n장용정" gives "아스피린 장용정".
std::string join_cell_lines(std::string_view text, bool drug_column);

// Throws PdfReadingError "merged_cells" when a cell of an amount or count column holds two
// figures: neighbouring cells read as one, which must never be stored as one amount.
void check_figure_cells(const documents::ExtractedTable& table);

// --- pdf.js runner -----------------------------------------------------------------------

// node ended with an exit code other than 0.
class PdfJsRunError : public RuntimeError {
public:
    explicit PdfJsRunError(const std::string& message, std::optional<int> exit_code = std::nullopt)
        : RuntimeError(message), m_exit_code(exit_code) {}
    std::optional<int> exit_code() const noexcept { return m_exit_code; }

private:
    std::optional<int> m_exit_code;
};

inline constexpr int PDFJS_TIMEOUT_SECONDS = 180;
// Within that time-out a run is ended sooner: the runner reports the page count once the PDF
// is open and every page it has read; the open PDF gets PDFJS_OPEN_SECONDS plus
// PDFJS_PAGE_SECONDS a page, PDFJS_TOTAL_CAP_SECONDS at most, and a run that reads no page
// for PDFJS_STALL_SECONDS (PDFJS_OPEN_SECONDS before the count) is ended at once: a hostile
// PDF that keeps pdf.js busy leaves the upload to the in-process reader within seconds.
inline constexpr int PDFJS_OPEN_SECONDS = 10;
inline constexpr int PDFJS_PAGE_SECONDS = 1;
inline constexpr int PDFJS_TOTAL_CAP_SECONDS = 60;
inline constexpr int PDFJS_STALL_SECONDS = 4;

struct PdfJsAssets {
    fs::path runner;        // pdfjs_runner.mjs
    fs::path pdfjs;         // pdf.min.mjs
    fs::path table_script;  // table_extract.mjs
    std::string node;       // the node program
    fs::path cache_dir;     // where the runner keeps V8's compiled code of pdf.js
    fs::path snapshot;      // pdfjs.snapshot: node with pdf.js loaded, made by the build; empty without
};

// The packaged runtime folder: beside the executable (app/assets/pdf_parser), else the
// application folder the program was built from.
fs::path _runtime_asset_dir();
// The development web-assets folder (debug builds only), or nullopt.
std::optional<fs::path> _development_web_assets();
// The runtime files of `packaged_dir` (all five scripts present and node on PATH, and the
// snapshot when the build made it), else the development layout in debug builds;
// FileNotFoundError "packaged pdf.js runtime is unavailable".
PdfJsAssets _assets(const fs::path& packaged_dir);
PdfJsAssets _assets();

struct PdfJsResult {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    Json summary;                        // {"elapsed_seconds", "pages", "kind"}
    std::vector<long long> row_pages;    // the page (from 1) each row was read on; empty when not told
    std::vector<long long> blank_pages;  // the pages (from 1) that draw nothing
    // The columns each page's table was read under, by page (from 1); a page without rows has
    // none. Empty when not told.
    std::map<long long, std::vector<std::string>> page_columns;
};

// While a session lives on a thread, extract_with_pdfjs on that thread reads every PDF
// through one runner process ("--serve"), started at its first PDF and ended with the
// session, instead of starting node once per PDF: an upload of several PDFs pays node's
// start-up and pdf.js's loading once. A runner that fails or times out is ended; the next
// PDF starts another. Sessions nest (the outermost serves).
//
// Given the upload's PDFs, a session starts reading them at once, side by side: one runner
// per PDF, up to the cores, each on a thread of its own. extract_with_pdfjs of one of them
// (the same bytes and password, the default time-out) on the session's thread then waits for
// that answer, the run's error included, in place of running pdf.js itself; any other PDF is
// read as above. Runs still going when the session ends are ended.
class PdfJsSession {
public:
    PdfJsSession();
    PdfJsSession(const std::vector<fs::path>& pdfs, const std::string& password);
    ~PdfJsSession();
    PdfJsSession(const PdfJsSession&) = delete;
    PdfJsSession& operator=(const PdfJsSession&) = delete;

    struct Runner;
    struct ReadAhead;

private:
    std::unique_ptr<Runner> m_runner;
    std::shared_ptr<ReadAhead> m_ahead;
    ReadAhead* m_outer_ahead = nullptr;
    bool m_outermost = false;
};

// Runs node over the PDF (once, the password on standard input, or through the thread's
// session) and reads its "result.json"; the header must pass the schema check for the kind
// the file name suggests. Runners start from the build's snapshot of pdf.js (PdfJsAssets's
// snapshot), and without it once node refused it.
PdfJsResult extract_with_pdfjs(const fs::path& source_path, const std::optional<std::string>& password = std::nullopt,
                               int timeout = PDFJS_TIMEOUT_SECONDS);
// Starts node, detached and at the lowest priority, to fill the runner's code cache from the
// sample PDF beside the runner when the cache is missing or stale (a first start, node or
// pdf.js updated): the planner's first upload then finds pdf.js compiled. Makes the cache
// folder; returns at once, its pid, or nullopt when the runtime, the sample or the folder is
// missing or node did not start.
std::optional<long long> warm_pdfjs_code_cache();
// Cleans a parsed "result.json" the way extract_with_pdfjs does (header, rows, pages); a result
// that names a page pdf.js could not load or run whole ("unreadable") throws
// documents::PdfPageError kPdfPageUnreadableMessage, its message naming the page and the cause.
PdfJsResult _read_pdfjs_result(const Json& result);

// --- parser log --------------------------------------------------------------------------

inline constexpr std::string_view PARSER_VERSION = "desktop-pdfjs-primary-r1";

// Creates the log folder and returns ".../pdf-parser.jsonl"; throws when it cannot.
fs::path _log_path();
// Appends {"at", "version", fields...} as one line; never throws.
void write_parser_log(const std::vector<std::pair<std::string, Json>>& fields);

}  // namespace ovra::features::records
