#include "app/features/storage_migrations/records_decryption_migration.h"

#include <algorithm>
#include <vector>

#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/features/storage_migrations/batch_state.h"

namespace ovra::features::storage_migrations {

namespace {

std::shared_ptr<spdlog::logger> dec_log() {
    return common::log::get("ovra.records_decrypt");
}

// Every entry below the folder, ordered component by component on lower-cased names.
std::vector<fs::path> walk_sorted(const fs::path& root) {
    std::vector<std::pair<std::vector<std::string>, fs::path>> keyed;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec)
        throw_os_error(ec.value(), root.string());
    for (; it != end; it.increment(ec)) {
        if (ec)
            throw_os_error(ec.value(), root.string());
        std::vector<std::string> key;
        for (const fs::path& part : fs::relative(it->path(), root))
            key.push_back(common::lower(part.string()));
        keyed.emplace_back(std::move(key), it->path());
    }
    if (ec)
        throw_os_error(ec.value(), root.string());
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(keyed.size());
    for (auto& entry : keyed)
        out.push_back(std::move(entry.second));
    return out;
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

Json default_state() {
    return Json{{"schema_version", 1},
                {"overall_status", kBatchNotStarted},
                {"decrypted", 0},
                {"failed", 0},
                {"completed_at", ""}};
}

Json load_state(const fs::path& state_path) {
    return load_batch_state(state_path, default_state(), *dec_log(), "[복호화] ");
}

void save_state(const fs::path& state_path, const Json& state) {
    save_batch_state(state_path, state, *dec_log(), "[복호화] ");
}

}  // namespace

bool has_encrypted_records(const fs::path& test_db_dir, const storage::ProtectionService& security) {
    if (!entry_exists(test_db_dir))
        return false;
    for (const fs::path& path : walk_sorted(test_db_dir)) {
        if (is_regular(path) && security.is_file_encrypted(path))
            return true;
    }
    return false;
}

Json run_records_decryption_migration(const fs::path& test_db_dir, const fs::path& state_path,
                                      const storage::ProtectionService* security,
                                      const std::optional<fs::path>& encryption_state_path,
                                      const BatchProgress& on_progress, long long* failed_this_run) {
    if (failed_this_run)
        *failed_this_run = 0;
    Json summary = {{"overall_status", kBatchNotStarted},
                    {"decrypted_this_run", 0},
                    {"decrypted", 0},
                    {"failed", 0},
                    {"skipped_guard", false}};
    if (!security) {
        dec_log()->warn("[복호화] security 모듈 없음 — 마이그레이션 skip");
        return summary;
    }
    Json state = load_state(state_path);
    summary["decrypted"] = state_counter(state, "decrypted");
    summary["failed"] = state_counter(state, "failed");
    if (state.value("overall_status", Json()) == kBatchCompleted) {
        if (!has_encrypted_records(test_db_dir, *security)) {
            dec_log()->info("[복호화] 완료 상태 + 암호문 없음 — skip");
            summary["overall_status"] = kBatchCompleted;
            summary["skipped_guard"] = true;
            return summary;
        }
        dec_log()->info("[복호화] 완료 상태지만 암호문 잔존 — 재처리");
    }
    if (!entry_exists(test_db_dir)) {
        state["overall_status"] = kBatchCompleted;
        state["completed_at"] = iso_now();
        save_state(state_path, state);
        summary["overall_status"] = kBatchCompleted;
        return summary;
    }
    long long decrypted = 0, failed = 0;
    std::vector<fs::path> files = walk_sorted(test_db_dir);
    std::erase_if(files, [](const fs::path& path) { return !is_regular(path); });
    const long long total = static_cast<long long>(files.size());
    long long done = 0;
    for (const fs::path& path : files) {
        if (on_progress && done > 0)
            on_progress(done, total);
        ++done;
        if (!security->is_file_encrypted(path))
            continue;
        try {
            if (security->decrypt_file_in_place(path)) {
                ++decrypted;
                dec_log()->debug("[복호화] 완료: {}", path.string());
            }
        } catch (const std::exception& error) {
            ++failed;
            dec_log()->error("[복호화] 실패(원본 암호문 보존): {} — {}", path.string(), error.what());
        }
    }
    if (on_progress)
        on_progress(total, total);
    if (failed_this_run)
        *failed_this_run = failed;
    const long long total_decrypted = state_counter(state, "decrypted") + decrypted;
    const long long total_failed = state_counter(state, "failed") + failed;
    const bool completed = failed == 0 && !has_encrypted_records(test_db_dir, *security);
    const char* status = completed ? kBatchCompleted : kBatchPartial;
    state["overall_status"] = status;
    state["decrypted"] = total_decrypted;
    state["failed"] = total_failed;
    if (completed)
        state["completed_at"] = iso_now();
    save_state(state_path, state);
    if (completed && encryption_state_path) {
        std::error_code ec;
        fs::remove(*encryption_state_path, ec);
        if (ec)
            dec_log()->warn("[복호화] 암호화 상태 파일 초기화 실패(무해): {}", ec.message());
    }
    dec_log()->info("[복호화] 배치 완료: 복호화={}, 실패={}, overall={}", decrypted, failed, status);
    summary["overall_status"] = status;
    summary["decrypted_this_run"] = decrypted;
    summary["decrypted"] = total_decrypted;
    summary["failed"] = total_failed;
    return summary;
}

}  // namespace ovra::features::storage_migrations
