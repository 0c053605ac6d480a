#include "app/features/insurance/runtime.h"

#include <mutex>

#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::insurance {

namespace {

struct RuntimeState {
    std::mutex mutex;
    std::shared_ptr<PendingCache> cache = std::make_shared<PendingCache>();
    std::function<Json()> get_customers;
    std::function<documents::parse_insurance_pdf::ParseResult(const fs::path&)> parser;
};

RuntimeState& state() {
    static RuntimeState s;
    return s;
}

common::DataLock& store_lock() {
    static common::DataLock lock;
    return lock;
}

void install_cache(std::shared_ptr<PendingCache> cache) {
    std::lock_guard guard(state().mutex);
    state().cache = std::move(cache);
}

}  // namespace

fs::path temp_insurance_store_file() {
    return storage::storage_paths().temp_data_dir / "temp_insurance_session.json";
}

fs::path temp_uploads_dir() {
    return storage::storage_paths().temp_data_dir / "uploads";
}

fs::path insurance_pending_dir() {
    return storage::storage_paths().cache_data_dir / "insurance_pending";
}

fs::path insurance_snapshots_file() {
    return storage::storage_paths().local_data_dir / "insurance_snapshots.json";
}

std::shared_ptr<PendingCache> insurance_pending_cache() {
    std::lock_guard guard(state().mutex);
    return state().cache;
}

void set_insurance_customer_source(std::function<Json()> get_customers) {
    std::lock_guard guard(state().mutex);
    state().get_customers = std::move(get_customers);
}

void set_insurance_report_parser(std::function<documents::parse_insurance_pdf::ParseResult(const fs::path&)> parser) {
    std::lock_guard guard(state().mutex);
    state().parser = std::move(parser);
}

InsuranceContext insurance_context() {
    InsuranceContext ctx;
    ctx.temp_insurance_store_file = temp_insurance_store_file();
    ctx.temp_uploads_dir = temp_uploads_dir();
    ctx.insurance_pending_dir = insurance_pending_dir();
    ctx.insurance_snapshots_file = insurance_snapshots_file();
    ctx.analysis_scrapes_dir = storage::storage_paths().analysis_scrapes_dir;
    ctx.data_lock = &customer_register::data_io_lock();
    ctx.store_lock = &store_lock();
    ctx.install_cache = install_cache;
    {
        std::lock_guard guard(state().mutex);
        ctx.cache = state().cache;
        ctx.get_customers = state().get_customers ? common::ListSource(state().get_customers)
                                                  : common::ListSource([] { return customers::customer_list(); });
        ctx.build_outputs_for_pdf = state().parser ? state().parser : [](const fs::path& path) {
            return documents::parse_insurance_pdf::build_outputs_for_pdf(path);
        };
        if (state().parser)
            ctx.build_outputs_for_protected_pdf = [parser = state().parser](const fs::path& path, const std::string&) {
                return parser(path);
            };
        else
            ctx.build_outputs_for_protected_pdf = [](const fs::path& path, const std::string& password) {
                return documents::parse_insurance_pdf::build_outputs_for_pdf(path, password);
            };
    }
    ctx.build_customer_maps = [get_customers = ctx.get_customers] {
        return customer_register::build_customer_maps(*get_customers());
    };
    ctx.copy_customer_import_file = [](const Json& code, const Json& name, const fs::path& source) {
        return customers::copy_customer_import_file(code, name, source);
    };
    ctx.sync_customer_files_index = [] { customers::sync_customer_files_index(); };
    ctx.customer_storage_dir = [](const std::string& code) {
        return customer_register::_customer_storage_dir(Json(code));
    };
    ctx.store_original_uploads = customers::is_store_original_uploads_enabled;
    ctx.new_session_id = ovra::features::temp_sessions::_session_id;
    return ctx;
}

Json sync_insurance_capture_index() {
    return sync_insurance_capture_index(insurance_context());
}

Json get_insurance_snapshots(bool sync) {
    return get_insurance_snapshots(insurance_context(), sync);
}

Json read_temp_insurance_store() {
    return read_temp_insurance_store(insurance_context());
}

void write_temp_insurance_store(const Json& data) {
    write_temp_insurance_store(insurance_context(), data);
}

size_t load_pending_insurance_csvs() {
    auto cache = std::make_shared<PendingCache>();
    for (auto& [id, entry] : load_pending_insurance_csvs(insurance_pending_dir()))
        cache->put(id, std::move(entry));
    const size_t count = cache->ids().size();
    install_cache(std::move(cache));
    return count;
}

fs::path write_pending_insurance_csv(const std::string& snapshot_id, const RowSets& rows) {
    return write_pending_insurance_csv(insurance_context(), snapshot_id, rows);
}

int remove_interrupted_pending_writes() {
    // A write holds the data lock from its temporary file to the rename.
    std::lock_guard guard(customer_register::data_io_lock());
    return remove_interrupted_pending_writes(insurance_pending_dir());
}

std::vector<fs::path> pending_insurance_csv_files() {
    return pending_insurance_csv_files(insurance_pending_dir());
}

Json build_temp_insurance_snapshot(const std::vector<fs::path>& files, const std::string& customer_code,
                                   const std::string& snapshot_id) {
    return build_temp_insurance_snapshot(insurance_context(), files, customer_code, snapshot_id);
}

std::pair<Json, bool> hydrate_temp_insurance_session(const Json& session) {
    return hydrate_temp_insurance_session(insurance_context(), session);
}

Json create_temp_insurance_session(const std::vector<fs::path>& files, const std::string& session_id,
                                   const std::optional<fs::path>& session_dir) {
    return create_temp_insurance_session(insurance_context(), files, session_id, session_dir);
}

void delete_temp_insurance_session_files(const Json& session) {
    delete_temp_insurance_session_files(insurance_context(), session);
}

void clear_temp_insurance_session() {
    clear_temp_insurance_session(insurance_context());
}

bool delete_insurance_snapshot(const Json& snapshot_id) {
    return delete_insurance_snapshot(insurance_context(), snapshot_id);
}

long long delete_all_insurance_snapshots() {
    return delete_all_insurance_snapshots(insurance_context());
}

Json stage_temp_insurance_files(const Json& source_paths) {
    return stage_temp_insurance_files(insurance_context(), source_paths);
}

Json stage_temp_insurance_uploads(const Json& upload_items) {
    return stage_temp_insurance_uploads(insurance_context(), upload_items);
}

Json save_temp_insurance_session(const Json& snapshot_id, const Json& customer_code) {
    InsuranceContext ctx = insurance_context();
    // The setting is asked once per save, before anything else happens.
    const bool store_original = customers::is_store_original_uploads_enabled();
    ctx.store_original_uploads = [store_original] { return store_original; };
    return save_temp_insurance_session(ctx, snapshot_id, customer_code);
}

Json get_insurance_workspace(bool sync) {
    return get_insurance_workspace(insurance_context(), sync);
}

Json build_customer_insurance_stats() {
    return build_customer_insurance_stats(get_insurance_snapshots(false));
}

}  // namespace ovra::features::insurance
