#pragma once
// A customer's record CSVs: the one-path-per-kind set the disclosure analysis reads (several
// files of a kind merged first) and the list of the uploaded files for the disclosure page.

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "app/common/json.h"

namespace ovra::features::records {

struct CustomerRecordFilesCollaborators {
    // Session id -> the session's record path set, or null.
    std::function<Json(const std::string&)> load_temp_session_records;
    // Session id -> the session's record CSVs by kind ({"basic", "detail", "rx"}: paths), or null.
    std::function<Json(const std::string&)> load_temp_session_files;
    std::function<std::filesystem::path(const std::string&)> customer_storage_dir;
    std::function<bool(const std::string&)> is_basic_record_name;
    std::function<bool(const std::string&)> is_detail_record_name;
    // (by-code map, by-name map).
    std::function<std::pair<Json, Json>()> build_customer_reference_maps;
    std::function<std::string(const std::string&)> extract_customer_name;
};

// The nine-key record path set, or null (no code, no folder, no basic file). A code that is
// not a plain folder name raises ValueError.
Json load_customer_records(const Json& customer_code, const CustomerRecordFilesCollaborators& collaborators);
// [{name, size, kind, path, is_auto}] of the folder's record CSVs, or null.
Json list_customer_record_files(const Json& customer_code, const CustomerRecordFilesCollaborators& collaborators);
// What a result keeps of the record files it is made from: for each kind ("basic", "detail",
// "rx") the SHA-256 digests of the plain content of the files the analysis reads, sorted and
// without repeats, so that neither a file's name, its times nor its protection count. Null for
// an empty id, a customer without a storage folder or a session that is not stored. A code
// that is not a plain folder name raises ValueError.
Json record_sources(const Json& customer_code, const CustomerRecordFilesCollaborators& collaborators);

enum class RecordSourcesChange { none, removed, added };
// `removed` when content the kept sources name of a kind is no longer among that kind's files
// now and no other content came in its place, else `added` when files of other content are
// there now, else `none`.
RecordSourcesChange compare_record_sources(const Json& kept, const Json& now);

// Whether the record CSVs of a customer's storage folder are no longer those that were there at
// `since`: one stored, replaced or renamed there later, or an entry removed from the folder later.
// False for a session id, an empty id or a customer without a storage folder.
bool customer_record_files_changed_since(const Json& customer_code, const std::timespec& since,
                                         const CustomerRecordFilesCollaborators& collaborators);

// What a customer-data folder holds once its record files are stored as every road stores them.
inline constexpr const char* kRecordTablesMarkName = "_record_tables_converted.json";

// Record CSVs under `customer_data_root` that the customers page's file import stored before it
// stored the table every other road stores: printed names such as "입원/내원" (also wrapped in
// their cell) or "진료일수", and no fill columns ("주상병명", "주상병코드") in a table that is no
// detail table. Each is rewritten once as that table: the same cells and rows, protected as it
// was. A file with a row longer than its header is left as it is (added columns would take its
// surplus cells), as is one that cannot be read or written. Each file's header record alone
// tells. A pass marks the folder (kRecordTablesMarkName) with the files it could not read, and
// in a marked folder only those are tried again, unless `even_if_marked` (files copied in from
// elsewhere); a folder without record files is not marked. Returns how many files were rewritten.
// `progress`, when set, is told (files looked at, files to look at) before the first file and
// after each one, on the thread that converts.
using RecordConversionProgress = std::function<void(int done, int total)>;
int convert_printed_record_files(const std::filesystem::path& customer_data_root, bool even_if_marked = false,
                                 const RecordConversionProgress& progress = {});

}  // namespace ovra::features::records
