#include "app/features/settings/protection_switch.h"

#include <filesystem>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/toasts.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_register/files.h"
#include "app/features/customers/runtime.h"
#include "app/features/insurance/runtime.h"
#include "app/features/settings/runtime.h"
#include "app/features/storage_migrations/storage_encryption.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::settings {

namespace fs = std::filesystem;

namespace {

fs::path mark_path() {
    return storage::storage_paths().local_data_dir / kProtectionSwitchMarkName;
}

void clear_mark() {
    std::error_code ec;
    fs::remove(mark_path(), ec);
    if (ec)
        common::log::get("ovra.storage_encryption")->warn("저장형식 전환 표시 삭제 실패: {}", ec.message());
}

bool start_worker(ProtectionSwitchReports reports) {
    storage_migrations::StorageWorkerCallbacks callbacks;
    callbacks.pii_migrate = [] { return customer_register::_ensure_pii_encryption_migrated(); };
    callbacks.on_progress = std::move(reports.on_progress);
    // The conversion has ended once either report comes: the mark goes first.
    callbacks.on_done = [on_done = std::move(reports.on_done)](const Json& summary) {
        clear_mark();
        if (on_done)
            on_done(summary);
    };
    callbacks.on_error = [on_error = std::move(reports.on_error)](const std::exception& error) {
        clear_mark();
        if (on_error)
            on_error(error);
    };
    callbacks.outside_files = {
        // Reports uploaded before the switch, not yet saved to a customer, hold the same rows.
        {[] { return insurance::pending_insurance_csv_files(); }, &customer_register::data_io_lock()},
        // So do the temporary record sessions, which live until they are closed or saved.
        {[] { return temp_sessions::session_record_tables(); }, &temp_sessions::temp_store_lock()},
    };
    return storage_migrations::start_record_storage_worker(
        storage::local_protection_service(), customer_register::_test_db_dir(), storage::storage_paths().local_data_dir,
        [](const std::string& name) { return customer_register::infer_customer_file_type(name); },
        [](const std::string& name) { return temp_sessions::_is_prescription_record_name(name); },
        std::move(callbacks));
}

}  // namespace

void check_protection_switch(const Json& patch) {
    const auto it = patch.find("local_encryption_enabled");
    if (it == patch.end() || common::json_truthy(*it) || !storage::is_local_encryption_enabled())
        return;
    const std::vector<std::string> names = customer_register::customers_the_plain_list_cannot_hold();
    if (names.empty())
        return;
    throw ValueError(customer_register::customer_names_text(names) +
                     " 고객의 정보에 암호화 없이는 고객리스트.csv(CP949)에 저장할 수 없는 글자(이모지 등)가 있어 "
                     "암호화를 그대로 켜 두었습니다. 그 글자를 지우거나 바꾼 뒤 다시 꺼 주세요.");
}

void mark_protection_switch_pending() {
    common::atomic_write_text(mark_path(), common::json_pretty(Json{{"started_at", common::now_text()}}));
}

bool start_protection_switch(ProtectionSwitchReports reports) {
    mark_protection_switch_pending();
    return start_worker(std::move(reports));
}

bool resume_protection_switch(ProtectionSwitchReports reports) {
    if (!protection_switch_pending())
        return false;
    common::log::get("ovra.storage_encryption")->info("중단된 저장형식 전환을 이어서 진행합니다.");
    return start_worker(std::move(reports));
}

bool protection_switch_pending() {
    std::error_code ec;
    return fs::exists(mark_path(), ec);
}

void check_customer_data_root_change() {
    if (storage_migrations::is_worker_running())
        throw ValueError(common::toast_text("settings.encryption_in_progress"));
}

Json change_customer_data_root(const Json& path_value, ProtectionSwitchReports reports) {
    check_customer_data_root_change();
    storage::invalidate_encryption_setting_cache();
    const bool protect = storage::is_local_encryption_enabled();
    const bool was_pending = protection_switch_pending();
    if (protect)
        mark_protection_switch_pending();
    Json changed;
    try {
        changed = update_customer_data_root(path_value);
    } catch (...) {
        // The old root stays in force and in the form it has: nothing is left to finish.
        if (protect && !was_pending)
            clear_mark();
        throw;
    }
    if (protect && !start_worker(std::move(reports)))
        common::log::get("ovra.storage_encryption")->warn("새 고객 데이터 폴더의 전환은 다음 실행 때 진행합니다.");
    return changed;
}

}  // namespace ovra::features::settings
