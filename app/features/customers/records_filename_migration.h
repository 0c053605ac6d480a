#pragma once
// The start-up renaming of stored record CSVs from "[code] name label.csv" to the code-only
// form "[code] label.csv", resumable through a small state file.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "app/common/json.h"

namespace ovra::features::customers {

namespace fs = std::filesystem;

using RecordCsvTest = std::function<bool(const std::string& file_name)>;

// (code, rest) of "[code] rest"; ("", trimmed stem) without a bracketed code.
std::pair<std::string, std::string> _extract_code_from_bracket(const std::string& stem);
// (rename, new stem); the new stem is "" when no rename is needed.
std::pair<bool, std::string> needs_rename(const std::string& stem);
bool _is_rename_target(const std::string& file_name, const RecordCsvTest& is_record_csv);
// The path when free, else "<stem> 2<ext>", "<stem> 3<ext>" ...
fs::path _unique_path(const fs::path& path);
// Whether a file directly inside a folder of `test_db_dir` still needs renaming.
bool _has_rename_needed_file(const fs::path& test_db_dir, const RecordCsvTest& is_record_csv);

Json _default_state();
Json _load_state(const fs::path& state_path);
bool _save_state(const fs::path& state_path, const Json& state);

// The batch; returns its summary. Errors outside the renames and the index rebuild reach the caller.
Json run_records_filename_migration(const fs::path& test_db_dir, const fs::path& state_path,
                                    const RecordCsvTest& is_record_csv,
                                    const std::function<void()>& sync_customer_files_index);

}  // namespace ovra::features::customers
