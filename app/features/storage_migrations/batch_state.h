#pragma once
// The state files of the resumable data batches: one JSON object, indented by two, written
// through a sibling "<stem>_<8 hex>.tmp" and one rename.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/json.h"

namespace spdlog {
class logger;
}

namespace ovra::features::storage_migrations {

namespace fs = std::filesystem;

// Told after each file a batch has gone through: how many of how many.
using BatchProgress = std::function<void(long long done, long long total)>;

// Statuses of the batches' state files.
inline constexpr const char* kBatchNotStarted = "not_started";
inline constexpr const char* kBatchPartial = "partial";
inline constexpr const char* kBatchCompleted = "completed";
// Files of a customer folder that are never record files, whatever their names say.
inline const std::vector<std::string> kNonRecordFileNames = {"customer_files.csv", "activities.csv", "고객리스트.csv",
                                                             "_record_metadata.json"};

enum class StateFileKind { Missing, Blank, NotObject, Object };

struct StateFileRead {
    StateFileKind kind = StateFileKind::Missing;
    Json value;  // the object when kind is Object
};

// Raises OSError (reading) and JsonError (syntax, a byte-order mark included); text that is
// not UTF-8 raises DecodeError.
StateFileRead read_state_file(const fs::path& path);

// `defaults` with the members of the file's object laid over them (stored members win).
Json overlay_state(Json defaults, const Json& stored);

// Writes `state` (lines ending CR LF when `crlf`) into the existing folder of `path`; on an
// error the temporary file is removed and OSError raised, the file keeping its bytes.
void write_state_file(const fs::path& path, const Json& state, bool crlf = true);

// Removes the "<stem>_<8 hex>.tmp" siblings a killed write of `path` left behind and returns
// how many went; the caller holds the batch's lock, so no write of its own is under way.
int sweep_state_file_temps(const fs::path& path);

// The local time now as ISO 8601 without a zone, microseconds when not zero.
std::string iso_now();

// A batch's state: the file's object laid over `defaults`; a missing, blank or non-object file
// gives the defaults silently, an unreadable or broken one (a byte-order mark included) with
// the warning "<prefix>상태 파일 읽기 실패(<error>) — 초기화". Text that is not UTF-8 raises.
Json load_batch_state(const fs::path& path, const Json& defaults, spdlog::logger& log, std::string_view prefix);
// Creates the folder (its errors reach the caller) and writes the state; a failed write logs
// "<prefix>상태 파일 저장 실패: <error>" and answers false.
bool save_batch_state(const fs::path& path, const Json& state, spdlog::logger& log, std::string_view prefix,
                      bool crlf = true);

// Whether anything (a dangling link too) is at `path`; errors other than absence raise OSError.
bool entry_exists(const fs::path& path);
// A folder's entries in listing order, or sorted by their lower-cased names; raises OSError.
std::vector<fs::directory_entry> folder_entries(const fs::path& folder, bool sorted);
// A stored counter as an integer (absent: 0); one that is no number raises ValueError.
long long state_counter(const Json& state, const char* key);

}  // namespace ovra::features::storage_migrations
