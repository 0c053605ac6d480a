#include "app/features/storage_migrations/original_migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "app/common/datetime.h"
#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/features/storage_migrations/batch_state.h"
#include "app/platform/platform_paths.h"
#include "app/platform/process.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::storage_migrations {

namespace {

std::shared_ptr<spdlog::logger> mig_log() {
    return common::log::get("ovra.p2_a2");
}

Json default_state() {
    return Json{{"schema_version", 1},
                {"overall_status", kOverallNotStarted},
                {"files", Json::object()},
                {"dest_dir", ""},
                {"audit_other_locations", Json::array()}};
}

std::string text_member(const Json& object, const char* key, const std::string& fallback = "") {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// "success" / "duplicate" / "failed" counts over every file entry.
void count_statuses(const Json& files, long long& success, long long& duplicate, long long& failed) {
    success = duplicate = failed = 0;
    if (!files.is_object())
        return;
    for (const Json& entry : files) {
        const Json status = entry.is_object() ? entry.value("status", Json()) : Json();
        if (status == kFileSuccess)
            ++success;
        else if (status == kFileDuplicate)
            ++duplicate;
        else if (status == kFileFailed)
            ++failed;
    }
}

std::string os_text(const std::exception& error) {
    return error.what();
}

// Opens the file for reading and writing without truncating it and forces it to disk.
void fsync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw_os_error(errno, path.string());
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw_os_error(err, path.string());
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The source's stem and suffix: the suffix starts at the last dot unless that dot is the
// name's first or last character.
std::pair<std::string, std::string> stem_and_suffix(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

// Seconds since "locked_at" read as local time; nullopt when it is no such date-time.
std::optional<double> age_of(const std::string& locked_at) {
    int y, mo, d, h, mi, s;
    char rest[32] = {0};
    const int got = std::sscanf(locked_at.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%31s", &y, &mo, &d, &h, &mi, &s, rest);
    if (got < 6)
        return std::nullopt;
    double fraction = 0;
    if (got == 7) {
        if (rest[0] != '.' || !std::all_of(rest + 1, rest + std::strlen(rest), ::isdigit))
            return std::nullopt;
        fraction = std::atof(rest);
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const std::time_t then = std::mktime(&tm);
    if (then == static_cast<std::time_t>(-1))
        return std::nullopt;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return now - (static_cast<double>(then) + fraction);
}

std::string lower_components(const fs::path& path) {
    std::string out;
    for (const fs::path& part : path)
        out += common::lower(part.string()) + "/";
    return out;
}

bool contained(const fs::path& child, const fs::path& parent) {
    // Whole components, letter case ignored: "/a/bc" is not inside "/a/b".
    const std::string c = lower_components(child);
    const std::string p = lower_components(parent);
    return c.compare(0, p.size(), p) == 0;
}

bool is_pdf_name(const std::string& name) {
    return common::lower(stem_and_suffix(name).second) == ".pdf";
}

// Top-down walk: a folder's files, then its sub-folders in listing order; links to folders
// are not followed and folders that cannot be read for lack of permission are passed over.
void walk_folder(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& on_file,
                 const std::function<bool(const fs::directory_entry&)>& on_folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::permission_denied)
        return;
    if (ec)
        throw_os_error(ec.value(), folder.string());
    std::vector<fs::directory_entry> folders;
    for (const fs::directory_entry& entry : it) {
        std::error_code kind_ec;
        if (entry.is_symlink(kind_ec))
            continue;
        if (entry.is_directory(kind_ec))
            folders.push_back(entry);
        else if (entry.is_regular_file(kind_ec))
            on_file(entry);
    }
    for (const fs::directory_entry& sub : folders) {
        if (on_folder(sub))
            walk_folder(sub.path(), on_file, on_folder);
    }
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

// --- state file

Json _load_migration_state(const fs::path& state_path) {
    Json state = default_state();
    StateFileRead read;
    try {
        read = read_state_file(state_path);
    } catch (const OSError& error) {
        mig_log()->warn("상태 파일 읽기 실패({}) — 초기화", error.what());
        return state;
    } catch (const JsonError& error) {
        mig_log()->warn("상태 파일 읽기 실패({}) — 초기화", error.what());
        return state;
    }
    switch (read.kind) {
        case StateFileKind::Missing:
            return state;
        case StateFileKind::Blank:
            mig_log()->warn("상태 파일이 비어 있음 — 초기화: {}", state_path.string());
            return state;
        case StateFileKind::NotObject:
            mig_log()->warn("상태 파일 스키마 오류 — 초기화: {}", state_path.string());
            return state;
        case StateFileKind::Object:
            break;
    }
    state = overlay_state(std::move(state), read.value);
    if (!state["files"].is_object())
        state["files"] = Json::object();
    return state;
}

bool _save_migration_state(const fs::path& state_path, const Json& state) {
    try {
        if (!state_path.parent_path().empty()) {
            std::error_code ec;
            fs::create_directories(state_path.parent_path(), ec);
            if (ec)
                throw_os_error(ec.value(), state_path.parent_path().string());
        }
        write_state_file(state_path, state);
        return true;
    } catch (const OSError& error) {
        mig_log()->error("상태 파일 저장 실패: {}", error.what());
        return false;
    }
}

void _compute_and_set_overall_status(Json& state) {
    const Json files = state.value("files", Json::object());
    if (!files.is_object() || files.empty()) {
        state["overall_status"] = kOverallNotStarted;
        return;
    }
    bool has_problem = false;
    bool all_success = true;
    for (const Json& entry : files) {
        const Json status = entry.is_object() ? entry.value("status", Json()) : Json();
        has_problem = has_problem || status == kFileDuplicate || status == kFileFailed;
        all_success = all_success && status == kFileSuccess;
    }
    if (has_problem || !all_success) {
        state["overall_status"] = kOverallPartial;
        return;
    }
    if (state.value("overall_status", Json(kOverallNotStarted)) != kOverallCompletedAndNotified)
        state["overall_status"] = kOverallCompleted;
}

// --- lock and containment

bool _acquire_lock(const fs::path& lock_path, long long pid) {
    if (!lock_path.parent_path().empty())
        fs::create_directories(lock_path.parent_path());
    if (fs::exists(lock_path)) {
        try {
            const Json lock = common::json_parse(common::decode(common::read_file_bytes(lock_path), "utf-8"));
            if (!lock.is_object())
                throw ValueError("the lock is not a JSON object");
            const Json pid_value = lock.value("pid", Json(-1));
            if (!pid_value.is_number_integer())
                throw ValueError("the lock's pid is not an integer");
            const long long locked_pid = pid_value.get<long long>();
            const std::string locked_at = text_member(lock, "locked_at");
            if (locked_pid == pid) {
                mig_log()->info("자기 PID 락 재획득(pid={})", pid);
                return true;
            }
            if (platform::is_process_alive(locked_pid)) {
                mig_log()->info("활성 락 감지(pid={}, 생존중) — skip", locked_pid);
                return false;
            }
            if (locked_at.empty()) {
                mig_log()->info("stale 락 감지(pid={} 사망) — 무효화 후 재획득", locked_pid);
            } else if (const auto age = age_of(locked_at)) {
                mig_log()->info("stale 락 감지(pid={} 사망, age={:.0f}s) — 무효화 후 재획득", locked_pid, *age);
            }
            std::error_code ec;
            fs::remove(lock_path, ec);
            if (ec)
                throw_os_error(ec.value(), lock_path.string());
        } catch (const std::exception&) {
            mig_log()->warn("락 파일 읽기/파싱 실패 — 활성 락 가능성 있음, 삭제 금지·미획득 반환: {}",
                            lock_path.string());
            return false;
        }
    }
    const Json lock = {{"pid", pid}, {"locked_at", iso_now()}};
    const std::string text = common::json_compact(lock);
    // The lock appears whole or not at all: written beside it, then linked in place (the link
    // fails when a lock exists). A process killed half-way never leaves an empty lock behind.
    // A killed attempt may have left a sibling of the same name: another name is drawn.
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = lock_path.parent_path() / (lock_path.filename().string() + "." + common::random_hex(8) + ".tmp");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        mig_log()->warn("락 파일 생성 실패: {}", std::strerror(errno));
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    const bool linked = written && ::link(tmp.c_str(), lock_path.c_str()) == 0;
    if (written && !linked)
        err = errno;
    remove_quietly(tmp);
    if (linked)
        return true;
    if (written && err == EEXIST)
        mig_log()->info("락 파일 경쟁 패배(동시 생성) — skip");
    else
        mig_log()->warn("락 파일 생성 실패: {}", std::strerror(err));
    return false;
}

void _release_lock(const fs::path& lock_path, long long pid) {
    try {
        std::error_code ec;
        if (!fs::exists(lock_path, ec))
            return;
        const Json lock = common::json_parse(common::decode(common::read_file_bytes(lock_path), "utf-8"));
        if (lock.is_object() && lock.value("pid", Json()) == pid)
            fs::remove(lock_path, ec);
    } catch (const std::exception&) {
        // A lock that cannot be read is left for whoever owns it.
    }
}

bool _is_path_contained_in(const fs::path& child, const fs::path& parent) {
    try {
        return contained(fs::weakly_canonical(fs::absolute(child)), fs::weakly_canonical(fs::absolute(parent)));
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> _check_path_containment(const fs::path& src_root, const fs::path& dest_dir) {
    fs::path src, dest;
    try {
        src = fs::weakly_canonical(fs::absolute(src_root));
        dest = fs::weakly_canonical(fs::absolute(dest_dir));
    } catch (const fs::filesystem_error& error) {
        return "경로 resolve 실패: " + std::string(error.what());
    }
    if (contained(dest, src))
        return "목적지(" + dest.string() + ")가 원본 루트(" + src.string() + ") 하위에 있어 이관 불가";
    if (contained(src, dest))
        return "원본 루트(" + src.string() + ")가 목적지(" + dest.string() + ") 하위에 있어 이관 불가";
    return std::nullopt;
}

// --- destination, digest, audit

fs::path _resolve_documents_dir() {
    try {
        const fs::path registered = platform::registered_documents_dir();
        if (!registered.empty())
            return registered;
    } catch (const std::exception& error) {
        mig_log()->debug("SHGetKnownFolderPath 실패, fallback 사용: {}", error.what());
    }
    try {
        return storage::documents_dir();
    } catch (const std::exception&) {
        const char* profile = std::getenv("USERPROFILE");
        return (profile && *profile ? fs::path(profile) : platform::home_dir()) / "Documents";
    }
}

fs::path resolve_destination_dir() {
    return _resolve_documents_dir() / kOriginalsFolderName;
}

std::string _sha256_file(const fs::path& path) {
    return common::sha256_file_hex(path);
}

Json _audit_other_locations(const fs::path& temp_data_dir, const fs::path& local_data_dir,
                            const std::optional<fs::path>& records_temp_root) {
    Json groups = Json::array();
    std::set<fs::path> seen;  // a tree searched twice (the session root is the temporary folder) counts once
    auto add_pdf = [&](const fs::directory_entry& entry) {
        if (!is_pdf_name(entry.path().filename().string()) || !seen.insert(entry.path()).second)
            return;
        const std::string dir = entry.path().parent_path().string();
        for (Json& group : groups) {
            if (group["dir"] == dir) {
                group["count"] = group["count"].get<long long>() + 1;
                return;
            }
        }
        groups.push_back(Json{{"dir", dir}, {"count", 1}});
    };
    const auto every_folder = [](const fs::directory_entry&) { return true; };
    if (records_temp_root && is_folder(*records_temp_root))
        walk_folder(*records_temp_root, add_pdf, every_folder);
    if (is_folder(temp_data_dir / "uploads"))
        walk_folder(temp_data_dir / "uploads", add_pdf, every_folder);
    const fs::path analysis = local_data_dir / "integrated_analysis";
    if (is_folder(analysis)) {
        walk_folder(
            analysis, [](const fs::directory_entry&) {},
            [&](const fs::directory_entry& folder) {
                if (folder.path().filename() != "uploads")
                    return true;
                walk_folder(folder.path(), add_pdf, every_folder);
                return false;
            });
    }
    return groups;
}

// --- one original

Json _migrate_one_file(const fs::path& src, const fs::path& dest_dir, const StopCheck& stop_requested) {
    Json result = {{"src", src.string()},   {"dest", ""},       {"size", 0},
                   {"sha256", ""},          {"src_mtime", 0.0}, {kSrcDeleteOk, false},
                   {"status", kFileFailed}, {"reason", ""},     {"ts", iso_now()}};
    const auto finish = [&](const std::string& reason) {
        result["reason"] = reason;
        return result;
    };
    if (!fs::exists(src) || !fs::is_regular_file(src))
        return finish("src_not_found");
    std::uintmax_t size = 0;
    try {
        size = fs::file_size(src);
        const auto mtime = fs::last_write_time(src);
        const auto since_epoch = std::chrono::file_clock::to_sys(mtime).time_since_epoch();
        result["size"] = size;
        result["src_mtime"] = std::chrono::duration<double>(since_epoch).count();
    } catch (const fs::filesystem_error& error) {
        return finish("stat_error:" + os_text(error));
    }
    std::string sha;
    try {
        sha = _sha256_file(src);
        result["sha256"] = sha;
    } catch (const OSError& error) {
        return finish("hash_error:" + os_text(error));
    }
    try {
        fs::create_directories(dest_dir);
    } catch (const fs::filesystem_error& error) {
        return finish("dest_mkdir_error:" + os_text(error));
    }
    // The source hashed again before it may go: a read error or other content keeps it.
    const auto rehash_changed = [&](bool duplicate_path) -> std::optional<Json> {
        std::string again;
        try {
            again = _sha256_file(src);
        } catch (const OSError& error) {
            if (duplicate_path)
                mig_log()->warn("중복정리 TOCTOU 재해시 실패: {} — 삭제 취소", error.what());
            else
                mig_log()->warn("TOCTOU 재해시 실패: {} — 원본 삭제 취소", error.what());
            return finish("toctou_rehash_error:" + os_text(error));
        }
        if (again == sha)
            return std::nullopt;
        if (duplicate_path)
            mig_log()->warn("원본 sha256이 복사 이후 변경됨(TOCTOU) — 삭제 취소: {} (복사시점={}, 현재={})",
                            src.string(), sha.substr(0, 8), again.substr(0, 8));
        else
            mig_log()->warn("원본 sha256이 복사 이후 변경됨(TOCTOU) — 원본 삭제 취소: {} (복사시점={}, 현재={})",
                            src.string(), sha.substr(0, 8), again.substr(0, 8));
        return finish("source_changed");
    };

    // Duplicate scan: the same content under any name already there.
    for (const fs::directory_entry& entry : fs::directory_iterator(dest_dir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || common::starts_with(name, kMigTempPrefix))
            continue;
        std::error_code ec;
        const std::uintmax_t other_size = fs::file_size(entry.path(), ec);
        if (ec || other_size != size)
            continue;
        try {
            if (_sha256_file(entry.path()) != sha)
                continue;
        } catch (const OSError&) {
            continue;
        }
        mig_log()->info("동일 내용 이미 존재({}) → 원본 정리 필요(caller에서 처리)", name);
        result["dest"] = entry.path().string();
        if (stop_requested()) {
            mig_log()->info("종료 요청 — 중복 원본 삭제 스킵: {}", src.string());
            result["status"] = kFileDuplicate;
            return finish("stop_requested_before_duplicate_src_delete");
        }
        if (auto changed = rehash_changed(true))
            return *changed;
        result["status"] = kFileDuplicate;
        result[kSrcDeleteOk] = true;
        return finish("duplicate_src_pending_delete");
    }

    // The copy is made and verified under a temporary name, then linked under the first free
    // final name (a link never replaces a file): a kill leaves at most the temporary copy, which
    // the next run sweeps away, never an empty or half file under a final name.
    const std::string src_name = src.filename().string();
    const auto [stem, suffix] = stem_and_suffix(src_name);
    const fs::path tmp = dest_dir / (std::string(kMigTempPrefix) + common::random_hex(8) + "_" + src_name + ".tmp");
    try {
        common::copy_file_with_times(src, tmp);
    } catch (const OSError& error) {
        remove_quietly(tmp);
        return finish("copy_error:" + os_text(error));
    }
    try {
        fsync_file(tmp);
    } catch (const OSError& error) {
        mig_log()->warn("임시 파일 fsync 실패 — 복사 취소: {}", error.what());
        remove_quietly(tmp);
        return finish("fsync_tmp_error:" + os_text(error));
    }
    try {
        const std::string copy_sha = _sha256_file(tmp);
        const std::uintmax_t copy_size = fs::file_size(tmp);
        if (copy_sha != sha || copy_size != size) {
            remove_quietly(tmp);
            return finish("verify_mismatch(src=" + sha.substr(0, 8) + ",dst=" + copy_sha.substr(0, 8) + ")");
        }
    } catch (const std::exception& error) {
        remove_quietly(tmp);
        return finish("verify_hash_error:" + os_text(error));
    }
    fs::path reserved;
    for (int n = 0; n < 10000 && reserved.empty(); ++n) {
        const fs::path candidate = dest_dir / (n == 0 ? src_name : stem + "_" + std::to_string(n) + suffix);
        if (::link(tmp.c_str(), candidate.c_str()) == 0) {
            reserved = candidate;
        } else if (errno != EEXIST) {
            const std::string why = std::strerror(errno);
            remove_quietly(tmp);
            return finish("rename_error:" + why);
        }
    }
    remove_quietly(tmp);
    if (reserved.empty())
        return finish("dest_name_exhausted");
    result["dest"] = reserved.string();
    try {
        fsync_file(reserved);
    } catch (const OSError& error) {
        mig_log()->warn("목적지 파일 fsync 실패 — 원본 삭제 취소: {}", error.what());
        result["status"] = kFileDuplicate;
        return finish("fsync_dest_error_src_kept:" + os_text(error));
    }
    if (stop_requested()) {
        mig_log()->info("종료 요청으로 원본 삭제 단계 건너뜀: {}", src.string());
        result["status"] = kFileDuplicate;
        return finish("stop_requested_before_src_delete");
    }
    if (auto changed = rehash_changed(false))
        return *changed;
    result["status"] = kFileSuccess;
    result[kSrcDeleteOk] = true;
    return finish("pending_src_delete_after_state_save");
}

static void sweep_lock_temps(const fs::path& lock_path) {
    // A lock attempt killed between its write and its link leaves "<lock>.<8 hex>.tmp".
    const std::string prefix = lock_path.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(lock_path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 12 && common::starts_with(name, prefix) && common::ends_with(name, ".tmp"))
            remove_quietly(it->path());
    }
}

void _sweep_interrupted_copies(const fs::path& dest_dir) {
    // Runs under the lock: no other pass can be writing a temporary copy now.
    std::error_code ec;
    for (fs::directory_iterator it(dest_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The copy into a temporary name itself goes through a sibling of that name.
        const bool copy_sibling =
            common::is_atomic_write_temp_name(name) && common::starts_with(name.substr(1), kMigTempPrefix);
        if ((common::starts_with(name, kMigTempPrefix) && common::ends_with(name, ".tmp")) || copy_sibling) {
            mig_log()->info("중단된 이관의 임시 사본 정리: {}", name);
            remove_quietly(it->path());
        }
    }
}

// --- the batch

Json run_migration_batch(const MigrationBatch& batch) {
    const long long pid = ::getpid();
    Json summary = {{"overall_status", kOverallNotStarted},
                    {"migrated", 0},
                    {"duplicate", 0},
                    {"failed", 0},
                    {"skipped_other", 0},
                    {"audit_other_locations", Json::array()},
                    {"dest_dir", batch.dest_dir.string()},
                    {"error", ""}};
    if (!_acquire_lock(batch.lock_path, pid)) {
        summary["error"] = "another_instance_running";
        return summary;
    }
    try {
        _run_migration_inner(batch, summary);
    } catch (...) {
        _release_lock(batch.lock_path, pid);
        throw;
    }
    _release_lock(batch.lock_path, pid);
    return summary;
}

Json _run_migration_inner(const MigrationBatch& batch, Json& summary) {
    const StopCheck stop = batch.stop_requested ? batch.stop_requested : StopCheck([] { return false; });
    _sweep_interrupted_copies(batch.dest_dir);
    sweep_state_file_temps(batch.state_path);
    sweep_lock_temps(batch.lock_path);
    Json state = _load_migration_state(batch.state_path);
    const Json loaded_status = state.value("overall_status", Json(kOverallNotStarted));
    summary["overall_status"] = loaded_status;
    const bool was_notified = loaded_status == kOverallCompletedAndNotified;
    const bool db_exists = fs::exists(batch.test_db_dir);

    if (db_exists) {
        if (const auto problem = _check_path_containment(batch.test_db_dir, batch.dest_dir)) {
            mig_log()->error("포함관계 오류: {}", *problem);
            summary["error"] = *problem;
            return summary;
        }
    }

    {
        std::error_code ec;
        const fs::path probe = fs::exists(batch.dest_dir, ec) ? batch.dest_dir : batch.dest_dir.parent_path();
        const fs::space_info space = fs::space(probe, ec);
        if (!ec && space.available < batch.disk_space_min_bytes)
            mig_log()->warn("여유 공간 부족({:.1f}MB) — 이관 진행하나 실패할 수 있음",
                            static_cast<double>(space.available) / 1024 / 1024);
    }

    std::vector<fs::path> migrate_targets;
    std::vector<std::string> skip_other;
    if (db_exists) {
        for (const fs::directory_entry& folder : fs::directory_iterator(batch.test_db_dir)) {
            if (!folder.is_directory())
                continue;
            for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
                if (!file.is_regular_file())
                    continue;
                const std::string name = file.path().filename().string();
                if (name == "_record_metadata.json")
                    continue;
                const std::string type = batch.infer_customer_file_type(name);
                if (type == "pdf_raw" || type == "insurance_pdf")
                    migrate_targets.push_back(file.path());
                else if (type == "other")
                    skip_other.push_back(file.path().string());
            }
        }
    }
    summary["skipped_other"] = skip_other.size();
    if (!skip_other.empty()) {
        const std::vector<std::string> first(skip_other.begin(),
                                             skip_other.begin() + std::min<size_t>(10, skip_other.size()));
        mig_log()->info("other(skip) 파일 {}개: {}", skip_other.size(), common::json_compact(Json(first)));
    }

    const Json audit = _audit_other_locations(batch.temp_data_dir, batch.local_data_dir, batch.records_temp_root);
    summary["audit_other_locations"] = audit;
    state["audit_other_locations"] = audit;
    if (!audit.empty()) {
        long long total = 0;
        for (const Json& group : audit)
            total += group["count"].get<long long>();
        mig_log()->info("db/{{code}}/ 외 원본 {}개(자동이관 제외): {}", total, common::json_compact(audit));
    }

    std::vector<fs::path> targets;
    for (const fs::path& src : migrate_targets) {
        const auto it = state["files"].find(src.string());
        if (it == state["files"].end()) {
            targets.push_back(src);
            continue;
        }
        if (!it->is_object())
            throw ValueError("a relocation record is not an object: " + src.string());
        if (it->value("status", Json()) != kFileSuccess) {
            targets.push_back(src);
            continue;
        }
        if (!fs::exists(src))
            continue;
        try {
            if (_sha256_file(src) == text_member(*it, "sha256"))
                mig_log()->debug("success 기록 있으나 원본 잔존·내용 동일 — 재처리(duplicate 경로로 정리): {}",
                                 src.string());
            else
                mig_log()->info("success 기록 있으나 원본 내용 변경(새 파일) — 재처리: {}", src.string());
        } catch (const OSError&) {
        }
        targets.push_back(src);
    }
    mig_log()->info("이관 대상 {}개 중 처리할 파일 {}개 (기완료 제외)", migrate_targets.size(), targets.size());

    if (was_notified) {
        if (targets.empty()) {
            mig_log()->info("이관 완료+알림 상태에서 처리 대상 원본 없음 — skip(재알림 없음)");
            summary["overall_status"] = kOverallCompletedAndNotified;
            summary["migrated_this_run"] = 0;
            return summary;
        }
        mig_log()->info("이관 완료+알림 상태에서 처리 대상 원본 {}개(신규/내용변경/잔존) — partial 전환 후 처리",
                        targets.size());
        state["overall_status"] = kOverallPartial;
        summary["overall_status"] = kOverallPartial;
    }

    const std::string dest_text = batch.dest_dir.string();
    const auto save = [&] {
        state["dest_dir"] = dest_text;
        _compute_and_set_overall_status(state);
        return _save_migration_state(batch.state_path, state);
    };
    long long migrated_this_run = 0;
    for (const fs::path& src : targets) {
        if (stop()) {
            mig_log()->info("종료 요청 — 이관 배치 중단");
            break;
        }
        mig_log()->info("이관 시작: {}", src.string());
        const Json result = _migrate_one_file(src, batch.dest_dir, stop);
        const bool delete_ok = result.value(kSrcDeleteOk, false);
        if (!result.contains("status"))
            throw ValueError("a file result without a status: " + src.string());
        const std::string key = src.string();
        state["files"][key] = Json{{"src", key},
                                   {"dest", result.value("dest", Json(""))},
                                   {"size", result.value("size", Json(0))},
                                   {"sha256", result.value("sha256", Json(""))},
                                   {"src_mtime", result.value("src_mtime", Json(0.0))},
                                   {"status", result["status"]},
                                   {"reason", result.value("reason", Json(""))},
                                   {"ts", result.value("ts", Json(""))}};
        if (!save()) {
            mig_log()->error("상태 저장 실패 — 원본 삭제 금지·이관 배치 중단(원본 안전): {}", key);
            summary["error"] = "state_save_failed";
            break;
        }
        const std::string status = result["status"].get<std::string>();
        if (!delete_ok) {
            if (status == kFileDuplicate)
                mig_log()->warn("duplicate(원본·사본 병존, 삭제 보류): {}", key);
            else if (status == kFileFailed)
                mig_log()->error("이관 실패: {} — {}", key, text_member(result, "reason"));
            else
                mig_log()->info("이관 완료(삭제 보류): {}", key);
            continue;
        }
        std::error_code ec;
        // A source someone else removed after its verified copy was recorded is as good as deleted.
        fs::remove(src, ec);
        if (!ec) {
            state["files"][key]["status"] = kFileSuccess;
            state["files"][key]["reason"] = "";
            if (status == kFileSuccess) {
                ++migrated_this_run;
                mig_log()->info("이관 성공(원본 삭제 완료): {} → {}", key, text_member(result, "dest"));
            } else {
                mig_log()->info("중복정리 완료(원본 삭제): {}", key);
            }
        } else {
            mig_log()->warn("원본 삭제 실패 → duplicate 기록: {} — {}", key, ec.message());
            state["files"][key]["status"] = kFileDuplicate;
            state["files"][key]["reason"] = "src_delete_failed:" + ec.message();
        }
        if (!save())
            mig_log()->warn("원본 삭제 후 최종 상태 저장 실패 — 다음 실행에서 재처리될 수 있음: {}", key);
    }

    long long success = 0, duplicate = 0, failed = 0;
    count_statuses(state["files"], success, duplicate, failed);
    summary["migrated"] = success;
    summary["duplicate"] = duplicate;
    summary["failed"] = failed;
    summary["migrated_this_run"] = migrated_this_run;

    if (migrated_this_run > 0 && batch.sync_customer_files_index) {
        try {
            batch.sync_customer_files_index();
            mig_log()->info("고객 파일 인덱스 동기화 완료");
        } catch (const std::exception& error) {
            mig_log()->warn("인덱스 동기화 실패(다음 재시도): {}", error.what());
        }
    }
    save();
    summary["overall_status"] = state["overall_status"];
    return summary;
}

// --- notice

Json load_state_for_notification(const fs::path& state_path) {
    const Json state = _load_migration_state(state_path);
    long long success = 0, duplicate = 0, failed = 0;
    count_statuses(state.value("files", Json::object()), success, duplicate, failed);
    return Json{{"overall_status", state.value("overall_status", Json(kOverallNotStarted))},
                {"migrated_count", success},
                {"duplicate_count", duplicate},
                {"failed_count", failed},
                {"dest_dir", state.value("dest_dir", Json(""))},
                {"audit_other_locations", state.value("audit_other_locations", Json::array())}};
}

void mark_notified(const fs::path& state_path) {
    Json state = _load_migration_state(state_path);
    if (state.value("overall_status", Json()) != kOverallCompleted)
        return;
    state["overall_status"] = kOverallCompletedAndNotified;
    _save_migration_state(state_path, state);
}

}  // namespace ovra::features::storage_migrations
