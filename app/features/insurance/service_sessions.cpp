// Temporary upload sessions: the report snapshot of a session's PDF, creation and removal,
// the store with hydration and migration, staging, and saving a session to a customer.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "app/common/base64.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/files.h"
#include "app/features/customer_register/service.h"
#include "app/features/insurance/service.h"
#include "app/features/insurance/service_util.h"
#include "app/storage/security.h"
#include "app/storage/storage_paths.h"

namespace ovra::features::insurance {

using namespace detail;
using common::strip;

namespace {

Json default_store() {
    return Json{{"active_session_id", ""}, {"sessions", Json::array()}, {"updated_at", ""}};
}

Json parse_failure_snapshot(const fs::path& primary, const std::string& customer_code, const std::string& snapshot_id,
                            const std::string& fallback_name, const std::string& captured_at,
                            const std::string& error) {
    const std::string failure =
        "PDF를 업로드했지만 현재 양식 파싱에 실패했습니다.\n\n파일: " + primary.filename().string() +
        "\n오류: " + error;
    Json sections = Json::object();
    sections["overall_summary"] = Json{{"title", "전체요약"}, {"text", failure}, {"tables", Json::array()}};
    sections["subscription_status"] = Json{{"title", "가입현황"}, {"text", failure}, {"tables", Json::array()}};
    sections["diagnosis_analysis"] = Json{{"title", "진단/분석"},
                                          {"text", "이 PDF 양식은 현재 추가 대응이 필요합니다."},
                                          {"enabled", false},
                                          {"tables", Json::array()}};
    return file_snapshot_record(snapshot_id, customer_code, fallback_name, captured_at, REPORT_PAGE_TITLE,
                                primary.string(), std::move(sections),
                                Json{{"monthly_premium", ""},
                                     {"contract_status", "-"},
                                     {"contract_count", ""},
                                     {"coverage_status", PARSE_FAILED_STATUS},
                                     {"base_coverage", ""}});
}

void unlink_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw_os_error(errno, path.string());
}

std::string session_snapshot_id(const Json& session) {
    std::string id = trimmed(record_of(session, "snapshot"), "id");
    return id.empty() ? TEMP_SNAPSHOT_PREFIX + trimmed(session, "id") : id;
}

std::string session_code(const Json& session) {
    std::string code = trimmed(session, "code");
    return code.empty() ? trimmed(record_of(session, "snapshot"), "customer_code") : code;
}

// The name as one entry of a folder: separators and characters file systems refuse become "_".
std::string file_name_component(const std::string& name) {
    std::string out;
    for (char32_t cp : common::to_u32(name)) {
        if (cp < 0x20 || cp == U'/' || cp == U'\\' || cp == U':' || cp == U'*' || cp == U'?' || cp == U'"' ||
            cp == U'<' || cp == U'>' || cp == U'|')
            out.push_back('_');
        else
            common::append_utf8(out, cp);
    }
    out = strip(out);
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    if (out.empty() || out.find_first_not_of('.') == std::string::npos)
        out = "고객";
    return out;
}

// Puts a staged batch at the head of the store, keeps the first 50, and removes the files of
// the sessions that fall out once the store is written.
void store_batch(const InsuranceContext& ctx, const Json& new_sessions) {
    Json trimmed_off = Json::array();
    {
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_temp_insurance_store(ctx);
        Json combined = new_sessions;
        for (const Json& session : list_of(store, "sessions"))
            combined.push_back(session);
        Json kept = Json::array();
        for (size_t i = 0; i < combined.size(); ++i)
            (i < static_cast<size_t>(MAX_TEMP_SESSIONS) ? kept : trimmed_off).push_back(combined[i]);
        store["sessions"] = std::move(kept);
        store["active_session_id"] = trimmed(new_sessions[0], "id");
        store["updated_at"] = common::now_text();
        write_temp_insurance_store(ctx, store);
    }
    for (const Json& session : trimmed_off)
        delete_temp_insurance_session_files(ctx, session);
}

fs::path make_session_dir(const InsuranceContext& ctx, const std::string& session_id) {
    const fs::path dir = ctx.insurance_upload_root() / session_id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw_os_error(ec.value(), dir.string());
    return dir;
}

void make_upload_root(const InsuranceContext& ctx) {
    std::error_code ec;
    fs::create_directories(ctx.insurance_upload_root(), ec);
    if (ec)
        throw_os_error(ec.value(), ctx.insurance_upload_root().string());
}

}  // namespace

// --- the session's report snapshot

namespace {

// A report's snapshot and whom the report itself names, or, when the report cannot be read,
// the failure's snapshot and its reason.
struct ReadSnapshot {
    Json snapshot;
    std::string failure;
    std::string insured_person;
};

ReadSnapshot read_temp_insurance_snapshot(const InsuranceContext& ctx, const std::vector<fs::path>& files,
                                          const std::string& customer_code, const std::string& snapshot_id,
                                          const std::optional<std::string>& password) {
    if (files.empty())
        throw ValueError("no report file given");
    const fs::path& primary = files.front();
    const std::string stem = primary.stem().string();
    std::string fallback = customer_register::extract_customer_name(Json(stem));
    if (fallback.empty())
        fallback = stem;
    if (fallback.empty())
        fallback = DEFAULT_UPLOAD_NAME;
    const std::string captured_at = common::now_text();

    documents::parse_insurance_pdf::ParseResult parsed;
    try {
        parsed = password && ctx.build_outputs_for_protected_pdf
                     ? ctx.build_outputs_for_protected_pdf(primary, *password)
                     : ctx.build_outputs_for_pdf(primary);
    } catch (const std::exception& error) {
        const std::string reason = failure_text(error);
        return {parse_failure_snapshot(primary, customer_code, snapshot_id, fallback, captured_at, reason), reason, ""};
    }
    const RowSets rows = row_sets_of_report(parsed);
    // A PDF of no pages, or one cut short, parses into an empty report: no report was read.
    if (!holds_report_lines(rows)) {
        const std::string reason = documents::parse_insurance_pdf::kNotAReportMessage;
        return {parse_failure_snapshot(primary, customer_code, snapshot_id, fallback, captured_at, reason), reason, ""};
    }
    try {
        const fs::path csv_path = write_pending_insurance_csv(ctx, snapshot_id, rows);
        if (ctx.cache)
            ctx.cache->put(snapshot_id, cache_entry_of(rows, csv_path));
    } catch (const std::exception&) {
        // The session still shows its snapshot; it is parsed again when it is next read.
    }
    return {build_snapshot_from_rows(rows.summary_row, rows.summary_view_rows, rows.detail_view_rows, snapshot_id,
                                     customer_code, primary.string(), captured_at, fallback, rows.diagnosis_rows),
            "", trimmed(rows.summary_row, "customer_name")};
}

}  // namespace

Json build_temp_insurance_snapshot(const InsuranceContext& ctx, const std::vector<fs::path>& files,
                                   const std::string& customer_code, const std::string& snapshot_id,
                                   const std::optional<std::string>& password) {
    return read_temp_insurance_snapshot(ctx, files, customer_code, snapshot_id, password).snapshot;
}

// --- creation and removal

namespace {

// The session of `files` around its read snapshot; `failure` says why the report could not be read.
Json temp_insurance_session(const InsuranceContext& ctx, const std::vector<fs::path>& files,
                            const std::string& session_id, const std::optional<fs::path>& session_dir,
                            const std::optional<std::string>& password, std::string* failure) {
    std::string id = strip(session_id);
    if (id.empty())
        id = ctx.new_session_id();
    const fs::path dir = session_dir ? *session_dir : ctx.insurance_upload_root() / id;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw_os_error(ec.value(), dir.string());
    const std::string code = TEMP_CODE_PREFIX + id;
    ReadSnapshot read = read_temp_insurance_snapshot(ctx, files, code, TEMP_SNAPSHOT_PREFIX + id, password);
    if (failure)
        *failure = read.failure;
    const std::string insured_person = read.insured_person;
    Json snapshot = std::move(read.snapshot);
    const std::string now = common::now_text();
    std::string name = customer_register::normalize_customer_name_text(Json(text_of(snapshot, "customer_name")));
    if (name.empty())
        name = DEFAULT_UPLOAD_NAME;
    Json items = Json::array();
    for (const fs::path& file : files) {
        std::error_code e;
        const auto size = fs::file_size(file, e);
        items.push_back(Json{{"path", file.string()},
                             {"file_name", file.filename().string()},
                             {"file_type", "insurance_pdf"},
                             {"size", e ? 0 : static_cast<long long>(size)}});
    }
    Json session = Json::object();
    session["id"] = id;
    session["code"] = code;
    session["dir"] = dir.string();
    session["created_at"] = now;
    session["updated_at"] = now;
    session["status"] = "draft";
    session["customer_name"] = name;
    session["files"] = std::move(items);
    session["snapshot"] = std::move(snapshot);
    session["saved_customer"] = Json::object();
    // Whom the report itself names, apart from a name taken from its file name.
    session["insured_person"] = insured_person;
    if (password)
        session["birth_date"] = storage::encrypt_pii(*password);
    return session;
}

}  // namespace

Json create_temp_insurance_session(const InsuranceContext& ctx, const std::vector<fs::path>& files,
                                   const std::string& session_id, const std::optional<fs::path>& session_dir,
                                   const std::optional<std::string>& password) {
    return temp_insurance_session(ctx, files, session_id, session_dir, password, nullptr);
}

void delete_temp_insurance_session_files(const InsuranceContext& ctx, const Json& session) {
    for (const Json& item : list_of(session, "files")) {
        const std::string path = trimmed(item, "path");
        std::error_code ec;
        if (!path.empty() && fs::is_regular_file(path, ec))
            unlink_if_present(path);
    }
    remove_dir_if_managed(Json(text_of(session, "dir")), ctx.insurance_upload_root());
    const std::string snapshot_id = trimmed(record_of(session, "snapshot"), "id");
    if (!snapshot_id.empty()) {
        unlink_if_present(ctx.insurance_pending_dir / (snapshot_id + ".csv"));
        if (ctx.cache)
            ctx.cache->erase(snapshot_id);
    }
}

// --- the store

std::pair<Json, bool> hydrate_temp_insurance_session(const InsuranceContext& ctx, const Json& session) {
    const Json old_snapshot = record_of(session, "snapshot");
    const Json section = record_of(record_of(old_snapshot, "sections"), "subscription_status");
    const Json tables = list_of(section, "tables");
    const Json table = !tables.empty() && tables[0].is_object() ? tables[0] : Json::object();
    std::vector<std::string> row_keys;
    for (const Json& key : list_of(table, "row_keys"))
        row_keys.push_back(strip(value_text(key)));
    const Json details = record_of(section, "product_details");
    const bool complete =
        !details.empty() && !row_keys.empty() &&
        std::all_of(row_keys.begin(), row_keys.end(), [&](const std::string& key) { return details.contains(key); });
    if (complete)
        return {session, false};

    const std::string snapshot_id = session_snapshot_id(session);
    const std::string code = session_code(session);
    std::string fallback = trimmed(session, "customer_name");
    if (fallback.empty())
        fallback = DEFAULT_UPLOAD_NAME;
    std::string captured_at = trimmed(old_snapshot, "captured_at");
    if (captured_at.empty())
        captured_at = common::now_text();
    std::vector<fs::path> paths;
    for (const Json& item : list_of(session, "files"))
        paths.emplace_back(trimmed(item, "path"));
    const std::string source = paths.empty() ? std::string() : paths.front().string();

    const auto with_snapshot = [&](Json snapshot, const std::string& fallback_name) {
        Json updated = session;
        const std::string name = trimmed(snapshot, "customer_name");
        updated["snapshot"] = std::move(snapshot);
        updated["customer_name"] = name.empty() ? fallback_name : name;
        updated["updated_at"] = common::now_text();
        return updated;
    };

    if (ctx.cache) {
        if (auto entry = ctx.cache->get(snapshot_id)) {
            const RowSets rows = row_sets_of(*entry);
            if (has_pending_insurance_cache_data(rows)) {
                Json snapshot =
                    build_snapshot_from_rows(rows.summary_row, rows.summary_view_rows, rows.detail_view_rows,
                                             snapshot_id, code, source, captured_at, fallback, rows.diagnosis_rows);
                if (!trimmed(old_snapshot, "saved_at").empty())
                    snapshot["saved_at"] = old_snapshot["saved_at"];
                return {with_snapshot(std::move(snapshot), fallback), true};
            }
            ctx.cache->erase(snapshot_id);
        }
    }
    std::vector<fs::path> existing;
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (!path.empty() && fs::exists(path, ec))
            existing.push_back(path);
    }
    if (existing.empty())
        return {session, false};
    std::optional<std::string> password;
    try {
        if (const std::string kept = storage::decrypt_pii(common::member_or_null(session, "birth_date")); !kept.empty())
            password = kept;
    } catch (const std::exception&) {
        // A birth date that no longer opens reads the report as unprotected; it fails as such.
    }
    Json snapshot = build_temp_insurance_snapshot(ctx, existing, code, snapshot_id, password);
    for (const char* key : {"captured_at", "saved_at"})
        if (!trimmed(old_snapshot, key).empty())
            snapshot[key] = old_snapshot[key];
    return {with_snapshot(std::move(snapshot), trimmed(session, "customer_name")), true};
}

Json read_temp_insurance_store(const InsuranceContext& ctx) {
    std::lock_guard guard(*ctx.store_lock);
    Json store = common::read_json(ctx.temp_insurance_store_file, default_store(), *ctx.data_lock);
    if (store["sessions"].is_array()) {
        bool changed = false;
        Json hydrated = Json::array();
        for (const Json& session : store["sessions"]) {
            if (!session.is_object())
                continue;
            auto [result, session_changed] = hydrate_temp_insurance_session(ctx, session);
            hydrated.push_back(std::move(result));
            changed = changed || session_changed;
        }
        if (changed) {
            store["sessions"] = std::move(hydrated);
            store["updated_at"] = common::now_text();
            common::write_json(ctx.temp_insurance_store_file, store, *ctx.data_lock);
        }
        return store;
    }

    // The older single-upload layout: one session per listed file that still exists.
    const fs::path root = ctx.insurance_upload_root();
    Json sessions = Json::array();
    int number = 0;
    for (const Json& entry : list_of(store, "files")) {
        if (!entry.is_object())
            continue;
        ++number;
        const std::string path = trimmed(entry, "path");
        std::error_code ec;
        if (path.empty() || !fs::is_regular_file(path, ec))
            continue;
        const std::string id = "legacy_" + std::to_string(number) + "_" + common::timestamp_token();
        const fs::path dir = root / id;
        fs::create_directories(dir, ec);
        if (ec)
            throw_os_error(ec.value(), dir.string());
        const fs::path copy = dir / fs::path(path).filename();
        common::copy_file_with_times(path, copy);
        sessions.push_back(create_temp_insurance_session(ctx, {copy}, id, dir));
    }
    Json migrated = Json::object();
    migrated["active_session_id"] = sessions.empty() ? std::string() : trimmed(sessions[0], "id");
    migrated["sessions"] = std::move(sessions);
    migrated["updated_at"] = common::now_text();
    common::write_json(ctx.temp_insurance_store_file, migrated, *ctx.data_lock);
    return migrated;
}

void write_temp_insurance_store(const InsuranceContext& ctx, const Json& data) {
    common::write_json(ctx.temp_insurance_store_file, data, *ctx.data_lock);
}

void clear_temp_insurance_session(const InsuranceContext& ctx) {
    std::lock_guard guard(*ctx.store_lock);
    common::reset_dir(ctx.insurance_upload_root());
    common::reset_dir(ctx.insurance_pending_dir);
    if (ctx.install_cache)
        ctx.install_cache(std::make_shared<PendingCache>());
    write_temp_insurance_store(
        ctx, Json{{"active_session_id", ""}, {"sessions", Json::array()}, {"updated_at", common::now_text()}});
}

// --- staging

namespace {

// The sessions of one upload. A report that cannot be read opens no session: its files go and
// its reason is told, so that a failed upload reads as one. When no report could be read the
// upload fails with every reason; otherwise the workspace names the ones left out
// ("upload_failures": [{name, error}]).
class StagedBatch {
public:
    explicit StagedBatch(const InsuranceContext& ctx) : m_ctx(ctx) {}
    std::string* failure() {
        m_failure.clear();
        return &m_failure;
    }
    void add(Json session) {
        if (m_failure.empty()) {
            m_sessions.push_back(std::move(session));
            return;
        }
        const Json files = list_of(session, "files");
        const std::string name = files.empty() ? std::string() : trimmed(files[0], "file_name");
        m_failures.push_back(Json{{"name", name}, {"error", m_failure}});
        delete_temp_insurance_session_files(m_ctx, session);
    }
    Json store() {
        if (m_sessions.empty())
            throw ValueError(upload_failures_text(m_failures));
        store_batch(m_ctx, m_sessions);
        Json workspace = get_insurance_workspace(m_ctx, false);
        if (!m_failures.empty())
            workspace["upload_failures"] = m_failures;
        return workspace;
    }

private:
    const InsuranceContext& m_ctx;
    Json m_sessions = Json::array();
    Json m_failures = Json::array();
    std::string m_failure;
};

}  // namespace

Json stage_temp_insurance_files(const InsuranceContext& ctx, const Json& source_paths) {
    const std::vector<fs::path> paths = picked_paths(source_paths);
    if (paths.empty())
        throw ValueError("선택한 파일이 없습니다.");
    make_upload_root(ctx);
    StagedBatch batch(ctx);
    for (const fs::path& path : paths) {
        if (common::lower(path.extension().string()) != ".pdf")
            throw ValueError(path.filename().string() + " 파일은 PDF만 업로드할 수 있습니다.");
        const std::string id = ctx.new_session_id();
        const fs::path dir = make_session_dir(ctx, id);
        const fs::path copy = dir / path.filename();
        common::copy_file_with_times(path, copy);
        batch.add(temp_insurance_session(ctx, {copy}, id, dir, std::nullopt, batch.failure()));
    }
    return batch.store();
}

Json stage_temp_insurance_uploads(const InsuranceContext& ctx, const Json& upload_items) {
    std::vector<Json> items;
    if (upload_items.is_array())
        for (const Json& item : upload_items)
            if (item.is_object())
                items.push_back(item);
    if (items.empty())
        throw ValueError("선택한 파일이 없습니다.");
    make_upload_root(ctx);
    StagedBatch batch(ctx);
    std::set<std::string> used;
    for (size_t n = 0; n < items.size(); ++n) {
        const Json& item = items[n];
        std::string name = trimmed(item, "name");
        if (name.empty())
            name = "insurance_" + std::to_string(n + 1) + ".pdf";
        if (const size_t cut = name.find_last_of("/\\"); cut != std::string::npos)
            name = name.substr(cut + 1);
        const fs::path name_path(name);
        if (common::lower(name_path.extension().string()) != ".pdf")
            throw ValueError(name + " 파일은 PDF만 업로드할 수 있습니다.");
        const std::string content = trimmed(item, "content_base64");
        if (content.empty())
            throw ValueError(name + " 파일 데이터가 비어 있습니다.");
        std::string stored = name;
        for (int counter = 1; used.count(common::lower(stored)) != 0; ++counter)
            stored = name_path.stem().string() + "_" + std::to_string(counter) + name_path.extension().string();
        used.insert(common::lower(stored));
        std::string bytes;
        try {
            bytes = common::base64_decode_strict(content);
        } catch (const Base64Error&) {
            throw ValueError(name + " 파일을 읽을 수 없습니다.");
        }
        const std::string id = ctx.new_session_id();
        const fs::path dir = make_session_dir(ctx, id);
        common::atomic_write_bytes(dir / stored, bytes);
        // A protected report comes with the birth date the page asked for.
        std::optional<std::string> password;
        if (const std::string digits = common::birth_date_password(trimmed(item, "birth_date")); !digits.empty())
            password = digits;
        batch.add(temp_insurance_session(ctx, {dir / stored}, id, dir, password, batch.failure()));
    }
    return batch.store();
}

std::string upload_failures_text(const Json& failures) {
    std::string said;
    if (!failures.is_array())
        return said;
    for (const Json& failure : failures)
        said += (said.empty() ? "" : " / ") + text_of(failure, "name") + ": " + text_of(failure, "error");
    return said;
}

// --- saving to a customer

Json save_temp_insurance_session(const InsuranceContext& ctx, const Json& snapshot_id, const Json& customer_code) {
    const std::string target_id = strip(value_text(snapshot_id));
    const std::string target_code = strip(value_text(customer_code));
    if (target_id.empty())
        throw ValueError("저장할 보장 분석 세션을 찾을 수 없습니다.");
    if (target_code.empty())
        throw ValueError("연결할 고객을 선택해 주세요.");
    Json customer;
    const std::shared_ptr<const Json> customer_list = ctx.get_customers();
    for (const Json& candidate : *customer_list) {
        if (trimmed(candidate, "code") == target_code) {
            customer = candidate;
            break;
        }
    }
    if (customer.is_null())
        throw ValueError("선택한 고객을 찾을 수 없습니다.");

    {
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_temp_insurance_store(ctx);
        Json session;
        Json remaining = Json::array();
        for (const Json& candidate : list_of(store, "sessions")) {
            if (session.is_null() && trimmed(record_of(candidate, "snapshot"), "id") == target_id)
                session = candidate;
            else
                remaining.push_back(candidate);
        }
        if (session.is_null())
            throw ValueError("저장할 보장 분석 세션을 찾을 수 없습니다.");
        const std::string name = trimmed(customer, "name");
        const std::string code = trimmed(customer, "code");

        Json saved = record_of(session, "snapshot");
        saved["customer_code"] = code;
        saved["customer_name"] = name;
        saved["id"] = common::safe_name(code + "_" + text_of(session, "id"));
        saved["saved_at"] = common::now_text();

        const Json index = get_insurance_snapshots(ctx, false);
        Json kept = Json::array({saved});
        if (index.is_array()) {
            for (const Json& entry : index) {
                const std::string entry_code = trimmed(entry, "customer_code");
                const std::string entry_name = trimmed(entry, "customer_name");
                const bool same = entry_code.empty() ? (!entry_name.empty() && entry_name == name) : entry_code == code;
                if (!same)
                    kept.push_back(entry);
            }
        }
        sort_newest_first(kept, "captured_at", "customer_name");
        // The index, the session's removal from the store and the pending table's move land
        // together: a kill in the middle never leaves a report that can be saved twice.
        common::FileSetWrite together(storage::file_sets_dir());
        write_insurance_snapshots(ctx, kept);

        if (ctx.store_original_uploads && ctx.store_original_uploads()) {
            for (const Json& item : list_of(session, "files")) {
                const std::string path = trimmed(item, "path");
                std::error_code ec;
                if (!path.empty() && fs::exists(path, ec))
                    ctx.copy_customer_import_file(Json(code), Json(name), path);
            }
        }

        const std::string session_snapshot = trimmed(record_of(session, "snapshot"), "id");
        // As the pending writer and the switch's conversion hold it: the table's stored form
        // does not change between its look here and its move.
        std::unique_lock data_guard(*ctx.data_lock);
        fs::path moved_rows;
        if (!session_snapshot.empty()) {
            const fs::path pending = ctx.insurance_pending_dir / (session_snapshot + ".csv");
            std::error_code ec;
            if (fs::is_regular_file(pending, ec)) {
                const fs::path folder = ctx.customer_storage_dir(code);
                fs::create_directories(folder, ec);
                if (ec)
                    throw_os_error(ec.value(), folder.string());
                moved_rows = common::unique_path(folder / (file_name_component(name) + "_보장분석.csv"));
                // A table written in clear before protection went on reaches the customer protected.
                if (storage::is_local_encryption_enabled() && !storage::is_file_encrypted(pending)) {
                    storage::write_encrypted_file(moved_rows, common::read_file_bytes(pending));
                    together.remove_after(pending);
                } else {
                    together.move_after(pending, moved_rows);
                }
            }
        }

        store["sessions"] = remaining;
        if (trimmed(store, "active_session_id") == trimmed(session, "id"))
            store["active_session_id"] = remaining.empty() ? std::string() : trimmed(remaining[0], "id");
        store["updated_at"] = common::now_text();
        write_temp_insurance_store(ctx, store);
        for (const Json& item : list_of(session, "files")) {
            const std::string path = trimmed(item, "path");
            std::error_code ec;
            if (!path.empty() && fs::is_regular_file(path, ec))
                together.remove_after(path);
        }
        together.commit();
        data_guard.unlock();
        // The customer's newest coverage file is the one of the report saved last, which the
        // index now holds for the customer: the workspace reads the report's date from it.
        if (!moved_rows.empty()) {
            std::error_code ec;
            fs::last_write_time(moved_rows, fs::file_time_type::clock::now(), ec);
        }

        if (!session_snapshot.empty() && ctx.cache)
            ctx.cache->erase(session_snapshot);
        delete_temp_insurance_session_files(ctx, session);
        if (ctx.sync_customer_files_index)
            ctx.sync_customer_files_index();
    }
    return get_insurance_workspace(ctx, false);
}

}  // namespace ovra::features::insurance
