#pragma once
// File operations every feature writes through: atomic writers, JSON and CSV stores that
// repair missing or damaged files, path and naming services, outside CSV decoding.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/csv.h"
#include "app/common/json.h"

namespace ovra::common {

namespace fs = std::filesystem;

// The re-entrant data lock each runtime module owns for its files.
using DataLock = std::recursive_mutex;

// --- atomic writers: a temporary sibling ".<name>.<8 random>.tmp", fsync, one rename.
// On failure the temporary file is removed, the target keeps its bytes and the error is raised.
// The temporary name's random part: eight of [a-z0-9_] for stores, eight hex digits for record files.
enum class TempName { Random, UuidHex };
// Puts the finished temporary file in the target's place (raises OSError); the default is one rename.
using ReplaceFile = std::function<void(const fs::path& tmp, const fs::path& target)>;
void atomic_write_bytes(const fs::path& path, std::string_view bytes, TempName style = TempName::Random,
                        const ReplaceFile& replace = {});
// The same write for content made in pieces: `produce` hands each piece, in order, to the
// writer it is given; an error it raises fails the write like any other.
using ByteSink = std::function<void(std::string_view)>;
void atomic_write_pieces(const fs::path& path, const std::function<void(const ByteSink&)>& produce,
                         TempName style = TempName::Random, const ReplaceFile& replace = {});
// `length` random lower-case hexadecimal digits (the random part of temporary names).
std::string random_hex(size_t length);
// True for a temporary sibling's file name of either style.
bool is_atomic_write_temp_name(std::string_view name);
// Removes temporary siblings (by that name, regular files only) last written more than `max_age`
// ago: a write cut short by a crash leaves one. Files in `folder`, and below it when
// `recursive`; one that cannot be removed is passed over. Returns how many went.
int remove_stale_atomic_write_temps(const fs::path& folder, std::chrono::hours max_age, bool recursive);
// --- writes that land together
// While one is open on a thread, the atomic writers of that thread leave each finished
// temporary sibling beside its target instead of renaming it. commit() records every rename,
// move and removal in a journal in `journal_dir`, carries them out and deletes the journal: a
// kill before the journal exists leaves every target as it was (the siblings are swept at the
// next start), a kill after it is finished by `finish_file_sets` at the next start. A set
// opened while another is open on the thread joins the outer one.
class FileSetWrite {
public:
    explicit FileSetWrite(fs::path journal_dir);
    ~FileSetWrite();  // not committed: the held siblings are removed
    FileSetWrite(const FileSetWrite&) = delete;
    FileSetWrite& operator=(const FileSetWrite&) = delete;
    // A rename carried out with the set (a copy, then the source removed, across devices).
    void move_after(const fs::path& from, const fs::path& to);
    // Removed with everything below it once the set's files are in place.
    void remove_after(const fs::path& path);
    // Raises OSError; the journal then stays for the next start to finish.
    void commit();
    // Called by the writers: true when the finished sibling is held for the set.
    static bool hold(const fs::path& tmp, const fs::path& target);
    // True while a set open on this thread holds a write of `target`: the file on disk is then
    // still the old one (a cache must not take its stamp for the new content).
    static bool holds(const fs::path& target);

private:
    struct Step {
        bool remove;
        fs::path from;
        fs::path to;
    };
    void add(Step step);
    fs::path m_journal_dir;
    FileSetWrite* m_outer;
    std::vector<Step> m_steps;
    bool m_done = false;
};
// Carries out what the journals in `journal_dir` record, oldest first, and deletes them;
// returns how many sets were finished.
int finish_file_sets(const fs::path& journal_dir);
// Text with every LF stored as CR LF, encoded strictly in `encoding`.
void atomic_write_text(const fs::path& path, std::string_view content, std::string_view encoding = "utf-8");
// Header row then rows in `fields` order; a key outside `fields` raises ValueError.
void atomic_write_csv(const fs::path& path, const std::vector<std::string>& fields, const Json& rows,
                      std::string_view encoding = "utf-8-sig");

// --- stores
void write_json(const fs::path& path, const Json& data, DataLock& lock);
// Defaults with the file's members over them; a missing file gets the defaults written;
// a damaged file (unreadable, invalid JSON, or JSON that is not an object) is set aside
// first. Bytes that are not UTF-8 raise DecodeError and leave the file untouched.
Json read_json(const fs::path& path, const Json& defaults, DataLock& lock);
// Renames the file to "<name>.corrupt_<token>" and returns that path; a missing file or a
// failed rename is ignored (an empty path).
fs::path quarantine_corrupt_file(const fs::path& path);
// Local time as "%Y%m%d_%H%M%S_%f".
std::string timestamp_token();
void ensure_file(const fs::path& path, const std::vector<std::string>& fields, DataLock& lock);
void write_csv(const fs::path& path, const std::vector<std::string>& fields, const Json& rows, DataLock& lock);
// Rows with exactly `fields` (empty text where the header lacks a column, null where a
// record is short); creates the file with its header when missing.
Json read_csv(const fs::path& path, const std::vector<std::string>& fields, DataLock& lock);
// The rows whose "id" (as text) is not exactly `id`, in order.
Json rows_without_id(const Json& rows, const std::string& id);
// UTF-8 text with CR LF read as LF; `fallback` on operating-system errors.
std::string read_text_file(const fs::path& path, std::string_view fallback = "");

// Copies a file over `to` with its modification time and permissions, through a temporary
// sibling as atomic_write_bytes makes it (its name shortened for a long target name, its data
// on disk before the rename) so that a copy cut short never stands as the target; raises
// OSError.
void copy_file_with_times(const fs::path& from, const fs::path& to);
// Copies a folder with everything below it into `to` (created when missing), replacing files
// of the same names and keeping modification times; raises OSError.
void copy_tree_with_times(const fs::path& from, const fs::path& to);
// Whole file as bytes; raises OSError (FileNotFoundError when missing).
std::string read_file_bytes(const fs::path& path);
// The same bytes read into `room`, whose text they replace (its size is kept when it is larger,
// so a buffer used again is not cleared again): the view is of its first bytes.
std::string_view read_file_bytes_into(const fs::path& path, std::string& room);
// The first `size` bytes of a file, all of them when it is shorter; raises OSError as above.
std::string read_file_head(const fs::path& path, size_t size);
// The file's bytes handed to `take` 64 KB at a time, for what reads a large file whole without
// holding it (a digest); raises OSError when it cannot be read.
void read_file_blocks(const fs::path& path, const std::function<void(std::string_view)>& take);
// A short text that changes whenever the file is replaced, rewritten or removed (times, size
// and inode); "missing" while there is none. One stat, no read.
std::string file_change_stamp(const fs::path& path);
// Local time formatted with strftime `format` ("%Y-%m-%d %H:%M:%S" by default).
std::string now_text(const char* format = "%Y-%m-%d %H:%M:%S");
// The file's modification time as a local date "%Y-%m-%d"; raises OSError.
std::string modified_local_date(const fs::path& path);

// --- paths and names
// A name that stays one entry of its folder: not empty, ".", "..", absolute or holding a separator.
bool is_plain_name(std::string_view name);
// The folder of one customer inside the "db" folder. The code is trimmed; an empty code
// gives `db_dir` itself; a code that is not a plain folder name raises ValueError.
fs::path customer_storage_dir(std::string_view customer_code, const fs::path& db_dir);
// Every character that is not a letter, a digit, ".", "_" or "-" becomes "_"; "" gives "snapshot".
std::string safe_name(std::string_view value);
// `path`, or stem + "_N" + suffix for the first free N from 2.
fs::path unique_path(const fs::path& path);
// Every .csv and .pdf file below `db_dir`, sorted by lower-cased components.
std::vector<fs::path> iter_customer_file_paths(const fs::path& db_dir);
// The record files below `db_dir` (those `iter_customer_file_paths` lists) with their change
// times and sizes, as one text: a stored file added, removed, renamed or changed changes it.
std::string record_files_stamp(const fs::path& db_dir);
// Creates the folder and empties it.
void reset_dir(const fs::path& path);
// Removes `path` with everything below it as far as it goes: what resists removal is passed
// over and the rest still goes. A link is removed, never followed. Never fails.
void remove_tree_best_effort(const fs::path& path);
// A new folder "<prefix><6 random>" in the system temporary folder, for this user alone (0700),
// removed with everything in it when the object ends (removal errors ignored). Raises OSError.
// While the object lives the folder is held (a lock on it that the kernel drops when the
// process dies), so that another run's sweep leaves it alone.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    int m_hold = -1;
};
// Removes the folders "<prefix><6 letters or digits>" of the system temporary folder that
// belong to this user and that no TempFolder holds: a killed run leaves its own behind.
// Links and other entries stay. Returns how many folders went.
int sweep_abandoned_temp_folders(const std::vector<std::string>& prefixes);
// True when `path` resolves to `root` or below it.
bool path_within(const fs::path& path, const fs::path& root);
// The customer-data root: the settings' "customer_data_dir", else "settings.ini" [Settings]
// save_path, else `default_dir`; legacy folders are passed over.
fs::path resolve_original_save_path(const fs::path& settings_file, const fs::path& settings_ini_file,
                                    const fs::path& default_dir, const std::function<bool(const fs::path&)>& is_legacy);

}  // namespace ovra::common
