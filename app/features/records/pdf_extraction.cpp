#include "app/features/records/pdf_extraction.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

#include "app/common/csv.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/documents/pdf_document.h"
#include "app/documents/record_columns.h"
#include "app/features/customer_register/files.h"
#include "app/features/records/pdf_parser.h"
#include "app/storage/security.h"
#include "app/support/error_reporter.h"

namespace ovra::features::records {

namespace {

const std::vector<std::string> _NHIS_FILL_COLS = {"주상병명", "주상병코드"};

const char* const kTag = "_extract_temp_record_pdf";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double rounded3(double value) {
    return common::round_half_even(value, 3);
}

template <class E>
[[noreturn]] void throw_nested_with(E rebuilt, const std::string& planner_text) {
    rebuilt.set_planner_text(planner_text);
    std::throw_with_nested(std::move(rebuilt));
}

// Throws `error` again, its class kept, with `suffix` after both its message and the sentence a
// planner reads; an error of a class that cannot be rebuilt becomes a runtime error.
[[noreturn]] void rethrow_with_suffix(const std::exception& error, const std::string& suffix) {
    const std::string message = error.what() + suffix;
    const std::string planner_text = failure_text(error) + suffix;
    if (auto* e = dynamic_cast<const MedicalTableSchemaError*>(&error))
        throw_nested_with(MedicalTableSchemaError(message, e->reason(), e->detected_kind(), e->expected_kind()),
                          planner_text);
    if (auto* e = dynamic_cast<const PdfReadingError*>(&error))
        throw_nested_with(PdfReadingError(message, e->reason()), planner_text);
    if (auto* e = dynamic_cast<const documents::PdfPasswordError*>(&error))
        throw_nested_with(documents::PdfPasswordError(message, e->password_given()), planner_text);
    if (auto* e = dynamic_cast<const documents::PdfOpenError*>(&error))
        throw_nested_with(documents::PdfOpenError(message, e->detail()), planner_text);
    if (dynamic_cast<const documents::PdfPageError*>(&error))
        throw_nested_with(documents::PdfPageError(message), planner_text);
    if (auto* e = dynamic_cast<const PdfJsRunError*>(&error))
        throw_nested_with(PdfJsRunError(message, e->exit_code()), planner_text);
    if (auto* e = dynamic_cast<const TimeoutError*>(&error))
        throw_nested_with(TimeoutError(message, e->filename()), planner_text);
    if (auto* e = dynamic_cast<const FileNotFoundError*>(&error))
        throw_nested_with(FileNotFoundError(message, e->filename()), planner_text);
    if (auto* e = dynamic_cast<const OSError*>(&error))
        throw_nested_with(OSError(e->code(), message, e->filename()), planner_text);
    if (dynamic_cast<const ValueError*>(&error))
        throw_nested_with(ValueError(message), planner_text);
    throw_nested_with(RuntimeError(message), planner_text);
}

bool every_cell_empty(const documents::ExtractedTable& table) {
    for (const auto& row : table.rows)
        for (const auto& cell : row)
            if (cell && !common::strip(*cell).empty())
                return false;
    return true;
}

std::string fallback_reason(const std::exception& error) {
    if (dynamic_cast<const PdfReadingError*>(&error))
        return "reading_failure";
    if (dynamic_cast<const TimeoutError*>(&error))
        return "timeout";
    if (dynamic_cast<const FileNotFoundError*>(&error))
        return "node_missing";
    if (dynamic_cast<const PdfJsRunError*>(&error))
        return "exit_code_nonzero";
    if (dynamic_cast<const MedicalTableSchemaError*>(&error))
        return "schema_mismatch";
    if (dynamic_cast<const ValueError*>(&error))
        return "empty_result";
    return "other";
}

// pdf.js passes over a page the page tree counts and does not hold: its reading is not the
// file's then, and the in-process reader, which loads every page the file counts, says which
// page cannot be read. An answer without its page count, or a count the in-process reader cannot
// give, leaves pdf.js's reading as it is. pdf.js also takes a page whose content is missing, or an
// entry of the page tree that is no page, for a page that draws nothing: the in-process reader
// loads each page pdf.js read as blank and throws documents::PdfPageError for one it cannot.
void check_every_page_read(const fs::path& source_path, const std::optional<std::string>& password,
                           long long pages_read, const std::vector<long long>& blank_pages) {
    if (pages_read <= 0)
        return;
    std::unique_ptr<documents::PdfDocument> doc;
    try {
        doc = documents::PdfDocument::open(source_path, password);
    } catch (const Error&) {
        return;
    }
    const int counted = doc->page_count();
    if (pages_read < counted)
        throw ValueError("pdf.js read " + std::to_string(pages_read) + " of " + std::to_string(counted) + " pages");
    for (long long page : blank_pages)
        if (page >= 1 && page <= counted)
            (void)doc->page_content(static_cast<int>(page - 1));
}

// Each page's cells judged on their own (check_page_mapping): a page whose fonts lost their
// character maps reads as other letters among pages that read right, which the table of all
// pages outweighs. The header is left out, as a continued page inherits it. Then the pages
// together (check_page_cells), each under the columns pdf.js read it under.
void check_each_page_mapping(const PdfJsResult& result) {
    std::map<long long, documents::ExtractedTable> pages;
    for (size_t i = 0; i < result.row_pages.size() && i < result.rows.size(); ++i)
        pages[result.row_pages[i]].rows.emplace_back(result.rows[i].begin(), result.rows[i].end());
    for (const auto& [page, table] : pages)
        check_page_mapping(table);
    std::vector<documents::ExtractedTable> in_order;
    for (auto& [page, table] : pages) {
        const auto columns = result.page_columns.find(page);
        table.columns = columns == result.page_columns.end() ? result.header : columns->second;
        in_order.push_back(std::move(table));
    }
    check_page_cells(in_order);
}

void write_record_csv(const documents::ExtractedTable& table, const fs::path& csv_path) {
    storage::write_encrypted_file(csv_path, record_csv_bytes(table));
}

}  // namespace

std::string error_type_name(const std::exception& error) {
    if (dynamic_cast<const MedicalTableSchemaError*>(&error))
        return "MedicalTableSchemaError";
    if (dynamic_cast<const PdfJsRunError*>(&error))
        return "PdfJsRunError";
    if (dynamic_cast<const PdfReadingError*>(&error))
        return "PdfReadingError";
    if (dynamic_cast<const documents::PdfPasswordError*>(&error))
        return "PdfPasswordError";
    if (dynamic_cast<const TimeoutError*>(&error))
        return "TimeoutError";
    if (dynamic_cast<const FileNotFoundError*>(&error))
        return "FileNotFoundError";
    if (dynamic_cast<const OSError*>(&error))
        return "OSError";
    if (dynamic_cast<const DecodeError*>(&error))
        return "UnicodeDecodeError";
    if (dynamic_cast<const EncodeError*>(&error))
        return "UnicodeEncodeError";
    if (dynamic_cast<const JsonError*>(&error))
        return "JSONDecodeError";
    if (dynamic_cast<const ValueError*>(&error))
        return "ValueError";
    if (dynamic_cast<const KeyError*>(&error))
        return "KeyError";
    return "RuntimeError";
}

void records_debug(const std::string& tag, const std::string& event) {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << "[" << buf << "][records-debug][" << tag << "] " << event << '\n' << std::flush;
}

bool is_detail_table(const documents::ExtractedTable& table) {
    return table.column_index("진료내역") >= 0 || table.column_index("코드명") >= 0;
}

void add_fill_columns(documents::ExtractedTable& table, const std::vector<std::string>& fill_cols) {
    if (is_detail_table(table))
        return;
    for (const auto& name : fill_cols)
        if (table.column_index(name) < 0)
            documents::append_column(table, name, "");
}

void remap_columns(std::vector<std::string>& names, const ColumnRemap& col_remap) {
    for (auto& name : names)
        if (auto it = col_remap.find(name); it != col_remap.end())
            name = it->second;
}

void to_stored_record_table(documents::ExtractedTable& table) {
    if (table.empty())
        return;
    documents::to_stored_record_header(table.columns);
    documents::drop_duplicate_rows(table);
    add_fill_columns(table, _NHIS_FILL_COLS);
}

std::vector<std::string> stored_record_columns(const std::vector<std::string>& names) {
    documents::ExtractedTable table;
    table.columns = names;
    documents::to_stored_record_header(table.columns);
    add_fill_columns(table, _NHIS_FILL_COLS);
    return table.columns;
}

std::string record_csv_bytes(const documents::ExtractedTable& table) {
    const std::string text = documents::table_csv_text(table);
    try {
        return common::encode(text, "cp949");
    } catch (const EncodeError&) {
        return "\xEF\xBB\xBF" + text;
    }
}

void extract_temp_record_pdf(const fs::path& source_path, const fs::path& csv_path,
                             const std::optional<std::string>& password, const PageProgressCallback& page_progress_cb,
                             const ColumnRemap& col_remap, const std::vector<std::string>& fill_cols) {
    const bool has_password = password && !password->empty();
    records_debug(kTag, std::string("START encrypted=") + (has_password ? "Y" : "N"));
    const auto pdfjs_started = std::chrono::steady_clock::now();
    double pdfjs_elapsed = 0.0;
    std::string pdfjs_error_type;
    std::string pdfjs_fallback_reason = "other";
    bool pdfjs_node_present = true;
    Json pdfjs_node_exit_code = nullptr;
    const std::string file_name = source_path.filename().string();
    std::exception_ptr damaged_page;

    try {
        PdfJsResult result = extract_with_pdfjs(source_path, password);
        check_every_page_read(source_path, password, result.summary["pages"].get<long long>(), result.blank_pages);
        check_each_page_mapping(result);
        std::vector<std::string> header = result.header;
        remap_columns(header, col_remap);
        std::vector<documents::TableRow> body;
        body.reserve(result.rows.size());
        for (auto& row : result.rows)
            body.emplace_back(row.begin(), row.end());
        documents::ExtractedTable table = documents::build_table(header, body);
        documents::drop_duplicate_rows(table);
        if (table.empty())
            throw ValueError("pdf.js returned an empty frame");
        check_glyph_mapping(table);
        check_table_reading(result.header, result.summary["kind"].get<std::string>(), every_cell_empty(table));
        check_figure_cells(table);
        add_fill_columns(table, fill_cols);
        write_record_csv(table, csv_path);
        write_parser_log({{"parser", "pdfjs"},
                          {"elapsed_seconds", result.summary["elapsed_seconds"]},
                          {"rows", table.rows.size()},
                          {"pages", result.summary["pages"]},
                          {"fallback", false},
                          {"result", "success"}});
        records_debug(kTag, "END parser=pdfjs rows=" + std::to_string(table.rows.size()) + " elapsed=" +
                                common::format_fixed(result.summary["elapsed_seconds"].get<double>(), 3) + "s");
        return;
    } catch (const std::exception& error) {
        // A page that cannot be read whole is a damaged file: no other reader is asked to read
        // round it.
        if (dynamic_cast<const documents::PdfPageError*>(&error))
            damaged_page = std::current_exception();
        pdfjs_elapsed = rounded3(seconds_since(pdfjs_started));
        pdfjs_error_type = error_type_name(error);
        pdfjs_node_present = dynamic_cast<const FileNotFoundError*>(&error) == nullptr;
        if (auto* run = dynamic_cast<const PdfJsRunError*>(&error); run && run->exit_code())
            pdfjs_node_exit_code = *run->exit_code();
        pdfjs_fallback_reason = fallback_reason(error);
        write_parser_log({{"parser", "pdfjs"},
                          {"elapsed_seconds", pdfjs_elapsed},
                          {"rows", 0},
                          {"fallback", true},
                          {"result", dynamic_cast<const TimeoutError*>(&error) ? "timeout" : "error"},
                          {"error_type", pdfjs_error_type}});
        records_debug(kTag, "pdf.js fallback reason=" + pdfjs_error_type +
                                " elapsed=" + common::format_fixed(pdfjs_elapsed, 3) + "s");
    }

    const auto fallback_started = std::chrono::steady_clock::now();
    FallbackTally tally;
    std::optional<documents::ExtractedTable> table;
    try {
        if (damaged_page) {
            // Reported with the file's page count, as the in-process reader's failures are.
            try {
                tally.total_pages =
                    documents::PdfDocument::open(source_path, has_password ? password : std::nullopt)->page_count();
            } catch (const Error&) {
            }
            std::rethrow_exception(damaged_page);
        }
        table = read_fallback_table(source_path, has_password ? password : std::nullopt, col_remap, page_progress_cb,
                                    tally);
        std::vector<std::string> names = table->columns;
        check_text_mapping(names);
        check_glyph_mapping(*table);
        const std::string kind = validate_medical_table_schema(names, expected_kind_from_name(file_name));
        check_table_reading(names, kind, every_cell_empty(*table));
        check_figure_cells(*table);
        records_debug(kTag, "df rows=" + std::to_string(table->rows.size()) +
                                " cols=" + std::to_string(table->columns.size()) + " kind=" + kind);
        add_fill_columns(*table, fill_cols);
        write_record_csv(*table, csv_path);
        write_parser_log({{"parser", kFallbackParserLabel},
                          {"elapsed_seconds", rounded3(seconds_since(fallback_started))},
                          {"rows", table->rows.size()},
                          {"pages", tally.total_pages.value_or(0)},
                          {"fallback", true},
                          {"result", "success"}});
        std::error_code ec;
        auto size = fs::file_size(csv_path, ec);
        records_debug(kTag, std::string("END parser=") + kFallbackParserLabel + " rows=" +
                                std::to_string(table->rows.size()) + " size=" + (ec ? "NA" : std::to_string(size)));
        if (support::REPORT_PDFJS_FALLBACK_SUCCESS && !pdfjs_error_type.empty()) {
            try {
                Json details = Json::object();
                details["parser"] = "pdfjs";
                details["fallback_reason"] = pdfjs_fallback_reason;
                details["pages"] = tally.total_pages.value_or(0);
                details["rows"] = table->rows.size();
                details["node_present"] = pdfjs_node_present;
                details["node_exit_code"] = pdfjs_node_exit_code;
                details["elapsed_ms"] = static_cast<long long>(pdfjs_elapsed * 1000);
                support::report_error("records_upload", "parse_pdfjs", "PDFJS_FAILED_FALLBACK_RECOVERED", nullptr,
                                      details);
            } catch (...) {
            }
        }
        return;
    } catch (const std::exception& error) {
        const auto log_failure = [&] {
            write_parser_log({{"parser", kFallbackParserLabel},
                              {"elapsed_seconds", rounded3(seconds_since(fallback_started))},
                              {"rows", 0},
                              {"fallback", true},
                              {"result", "error"},
                              {"error_type", error_type_name(error)}});
        };
        Json report_no = nullptr;
        std::string client_report_id;
        try {
            std::string stage = std::string("parse_") + kFallbackParserLabel;
            std::string code = "UNKNOWN";
            const auto* schema = dynamic_cast<const MedicalTableSchemaError*>(&error);
            const auto* reading = dynamic_cast<const PdfReadingError*>(&error);
            if (schema) {
                stage = "schema_validate";
                auto it = SCHEMA_ERROR_CODE_MAP.find(schema->reason());
                code = it == SCHEMA_ERROR_CODE_MAP.end() ? "SCHEMA_UNKNOWN" : it->second;
            } else if (reading && reading->reason() != "unmapped_text") {
                // A text layer that cannot be read fails the reading of the file as a file that
                // does not open does; a table read wrong is a failure of its own.
                stage = "table_reading";
                code = READING_ERROR_CODE_MAP.at(reading->reason());
            } else if (dynamic_cast<const ValueError*>(&error) &&
                       (std::string(error.what()) == kNoTableDataMessage ||
                        std::string(error.what()) == documents::kNoTextMessage)) {
                code = "NO_TABLE_DATA";
            }
            std::error_code ec;
            auto file_size = fs::file_size(source_path, ec);
            Json metadata = extract_record_pdf_metadata(source_path, password);
            std::string producer;
            if (metadata.is_object()) {
                producer = metadata.value("pdf_producer", "");
                if (producer.empty())
                    producer = metadata.value("pdf_creator", "");
            }
            Json details = Json::object();
            details["parser"] = kFallbackParserLabel;
            details["fallback_reason"] = pdfjs_fallback_reason;
            details["expected_kind"] = schema ? schema->expected_kind() : "";
            details["detected_kind"] = schema ? schema->detected_kind() : "";
            if (reading)
                details["reading_failure"] = reading->reason();
            details["headers"] = table ? Json(table->columns) : Json::array();
            details["pages"] = tally.total_pages.value_or(0);
            details["tables"] = tally.fallback_tables_total;
            details["rows"] = table ? table->rows.size() : 0;
            details["file_size"] = ec ? 0 : static_cast<long long>(file_size);
            details["pdf_producer"] = producer;
            details["node_present"] = pdfjs_node_present;
            details["node_exit_code"] = pdfjs_node_exit_code;
            details["elapsed_ms"] = static_cast<long long>(seconds_since(pdfjs_started) * 1000);
            Json answer = support::report_error("records_upload", stage, code, &error, details);
            report_no = answer.value("report_no", Json());
            Json id = answer.value("client_report_id", Json());
            client_report_id = id.is_string() ? id.get<std::string>() : (id.is_null() ? "" : common::json_text(id));
            log_failure();
        } catch (...) {
        }
        const std::string suffix = support::format_report_suffix(report_no, client_report_id);
        if (suffix.empty())
            throw;
        rethrow_with_suffix(error, suffix);
    }
}

customer_register::RecordPdfExtraction customer_upload_extraction() {
    customer_register::RecordPdfExtraction out;
    out.extract_temp_record_pdf = [](const fs::path& pdf, const fs::path& csv, const std::string& password,
                                     const customer_register::PdfPageProgress& page_progress) {
        extract_temp_record_pdf(pdf, csv, password, page_progress, documents::old_record_column_names(),
                                _NHIS_FILL_COLS);
    };
    out.extract_record_pdf_metadata = [](const fs::path& pdf, const std::string& password) {
        return read_record_pdf_facts(pdf, password);
    };
    out.count_pdf_pages = [](const fs::path& pdf, const std::string& password) {
        return documents::PdfDocument::open(pdf, password)->page_count();
    };
    out.error_type_name = [](const std::exception& error) { return error_type_name(error); };
    out.open_reader_session = [](const std::vector<fs::path>& pdfs, const std::string& password) {
        return std::shared_ptr<void>(std::make_shared<PdfJsSession>(pdfs, password));
    };
    return out;
}

}  // namespace ovra::features::records
