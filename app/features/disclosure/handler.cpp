#include "app/features/disclosure/handler.h"

#include <cstdio>
#include <exception>
#include <memory>

#include <QPointer>
#include <QString>
#include <QTimer>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_threading.h"
#include "app/common/account_state.h"
#include "app/common/app_identity.h"
#include "app/common/errors.h"
#include "app/common/exception_hooks.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/json_shared_list.h"
#include "app/common/parallel.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/disclosure/analyzer_surgery_rules.h"
#include "app/disclosure/package.h"
#include "app/features/disclosure/ai_reply.h"
#include "app/features/disclosure/runtime.h"
#include "app/features/records/pdf_parser.h"
#include "app/rules/disclosure_bundle.h"
#include "app/rules/surgery_master.h"
#include "app/support/external_browser.h"

namespace ovra::features::disclosure {

namespace {

namespace engine = ovra::disclosure;
using common::member_or_null;
using common::strip;
using common::text_form;

constexpr double SYNC_TIMEOUT_SECONDS = 5.0;
constexpr double AI_TIMEOUT_SECONDS = 90.0;
constexpr const char* STALE_REASON = "재분석이 필요합니다.";
constexpr const char* NO_RECORDS = "진료기록이 없습니다. 먼저 진료기록을 업로드하세요.";
constexpr const char* SUPERSEDED_SENTINEL = "__disclosure_stage1_superseded__";

// Diagnostic lines of this handler go to standard output at once.
void out_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string today() {
    return common::now_text("%Y-%m-%d");
}

std::string now_iso() {
    return common::now_text("%Y-%m-%dT%H:%M:%S");
}

bool is_object_with(const Json& value, std::string_view key) {
    return value.is_object() && member_or_null(value, key).is_object();
}

// The texts of a Json that is a non-empty object or array.
bool non_empty(const Json& value) {
    return common::json_truthy(value);
}

std::string criteria_label_of(const std::string& criteria_id) {
    std::string label;
    try {
        label = text_form(member_or_null(engine::get_criteria_profile(criteria_id), "label"));
    } catch (const std::exception&) {
        label.clear();
    }
    return label.empty() ? criteria_id : label;
}

// The rule syncs and the cache reset before every Stage1 run: failures leave the rules on disk.
void sync_rules() {
    try {
        rules::disclosure_bundle::sync_from_server(std::nullopt, SYNC_TIMEOUT_SECONDS);
    } catch (const std::exception& error) {
        out_line(std::string("[disclosure] disclosure rule bundle sync skipped: ") + error.what());
    }
    try {
        rules::surgery_master::sync_from_server(std::nullopt, SYNC_TIMEOUT_SECONDS);
    } catch (const std::exception& error) {
        out_line(std::string("[disclosure] surgery master sync skipped: ") + error.what());
    }
    try {
        engine::reset_runtime_rule_cache();
    } catch (const std::exception&) {
        // The rules already loaded serve.
    }
}

// The record set of the person, or the failure message of a missing table.
Json load_checked_records(const std::string& customer_id) {
    Json records = load_customer_records(customer_id);
    if (!non_empty(records) || text_form(member_or_null(records, "basic")).empty())
        throw RuntimeError(NO_RECORDS);
    std::vector<std::string> missing;
    if (text_form(member_or_null(records, "basic_csv_path")).empty())
        missing.emplace_back("기본진료내역");
    if (text_form(member_or_null(records, "detail_csv_path")).empty())
        missing.emplace_back("세부진료내역");
    if (!missing.empty())
        throw RuntimeError("고지의무 분석에는 " + common::join(missing, "·") +
                           " 파일이 필요합니다. 진료기록에 해당 파일을 추가한 뒤 다시 [분석 실행]을 눌러주세요.");
    return records;
}

// The engine's result with its lists sharing their records: it is stored and shown as written
// out, and the copies are made only when a later step reads the kept record.
Json run_stage1(const std::string& customer_id, const Json& records, const std::string& reference_date,
                const std::string& criteria_id) {
    const std::string rx = text_form(member_or_null(records, "rx_csv_path"));
    std::optional<std::filesystem::path> rx_file;
    if (!rx.empty())
        rx_file = std::filesystem::path(rx);
    return engine::extract_stage1(customer_id, text_form(member_or_null(records, "customer_name")),
                                  text_form(member_or_null(records, "basic_csv_path")),
                                  text_form(member_or_null(records, "detail_csv_path")), rx_file, Json(reference_date),
                                  Json(criteria_id))
        .to_shared_json();
}

// "Bearer <token>" when signed in, then the JSON content type.
Json ai_headers() {
    Json headers = Json::object();
    const std::string token = common::get_token();
    if (!token.empty())
        headers["Authorization"] = "Bearer " + token;
    headers["Content-Type"] = "application/json";
    return headers;
}

void emit_progress(const QPointer<bridge::Bridge>& bridge, const std::string& text, const std::string& sub, int current,
                   int total) {
    out_line("[progress-emit-disc] " + text + " | " + sub + " | " + std::to_string(current) + "/" +
             std::to_string(total));
    if (bridge)
        bridge->_emit_progress(text, sub, current, total);
}

// The page's {result, meta} pair.
Json stored_pair(Json result, Json meta) {
    Json pair = common::json_object_with_capacity(2);
    common::append_member(pair, "result", std::move(result));
    common::append_member(pair, "meta", std::move(meta));
    return pair;
}

// The page text of a {result, meta} pair begun from the result's page text, with room for the
// meta, so that finishing it copies nothing.
std::string begin_pair_text(std::string_view page_result) {
    std::string begun;
    begun.reserve(page_result.size() + 4096);
    begun.append("{\"result\": ");
    begun.append(page_result);
    return begun;
}

// The page texts of a result from its stored pretty text: the result's, and the pair's begun.
std::pair<std::string, std::string> page_texts(std::string_view result_pretty) {
    std::string result = common::json_compact_from_pretty(result_pretty);
    std::string begun = begin_pair_text(result);
    return {std::move(result), std::move(begun)};
}

std::string finish_pair_text(std::string begun, const Json& meta) {
    begun += ", \"meta\": ";
    begun += common::json_compact(meta);
    begun += '}';
    return begun;
}

// Freeing a whole stored result takes tens of milliseconds that no page waits for.
void free_in_background(std::shared_ptr<const Json> doomed) {
    if (!doomed || doomed.use_count() > 1)
        return;
    common::start_daemon_thread("disclosure-free", [doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

void free_in_background(Json value) {
    if (!value.is_structured() || value.empty())
        return;
    // Emptied from its leaves up, in a fraction of the steps of the library's own teardown.
    auto doomed = std::make_shared<Json>(std::move(value));
    common::start_daemon_thread("disclosure-free", [doomed = std::move(doomed)] { common::json_free(*doomed); });
}

// What a superseded AI phase answers: the page is not told.
const std::string& superseded_text() {
    static const std::string text = common::json_compact(Json{{"superseded", true}});
    return text;
}

}  // namespace

// --- core

Json _analysis_runtime_metadata() {
    const Json meta = rules::disclosure_bundle::active_metadata();
    const auto text_or = [&meta](std::string_view key, const std::string& fallback) {
        const std::string value = common::truthy_text(member_or_null(meta, key));
        return value.empty() ? fallback : value;
    };
    const Json& fallback = member_or_null(meta, "fallback");
    const bool has_fallback = meta.is_object() && meta.contains("fallback");
    Json out = Json::object();
    out["engine_version"] = std::string("desktop-") + common::APP_VERSION;
    out["rules_bundle_id"] = text_or("bundle_id", "");
    out["rules_version"] = text_or("version", "");
    out["rules_revision"] = common::int_form(member_or_null(meta, "revision")).value_or(0);
    out["rules_sha256"] = text_or("rules_sha256", "");
    out["rules_source"] = text_or("source", "none");
    out["rules_fallback"] = has_fallback ? common::json_truthy(fallback) : true;
    out["rules_assignment_source"] = text_or("assignment_source", "global");
    out["rules_organization_id"] = member_or_null(meta, "organization_id");
    out["parser_version"] = std::string(records::PARSER_VERSION);
    out["input_schema_version"] = "medical-record-table-v1";
    return out;
}

DisclosureCore::DisclosureCore(RootFor root_for) : m_root_for(std::move(root_for)) {}

long long DisclosureCore::next_generation() {
    std::lock_guard guard(m_lock);
    return ++m_generation_seq;
}

void DisclosureCore::mark_inflight(const std::string& customer_id, const std::string& criteria_id,
                                   long long generation) {
    std::lock_guard guard(m_lock);
    m_inflight[{customer_id, criteria_id}] = generation;
}

void DisclosureCore::clear_inflight(const std::string& customer_id, const std::string& criteria_id,
                                    long long generation) {
    std::lock_guard guard(m_lock);
    const auto it = m_inflight.find({customer_id, criteria_id});
    if (it != m_inflight.end() && it->second == generation)
        m_inflight.erase(it);
}

bool DisclosureCore::is_inflight(const std::string& customer_id, const std::string& criteria_id,
                                 std::optional<long long> generation) {
    std::lock_guard guard(m_lock);
    const auto it = m_inflight.find({customer_id, criteria_id});
    if (it == m_inflight.end())
        return false;
    return !generation || it->second == *generation;
}

bool DisclosureCore::inflight_unlocked(const std::string& customer_id, const std::string& criteria_id) const {
    return m_inflight.contains({customer_id, criteria_id});
}

Json DisclosureBridgeHandler::_patch_orphaned_ai_pending(Json result) {
    common::json_reserve_members(result, 3);
    result["ai_pending"] = false;
    result["ai_failed"] = true;
    if (common::text_form(member_or_null(result, "ai_error")).empty())
        result["ai_error"] = "ai_pending_orphaned_on_restart";
    return result;
}

Json DisclosureCore::sanitize_stale_ai_pending(Json loaded, const std::string& customer_id,
                                               const std::string& criteria_id) {
    if (!loaded.is_object())
        return loaded;
    const Json& result = member_or_null(loaded, "result");
    if (!result.is_object() || !common::json_truthy(member_or_null(result, "ai_pending")))
        return loaded;
    if (is_inflight(customer_id, criteria_id))
        return loaded;
    loaded["result"] = DisclosureBridgeHandler::_patch_orphaned_ai_pending(std::move(loaded["result"]));
    return loaded;
}

std::optional<DisclosureCore::Written> DisclosureCore::write_locked(const std::string& customer_id,
                                                                    const std::string& criteria_id,
                                                                    std::optional<long long> generation,
                                                                    const BuildFn& build_fn, bool require_inflight,
                                                                    bool reads_latest, Json* unsaved, bool page_text,
                                                                    std::optional<Json> record_sources) {
    const Key key{customer_id, criteria_id};
    if (require_inflight) {
        const auto it = m_inflight.find(key);
        if (it == m_inflight.end() || !generation || it->second != *generation)
            return std::nullopt;
    }
    const std::filesystem::path root = m_root_for(customer_id);
    Json record = build_fn(reads_latest ? load_result(customer_id, criteria_id) : Json());
    const long long revision = ++m_revision_seq[key];
    if (!record.is_object())
        record = Json::object();
    common::json_reserve_members(record, 2);
    record["customer_id"] = customer_id;
    record["_revision"] = revision;
    engine::SaveOptions options;
    options.criteria = criteria_id;
    options.reference_date = member_or_null(record, "reference_date");
    options.data_issued_at = member_or_null(record, "data_issued_at");
    options.data_issued_date = member_or_null(record, "data_issued_date");
    options.data_issued_source = member_or_null(record, "data_issued_source");
    options.record_sources = std::move(record_sources);
    const std::string text = engine::disclosure_result_text(record);
    // The page's text is made from the stored text on a lasting worker while this thread writes
    // the files: a thread started for it would cost more than the text.
    std::pair<std::string, std::string> page;
    std::exception_ptr save_error, page_error;
    common::run_parallel(page_text ? 2 : 1, [&](size_t part) {
        try {
            if (part == 0)
                engine::save_disclosure_result_text(root, customer_id, text, options);
            else
                page = page_texts(text);
        } catch (...) {
            (part == 0 ? save_error : page_error) = std::current_exception();
        }
    });
    if (save_error) {
        if (unsaved != nullptr)
            *unsaved = std::move(record);
        std::rethrow_exception(save_error);
    }
    // Only this commit writes the pair's files and it holds the lock: the stored result is the
    // record just written, so only its meta is read back.
    Json meta = engine::load_disclosure_meta(root, customer_id, criteria_id);
    if (!meta.is_object())
        meta = Json::object();
    if (page_error)
        std::rethrow_exception(page_error);
    auto [page_result, page_pair] = std::move(page);
    return Written{std::move(record), std::move(meta), std::move(page_pair), std::move(page_result),
                   engine::get_result_path(root, customer_id, criteria_id)};
}

std::pair<bool, Json> DisclosureCore::commit(const std::string& customer_id, const std::string& criteria_id,
                                             std::optional<long long> generation, const BuildFn& build_fn,
                                             bool require_inflight, bool reads_latest, Json* unsaved,
                                             std::optional<Json> record_sources) {
    std::lock_guard guard(m_lock);
    std::optional<Written> written = write_locked(customer_id, criteria_id, generation, build_fn, require_inflight,
                                                  reads_latest, unsaved, false, std::move(record_sources));
    if (!written)
        return {false, nullptr};
    return {true, stored_pair(std::move(written->record), std::move(written->meta))};
}

std::optional<std::string> DisclosureCore::commit_text(const std::string& customer_id, const std::string& criteria_id,
                                                       std::optional<long long> generation, const BuildFn& build_fn,
                                                       bool require_inflight, bool reads_latest, Json* unsaved,
                                                       std::optional<Json> record_sources) {
    std::optional<Written> written;
    {
        std::lock_guard guard(m_lock);
        written = write_locked(customer_id, criteria_id, generation, build_fn, require_inflight, reads_latest, unsaved,
                               true, std::move(record_sources));
        if (!written)
            return std::nullopt;
        // Kept with the stamp of the file as written, taken while no other commit can write it.
        keep(written->path, common::file_change_stamp(written->path), std::move(written->record),
             std::move(written->page_result));
    }
    return finish_pair_text(std::move(written->page), written->meta);
}

void DisclosureCore::keep(const std::filesystem::path& result_path, std::string stamp, Json record,
                          std::string page_result) {
    Kept entry{result_path.lexically_normal(), std::move(stamp), std::make_shared<const Json>(std::move(record)),
               std::make_shared<const std::string>(std::move(page_result))};
    std::vector<std::shared_ptr<const Json>> dropped;
    {
        std::lock_guard guard(m_kept_lock);
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->path == entry.path) {
                dropped.push_back(std::move(it->record));
                m_kept.erase(it);
                break;
            }
        }
        m_kept.push_back(std::move(entry));
        while (m_kept.size() > KEPT_RECORDS) {
            dropped.push_back(std::move(m_kept.front().record));
            m_kept.erase(m_kept.begin());
        }
    }
    for (std::shared_ptr<const Json>& record : dropped)
        free_in_background(std::move(record));
}

std::optional<DisclosureCore::Kept> DisclosureCore::find_kept(const std::filesystem::path& result_path) {
    const std::filesystem::path path = result_path.lexically_normal();
    std::lock_guard guard(m_kept_lock);
    for (const Kept& entry : m_kept) {
        if (entry.path == path)
            return entry.stamp == common::file_change_stamp(path) ? std::optional<Kept>(entry) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<Json> DisclosureCore::read_result(const std::filesystem::path& result_path, bool shared) {
    if (const std::optional<Kept> kept = find_kept(result_path)) {
        // A kept Stage1 result may share records between its lists: the step that reads it gets
        // the copies, as if it had been read from its file, unless it takes shared lists.
        return shared ? common::json_copy_parallel(*kept->record) : common::json_copy_filled_parallel(*kept->record);
    }
    return engine::read_stored_object(result_path);
}

Json DisclosureCore::load_result(const std::string& customer_id, const std::string& criteria_id) {
    return engine::load_disclosure_result(m_root_for(customer_id), customer_id, criteria_id,
                                          [this](const std::filesystem::path& path) { return read_result(path); });
}

std::string DisclosureCore::load_result_text(const std::string& customer_id, const std::string& criteria_id) {
    // The store's lookup decides which file answers; a kept one stands in as a placeholder.
    std::optional<Kept> kept;
    std::filesystem::path read_path;
    std::string read_stamp;
    const auto read = [&](const std::filesystem::path& path) -> std::optional<Json> {
        kept = find_kept(path);
        if (kept)
            return Json::object();
        read_path = path;
        read_stamp = common::file_change_stamp(path);
        return engine::read_stored_object(path);
    };
    Json data = engine::load_disclosure_result(m_root_for(customer_id), customer_id, criteria_id, read);
    if (!non_empty(data))
        return {};
    if (kept) {
        const Json& record = *kept->record;
        const bool stale_pending = record.is_object() && common::json_truthy(member_or_null(record, "ai_pending")) &&
                                   !is_inflight(customer_id, criteria_id);
        if (!stale_pending)
            return finish_pair_text(begin_pair_text(*kept->page_result), member_or_null(data, "meta"));
        data["result"] = common::json_copy_parallel(record);
    } else if (!common::json_truthy(member_or_null(member_or_null(data, "result"), "ai_pending")) &&
               common::file_change_stamp(read_path) == read_stamp) {
        // Parsed once: kept like a record this process wrote, with the stamp from before the read.
        std::string page_result = common::json_compact_parallel(data["result"]);
        std::string text = finish_pair_text(begin_pair_text(page_result), member_or_null(data, "meta"));
        keep(read_path, std::move(read_stamp), std::move(data["result"]), std::move(page_result));
        return text;
    }
    data = sanitize_stale_ai_pending(std::move(data), customer_id, criteria_id);
    std::string text = common::json_compact_parallel(data);
    free_in_background(std::move(data));
    return text;
}

Json DisclosureCore::load_latest(const std::string& customer_id) {
    return engine::load_latest_any_criteria(
        m_root_for(customer_id), customer_id,
        [this](const std::filesystem::path& path) { return read_result(path, true); });
}

// --- handler

DisclosureBridgeHandler::DisclosureBridgeHandler(bridge::Bridge& bridge, std::filesystem::path root_dir,
                                                 const std::string& ai_disclosure_url,
                                                 bridge::DataFetchWorkerFactory data_fetch_worker_cls)
    : m_bridge(bridge),
      m_root_dir(std::move(root_dir)),
      m_ai_disclosure_url(strip(ai_disclosure_url)),
      m_data_fetch_worker_cls(std::move(data_fetch_worker_cls)),
      m_core(std::make_shared<DisclosureCore>([](const std::string& id) { return get_disclosure_root_for(id); })),
      m_open_url([](const std::string& address) { return support::external_browser::open_external_url(address); }) {
    if (!m_data_fetch_worker_cls)
        m_data_fetch_worker_cls = bridge::make_data_fetch_worker;
}

void DisclosureBridgeHandler::start_worker(const std::string& action, bridge::Fetcher fetcher,
                                           std::function<void(const std::string&, const std::string&)> on_finished,
                                           std::function<void(const std::string&)> on_failed) {
    start_worker(
        action, std::move(fetcher),
        [on_finished = std::move(on_finished)](const QString& name, const QString& payload) {
            if (on_finished)
                on_finished(name.toStdString(), payload.toStdString());
        },
        std::move(on_failed));
}

void DisclosureBridgeHandler::start_worker(const std::string& action, bridge::Fetcher fetcher,
                                           std::function<void(const QString&, const QString&)> on_finished,
                                           std::function<void(const std::string&)> on_failed) {
    bridge::DataFetchWorker* worker = m_data_fetch_worker_cls(action, std::move(fetcher));
    bridge::start_worker_thread(
        &m_bridge, m_bridge._data_fetch_threads, worker,
        [on_finished = std::move(on_finished)](const QString& name, const QString& payload) {
            if (on_finished)
                on_finished(name, payload);
        },
        [on_failed = std::move(on_failed)](const QString& detail) {
            if (on_failed)
                on_failed(detail.toStdString());
        });
}

void DisclosureBridgeHandler::run_analysis(const std::string& customer_id, const std::string& criteria) {
    const std::string criteria_id = engine::normalize_criteria_id(criteria);
    const std::string criteria_label = criteria_label_of(criteria_id);
    const long long generation = _next_ai_generation();
    _mark_ai_inflight(customer_id, criteria_id, generation);
    auto ai_request_box = std::make_shared<Json>(Json::object());
    std::shared_ptr<DisclosureCore> core = m_core;
    QPointer<bridge::Bridge> bridge(&m_bridge);

    bridge::Fetcher fetcher = [=]() -> Json {
        const auto progress = [&bridge](const std::string& sub, int current) {
            emit_progress(bridge, "고지의무 분석 진행 중...", sub, current, 2);
        };
        progress("진료기록 로드", 1);
        sync_rules();
        // Taken before the files are read: a file replaced between the two then marks the
        // result instead of passing for the one it was made from.
        Json sources = record_sources(customer_id);
        const Json records = load_checked_records(customer_id);
        progress("Stage1 룰 분석", 2);
        const std::string analysis_date = today();
        Json stage1 = run_stage1(customer_id, records, analysis_date, criteria_id);
        std::string reference_date = text_form(member_or_null(stage1, "reference_date"));
        if (reference_date.empty())
            reference_date = analysis_date;
        const auto issued = [&records](std::string_view key) { return strip(text_form(member_or_null(records, key))); };
        const std::string user_payload_text = engine::build_user_payload_text(engine::build_ai_payload(stage1));
        const Json headers = ai_headers();

        Json stage1_list = Json::array();
        stage1_list.push_back(std::move(stage1));
        auto build_stage1_result = [&](const Json&) {
            Json record = common::json_object_with_capacity(16);
            record["criteria"] = criteria_id;
            record["criteria_label"] = criteria_label;
            record["reference_date"] = reference_date;
            record["reference_date_source"] = "analysis_date";
            record["data_issued_at"] = issued("data_issued_at");
            record["data_issued_date"] = issued("data_issued_date");
            record["data_issued_source"] = issued("data_issued_source");
            record["stage1"] = std::move(stage1_list);
            record["stage2"] = nullptr;
            record["ai_failed"] = false;
            record["ai_error"] = "";
            record["ai_pending"] = true;
            record["runtime_metadata"] = _analysis_runtime_metadata();
            return record;
        };
        std::optional<std::string> page_text = core->commit_text(
            customer_id, criteria_id, generation, build_stage1_result, true, false, nullptr, std::move(sources));
        if (!page_text)
            throw RuntimeError(SUPERSEDED_SENTINEL);
        *ai_request_box =
            Json{{"customer_id", customer_id}, {"criteria_id", criteria_id}, {"criteria_label", criteria_label},
                 {"generation", generation},   {"headers", headers},         {"user_payload_text", user_payload_text}};
        return Json(std::move(*page_text));
    };

    auto on_finished = [this, customer_id, criteria_id, generation, ai_request_box](const QString& action,
                                                                                    const QString& payload) {
        if (!_is_ai_inflight(customer_id, criteria_id, generation))
            return;
        m_bridge.emit_data_ready(action, payload);
        m_bridge._toast("disclosure.analyze_done", "success");
        const Json request = *ai_request_box;
        if (request.empty())
            return;
        QTimer::singleShot(0, &m_bridge, [this, request] { _start_ai_phase(request); });
    };
    auto on_failed = [this, customer_id, criteria_id, generation](const std::string& error) {
        _clear_ai_inflight(customer_id, criteria_id, generation);
        if (error == SUPERSEDED_SENTINEL)
            return;
        m_bridge.emit_data_ready("disclosure_analysis_failed", error);
        m_bridge._toast("disclosure.analyze_failed", "error", {{"error", error}});
    };
    start_worker("disclosure_analysis", std::move(fetcher), std::move(on_finished), std::move(on_failed));
}

// --- AI phase

void DisclosureBridgeHandler::_start_ai_phase(const Json& req) {
    const std::string customer_id = text_form(member_or_null(req, "customer_id"));
    const std::string criteria_id = text_form(member_or_null(req, "criteria_id"));
    const std::string criteria_label = text_form(member_or_null(req, "criteria_label"));
    const long long generation = common::int_form(member_or_null(req, "generation")).value_or(0);
    if (!_is_ai_inflight(customer_id, criteria_id, generation))
        return;
    std::shared_ptr<DisclosureCore> core = m_core;
    const std::string url = m_ai_disclosure_url;
    const Json headers_json = member_or_null(req, "headers");
    const std::string user_payload = text_form(member_or_null(req, "user_payload_text"));

    bridge::Fetcher ai_fetcher = [=]() -> Json {
        Json answer = nullptr;
        bool failed = false;
        std::string error;
        std::optional<common::HttpResponse> response;
        try {
            common::HttpHeaders headers;
            if (headers_json.is_object()) {
                for (const auto& [name, value] : headers_json.items())
                    headers.emplace_back(name, text_form(value));
            }
            const Json body = {{"type", "disclosure"},
                               {"user_payload", user_payload},
                               {"criteria", criteria_id},
                               {"criteria_label", criteria_label}};
            response = common::http_send_json("POST", url, body, headers, AI_TIMEOUT_SECONDS);
            response->raise_for_status(url);
        } catch (const std::exception& transport) {
            failed = true;
            error = transport.what();
            out_line(std::string("[disclosure] Stage2 AI 실패(백그라운드) → Stage1 결과 유지: ") + error);
        }
        if (!failed) {
            try {
                const Json reply = response->json();
                if (!reply.is_object())
                    throw ValueError("the reply is not a JSON object");
                answer = normalize_ai_result(member_or_null(reply, "ai_analysis"));
            } catch (const std::exception& parse) {
                answer = nullptr;
                failed = true;
                error = std::string("ai_parse_failed: ") + parse.what();
            }
        }
        if (answer.is_null() && !failed) {
            failed = true;
            error = "ai_empty_response";
        }
        std::string payload_text;
        try {
            auto build_ai_merged = [&](Json latest) {
                Json merged = Json::object();
                if (non_empty(latest) && is_object_with(latest, "result"))
                    merged = std::move(latest["result"]);
                merged["stage2"] = answer;
                merged["ai_failed"] = failed;
                merged["ai_error"] = error;
                merged["ai_pending"] = false;
                return merged;
            };
            std::optional<std::string> text =
                core->commit_text(customer_id, criteria_id, generation, build_ai_merged, true);
            if (!text)
                return Json(superseded_text());
            payload_text = std::move(*text);
        } catch (const std::exception& save) {
            out_line(std::string("[disclosure] AI 결과 저장 실패(백그라운드): ") + save.what());
            payload_text = common::json_compact(Json{{"result",
                                                      {{"ai_pending", false},
                                                       {"ai_failed", true},
                                                       {"ai_error", std::string("save_failed: ") + save.what()}}},
                                                     {"meta", Json::object()}});
        }
        // The envelope's text with the payload's text set in as its last member.
        std::string envelope =
            common::json_compact(Json{{"superseded", false}, {"customer_id", customer_id}, {"criteria", criteria_id}});
        envelope.pop_back();
        envelope += ", \"payload\": " + payload_text + "}";
        return Json(std::move(envelope));
    };

    auto on_finished = [this, customer_id, criteria_id, generation](const QString& action, const QString& payload) {
        const bool superseded = payload == QString::fromStdString(superseded_text());
        if (!superseded && _is_ai_inflight(customer_id, criteria_id, generation))
            m_bridge.emit_data_ready(action, payload);
        _clear_ai_inflight(customer_id, criteria_id, generation);
    };
    auto on_failed = [this, customer_id, criteria_id, generation](const std::string& error) {
        out_line("[disclosure] AI 백그라운드 워커 실패: " + error);
        _clear_ai_inflight(customer_id, criteria_id, generation);
    };
    start_worker("disclosure_ai_updated", std::move(ai_fetcher), std::move(on_finished), std::move(on_failed));
}

// --- stored results

std::string DisclosureBridgeHandler::get_result(const std::string& customer_id, const std::string& criteria) {
    try {
        const std::string criteria_id = engine::normalize_criteria_id(criteria);
        std::string text = m_core->load_result_text(customer_id, criteria_id);
        return text.empty() ? _recompute_for_criteria(customer_id, criteria_id) : text;
    } catch (const std::exception& error) {
        try {
            m_bridge._toast("disclosure.result_load_failed", "error", {{"error", failure_text(error)}});
        } catch (const std::exception&) {
            // The page still gets its empty answer.
        }
        return "";
    }
}

std::string DisclosureBridgeHandler::_recompute_for_criteria(const std::string& customer_id,
                                                             const std::string& criteria_id) {
    Json source;
    try {
        source = m_core->load_latest(customer_id);
    } catch (const std::exception& error) {
        out_line(std::string("[disclosure] load_latest_any_criteria failed: ") + error.what());
        source = nullptr;
    }
    if (!source.is_object() || !non_empty(member_or_null(source, "result")))
        return "";
    std::string source_criteria = text_form(member_or_null(source, "criteria"));
    source = _sanitize_stale_ai_pending(std::move(source), customer_id,
                                        source_criteria.empty() ? criteria_id : source_criteria);
    if (source_criteria == criteria_id) {
        Json meta = member_or_null(source, "meta");
        Json pair = stored_pair(std::move(source["result"]), non_empty(meta) ? std::move(meta) : Json::object());
        std::string text = common::json_compact_parallel(pair);
        free_in_background(std::move(pair));
        return text;
    }
    // A result made from record files since changed or removed is no ground for another
    // criteria's: stored anew, the derived one would pass for current.
    // The derived result is made from the same record files, and keeps what they held.
    Json source_files = nullptr;
    try {
        const std::string dir = text_form(member_or_null(source, "dir"));
        if (!dir.empty() && !_record_change(customer_id, dir).empty()) {
            free_in_background(std::move(source));
            return "";
        }
        if (!dir.empty())
            source_files = engine::read_record_sources(dir).value_or(Json());
    } catch (const std::exception& error) {
        out_line(std::string("[disclosure] record file check failed: ") + error.what());
    }
    const std::string source_reference = text_form(member_or_null(member_or_null(source, "meta"), "reference_date"));
    Json recomputed;
    try {
        // The stored record is read for this call only: the engine takes it over, and the summary
        // shares the records it lists instead of copying them. The stored copies it drops take
        // milliseconds to free.
        Json replaced;
        recomputed =
            engine::recompute_stage1_for_criteria_shared(std::move(source["result"]), Json(criteria_id), &replaced);
        free_in_background(std::move(replaced));
    } catch (const std::exception& error) {
        out_line("[disclosure] recompute_stage1_for_criteria failed (criteria=" + criteria_id + "): " + error.what());
        return "";
    }
    common::json_reserve_members(recomputed, 10);
    recomputed["criteria"] = criteria_id;
    recomputed["criteria_label"] = criteria_label_of(criteria_id);
    recomputed["ai_pending"] = false;
    recomputed["ai_stale"] = true;
    recomputed["ai_stale_reason"] = STALE_REASON;
    recomputed["recomputed_from"] = source_criteria;
    recomputed["stage1_refreshed_at"] = now_iso();
    recomputed["runtime_metadata"] = _analysis_runtime_metadata();
    std::string reference = text_form(member_or_null(recomputed, "reference_date"));
    if (reference.empty()) {
        const Json& stage1 = member_or_null(recomputed, "stage1");
        if (stage1.is_array() && !stage1.empty())
            reference = text_form(member_or_null(stage1[0], "reference_date"));
    }
    if (reference.empty())
        reference = source_reference;
    recomputed["reference_date"] = reference;

    // Called once: the derived record is handed over (and handed back when it cannot be stored).
    auto build_recomputed_result = [&recomputed](Json current) -> Json {
        if (current.is_object() && is_object_with(current, "result") && !current["result"].empty())
            return std::move(current["result"]);
        return std::move(recomputed);
    };
    Json unsaved;
    try {
        std::optional<std::string> text =
            m_core->commit_text(customer_id, criteria_id, std::nullopt, build_recomputed_result, false, true, &unsaved,
                                std::move(source_files));
        if (text)
            return std::move(*text);
    } catch (const std::exception&) {
        // Shown although it could not be stored.
    }
    Json shown = stored_pair(unsaved.is_object() ? std::move(unsaved) : std::move(recomputed), Json::object());
    return common::json_compact_parallel(shown);
}

void DisclosureBridgeHandler::refresh_stage1_only(const std::string& customer_id, const std::string& criteria) {
    const std::string criteria_id = engine::normalize_criteria_id(criteria);
    const std::string criteria_label = criteria_label_of(criteria_id);
    std::shared_ptr<DisclosureCore> core = m_core;
    QPointer<bridge::Bridge> bridge(&m_bridge);

    bridge::Fetcher fetcher = [=]() -> Json {
        emit_progress(bridge, "고지의무 룰 갱신 중...", "Stage1 재계산", 1, 2);
        sync_rules();
        // Taken before the files are read: a file replaced between the two then marks the
        // result instead of passing for the one it was made from.
        Json sources = record_sources(customer_id);
        const Json records = load_checked_records(customer_id);
        Json existing = core->load_result(customer_id, criteria_id);
        existing = non_empty(existing) ? core->sanitize_stale_ai_pending(std::move(existing), customer_id, criteria_id)
                                       : Json::object();
        const Json& existing_result = member_or_null(existing, "result");
        std::string previous = text_form(member_or_null(existing_result, "reference_date"));
        if (previous.empty())
            previous = text_form(member_or_null(member_or_null(existing, "meta"), "reference_date"));
        if (previous.empty())
            previous = today();
        Json patient = run_stage1(customer_id, records, previous, criteria_id);
        std::string reference_date = text_form(member_or_null(patient, "reference_date"));
        if (reference_date.empty())
            reference_date = previous;
        emit_progress(bridge, "고지의무 룰 갱신 중...", "결과 저장", 2, 2);

        auto build_refreshed_result = [&](Json stored) {
            Json raw = is_object_with(stored, "result") ? std::move(stored["result"]) : Json::object();
            const bool in_flight = core->inflight_unlocked(customer_id, criteria_id);
            const bool pending = common::json_truthy(member_or_null(raw, "ai_pending"));
            Json merged = pending && !in_flight ? _patch_orphaned_ai_pending(std::move(raw)) : std::move(raw);
            common::json_reserve_members(merged, 16);
            const auto issued = [&](std::string_view key) {
                std::string value = strip(common::truthy_text(member_or_null(records, key)));
                if (value.empty())
                    value = strip(common::truthy_text(member_or_null(merged, key)));
                return value;
            };
            std::string source = common::truthy_text(member_or_null(merged, "reference_date_source"));
            const bool still_pending = common::json_truthy(member_or_null(merged, "ai_pending"));
            Json stage2 = member_or_null(merged, "stage2");
            const std::string at = issued("data_issued_at");
            const std::string date = issued("data_issued_date");
            const std::string from = issued("data_issued_source");
            merged["criteria"] = criteria_id;
            merged["criteria_label"] = criteria_label;
            merged["reference_date"] = reference_date;
            merged["reference_date_source"] = source.empty() ? std::string("analysis_date") : source;
            merged["data_issued_at"] = at;
            merged["data_issued_date"] = date;
            merged["data_issued_source"] = from;
            Json stage1_list = Json::array();
            stage1_list.push_back(std::move(patient));
            merged["stage1"] = std::move(stage1_list);
            merged["stage2"] = std::move(stage2);
            merged["stage1_refreshed_at"] = now_iso();
            merged["ai_stale"] = !still_pending;
            merged["ai_stale_reason"] = STALE_REASON;
            merged["runtime_metadata"] = _analysis_runtime_metadata();
            return merged;
        };
        std::optional<std::string> text = core->commit_text(
            customer_id, criteria_id, std::nullopt, build_refreshed_result, false, true, nullptr, std::move(sources));
        return Json(text ? std::move(*text) : std::string());
    };
    auto on_finished = [this](const QString& action, const QString& payload) {
        m_bridge.emit_data_ready(action, payload);
        m_bridge._toast("disclosure.stage1_refreshed", "success");
    };
    auto on_failed = [this](const std::string& error) {
        m_bridge.emit_data_ready("disclosure_stage1_refresh_failed", error);
    };
    start_worker("disclosure_stage1_refreshed", std::move(fetcher), std::move(on_finished), std::move(on_failed));
}

}  // namespace ovra::features::disclosure
