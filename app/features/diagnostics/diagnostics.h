#pragma once
// Diagnostics for support: masking of personal data and secrets, log tails, and the masked
// error-report archive. Everything that leaves the machine or lands in the archive goes through
// mask_sensitive_text / sanitize_payload.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/common/json.h"

namespace ovra::features::diagnostics {

inline constexpr std::uintmax_t MAX_LOG_BYTES = 1024 * 1024;
inline constexpr int RECENT_ERROR_LIMIT = 5;
inline constexpr const char* REPORT_FILE_PREFIX = "Ovra_ErrorReport";
inline constexpr const char* MASK_TEXT = "[MASKED]";

// Object keys (compared lower-cased) whose values are replaced whole.
const std::set<std::string>& sensitive_keys();

// Bearer tokens, key=value secrets, mobile numbers and three-syllable Hangul runs masked.
std::string mask_sensitive_text(std::string_view text);

// A new value of the same shape: values under sensitive keys become "[MASKED]", every text
// inside goes through mask_sensitive_text.
Json sanitize_payload(const Json& value);

// Log bytes as text: strict UTF-8 (a byte-order mark stays), then CP949, then EUC-KR, else
// UTF-8 with replacement characters. Never throws.
std::string decode_log_bytes(std::string_view raw);

// The last `max_bytes` bytes of a regular file; "" when it is missing or not a regular file.
// A read failure of an existing file throws.
std::string file_tail_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes = MAX_LOG_BYTES);

// The newest error lines ({"file", "message"}, masked) of "app.log" and its rotated copies,
// oldest first, at most `limit`.
Json parse_recent_errors(const std::filesystem::path& log_dir, int limit = RECENT_ERROR_LIMIT);
Json parse_recent_errors();

// Local time "%Y-%m-%d %H:%M:%S".
std::string now_text();
// The JSON object stored in `path`; {} when it is missing, unreadable, not JSON or no object.
Json read_json_file(const std::filesystem::path& path);
// An integer of `value` (numbers truncated, booleans 1/0, decimal text), else `fallback`.
long long safe_int(const Json& value, long long fallback = 0);

// What the snapshot takes from the features above this one; the wiring room fills it.
struct DiagnosticsSources {
    std::function<Json()> data_storage_info;
    // The saved site logins' listing ({"profiles": {site: {"saved", ...}}}).
    std::function<Json()> browser_login_profiles;
};

// Memory, processors, disks, GPU mode, security products and runtime settings.
Json collect_environment();
// "verify_utf8.py" in `repo_root`/scripts run with a 30-second limit, or its absence.
Json run_utf8_check(const std::filesystem::path& repo_root);
// The whole masked snapshot: identity, login flags, pop-up counters, outside sites,
// environment, storage, recent errors and the UTF-8 check.
Json collect_diagnostics(bool include_utf8_check = true);

// Writes "Ovra_ErrorReport_YYYYmmdd_HHMMSS.zip" (the snapshot, masked settings and pop-up
// state, the UTF-8 check, masked log tails, the GPU state) into `output_dir` (the system's
// temporary folder when empty). Returns {"ok", "path", "size_bytes", "created_at"}; throws on
// the first failure.
Json generate_error_report(const std::filesystem::path& output_dir);

}  // namespace ovra::features::diagnostics
