#pragma once
// Runs the original-PDF relocation once per process on the thread "p2a2-migration" and
// tells the user once: at once when the window is visible, else at its next activation.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/common/json.h"

namespace ovra::features::storage_migrations {

using RelocationNotify = std::function<void(const Json& summary)>;
using VisibleCheck = std::function<bool()>;

// What a run takes from the customer data: the folder of the customer folders, the file-type
// classifier and the rebuild of the customer file index.
struct RelocationSources {
    std::function<std::filesystem::path()> test_db_dir;
    std::function<std::string(const std::string& file_name)> infer_customer_file_type;
    std::function<void()> sync_customer_files_index;
};

// "original_migration_state.json" and "original_migration.lock" in the local data folder.
std::filesystem::path relocation_state_path();
std::filesystem::path relocation_lock_path();

// False when a run is under way or already ended in this process. A thread that cannot be
// started raises, and a later start is possible.
bool start_migration_worker(RelocationSources sources, RelocationNotify signal_callback, VisibleCheck ui_visible_check,
                            std::shared_ptr<std::atomic<bool>> stop_event = nullptr);
// Waits at most `timeout` seconds for the worker (the caller has set its stop event).
void stop_migration_worker(double timeout = 30);
// Hands a completed relocation that was not yet announced to `signal_callback` while visible.
void check_and_notify_on_ui_resume(const RelocationNotify& signal_callback, const VisibleCheck& ui_visible_check);

// One relocation run on the caller's thread (the worker's body).
void _run_worker(const RelocationSources& sources, const RelocationNotify& signal_callback,
                 const VisibleCheck& ui_visible_check, const std::atomic<bool>* stop_event);

}  // namespace ovra::features::storage_migrations
