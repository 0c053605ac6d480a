#pragma once
// Temporary record sessions: uploads for a person who is not (yet) a saved customer. The
// store "temp_records_session.json" and one folder per session live under the records temp
// root, asked anew at every call. Every read-modify-write of the store (staging, closing,
// saving, pruning, migration, a read that converts an older shape) runs under one
// process-wide lock, which the privacy clean-up also takes before it deletes the store.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/common/files.h"
#include "app/common/json.h"

namespace ovra::features::temp_sessions {

namespace fs = std::filesystem;

// --- constants
inline constexpr const char* BASIC_RECORD_NAME = "기본진료내역";
inline constexpr const char* DETAIL_RECORD_INFO_NAME = "세부진료정보";
inline constexpr const char* DETAIL_RECORD_HISTORY_NAME = "세부진료내역";
inline constexpr const char* PRESCRIPTION_RECORD_NAME = "처방조제정보";
inline constexpr const char* TEMP_LABEL = "임시";
inline constexpr const char* DEFAULT_SESSION_NAME = "업로드 분석";
inline constexpr const char* BASIC_RECORD_KIND = "basic_records";
inline constexpr const char* DETAIL_RECORD_KIND = "detail_records";
inline constexpr const char* PRESCRIPTION_RECORD_KIND = "prescription_records";
inline const std::vector<std::string> MEDICATION_RECORD_NAME_KEYS = {"개인투약이력", "투약이력"};
inline const std::vector<std::string> _CSV_PROBE_ENCODINGS = {"utf-8-sig", "cp949", "euc-kr", "utf-8"};
inline const std::set<std::string> _BASIC_HEADER_MARKERS = {"병·의원&약국", "주상병명", "진료일자", "입원/외래"};
inline const std::set<std::string> _DETAIL_HEADER_MARKERS = {"진료내역", "비급여", "코드명", "진료일자"};
inline const std::set<std::string> _PRESCRIPTION_HEADER_MARKERS = {"성분명", "약품명"};
inline constexpr int MAX_SESSIONS_PER_STORE = 10;
inline const std::vector<std::string> _MEDICATION_SIGNAL_KEYS = {"drug_code", "ingredient", "drug_class", "dispensary"};
inline constexpr int TEMP_SESSION_MAX_AGE_DAYS = 14;
inline constexpr const char* TEMP_CODE_PREFIX = "__temp_records__:";

// --- paths (nothing is created)
fs::path temp_records_store_file();
// "uploads/records" under the root: one folder per session id.
fs::path temp_records_dir();
fs::path temp_uploads_dir();
// True for ids the store makes ("YYYYMMDD_HHMMSS_ffffff") and "legacy": the only ids that
// may name a session folder.
bool is_valid_session_id(const std::string& session_id);
// The folder of a valid id; ValueError for any other.
fs::path session_dir(const std::string& session_id);

// --- the store
// The lock of every read-modify-write of the store (re-entrant).
common::DataLock& temp_store_lock();
Json _default_store();
// The file's JSON value (any type). A missing file gets `default_value` written; text that is
// not UTF-8 or not JSON is set aside as "<name>.corrupt_<time>" and replaced by the default;
// a file that cannot be read gives the default and stays.
Json _read_json(const fs::path& path, const Json& default_value);
// The store in the current shape; an older shape is converted and written back. ValueError
// when the store is JSON but not an object (the file stays).
Json read_store();
void write_store(const Json& payload);
Json _sessions_from_store_data(const Json& store);

// How the store writer replaces the target and waits between attempts (tests swap them).
struct StoreWriteHooks {
    common::ReplaceFile replace;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// Two-space JSON (non-ASCII kept) through a uniquely named temporary sibling; a refused
// replacement (permission) is tried four times in all, 0.15 s apart.
void _write_json(const fs::path& path, const Json& payload, const StoreWriteHooks& hooks = {});

std::string _now_text();
// A new id, later than every id this process made before.
std::string _session_id();
// The latest of ISO dates or date-times as "%Y-%m-%d %H:%M:%S"; "" when none parses.
std::string _latest_iso_datetime(const std::vector<std::string>& values);

// --- listing, lookup, clearing, pruning
Json list_sessions();
// The first session with the trimmed id, or null.
Json find_session_by_id(const std::string& session_id);
bool clear_session_by_id(const std::string& session_id);
void clear_store();
void _cleanup_session_dir(const std::string& session_id);
// Seconds since the epoch of "updated_at" (local); the earliest time when it does not parse.
long long _session_updated_dt(const Json& session);
// Removes sessions older than `max_age_days` and, of the rest, all but the newest
// `max_count`, with their folders; returns how many. Never raises.
// Removes the session folders no stored session lists (left by a staging that was killed, or
// one never stored); run at start-up, before any staging. The number removed.
int sweep_orphan_session_folders();
int prune_old_temp_sessions(int max_age_days = TEMP_SESSION_MAX_AGE_DAYS, int max_count = MAX_SESSIONS_PER_STORE);
// The record tables the stored sessions keep in their folders, by the names the store gives them:
// each staged file's table, and the merged copies an analysis writes beside them; sorted, those
// there only. The kept PDF and workbook originals and the JSON files are none of them. No store
// is made where there is none.
std::vector<fs::path> session_record_tables();

// --- record kinds
bool _is_prescription_record_name(const std::string& file_name);
bool _is_basic_record_name(const std::string& file_name);
bool _is_detail_record_name(const std::string& file_name);
bool _is_medication_record_name(const std::string& file_name);
// The trimmed, non-empty cells of a CSV's first record (plain or protected).
std::set<std::string> _probe_csv_headers(const fs::path& path);
// The kind by the file name's words, else by the CSV's header row; "" when neither tells.
std::string infer_record_kind(const std::string& file_name, const fs::path& csv_path = {});
inline std::string normalize_record_kind(const std::string& file_name, const fs::path& csv_path = {}) {
    return infer_record_kind(file_name, csv_path);
}
std::string infer_record_file_type(const std::string& file_name, const fs::path& csv_path = {});
bool _looks_like_medication(const Json& rows);
// The person's name in a record file name ("[code] name ..." or the first word).
std::string _extract_customer_name(const std::string& file_name);
// The person a record file's name is for ("[12] 김민준 기본진료내역.pdf", "김민준_세부진료정보.pdf"),
// or "" when it names nobody: its first word (after a bracketed code) when that is two to five
// Hangul syllables and no record word ("업로드", "진단서", "기본진료내역").
std::string _person_in_file_name(const std::string& file_name);

// --- prescription merge
// Rows keyed by the header (short records give null, surplus cells go under ""), and whether
// any encoding read the file (plain or protected).
std::pair<Json, bool> _read_rows(const fs::path& path);
// (date trimmed, drug without white space, clinic or pharmacy without white space): a drug
// name read from a wrapped cell ("세파클러캡슐250밀리그 램") is the one printed on one line.
using RxKey = std::tuple<std::string, std::string, std::string>;
RxKey _rx_key(const Json& row);
// Folds the workbook prescription CSVs into the upload's first other prescription CSV.
void _merge_prescription_records(Json& staged, const fs::path& processed_dir);

// --- staging
using ProgressCallback =
    std::function<void(const std::string& text, const std::string& sub_text, long long current, long long total)>;

// What a record PDF says about itself: its metadata map, stored with the file, and beside it the
// person its first page names ("" for none), which is not stored.
struct RecordPdfFacts {
    Json metadata = Json::object();
    std::string person_name;
};

struct StageOptions {
    std::string source = "manual_upload";
    // The kind of a refused file's error, for the log (never its words); the error's own type
    // name without it.
    std::function<std::string(const std::exception&)> error_type_name;
    // (PDF copy, CSV to write); required for PDFs.
    std::function<void(const fs::path&, const fs::path&)> extractor;
    // The PDF copy's metadata and person; the person names the session before any file name does.
    std::function<RecordPdfFacts(const fs::path&)> metadata_extractor;
    ProgressCallback progress_cb;
    std::optional<std::string> password;
    bool persist = true;
    // Receives the session id before any file is handled.
    std::vector<std::string>* session_id_out = nullptr;
};
// Copies the files into a new session folder and turns each into a record CSV; returns the
// session record. A file that cannot be staged joins "skipped_files" ({name, reason}: a refused
// workbook's code "dependency", "password" or "format", which the pages word, or else a
// sentence a planner reads) and the
// others go on; when none could be read it raises ValueError with the texts the pages show (a
// lone file's own error). A failure after the folder was made removes it.
Json stage_temp_session(const std::vector<std::string>& source_paths, const StageOptions& options = {});
// The words of a workbook's refusal code ("password", "dependency", "format"); any other reason
// (already a sentence) as it is.
std::string skipped_reason_text(const std::string& reason);
// "YYYY-MM-DD" of eight digits that make a real date, else "".
std::string _normalize_birth_date_input(const std::string& value);
// A session's "birth_date" as typed (stored protected while local protection is on).
std::string session_birth_date(const Json& session);

// {"migrated", "skipped", "reason"}: sessions of the legacy root's store (with their folders)
// taken over once, their files' paths inside the legacy folder naming the copies; errors of
// the pass become "error:<text>".
Json migrate_legacy_temp_sessions();

}  // namespace ovra::features::temp_sessions
