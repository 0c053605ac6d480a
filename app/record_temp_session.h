#pragma once
// Temporary record sessions: the store "temp_records_session.json" under the records temp
// root and the start-up housekeeping (the one-time move from the legacy root, pruning).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra {

inline constexpr int TEMP_SESSION_MAX_AGE_DAYS = 14;
inline constexpr int MAX_SESSIONS_PER_STORE = 10;

std::filesystem::path temp_records_store_file();
// "uploads/records" under the records temp root: one folder per session id.
std::filesystem::path temp_records_dir();

// The store object ({"sessions": [...]}, other keys kept); created empty when missing; a
// damaged store reads as the empty one.
Json read_temp_records_store();
void write_temp_records_store(const Json& store);

// {"migrated", "skipped", "reason"}: sessions of the legacy root's store (with their folders)
// taken over into the current store once; errors of the pass become "error:<text>".
Json migrate_legacy_temp_sessions();
// Removes sessions older than `max_age_days` by their "updated_at" and, of the rest, all but
// the newest `max_count`, with their folders; returns how many. Never raises.
int prune_old_temp_sessions(int max_age_days = TEMP_SESSION_MAX_AGE_DAYS, int max_count = MAX_SESSIONS_PER_STORE);

// --- record kinds and their file-name words
inline constexpr const char* BASIC_RECORD_KIND = "basic_records";
inline constexpr const char* DETAIL_RECORD_KIND = "detail_records";
inline constexpr const char* PRESCRIPTION_RECORD_KIND = "prescription_records";
inline constexpr const char* BASIC_RECORD_NAME = "기본진료내역";
inline constexpr const char* DETAIL_RECORD_INFO_NAME = "세부진료정보";
inline constexpr const char* DETAIL_RECORD_HISTORY_NAME = "세부진료내역";
inline constexpr const char* PRESCRIPTION_RECORD_NAME = "처방조제정보";
inline constexpr const char* DEFAULT_SESSION_NAME = "업로드 분석";
inline constexpr const char* TEMP_LABEL = "임시";

bool _is_prescription_record_name(const std::string& file_name);
bool _is_basic_record_name(const std::string& file_name);
bool _is_detail_record_name(const std::string& file_name);
bool _is_medication_record_name(const std::string& file_name);
// The kind by the file name's words, else by the CSV's header row; "" when neither tells.
std::string infer_record_kind(const std::string& file_name, const std::filesystem::path& csv_path = {});
inline std::string normalize_record_kind(const std::string& file_name, const std::filesystem::path& csv_path = {}) {
    return infer_record_kind(file_name, csv_path);
}
std::string infer_record_file_type(const std::string& file_name, const std::filesystem::path& csv_path = {});
// The person's name in a record file name ("[code] name ..." or the first word).
std::string _extract_customer_name(const std::string& file_name);
// The latest of ISO dates or date-times as "%Y-%m-%d %H:%M:%S"; "" when none parses.
std::string _latest_iso_datetime(const std::vector<std::string>& values);
// "YYYY-MM-DD" of eight digits that make a real date, else "".
std::string _normalize_birth_date_input(const std::string& value);

// --- staging uploaded record files
using ProgressCallback =
    std::function<void(const std::string& text, const std::string& sub_text, long long current, long long total)>;

struct StageOptions {
    std::string source = "manual_upload";
    // (PDF copy, CSV to write); required for PDFs.
    std::function<void(const std::filesystem::path&, const std::filesystem::path&)> extractor;
    std::function<Json(const std::filesystem::path&)> metadata_extractor;
    ProgressCallback progress_cb;
    std::optional<std::string> password;
    bool persist = true;
    // Receives the session id before any file is handled.
    std::vector<std::string>* session_id_out = nullptr;
};
// Copies the files into a new session folder and turns each into a record CSV; returns the
// session record. Refusals raise ValueError with the texts the pages show.
Json stage_temp_session(const std::vector<std::string>& source_paths, const StageOptions& options = {});
// Removes the folder of one session (errors ignored).
void _cleanup_session_dir(const std::string& session_id);

}  // namespace ovra
