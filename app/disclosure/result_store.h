#pragma once
// Stored disclosure results: one folder per customer and criteria under a result root the
// caller resolves, holding "result.json", "meta.json", an optional "report.html" and, for a
// result made from record files, "sources.json" (what those files held).
// Plain functions without state or locks; the caller serialises writers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace ovra::disclosure {

namespace fs = std::filesystem;

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr std::string_view SUBFOLDER = "disclosure";
inline constexpr std::string_view RESULT_FILENAME = "result.json";
inline constexpr std::string_view META_FILENAME = "meta.json";
inline constexpr std::string_view REPORT_FILENAME = "report.html";
inline constexpr std::string_view SOURCES_FILENAME = "sources.json";

// --- folder names
// The trimmed id with each of < > : " | ? * \ / turned into "_"; empty gives "_".
// An id that is not a plain folder name ("..", "../x", "a/b") raises ValueError.
std::string _sanitize_customer_id(std::string_view customer_id);
// "" (the legacy folder) for a blank criteria, else the trimmed criteria as given (never
// normalised) with each of the same characters turned into "_". A criteria that is not a plain
// folder name ("..", "a/b", "/x") raises ValueError.
std::string _sanitize_criteria_id(const Json& criteria);
// The canonical criteria id, used to compare criteria; never raises.
std::string _norm_criteria(const Json& criteria);

// --- paths (nothing is created or looked at)
fs::path get_disclosure_dir(const fs::path& customer_root, std::string_view customer_id);
// The criteria folder, or the disclosure folder itself (legacy folder) for a blank criteria.
fs::path get_criteria_disclosure_dir(const fs::path& customer_root, std::string_view customer_id,
                                     const Json& criteria = nullptr);
fs::path get_result_path(const fs::path& customer_root, std::string_view customer_id, const Json& criteria = nullptr);
fs::path get_meta_path(const fs::path& customer_root, std::string_view customer_id, const Json& criteria = nullptr);
fs::path get_report_path(const fs::path& customer_root, std::string_view customer_id, const Json& criteria = nullptr);

// --- save
struct SaveOptions {
    Json criteria = "33155";  // stored in the meta as given; null writes the legacy folder
    Json reference_date = nullptr;
    std::optional<std::string> html_report = std::nullopt;  // written only when given, also when empty
    Json data_issued_at = nullptr;
    Json data_issued_date = nullptr;
    Json data_issued_source = nullptr;
    // What the record files the result was made from held: written when given, removed when
    // given as null, left as it is otherwise (a later save of the same result's AI answer).
    std::optional<Json> record_sources = std::nullopt;
};

// Writes result.json, meta.json and (when given) report.html and sources.json together (a kill leaves them all
// old or all new), protected when local protection is on. Errors reach the caller. Returns the
// text of result.json as written (before protection).
std::string save_disclosure_result(const fs::path& customer_root, std::string_view customer_id, const Json& result,
                                   const SaveOptions& options = {});
// The text result.json holds for `result` (before protection).
std::string disclosure_result_text(const Json& result);
// The same save for a result whose text disclosure_result_text made.
void save_disclosure_result_text(const fs::path& customer_root, std::string_view customer_id,
                                 std::string_view result_text, const SaveOptions& options = {});

// --- validity and lookup
// The JSON object stored in a file, or nothing when it cannot be read or unprotected (left
// where it is) or holds no JSON object (set aside, so that it never blocks later saves).
std::optional<Json> read_stored_object(const fs::path& path);
// How the lookups below read a result.json; a caller that keeps what it wrote passes its own,
// which reads the file with read_stored_object whenever it holds anything else.
using ResultReader = std::function<std::optional<Json>(const fs::path& result_path)>;

// Whether the folder holds both files, a meta of this schema and (for a non-blank
// request) the same canonical criteria. A file that is damaged, not an object, or of
// another schema is set aside and counts as missing.
bool _is_valid_cache_dir(const fs::path& cache_dir, const Json& criteria = nullptr);
// The criteria folder then the legacy folder; only the legacy folder for a blank criteria.
std::vector<fs::path> _candidate_dirs(const fs::path& customer_root, std::string_view customer_id,
                                      const Json& criteria = nullptr);
std::optional<fs::path> _find_cache_dir(const fs::path& customer_root, std::string_view customer_id,
                                        const Json& criteria = nullptr);
bool has_disclosure_result(const fs::path& customer_root, std::string_view customer_id, const Json& criteria = nullptr);
// {"result", "meta"} of the first valid candidate folder, or null.
Json load_disclosure_result(const fs::path& customer_root, std::string_view customer_id, const Json& criteria = nullptr,
                            const ResultReader& read_result = {});
// The meta of the criteria folder when it holds both files and its meta is of this schema and
// criteria, or null; result.json is not read. For a writer that holds what it just stored.
Json load_disclosure_meta(const fs::path& customer_root, std::string_view customer_id, const Json& criteria);
// {"result", "meta", "criteria", "dir"} of the most recently analysed folder of any
// criteria (legacy folder included), or null.
Json load_latest_any_criteria(const fs::path& customer_root, std::string_view customer_id,
                              const ResultReader& read_result = {});
// The sources kept beside the meta of a result folder, or nothing when none are kept.
std::optional<Json> read_record_sources(const fs::path& result_dir);
// Removes the result's files of the criteria folder (the legacy folder for a blank criteria);
// true when at least one file went. Folders and other files stay.
bool delete_disclosure_result(const fs::path& customer_root, std::string_view customer_id,
                              const Json& criteria = nullptr);

}  // namespace ovra::disclosure
