#include "app/features/customers/runtime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include <QCoreApplication>
#include <QThread>

#include "app/bridge/feature_wiring.h"
#include "app/common/arena.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customer_views/legacy_import.h"
#include "app/features/customer_views/sample_data.h"
#include "app/features/customer_views/views.h"
#include "app/features/customer_views/workspaces.h"
#include "app/features/customers/records_filename_migration.h"
#include "app/features/temp_sessions/record_temp_session.h"
#include "app/platform/process.h"
#include "app/platform/thread_locks.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::customers {

// The register underneath is this feature's own vocabulary.
using namespace customer_register;

namespace dl = ovra::features::customer_register;

namespace {

std::mutex g_extraction_lock;
RecordPdfExtraction g_extraction;

// A stored record CSV by its name: basic, detail or prescription, never a table of the program.
bool is_record_csv_name(const std::string& file_name) {
    static const std::vector<std::string> excluded = {"customer_files.csv", "activities.csv", "고객리스트.csv",
                                                      "_record_metadata.json"};
    if (std::find(excluded.begin(), excluded.end(), file_name) != excluded.end() ||
        common::starts_with(file_name, "_merged_") || !common::ends_with(common::lower(file_name), ".csv"))
        return false;
    const std::string type = infer_customer_file_type(file_name);
    return type == "basic_records_csv" || type == "detail_records_csv" ||
           features::temp_sessions::_is_prescription_record_name(file_name);
}

void release_free_memory_soon();

}  // namespace

// --- the register

Json add_customer(const Json& data) {
    if (!data.is_object())
        throw ValueError("customer data must be an object");
    Json added = customer_register::add_customer(data, dl::register_store());
    // The register was read and written whole on the caller's thread: the pages it freed stay
    // with that thread unless handed back, beside the list the next build makes elsewhere.
    release_free_memory_soon();
    return added;
}

bool update_customer(const Json& customer_id, const Json& data) {
    if (!data.is_object())
        throw ValueError("customer data must be an object");
    return customer_register::update_customer(customer_id, data, dl::register_store());
}

bool delete_customer(const Json& customer_id) {
    return customer_register::delete_customer(customer_id, dl::register_store());
}

bool _set_customer_analysis_pending(const Json& customer_code, const Json& customer_name) {
    return customer_register::set_customer_analysis_pending(customer_code, customer_name, dl::register_store());
}

Json _get_customers_basic(std::vector<size_t>* register_rows) {
    // Held across the read and the repairs, so a register edit meanwhile is not written over.
    std::lock_guard guard(dl::data_io_lock());
    customer_register::RegisterStore store = dl::register_store();
    // A read that may write nothing back leaves the list in memory.
    store.read_original_customers_csv = dl::_read_original_customers_csv;
    return customer_views::get_customers_basic(store, dl::CUSTOMER_META_FIELDS, register_rows);
}

Json get_customers_basic() {
    dl::_ensure_pii_encryption_migrated();
    return _get_customers_basic();
}

namespace {

// Whether this is the window's thread (none when there is no application).
bool on_window_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

Json build_full_list(std::vector<size_t>* register_rows = nullptr) {
    // A large book's list is millions of small blocks: taken from the C library's arenas and
    // given back there, they took about half of the build. A worker takes them from its pool;
    // the window's thread keeps to the C library.
    std::optional<common::ArenaScope> arena;
    if (!on_window_thread())
        arena.emplace();
    customer_views::FullListSources sources;
    sources.data_lock = &dl::data_io_lock();
    sources.get_customers_basic = [register_rows] {
        dl::_ensure_pii_encryption_migrated();
        return _get_customers_basic(register_rows);
    };
    sources.register_rows = register_rows;
    sources.build_customer_file_stats = _build_customer_file_stats;
    sources.build_customer_insurance_stats = _build_customer_insurance_stats;
    sources.load_customer_meta = dl::_load_customer_meta;
    sources.write_customer_meta = dl::_write_customer_meta;
    return customer_views::get_customers(sources);
}

// "<size>:<hash of the bytes>" of a file, read 64 KB at a time: after a change every reader
// of the list takes a stamp at once, and a whole register read by each of them stayed in as
// many allocator arenas at the program's peak. Throws when the file cannot be read.
std::string file_bytes_stamp(const fs::path& file) {
    std::size_t size = 0;
    std::size_t hash = 0;
    common::read_file_blocks(file, [&](std::string_view block) {
        hash = (hash ^ std::hash<std::string_view>{}(block)) * 0x100000001B3ULL;
        size += block.size();
    });
    return std::to_string(size) + ':' + std::to_string(hash);
}

// Everything the full list is made from as it is on disk now: the register, its metadata and
// the insurance index byte for byte, each stored file's place, change time and size, today and
// the protection setting. "" when any of it cannot be read.
std::string full_list_stamp() {
    try {
        std::string stamp = common::format_datetime(common::today_local());
        stamp += storage::is_local_encryption_enabled() ? "|protected" : "|plain";
        for (const fs::path& file : {dl::_customers_file(), dl::customer_meta_file(),
                                     wired_table<CustomersSources>().insurance_snapshots_file()}) {
            std::error_code ec;
            stamp += '|' + file.string() + ':' + (fs::exists(file, ec) ? file_bytes_stamp(file) : std::string("none"));
        }
        stamp += '|' + common::record_files_stamp(dl::_test_db_dir());
        return stamp;
    } catch (const std::exception&) {
        return {};
    }
}

// The last full list with the stamp it was built at, and the build others wait for.
struct FullListCache {
    std::mutex lock;
    std::condition_variable built;
    std::string stamp;
    std::shared_ptr<const KeptCustomerList> list;
    // The stamp of the build under way ("" when none) and the thread that runs it.
    std::string building;
    std::thread::id builder;
    // Counts the builds that ended: a stamp taken before one ended may no longer be what is on
    // disk.
    unsigned long long builds_ended = 0;
};

FullListCache& full_list_cache() {
    static FullListCache cache;
    return cache;
}

// A caller that holds the data lock may keep the build it waits for from ever finishing: it
// waits this long at most, then builds the list itself.
constexpr auto LIST_BUILD_WAIT = std::chrono::seconds(2);

// A build frees most of what it made, and the allocator keeps those pages for the thread that
// built: with each build on a thread of its own they add up. They go back to the system after
// each build, on a thread of its own, as handing them back takes a tenth of a second.
void release_free_memory_soon() {
    static std::atomic<bool> asked{false};
    static std::atomic<bool> releasing{false};
    asked = true;
    if (releasing.exchange(true))
        return;
    try {
        std::thread([] {
            do {
                while (asked.exchange(false))
                    platform::release_free_memory();
                releasing = false;
            } while (asked && !releasing.exchange(true));
        }).detach();
    } catch (...) {
        // No thread (or no memory for one) to spare: the pages stay with the allocator until
        // the next ask.
        releasing = false;
    }
}

// The window freezes while its thread waits, and a thread that holds the data lock may hold up
// the build itself: either reads for itself rather than wait for another's build.
bool may_wait_for_build() {
    if (platform::is_held_by_this_thread(dl::data_io_lock()))
        return false;
    return !on_window_thread();
}

// Whether this thread may take the shared list, built or waited for, in place of a read of its
// own: never the window's thread, a holder of the data lock, nor the thread building the list.
bool may_share_list_build() {
    if (!may_wait_for_build())
        return false;
    FullListCache& cache = full_list_cache();
    std::lock_guard guard(cache.lock);
    return cache.building.empty() || cache.builder != std::this_thread::get_id();
}

}  // namespace

std::shared_ptr<const KeptCustomerList> kept_customer_list(bool wait_for_build) {
    FullListCache& cache = full_list_cache();
    // The stamp reads every file the list is made from: not for nothing.
    {
        std::lock_guard guard(cache.lock);
        if (!cache.list && (cache.building.empty() || !wait_for_build))
            return nullptr;
    }
    const std::string stamp = full_list_stamp();
    if (stamp.empty())
        return nullptr;
    std::unique_lock guard(cache.lock);
    // A build from the same files elsewhere gives what a read here would.
    if (wait_for_build && may_wait_for_build())
        cache.built.wait(guard, [&] {
            return cache.building != stamp || cache.builder == std::this_thread::get_id() ||
                   (cache.list && cache.stamp == stamp);
        });
    return cache.list && cache.stamp == stamp ? cache.list : nullptr;
}

Json get_customers() {
    return *customer_list();
}

std::shared_ptr<const Json> shared_customer_list() {
    return may_share_list_build() ? customer_list() : nullptr;
}

namespace {

std::shared_ptr<const Json> customers_of(std::shared_ptr<const KeptCustomerList> kept) {
    if (!kept)
        return nullptr;
    const Json* customers = &kept->customers;
    return std::shared_ptr<const Json>(std::move(kept), customers);
}

}  // namespace

// Pages, the dashboard and the reminders ask for the list at once and again on every show: a
// list built while nothing it is made from changed is given to every caller that finds the
// same stamp. One list is built at a time: a caller that comes during a build waits for it,
// however long it takes, unless it holds the data lock the build may need.
std::shared_ptr<const Json> customer_list() {
    dl::_ensure_pii_encryption_migrated();
    const bool may_hold_up_build = platform::is_held_by_this_thread(dl::data_io_lock());
    FullListCache& cache = full_list_cache();
    std::unique_lock guard(cache.lock);
    std::string stamp;
    const auto kept = [&] { return cache.list && cache.stamp == stamp; };
    // The thread that builds never waits for itself: a source of the list may ask for it.
    const auto held_back = [&] {
        return !kept() && !cache.building.empty() && cache.builder != std::this_thread::get_id();
    };
    // A caller that waited through a build holds a stamp of the files before it: a list built
    // under that stamp would be of the files now yet never match them, and the next caller
    // would build again, dropping it. The stamp is taken again after each build that ended
    // meanwhile, a few times at most, as the files may go on changing.
    for (int taken = 0;; ++taken) {
        const unsigned long long ended = cache.builds_ended;
        guard.unlock();
        stamp = full_list_stamp();
        if (stamp.empty())
            return std::make_shared<const Json>(build_full_list());
        guard.lock();
        if (may_hold_up_build)
            cache.built.wait_until(guard, std::chrono::steady_clock::now() + LIST_BUILD_WAIT,
                                   [&] { return !held_back(); });
        else
            cache.built.wait(guard, [&] { return !held_back(); });
        if (kept())
            return customers_of(cache.list);
        if (cache.builds_ended == ended || taken == 2 || held_back())
            break;
    }
    const bool leading = cache.building.empty();
    if (leading) {
        cache.building = stamp;
        cache.builder = std::this_thread::get_id();
    }
    // A list that no longer fits is not kept beside the one built now: a large book held twice
    // doubles the program's peak. It goes once its last reader lets go of it, outside the lock,
    // on a thread of its own while the new one is built: freeing a large book takes long.
    std::shared_ptr<const KeptCustomerList> stale = std::move(cache.list);
    cache.stamp.clear();
    guard.unlock();
    std::jthread disposer;
    if (stale) {
        try {
            disposer = std::jthread([old = std::move(stale)]() mutable {
                old.reset();
                release_free_memory_soon();
            });
        } catch (...) {
            // No thread (or no memory for one) to spare: the old list was let go here with the thread that never
            // started. The build goes on: readers wait for it to say it is done.
        }
    }
    auto finish = [&](std::shared_ptr<const KeptCustomerList> list) {
        std::shared_ptr<const KeptCustomerList> replaced;
        guard.lock();
        if (list) {
            cache.stamp = stamp;
            replaced = std::exchange(cache.list, std::move(list));
        }
        if (leading) {
            cache.building.clear();
            cache.builder = {};
            ++cache.builds_ended;
        }
        cache.built.notify_all();
        guard.unlock();
    };
    std::shared_ptr<const KeptCustomerList> list;
    try {
        auto built = std::make_shared<KeptCustomerList>();
        built->customers = build_full_list(&built->register_rows);
        if (!built->customers.is_array() || built->register_rows.size() != built->customers.size())
            built->register_rows.clear();
        list = std::move(built);
    } catch (...) {
        finish(nullptr);
        throw;
    }
    // Kept under the stamp taken before the build: a change made meanwhile (its own repairs
    // included) gives the next caller another stamp, and that caller builds the list again.
    finish(list);
    if (disposer.joinable())
        disposer.join();
    release_free_memory_soon();
    return customers_of(std::move(list));
}

Json get_customer_row(const std::string& code) {
    // The whole list is built: a record file is placed by every customer's name and code.
    const std::string wanted = common::strip(code);
    const std::shared_ptr<const Json> list = customer_list();
    if (list->is_array())
        for (const Json& customer : *list)
            if (common::strip(common::text_form(customer.value("code", Json("")))) == wanted)
                return customer;
    return nullptr;
}

Json _build_customer_file_stats(const Json& customers) {
    customer_views::FileStatsSources sources;
    sources.test_db_dir = dl::_test_db_dir();
    // The walk that checks where the files lie also gives them with their owners, when
    // those were made from the same maps.
    sources.ensure_customer_code_storage = [](const CustomerMaps& maps) -> std::optional<StoredFiles> {
        if (maps.empty()) {
            ensure_customer_code_storage(&maps);
            return std::nullopt;
        }
        StoredFiles listing;
        customer_register::ensure_customer_code_storage(file_store(), &maps, &listing);
        return listing;
    };
    sources.iter_customer_file_paths = dl::_iter_customer_file_paths;
    // The folder is found once for the walk: finding it reads the settings and makes it.
    sources.resolve_customer_file_owner = [db = sources.test_db_dir](const fs::path& path, const CustomerMaps& maps) {
        return customer_register::resolve_customer_file_owner(path, maps, db);
    };
    return customer_views::build_customer_file_stats(customers, sources);
}

Json _build_customer_insurance_stats() {
    return wired_table<CustomersSources>().customer_insurance_stats();
}

// --- the record-file store

std::optional<CustomerMaps> kept_reference_maps() {
    // The schedules and activities read these maps holding their own lock, which the window takes
    // to change one of theirs: waiting there for a large book's build would freeze the window for
    // it, where reading the register takes a fraction of that.
    const std::shared_ptr<const KeptCustomerList> kept = kept_customer_list(false);
    if (!kept || kept->register_rows.size() != kept->customers.size())
        return std::nullopt;
    // The list is newest first; the maps take the customers in the register's order.
    const Json& customers = kept->customers;
    std::vector<size_t> by_row(customers.size(), customers.size());
    for (size_t i = 0; i < customers.size(); ++i)
        if (const size_t row = kept->register_rows[i]; row < by_row.size())
            by_row[row] = i;
    const auto text = [](const Json& customer, const char* key) {
        const auto it = customer.find(key);
        return it == customer.end() || it->is_null() ? std::string() : common::strip(common::text_form(*it));
    };
    CustomerMaps maps;
    maps.by_code.reserve(customers.size());
    maps.by_name.reserve(customers.size());
    for (const size_t i : by_row) {
        if (i >= customers.size() || !customers[i].is_object())
            return std::nullopt;
        add_customer_reference(maps, text(customers[i], "code"), text(customers[i], "name"),
                               text(customers[i], "phone"));
    }
    return maps;
}

CustomerMaps _build_customer_reference_maps() {
    if (std::optional<CustomerMaps> kept = kept_reference_maps())
        return std::move(*kept);
    Json rows = dl::_read_original_customers_csv(dl::_customers_file());
    normalize_original_customer_rows(rows);
    return build_customer_reference_maps(rows);
}

bool is_registered_customer(const std::string& code) {
    if (code.empty())
        return false;
    std::lock_guard guard(dl::data_io_lock());
    for (const Json& row : dl::_read_original_customers_csv(dl::_customers_file())) {
        const auto it = row.find("code");
        if (it != row.end() && common::strip(common::text_form(*it)) == code)
            return true;
    }
    return false;
}

namespace {

// What the owner lookups read of a customer record: its code, name and phone as they are.
Json owner_fields(const Json& customer) {
    Json out = Json::object();
    if (!customer.is_object())
        return out;
    for (const char* key : {"code", "name", "phone"})
        if (const auto found = customer.find(key); found != customer.end())
            out[key] = *found;
    return out;
}

// The maps of the kept list, each customer as `take` gives it; none when no current list is kept.
// Each customer goes straight into the maps: a list made of them first would be one more copy.
template <typename Take>
CustomerMaps maps_of_list(const Json& customers, Take take) {
    CustomerMaps maps;
    maps.by_code.reserve(customers.size());
    maps.by_name.reserve(customers.size());
    for (const Json& customer : customers)
        add_customer_to_maps(maps, take(customer));
    return maps;
}

template <typename Take>
std::optional<CustomerMaps> maps_of_kept_list(Take take) {
    const std::shared_ptr<const KeptCustomerList> kept = kept_customer_list();
    if (!kept || !kept->customers.is_array())
        return std::nullopt;
    return maps_of_list(kept->customers, take);
}

}  // namespace

CustomerMaps _build_customer_owner_maps() {
    if (std::optional<CustomerMaps> kept = maps_of_kept_list(owner_fields))
        return std::move(*kept);
    if (const std::shared_ptr<const Json> list = shared_customer_list(); list && list->is_array())
        return maps_of_list(*list, owner_fields);
    CustomerMaps maps;
    for (const Json& customer : _get_customers_basic())
        add_customer_to_maps(maps, owner_fields(customer));
    return maps;
}

CustomerMaps _build_customer_maps() {
    // A list kept from what is on disk now holds the basic list, customer by customer: reading
    // and decrypting the register again would cost a large book a second list's time and memory.
    if (std::optional<CustomerMaps> kept = maps_of_kept_list(customer_views::basic_customer_of))
        return std::move(*kept);
    CustomerMaps maps;
    for (Json& customer : _get_customers_basic())
        add_customer_to_maps(maps, std::move(customer));
    return maps;
}

FileStore file_store() {
    FileStore store;
    store.test_db_dir = dl::_test_db_dir;
    store.build_customer_maps = _build_customer_maps;
    store.build_customer_reference_maps = _build_customer_reference_maps;
    store.customer_files_file = dl::customer_files_file();
    store.customer_files_fields = dl::CUSTOMER_FILES_FIELDS;
    store.data_lock = &dl::data_io_lock();
    store.set_customer_analysis_pending = [](const std::string& code, const std::string& name) {
        _set_customer_analysis_pending(code, name);
    };
    return store;
}

Json resolve_customer_file_path_identity(const fs::path& path, const CustomerMaps& maps) {
    return customer_register::resolve_customer_file_path_identity(path, maps, dl::_test_db_dir());
}

int ensure_customer_code_storage(const CustomerMaps* maps) {
    return customer_register::ensure_customer_code_storage(file_store(), maps);
}

Json sync_customer_files_index() {
    return customer_register::sync_customer_files_index(file_store());
}
storage_migrations::RelocationSources relocation_sources() {
    return {[] { return customer_register::_test_db_dir(); },
            [](const std::string& name) { return customer_register::infer_customer_file_type(name); },
            [] { customers::sync_customer_files_index(); }};
}
Json get_customer_files(bool sync) {
    return customer_register::get_customer_files(file_store(), sync);
}

bool delete_customer_file(const Json& customer_code, const Json& file_path, bool sync) {
    return customer_register::delete_customer_file(file_store(), customer_code, file_path, sync);
}

int delete_customer_files(const Json& customer_code, const Json& file_paths) {
    return customer_register::delete_customer_files(file_store(), customer_code, file_paths);
}

int delete_all_customer_files(const Json& customer_code) {
    return customer_register::delete_all_customer_files(file_store(), customer_code);
}

fs::path copy_customer_import_file(const Json& customer_code, const Json& customer_name, const fs::path& source_path) {
    return customer_register::copy_customer_import_file(file_store(), customer_code, customer_name, source_path);
}

fs::path save_customer_processed_frame(const Json& customer_code, const Json& customer_name,
                                       const fs::path& source_path, const common::CsvTable& table) {
    return customer_register::save_customer_processed_frame(file_store(), customer_code, customer_name, source_path,
                                                            table);
}

void update_record_metadata(const Json& customer_code, const Json& new_entries) {
    customer_register::update_record_metadata(file_store(), customer_storage_dir(file_store(), customer_code),
                                              new_entries);
}

Json save_customer_record_uploads(const Json& customer_code, const Json& customer_name,
                                  const std::vector<std::string>& source_paths,
                                  const std::optional<std::string>& password,
                                  const features::temp_sessions::ProgressCallback& progress_cb) {
    UploadHooks hooks;
    hooks.extraction = record_pdf_extraction();
    hooks.stage_temp_session = [](const std::vector<std::string>& paths,
                                  const features::temp_sessions::StageOptions& options) {
        return ovra::features::temp_sessions::stage_temp_session(paths, options);
    };
    hooks.cleanup_temp_session_dir = ovra::features::temp_sessions::_cleanup_session_dir;
    hooks.store_original_uploads = is_store_original_uploads_enabled();
    return customer_register::save_customer_record_uploads(file_store(), customer_code, customer_name, source_paths,
                                                           password, progress_cb, hooks);
}

bool is_store_original_uploads_enabled() {
    try {
        const Json value = wired_table<CustomersSources>().app_settings().value("store_original_uploads", Json(false));
        if (value.is_boolean())
            return value.get<bool>();
        if (value.is_string()) {
            const std::string text = common::lower(common::strip(value.get<std::string>()));
            return text == "true" || text == "1";
        }
    } catch (...) {
    }
    return false;
}

void set_record_pdf_extraction(RecordPdfExtraction extraction) {
    std::lock_guard guard(g_extraction_lock);
    g_extraction = std::move(extraction);
}

RecordPdfExtraction record_pdf_extraction() {
    RecordPdfExtraction out = wired_table<CustomersSources>().record_pdf_extraction();
    std::lock_guard guard(g_extraction_lock);
    if (!g_extraction.extract_temp_record_pdf)
        return out;
    // A set extraction reads the PDFs; the reader's error names and session stay the records'.
    RecordPdfExtraction set = g_extraction;
    if (!set.error_type_name)
        set.error_type_name = std::move(out.error_type_name);
    if (!set.open_reader_session)
        set.open_reader_session = std::move(out.open_reader_session);
    return set;
}

Json run_startup_records_filename_migration() {
    try {
        const Json summary = run_records_filename_migration(
            dl::_test_db_dir(), storage::storage_paths().local_data_dir / "_records_filename_mig_state.json",
            is_record_csv_name, [] { sync_customer_files_index(); });
        common::log::get("ovra.p2c_filename_mig")
            ->info("진료파일명 비식별화: renamed_this_run={}, overall={}, guard_skip={}",
                   common::text_form(summary.value("renamed_this_run", Json(0))),
                   common::text_form(summary["overall_status"]),
                   common::py_bool(summary.value("skipped_guard", false)));
        return summary;
    } catch (const std::exception& error) {
        common::log::get("ovra.p2c_filename_mig")
            ->warn("진료파일명 비식별화 마이그레이션 실패(앱 기동 계속): {}", error.what());
        return Json::object();
    }
}

// --- workspaces

namespace {

customer_views::WorkspaceStores workspace_stores() {
    customer_views::WorkspaceStores stores;
    stores.original_data_dir = dl::_customers_file().parent_path();
    stores.test_db_dir = dl::_test_db_dir();
    stores.get_customers = [] { return get_customers(); };
    stores.build_customer_maps = _build_customer_maps;
    stores.ensure_customer_code_storage = [](const CustomerMaps& maps) { ensure_customer_code_storage(&maps); };
    stores.resolve_customer_file_path_identity = [db = stores.test_db_dir](const fs::path& path,
                                                                           const CustomerMaps& maps) {
        return customer_register::resolve_customer_file_path_identity(path, maps, db);
    };
    stores.sync_customer_files_index = [] { sync_customer_files_index(); };
    stores.update_customer = [](const std::string& code, const Json& data) { return update_customer(code, data); };
    stores.get_schedules = wired_table<CustomersSources>().get_schedules;
    stores.write_schedules = wired_table<CustomersSources>().write_schedules;
    stores.get_activities = wired_table<CustomersSources>().get_activities;
    stores.write_activities = wired_table<CustomersSources>().write_activities;
    return stores;
}

}  // namespace

bool rename_customer_workspace(const Json& old_name, const Json& new_name, const std::string& customer_code) {
    return customer_views::rename_customer_workspace(old_name, new_name, workspace_stores(), customer_code);
}

Json get_customer_workspaces() {
    return customer_views::get_customer_workspaces(workspace_stores());
}

Json get_customer_workspace_open_target(const Json& name) {
    return customer_views::get_customer_workspace_open_target(name, workspace_stores());
}

bool delete_customer_workspace(const Json& name, const std::string& customer_code) {
    return customer_views::delete_customer_workspace(name, workspace_stores(), customer_code);
}

// --- the previous version's customer data

Json _read_legacy_original_customers_csv(const fs::path& path) {
    return customer_views::read_legacy_original_customers_csv(path, dl::ORIGINAL_CUSTOMERS_FIELDS);
}

Json get_legacy_customer_data_migration_info() {
    return customer_views::get_legacy_customer_data_migration_info(
        storage::storage_paths().local_data_dir, dl::_customers_file().parent_path(), dl::ORIGINAL_CUSTOMERS_FIELDS);
}

Json migrate_legacy_customer_data() {
    customer_views::LegacyImportStores stores;
    stores.source_dir = storage::storage_paths().local_data_dir;
    stores.customers_file = dl::_customers_file();
    stores.target_dir = stores.customers_file.parent_path();
    stores.original_customer_fields = dl::ORIGINAL_CUSTOMERS_FIELDS;
    stores.read_original_customers_csv = dl::_read_original_customers_csv;
    stores.write_original_customers_csv = [](const fs::path& path, const Json& rows) {
        dl::_write_original_customers_csv(path, rows);
    };
    stores.load_customer_meta = dl::_load_customer_meta;
    stores.write_customer_meta = dl::_write_customer_meta;
    stores.data_lock = &dl::data_io_lock();
    return customer_views::migrate_legacy_customer_data(stores);
}

// --- one-off data jobs

Json find_sample_customers() {
    return customer_views::find_sample_customers(get_customers());
}

Json purge_sample_data() {
    customer_views::SamplePurgeStores stores;
    stores.get_customers = [] { return get_customers(); };
    stores.delete_customer = [](const std::string& code) { return delete_customer(code); };
    stores.get_schedules = wired_table<CustomersSources>().get_schedules;
    stores.delete_schedule = [](const std::string& id) { wired_table<CustomersSources>().delete_schedule(id); };
    stores.get_activities = wired_table<CustomersSources>().get_activities;
    stores.delete_activity = [](const std::string& id) { wired_table<CustomersSources>().delete_activity(id); };
    stores.get_records = dl::get_records;
    // Its own lock, fresh for the run: the records table is not one of the data layer's writes.
    auto lock = std::make_shared<common::DataLock>();
    stores.write_records = [lock](const Json& rows) {
        common::write_csv(dl::records_file(), dl::RECORDS_FIELDS, rows, *lock);
    };
    return customer_views::purge_sample_data(stores);
}

bool _rename_anniv_file(const fs::path& old_table, const std::function<std::string()>& today) {
    try {
        const fs::path target = old_table.parent_path() / ("customer_anniversaries_migrated_" + today() + ".csv");
        fs::rename(old_table, target);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

std::string anniv_cell(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null())
        return {};
    return common::text_form(*it);
}

bool has_migrated_marker(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (common::starts_with(name, "customer_anniversaries_migrated_") && entry.path().extension() == ".csv")
            return true;
    }
    return false;
}

}  // namespace

Json migrate_anniversaries_to_schedules() {
    const fs::path old_table = dl::_customer_anniversaries_file();
    auto result = [](int inserted, int skipped, bool renamed, bool done) {
        return Json{{"inserted", inserted}, {"skipped", skipped}, {"renamed", renamed}, {"already_done", done}};
    };
    if (has_migrated_marker(old_table.parent_path()))
        return result(0, 0, false, true);
    if (!fs::exists(old_table))
        return result(0, 0, false, false);
    auto today = [] { return common::now_text("%Y%m%d"); };
    const Json rows = dl::_read_customer_anniversaries("");
    if (rows.empty()) {
        _rename_anniv_file(old_table, today);
        return result(0, 0, true, false);
    }
    std::map<std::string, std::string> code_to_name;
    try {
        for (const Json& customer : get_customers()) {
            const std::string code = common::strip(anniv_cell(customer, "code"));
            const std::string name = common::strip(anniv_cell(customer, "name"));
            if (!code.empty() && !name.empty())
                code_to_name[code] = name;
        }
    } catch (const std::exception&) {
        // Names stay empty for the codes not read.
    }
    using Key = std::tuple<std::string, std::string, std::string>;
    std::set<Key> natural_keys;
    std::map<std::string, std::string> event_to_schedule;
    try {
        for (const Json& row : wired_table<CustomersSources>().get_schedules()) {
            if (common::strip(anniv_cell(row, "schedule_type")) == "기념일")
                natural_keys.emplace(common::strip(anniv_cell(row, "customer_code")),
                                     common::strip(anniv_cell(row, "schedule_date")),
                                     common::strip(anniv_cell(row, "title")));
            const std::string event = common::strip(anniv_cell(row, "calendar_event_id"));
            if (!event.empty())
                event_to_schedule[event] = common::strip(anniv_cell(row, "id"));
        }
    } catch (const std::exception&) {
        natural_keys.clear();
        event_to_schedule.clear();
    }
    int inserted = 0, updated = 0, skipped = 0;
    for (const Json& row : rows) {
        const std::string code = common::strip(anniv_cell(row, "customer_code"));
        const std::string kind = common::strip(anniv_cell(row, "kind"));
        const std::string date = common::strip(anniv_cell(row, "date"));
        const std::string recurring = common::lower(common::strip(anniv_cell(row, "recurring")));
        const std::string event = common::strip(anniv_cell(row, "calendar_event_id"));
        const std::string raw_status = anniv_cell(row, "calendar_sync_status");
        auto name = code_to_name.find(code);
        Json mapped{{"customer_code", code},
                    {"customer_name", name == code_to_name.end() ? std::string() : name->second},
                    {"schedule_date", date},
                    {"schedule_time", ""},
                    {"schedule_type", "기념일"},
                    {"title", kind},
                    {"description", common::strip(anniv_cell(row, "memo"))},
                    {"recurring", recurring == "1" || recurring == "yes" || recurring == "true" ? "true" : "false"},
                    {"calendar_event_id", event},
                    {"calendar_sync_status", raw_status.empty() ? std::string("none") : common::strip(raw_status)}};
        if (kind.empty() && date.empty()) {
            ++skipped;
            continue;
        }
        if (auto it = event.empty() ? event_to_schedule.end() : event_to_schedule.find(event);
            it != event_to_schedule.end()) {
            bool ok = false;
            try {
                ok = wired_table<CustomersSources>().update_schedule(it->second, mapped);
            } catch (const std::exception&) {
            }
            ok ? ++updated : ++skipped;
            continue;
        }
        const Key key{code, date, kind};
        if (natural_keys.count(key)) {
            ++skipped;
            continue;
        }
        try {
            Json added = mapped;
            added["status"] = "예정";
            const Json stored = wired_table<CustomersSources>().add_schedule(added);
            const std::string stored_event = common::strip(anniv_cell(stored, "calendar_event_id"));
            if (!stored_event.empty())
                event_to_schedule[stored_event] = common::strip(anniv_cell(stored, "id"));
            natural_keys.insert(key);
            ++inserted;
        } catch (const std::exception&) {
            ++skipped;
        }
    }
    const bool renamed = _rename_anniv_file(old_table, today);
    return Json{{"inserted", inserted},
                {"updated", updated},
                {"skipped", skipped},
                {"renamed", renamed},
                {"already_done", false}};
}

}  // namespace ovra::features::customers
