#include "app/features/storage_migrations/storage_encryption.h"

#include <mutex>

#include "app/common/logging.h"
#include "app/features/storage_migrations/batch_state.h"
#include "app/features/storage_migrations/module_worker.h"
#include "app/features/storage_migrations/records_decryption_migration.h"

namespace ovra::features::storage_migrations {

namespace {

std::shared_ptr<spdlog::logger> storage_log() {
    return common::log::get("ovra.storage_encryption");
}

ModuleWorker& storage_worker() {
    static ModuleWorker worker(false);
    return worker;
}

void remove_state(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec)
        storage_log()->warn("상태 파일 초기화 실패(무해): {} — {}", path.string(), ec.message());
}

Json with_direction(const char* direction, const Json& summary) {
    Json out = {{"direction", direction}};
    for (auto it = summary.begin(); it != summary.end(); ++it)
        out[it.key()] = it.value();
    return out;
}

std::string member_text(const Json& summary, const char* key) {
    return summary.contains(key) ? common::json_text(summary[key]) : "0";
}

// Converts each file still there in the direction, as the batches convert theirs: replaced in
// one step, or left as it was and counted. Returns how many could not be converted.
long long convert_outside_files(const storage::ProtectionService& security, bool protect,
                                const std::vector<fs::path>& files, common::DataLock* lock,
                                const std::function<void()>& on_progress) {
    long long failed = 0;
    for (const fs::path& file : files) {
        try {
            std::unique_lock<common::DataLock> guard;
            if (lock)
                guard = std::unique_lock(*lock);
            std::error_code ec;
            // Saved to a customer or removed since it was listed.
            if (fs::is_regular_file(file, ec))
                storage::convert_file_in_place(security, protect, file);
        } catch (const std::exception& error) {
            ++failed;
            storage_log()->error("저장형식 전환 실패(원본 보존): {} — {}", file.string(), error.what());
        }
        if (on_progress)
            on_progress();
    }
    return failed;
}

}  // namespace

int sweep_record_storage_state_temps(const fs::path& local_data_dir) {
    return sweep_state_file_temps(local_data_dir / kEncStateName) +
           sweep_state_file_temps(local_data_dir / kDecStateName);
}

Json apply_record_storage_mode(const storage::ProtectionService& security, const fs::path& test_db_dir,
                               const fs::path& local_data_dir, const FileTypeOfName& infer_customer_file_type,
                               const NameTest& is_prescription_record_name, const BatchProgress& on_progress,
                               long long* failed_this_run) {
    const fs::path enc_state = local_data_dir / kEncStateName;
    const fs::path dec_state = local_data_dir / kDecStateName;
    if (security.is_local_encryption_enabled()) {
        const Json summary =
            run_records_encryption_migration(test_db_dir, enc_state, infer_customer_file_type,
                                             is_prescription_record_name, &security, on_progress, failed_this_run);
        if (summary.value("overall_status", Json()) == "completed")
            remove_state(dec_state);
        storage_log()->info("진료CSV 백필 암호화: migrated_this_run={}, overall={}, guard_skip={}",
                            member_text(summary, "migrated_this_run"), common::json_text(summary["overall_status"]),
                            common::json_text(summary["skipped_guard"]));
        return with_direction("encrypt", summary);
    }
    const Json summary =
        run_records_decryption_migration(test_db_dir, dec_state, &security, enc_state, on_progress, failed_this_run);
    storage_log()->info("진료CSV 암호화 해제: decrypted_this_run={}, failed={}, overall={}, guard_skip={}",
                        member_text(summary, "decrypted_this_run"), member_text(summary, "failed"),
                        common::json_text(summary["overall_status"]), common::json_text(summary["skipped_guard"]));
    return with_direction("decrypt", summary);
}

bool start_record_storage_worker(storage::ProtectionService security, fs::path test_db_dir, fs::path local_data_dir,
                                 FileTypeOfName infer_customer_file_type, NameTest is_prescription_record_name,
                                 StorageWorkerCallbacks callbacks) {
    auto body = [=] {
        try {
            std::vector<std::vector<fs::path>> outside;
            long long outside_total = 0;
            for (const OutsideFiles& group : callbacks.outside_files) {
                outside.push_back(group.list ? group.list() : std::vector<fs::path>());
                outside_total += static_cast<long long>(outside.back().size());
            }
            // The outside files go after the record files, told as more of one whole.
            long long records_total = 0;
            BatchProgress record_progress;
            if (callbacks.on_progress)
                record_progress = [&](long long done, long long total) {
                    records_total = total;
                    callbacks.on_progress(done, total + outside_total);
                };
            long long failed = 0;
            Json summary = apply_record_storage_mode(security, test_db_dir, local_data_dir, infer_customer_file_type,
                                                     is_prescription_record_name, record_progress, &failed);
            long long outside_done = 0;
            std::function<void()> outside_progress;
            if (callbacks.on_progress)
                outside_progress = [&] {
                    callbacks.on_progress(records_total + ++outside_done, records_total + outside_total);
                };
            for (size_t group = 0; group < outside.size(); ++group)
                failed += convert_outside_files(security, summary["direction"] == "encrypt", outside[group],
                                                callbacks.outside_files[group].lock, outside_progress);
            const int lists_left = callbacks.pii_migrate ? callbacks.pii_migrate() : 0;
            if (lists_left > 0)
                failed += lists_left;
            // The batches' "failed" adds up every earlier run: this run's outcome is what it left.
            summary["failed"] = failed;
            if (callbacks.on_done)
                callbacks.on_done(summary);
        } catch (const std::exception& error) {
            storage_log()->error("저장형식 전환 워커 예외: {}", error.what());
            if (callbacks.on_error) {
                try {
                    callbacks.on_error(error);
                } catch (const std::exception&) {
                    storage_log()->warn("전환 실패 통보 콜백 오류(무시)");
                }
            }
        }
    };
    if (!storage_worker().start("storage-encryption", body)) {
        storage_log()->debug("저장형식 전환 워커 이미 실행 중 — skip");
        return false;
    }
    storage_log()->info("저장형식 전환 워커 시작(tid={})", storage_worker().thread_id());
    return true;
}

bool is_worker_running() {
    return storage_worker().running();
}

void stop_record_storage_worker(double timeout) {
    if (!storage_worker().alive())
        return;
    storage_log()->info("저장형식 전환 워커 종료 대기(timeout={:.0f}s)...", timeout);
    if (!storage_worker().wait_for(timeout))
        storage_log()->warn("저장형식 전환 워커 join timeout — 잔여 파일은 다음 기동에서 전환됨");
}

}  // namespace ovra::features::storage_migrations
