#include "app/features/storage_migrations/records_encryption_migration.h"

#include <algorithm>
#include <vector>

#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/features/storage_migrations/batch_state.h"

namespace ovra::features::storage_migrations {

namespace {

std::shared_ptr<spdlog::logger> enc_log() {
    return common::log::get("ovra.p2b_step3");
}

// The record CSVs directly in the customer folders, with the analyses' merged copies of them,
// in listing order or sorted by name.
std::vector<fs::path> record_csvs(const fs::path& test_db_dir, bool sorted, const FileTypeOfName& infer,
                                  const NameTest& is_prescription) {
    std::vector<fs::path> out;
    for (const fs::directory_entry& folder : folder_entries(test_db_dir, sorted)) {
        if (!folder.is_directory())
            continue;
        for (const fs::directory_entry& file : folder_entries(folder.path(), sorted)) {
            const std::string name = file.path().filename().string();
            if (file.is_regular_file() &&
                (_is_record_csv(name, infer, is_prescription) || _is_merged_record_copy(name)))
                out.push_back(file.path());
        }
    }
    return out;
}

Json default_state() {
    return Json{{"schema_version", 1},
                {"overall_status", kBatchNotStarted},
                {"migrated", 0},
                {"failed", 0},
                {"completed_at", ""}};
}

Json load_state(const fs::path& state_path) {
    return load_batch_state(state_path, default_state(), *enc_log(), "[P2-B Step3] ");
}

void save_state(const fs::path& state_path, const Json& state) {
    save_batch_state(state_path, state, *enc_log(), "[P2-B Step3] ");
}

}  // namespace

bool _is_record_csv(const std::string& file_name, const FileTypeOfName& infer_customer_file_type,
                    const NameTest& is_prescription_record_name) {
    if (std::find(kNonRecordFileNames.begin(), kNonRecordFileNames.end(), file_name) != kNonRecordFileNames.end())
        return false;
    if (common::starts_with(file_name, "_merged_") || !common::ends_with(common::lower(file_name), ".csv"))
        return false;
    const std::string type = infer_customer_file_type(file_name);
    if (type == "basic_records_csv" || type == "detail_records_csv")
        return true;
    return is_prescription_record_name(file_name);
}

bool _is_merged_record_copy(const std::string& file_name) {
    return std::find(kMergedRecordCopyNames.begin(), kMergedRecordCopyNames.end(), file_name) !=
           kMergedRecordCopyNames.end();
}

bool _has_plain_record_csv(const fs::path& test_db_dir, const FileTypeOfName& infer_customer_file_type,
                           const NameTest& is_prescription_record_name, const storage::ProtectionService& security) {
    if (!entry_exists(test_db_dir))
        return false;
    for (const fs::path& file :
         record_csvs(test_db_dir, false, infer_customer_file_type, is_prescription_record_name)) {
        // An empty file has nothing to protect; counting it would keep every run partial.
        std::error_code ec;
        if (fs::file_size(file, ec) == 0 && !ec)
            continue;
        if (!security.is_file_encrypted(file))
            return true;
    }
    return false;
}

Json run_records_encryption_migration(const fs::path& test_db_dir, const fs::path& state_path,
                                      const FileTypeOfName& infer_customer_file_type,
                                      const NameTest& is_prescription_record_name,
                                      const storage::ProtectionService* security, const BatchProgress& on_progress,
                                      long long* failed_this_run) {
    if (failed_this_run)
        *failed_this_run = 0;
    Json summary = {{"overall_status", kBatchNotStarted}, {"migrated_this_run", 0}, {"migrated", 0}, {"failed", 0},
                    {"skipped_already_enc", 0},           {"skipped_guard", false}};
    if (!security) {
        enc_log()->warn("[P2-B Step3] security 모듈 없음 — 마이그레이션 skip");
        return summary;
    }
    Json state = load_state(state_path);
    summary["migrated"] = state_counter(state, "migrated");
    summary["failed"] = state_counter(state, "failed");
    if (state.value("overall_status", Json()) == kBatchCompleted) {
        if (!_has_plain_record_csv(test_db_dir, infer_customer_file_type, is_prescription_record_name, *security)) {
            enc_log()->info("[P2-B Step3] 완료 상태 + 평문 진료 CSV 없음 — skip");
            summary["overall_status"] = kBatchCompleted;
            summary["skipped_guard"] = true;
            return summary;
        }
        enc_log()->info("[P2-B Step3] 완료 상태지만 미암호화 진료 CSV 발견 — partial 전환 후 재처리");
    }
    if (!entry_exists(test_db_dir)) {
        enc_log()->info("[P2-B Step3] db 루트 없음({}) — 완료 처리", test_db_dir.string());
        state["overall_status"] = kBatchCompleted;
        state["completed_at"] = iso_now();
        save_state(state_path, state);
        summary["overall_status"] = kBatchCompleted;
        return summary;
    }
    long long migrated = 0, skipped = 0, failed = 0;
    const std::vector<fs::path> files =
        record_csvs(test_db_dir, true, infer_customer_file_type, is_prescription_record_name);
    const long long total = static_cast<long long>(files.size());
    long long done = 0;
    for (const fs::path& file : files) {
        if (on_progress && done > 0)
            on_progress(done, total);
        ++done;
        try {
            if (security->encrypt_file_in_place(file)) {
                ++migrated;
                enc_log()->debug("[P2-B Step3] 암호화 완료: {}", file.string());
            } else {
                ++skipped;
            }
        } catch (const std::exception& error) {
            ++failed;
            enc_log()->error("[P2-B Step3] 암호화 실패(원본 평문 보존): {} — {}", file.string(), error.what());
        }
    }
    if (on_progress)
        on_progress(total, total);
    if (failed_this_run)
        *failed_this_run = failed;
    const long long total_migrated = state_counter(state, "migrated") + migrated;
    const long long total_failed = state_counter(state, "failed") + failed;
    const bool completed = failed == 0 && !_has_plain_record_csv(test_db_dir, infer_customer_file_type,
                                                                 is_prescription_record_name, *security);
    const char* status = completed ? kBatchCompleted : kBatchPartial;
    state["overall_status"] = status;
    state["migrated"] = total_migrated;
    state["failed"] = total_failed;
    if (completed)
        state["completed_at"] = iso_now();
    save_state(state_path, state);
    enc_log()->info("[P2-B Step3] 배치 완료: 암호화={}, 이미암호화skip={}, 실패={}, overall={}", migrated, skipped,
                    failed, status);
    summary["overall_status"] = status;
    summary["migrated_this_run"] = migrated;
    summary["migrated"] = total_migrated;
    summary["failed"] = total_failed;
    summary["skipped_already_enc"] = skipped;
    return summary;
}

}  // namespace ovra::features::storage_migrations
