#pragma once
// The customer record-file store: stored file names and their attribution to customers,
// record kinds and labels, the tidying of storage folders, import copies and processed
// tables, the record upload pipeline, the file index "customer_files.csv" and deletes on a
// customer's behalf. The data layer binds the paths, maps and hooks.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/csv.h"
#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/temp_sessions/record_temp_session.h"

namespace ovra::features::customer_register {

namespace fs = std::filesystem;

// Customers by trimmed code (later wins) and by trimmed name (first wins).
struct CustomerMaps {
    std::unordered_map<std::string, Json> by_code;
    std::unordered_map<std::string, Json> by_name;

    bool empty() const { return by_code.empty() && by_name.empty(); }
};

// --- names and attribution. An identity is {customer_code, customer_name, remainder, raw_stem}.
Json split_customer_file_stem(const Json& file_name);
std::string extract_customer_name(const Json& file_name);
// {customer_code, customer_name, phone_snapshot} of a source record, resolved by the maps.
Json resolve_customer_context(const Json& source, const CustomerMaps& maps);
Json resolve_customer_file_identity(const Json& file_name, const CustomerMaps& maps);
// The file's parent folder decides when it names a known code; the file name otherwise.
Json resolve_customer_file_path_identity(const fs::path& path, const CustomerMaps& maps, const fs::path& test_db_dir);
// The customer_code and customer_name of a file's path identity.
struct FileOwner {
    std::string code;
    std::string name;
};
// Only the owner of the path identity: a file in a known code's folder is placed without
// reading its name, as a book's listing places tens of thousands of them.
FileOwner resolve_customer_file_owner(const fs::path& path, const CustomerMaps& maps, const fs::path& test_db_dir);
// Maps of {code, name, phone} records from list rows already normalised.
CustomerMaps build_customer_reference_maps(const Json& normalized_rows);
// One register row's {code, name, phone} (each trimmed) put into such maps, rows taken in file
// order: by code (a later row wins) and by name (the first one stays).
void add_customer_reference(CustomerMaps& maps, const std::string& code, const std::string& name,
                            const std::string& phone);
// One of the maps as a JSON object (for collaborators that take the maps as JSON).
Json customer_map_json(const std::unordered_map<std::string, Json>& map);
// Maps of full customer records (their "code" and "name").
CustomerMaps build_customer_maps(const Json& customers);
// One customer put into the maps as build_customer_maps puts it: by code (a later one wins)
// and by name (the first one stays).
void add_customer_to_maps(CustomerMaps& maps, Json customer);
std::string normalized_import_name(const Json& customer_code, const Json& customer_name, const std::string& source_name,
                                   const std::string& target_ext = "");

// --- record kinds and labels
std::string canonical_record_label(const std::string& record_kind);
bool is_record_name(const std::string& file_name, const std::string& record_kind);
// The kind of a table by its column headers; "" when none is recognised.
std::string infer_record_kind_from_frame(const std::vector<std::string>& columns);
std::string record_source_name_with_canonical_label(const std::string& source_name, const std::string& record_kind,
                                                    const std::string& target_ext = "");
// "basic_records_csv", "detail_records_csv", "insurance_csv", "insurance_pdf", "pdf_raw" or "other".
std::string infer_customer_file_type(const std::string& file_name);
// The records' own merge of a customer's uploads ("_merged_..."): kept beside the customer's
// files, never listed or counted as one of them.
bool is_merged_record_file(const std::string& file_name);

// --- the store's wiring
struct FileStore {
    // The "db" folder of the current root, created when missing.
    std::function<fs::path()> test_db_dir;
    std::function<CustomerMaps()> build_customer_maps;
    std::function<CustomerMaps()> build_customer_reference_maps;
    fs::path customer_files_file;
    std::vector<std::string> customer_files_fields;
    // The data layer's lock: index reads and writes, and each "_record_metadata.json" update.
    common::DataLock* data_lock = nullptr;
    // (code, name) after files were stored for a customer.
    std::function<void(const std::string&, const std::string&)> set_customer_analysis_pending;
};

// The storage folder of a code in the current "db" folder (ValueError for a code that is no
// plain folder name).
fs::path customer_storage_dir(const FileStore& store, const Json& customer_code);

// The stored files as they lie, each with its owner.
struct StoredFiles {
    std::vector<fs::path> files;
    std::vector<FileOwner> owners;
};
// Moves every attributable file into its customer's folder; returns how many moved. With
// `listing`, leaves there the files as they lie afterwards and their owners under the maps
// used (given, or else built), so that a caller need not walk and attribute them again.
int ensure_customer_code_storage(const FileStore& store, const CustomerMaps* maps = nullptr,
                                 StoredFiles* listing = nullptr);
// Rebuilds "customer_files.csv" from the files on disk and returns its rows.
Json sync_customer_files_index(const FileStore& store);
Json get_customer_files(const FileStore& store, bool sync = true);
// True when removed, false when there was nothing to remove; ValueError for a refused path.
bool delete_customer_file(const FileStore& store, const Json& customer_code, const Json& file_path, bool sync = true);
int delete_customer_files(const FileStore& store, const Json& customer_code, const Json& file_paths);
int delete_all_customer_files(const FileStore& store, const Json& customer_code);

fs::path copy_customer_import_file(const FileStore& store, const Json& customer_code, const Json& customer_name,
                                   const fs::path& source_path);
// The table as the customer's record CSV (CP949, or UTF-8 with BOM when a value needs it),
// identical rows once, through the protected writer.
fs::path save_customer_processed_frame(const FileStore& store, const Json& customer_code, const Json& customer_name,
                                       const fs::path& source_path, const common::CsvTable& table);

// --- the record upload pipeline
// (file name, page from 1, page count)
using PdfPageProgress = std::function<void(const std::string&, int, int)>;

// What the pipeline needs of the record PDF extraction; plugged in where it is built.
struct RecordPdfExtraction {
    // Writes the PDF's record table as a CSV; page reports go to the callback when given.
    std::function<void(const fs::path& pdf, const fs::path& csv, const std::string& password,
                       const PdfPageProgress& page_progress)>
        extract_temp_record_pdf;
    // The PDF's metadata record; never raises.
    std::function<temp_sessions::RecordPdfFacts(const fs::path& pdf, const std::string& password)>
        extract_record_pdf_metadata;
    // The page count; raises when the PDF cannot be opened.
    std::function<int(const fs::path& pdf, const std::string& password)> count_pdf_pages;
    // The name a failed file's reading error is reported under.
    std::function<std::string(const std::exception& error)> error_type_name;
    // Keeps one reader open for every PDF of an upload while the handle lives, which starts
    // reading the upload's PDFs at once; may be absent.
    std::function<std::shared_ptr<void>(const std::vector<fs::path>& pdfs, const std::string& password)>
        open_reader_session;
};

struct UploadHooks {
    RecordPdfExtraction extraction;
    // Prepares the uploads without recording a session; absent makes the call fail.
    std::function<Json(const std::vector<std::string>&, const features::temp_sessions::StageOptions&)>
        stage_temp_session;
    std::function<void(const std::string&)> cleanup_temp_session_dir;
    bool store_original_uploads = false;
};

// Merges the issuance entries of stored record files ({"source_file", "csv_file", "record_kind",
// "metadata"}) into the folder's "_record_metadata.json"; any failure leaves it as it was.
void update_record_metadata(const FileStore& store, const fs::path& folder, const Json& new_entries);

// {"saved_count", "skipped_files"}: every prepared table is stored under a free name, also one
// whose content the customer already holds; the readers merge such copies row by row.
Json save_customer_record_uploads(const FileStore& store, const Json& customer_code, const Json& customer_name,
                                  const std::vector<std::string>& source_paths,
                                  const std::optional<std::string>& password,
                                  const features::temp_sessions::ProgressCallback& progress_cb,
                                  const UploadHooks& hooks);

}  // namespace ovra::features::customer_register
