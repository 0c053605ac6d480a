#pragma once
// A customer's record CSVs: the one-path-per-kind set the disclosure analysis reads (several
// files of a kind merged first) and the list of the uploaded files for the disclosure page.

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

// How a pass goes beyond converting.
struct RecordConversionOptions {
    // For a folder not in use, where nothing else writes: the temporary siblings a killed pass
    // left of the files it looks at and of its mark go first.
    bool remove_leftovers = false;
    // Asked before each file; true ends the pass there, the folder not marked.
    std::function<bool()> stop_requested;
};

// Record CSVs of the program's own places under `customer_data_root` (the customer folders of
// "db", the files named "[<folder>] ..." with a record kind in the name; the processed tables of
// the temporary sessions) in a form the program stored before every road stored one table:
// a basic table under its printed names ("입원/내원", also wrapped in its cell or spaced,
// "진료일수", "청구진료비총금액"), or the file import's prescription table without the fill columns
// ("주상병명", "주상병코드"). Each is rewritten once as that table: the same cells and rows,
// protected as it is found. Any other file stays as it is: one in another form, one whose bytes
// do not decode exactly, one with a row longer than its header (added columns would take its
// surplus cells), one that cannot be read or written. Each file's header record alone tells.
// Each file is looked at and rewritten under the customer-data lock; a file removed or replaced
// in between stays as it is then. A pass that went through the places whole marks the folder
// (kRecordTablesMarkName) with the files it could not read, and in a marked folder only those
// are tried again, unless `even_if_marked` (files copied in from elsewhere). Returns how many
// files were rewritten. `progress`, when set, is told (files looked at, files to look at) before
// the first file and after each one, on the thread that converts.
using RecordConversionProgress = std::function<void(int done, int total)>;
int convert_printed_record_files(const std::filesystem::path& customer_data_root, bool even_if_marked = false,
                                 const RecordConversionProgress& progress = {},
                                 const RecordConversionOptions& options = {});

// The conversion of a folder on a thread of its own, begun at once; `on_done` gets how many files
// it rewrote there. Ending it (or the destructor) stops it after the file in hand and waits.
class RecordConversionThread {
public:
    RecordConversionThread(std::filesystem::path customer_data_root, std::function<void(int converted)> on_done);
    ~RecordConversionThread();
    RecordConversionThread(const RecordConversionThread&) = delete;
    RecordConversionThread& operator=(const RecordConversionThread&) = delete;
    void end();

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace ovra::features::records
