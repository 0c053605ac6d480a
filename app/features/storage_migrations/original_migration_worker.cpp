#include "app/features/storage_migrations/original_migration_worker.h"

#include "app/common/logging.h"
#include "app/features/storage_migrations/module_worker.h"
#include "app/features/storage_migrations/original_migration.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::storage_migrations {

namespace {

std::shared_ptr<spdlog::logger> worker_log() {
    return common::log::get("ovra.p2_a2.worker");
}

ModuleWorker& relocation_worker() {
    static ModuleWorker worker(true);
    return worker;
}

void notify(const RelocationNotify& signal_callback) {
    const Json summary = load_state_for_notification(relocation_state_path());
    try {
        signal_callback(summary);
        if (summary["overall_status"] == kOverallCompleted)
            mark_notified(relocation_state_path());
    } catch (const std::exception& error) {
        worker_log()->warn("알림 콜백 오류(알림 소비 되돌리지 않음): {}", error.what());
    }
}

}  // namespace

std::filesystem::path relocation_state_path() {
    return storage::storage_paths().local_data_dir / "original_migration_state.json";
}

std::filesystem::path relocation_lock_path() {
    return storage::storage_paths().local_data_dir / "original_migration.lock";
}

void _run_worker(const RelocationSources& sources, const RelocationNotify& signal_callback,
                 const VisibleCheck& ui_visible_check, const std::atomic<bool>* stop_event) {
    if (load_state_for_notification(relocation_state_path())["overall_status"] == kOverallCompletedAndNotified) {
        worker_log()->info("이관 이미 완료+알림 완료 — 워커 종료");
        return;
    }
    MigrationBatch batch;
    batch.dest_dir = resolve_destination_dir();
    batch.test_db_dir = sources.test_db_dir();
    worker_log()->info("P2-A2 이관 배치 시작 | src={} | dest={}", batch.test_db_dir.string(), batch.dest_dir.string());
    batch.state_path = relocation_state_path();
    batch.lock_path = relocation_lock_path();
    batch.infer_customer_file_type = sources.infer_customer_file_type;
    batch.sync_customer_files_index = sources.sync_customer_files_index;
    if (stop_event)
        batch.stop_requested = [stop_event] { return stop_event->load(); };
    batch.temp_data_dir = storage::storage_paths().temp_data_dir;
    batch.local_data_dir = storage::storage_paths().local_data_dir;
    batch.records_temp_root = storage::get_records_temp_root();
    const Json result = run_migration_batch(batch);
    worker_log()->info("P2-A2 이관 배치 완료: {}", common::json_compact(result));
    const long long moved = common::json_int(result.value("migrated_this_run", Json(0))).value_or(0);
    const Json status = result.value("overall_status", Json(""));
    if (moved < 1)
        return;
    if (status == kOverallCompleted) {
        if (ui_visible_check())
            notify(signal_callback);
        else
            worker_log()->info("창 닫힘 — 이관 알림 보류(다음 UI 활성 시 check_and_notify_on_ui_resume 호출 필요)");
    } else if (status == kOverallPartial) {
        if (ui_visible_check())
            notify(signal_callback);
        else
            worker_log()->info("창 닫힘 — partial 이관 알림 보류");
    }
}

bool start_migration_worker(RelocationSources sources, RelocationNotify signal_callback, VisibleCheck ui_visible_check,
                            std::shared_ptr<std::atomic<bool>> stop_event) {
    if (!stop_event)
        stop_event = std::make_shared<std::atomic<bool>>(false);
    auto body = [sources = std::move(sources), signal_callback, ui_visible_check, stop_event] {
        try {
            _run_worker(sources, signal_callback, ui_visible_check, stop_event.get());
        } catch (const std::exception& error) {
            worker_log()->error("이관 워커 예외: {}", error.what());
        }
    };
    if (!relocation_worker().start("p2a2-migration", body)) {
        worker_log()->debug("이관 워커 이미 실행 중 또는 완료 — skip");
        return false;
    }
    worker_log()->info("P2-A2 이관 워커 시작(tid={})", relocation_worker().thread_id());
    return true;
}

void stop_migration_worker(double timeout) {
    if (!relocation_worker().alive())
        return;
    worker_log()->info("이관 워커 종료 대기(timeout={:.0f}s)...", timeout);
    if (!relocation_worker().wait_for(timeout))
        worker_log()->warn("이관 워커 join timeout — 원본 삭제 단계 진입 차단됨(다음 실행 복구)");
}

void check_and_notify_on_ui_resume(const RelocationNotify& signal_callback, const VisibleCheck& ui_visible_check) {
    const Json summary = load_state_for_notification(relocation_state_path());
    if (summary.value("overall_status", Json(kOverallNotStarted)) == kOverallCompleted && ui_visible_check()) {
        worker_log()->info("미알림 이관 결과 감지 — 알림 콜백 호출");
        signal_callback(summary);
    }
}

}  // namespace ovra::features::storage_migrations
