#pragma once
// The disclosure page's handler: runs the Stage1 analysis of a customer or temporary record
// session on a worker, stores it at once with its AI part pending and asks the server for
// the AI analysis in the background; serves stored results (deriving another criteria's from
// the newest stored one), re-applies the rules keeping the AI answer, stages record files,
// saves the report and opens it as a PDF, and opens a drug's official page.
//
// Every write of a stored result goes through one commit under one lock. A run takes a
// generation; a newer run of the same (customer, criteria) supersedes it, and a superseded
// run or AI phase stores and shows nothing.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bridge/bridge_lifecycle.h"
#include "app/bridge/bridge_workers.h"
#include "app/common/json.h"

class QObject;
class QString;

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::disclosure {

// The official drug-search page; the encoded search term is appended.
extern const std::string DRUG_SEARCH_URL;
inline constexpr const char* DEFAULT_CRITERIA = "33155";

// A drug name without package notation, parenthesised parts and strengths.
std::string _drug_search_name(std::string_view name);
// DRUG_SEARCH_URL followed by the term, UTF-8 percent-encoded ("/" kept, space as %20).
std::string drug_search_address(std::string_view term);

// The versions a result was computed with (engine, rule bundle, parser, input schema).
Json _analysis_runtime_metadata();

// The in-memory state every run, AI phase and commit shares. Workers hold it by a shared
// pointer, so that one still running at shutdown never reaches a destroyed handler.
class DisclosureCore {
public:
    using Key = std::pair<std::string, std::string>;
    // The loaded result stored now ({result, meta} or null, handed over) -> the record to store.
    using BuildFn = std::function<Json(Json latest)>;
    // (customer id) -> result root.
    using RootFor = std::function<std::filesystem::path(const std::string&)>;

    explicit DisclosureCore(RootFor root_for);

    long long next_generation();
    void mark_inflight(const std::string& customer_id, const std::string& criteria_id, long long generation);
    void clear_inflight(const std::string& customer_id, const std::string& criteria_id, long long generation);
    // Without a generation: whether any run of the pair is in flight.
    bool is_inflight(const std::string& customer_id, const std::string& criteria_id,
                     std::optional<long long> generation = std::nullopt);
    // A loaded result whose stored "ai_pending" no live AI phase tracks, shown as failed.
    Json sanitize_stale_ai_pending(Json loaded, const std::string& customer_id, const std::string& criteria_id);

    // (committed, {result, meta}): the record as stored and its meta read back. Refused with
    // (false, null) when `require_inflight` and the pair's newest generation is not
    // `generation`. A build step that ignores what is stored passes `reads_latest` false and
    // gets null, so that the stored result is not read for nothing. When the save fails, the
    // built record is left in `unsaved` (when given) before the error goes on. A result made
    // from record files passes what they held (`record_sources`: the store's sources, null for
    // none); a commit without them keeps what is stored beside the result.
    std::pair<bool, Json> commit(const std::string& customer_id, const std::string& criteria_id,
                                 std::optional<long long> generation, const BuildFn& build_fn, bool require_inflight,
                                 bool reads_latest = true, Json* unsaved = nullptr,
                                 std::optional<Json> record_sources = std::nullopt);
    // The page's form of commit: the page's compact text of {result, meta} (made from the text
    // the result was stored as), or nothing when refused. The record is kept for later reads
    // instead of being handed back.
    std::optional<std::string> commit_text(const std::string& customer_id, const std::string& criteria_id,
                                           std::optional<long long> generation, const BuildFn& build_fn,
                                           bool require_inflight, bool reads_latest = true, Json* unsaved = nullptr,
                                           std::optional<Json> record_sources = std::nullopt);

    // The stored results as the store's lookups give them ({result, meta} / the newest of any
    // criteria, or null); a result.json this process wrote and that is unchanged since is not
    // read again but copied from the kept record.
    Json load_result(const std::string& customer_id, const std::string& criteria_id);
    // The newest result may hold shared lists (common::json_shared_list) where it was kept so.
    Json load_latest(const std::string& customer_id);
    // The page's compact text of load_result's answer, or "" when nothing is stored; a stale
    // pending AI phase shows as failed (sanitize_stale_ai_pending). A kept record is served
    // from the text kept with it, neither copied nor written out again; one read from its file
    // is kept when no AI phase is pending in it.
    std::string load_result_text(const std::string& customer_id, const std::string& criteria_id);

    // For build steps, which run under the commit's lock: the registry read without it.
    bool inflight_unlocked(const std::string& customer_id, const std::string& criteria_id) const;
    std::filesystem::path root_for(const std::string& customer_id) const { return m_root_for(customer_id); }

private:
    struct Written {
        Json record;
        Json meta;
        std::string page;            // the page's text of {result, meta}, begun (when asked for)
        std::string page_result;     // the page's text of the result (when asked for)
        std::filesystem::path path;  // of result.json
    };
    // A record as last written to or read from its result.json, with the file's stamp then, and
    // its page text.
    struct Kept {
        std::filesystem::path path;
        std::string stamp;
        std::shared_ptr<const Json> record;
        std::shared_ptr<const std::string> page_result;
    };
    // The records of the last few commits and page reads: a criteria switch or the AI phase
    // reads what was just written or shown, and copying a kept record is far quicker than
    // reading and parsing its file.
    static constexpr std::size_t KEPT_RECORDS = 2;

    // Under m_lock: the commit up to the meta read back, with the page's text of the result
    // when `page_text`; nothing when refused.
    std::optional<Written> write_locked(const std::string& customer_id, const std::string& criteria_id,
                                        std::optional<long long> generation, const BuildFn& build_fn,
                                        bool require_inflight, bool reads_latest, Json* unsaved, bool page_text,
                                        std::optional<Json> record_sources);
    // Keeps a record with the stamp its file had when the record was written or read.
    void keep(const std::filesystem::path& result_path, std::string stamp, Json record, std::string page_result);
    // The kept entry of the file when the file is still as it was written.
    std::optional<Kept> find_kept(const std::filesystem::path& result_path);
    // A kept record is copied with its shared lists as they are when `shared`, else with copies.
    std::optional<Json> read_result(const std::filesystem::path& result_path, bool shared = false);

    RootFor m_root_for;
    std::mutex m_lock;
    long long m_generation_seq = 0;
    std::map<Key, long long> m_inflight;
    std::map<Key, long long> m_revision_seq;
    std::mutex m_kept_lock;
    std::vector<Kept> m_kept;  // oldest first
};

class DisclosureBridgeHandler : public bridge::FeatureHandler {
public:
    // (address) -> whether a browser started; must run on the GUI thread.
    using UrlOpener = std::function<bool(const std::string&)>;

    DisclosureBridgeHandler(bridge::Bridge& bridge, std::filesystem::path root_dir,
                            const std::string& ai_disclosure_url, bridge::DataFetchWorkerFactory data_fetch_worker_cls);

    // --- page operations
    void open_file_dialog();
    void open_drug_info(const std::string& drug_name);
    void process_pdf_files(const std::string& files_json, const std::string& birth_date);
    void get_tabs_lite();
    void run_analysis(const std::string& customer_id, const std::string& criteria = DEFAULT_CRITERIA);
    void refresh_stage1_only(const std::string& customer_id, const std::string& criteria = DEFAULT_CRITERIA);
    void get_existing_files(const std::string& customer_id);
    // How the customer's record files stand to those the stored result of the criteria was made
    // from: "removed" when content it was made from is gone, "added" when files of other
    // content came after it, "changed" when a result stored without its sources is older than
    // a change of the files, "" when they are the same, nothing is stored or anything fails.
    std::string result_files_changed(const std::string& customer_id, const std::string& criteria = DEFAULT_CRITERIA);
    // JSON text of {result, meta}, or "" when nothing is stored or the request failed.
    std::string get_result(const std::string& customer_id, const std::string& criteria = DEFAULT_CRITERIA);
    void export_report_pdf(const std::string& customer_id, const std::string& criteria = DEFAULT_CRITERIA);
    void preview_report_pdf(const std::string& customer_id, const std::string& body_html,
                            const std::string& criteria = DEFAULT_CRITERIA);
    // Stores the page's report and says so (or why not) in a toast.
    void save_report_html(const std::string& customer_id, const std::string& body_html,
                          const std::string& criteria = DEFAULT_CRITERIA);
    // Stores the page's report; a failure is toasted and answered with false.
    bool _write_report_html(const std::string& customer_id, const std::string& body_html, const std::string& criteria);

    // --- the shared core
    DisclosureCore& _core() { return *m_core; }
    long long _next_ai_generation() { return m_core->next_generation(); }
    void _mark_ai_inflight(const std::string& customer_id, const std::string& criteria_id, long long generation) {
        m_core->mark_inflight(customer_id, criteria_id, generation);
    }
    void _clear_ai_inflight(const std::string& customer_id, const std::string& criteria_id, long long generation) {
        m_core->clear_inflight(customer_id, criteria_id, generation);
    }
    bool _is_ai_inflight(const std::string& customer_id, const std::string& criteria_id,
                         std::optional<long long> generation = std::nullopt) {
        return m_core->is_inflight(customer_id, criteria_id, generation);
    }
    static Json _patch_orphaned_ai_pending(Json result);
    Json _sanitize_stale_ai_pending(Json loaded, const std::string& customer_id, const std::string& criteria_id) {
        return m_core->sanitize_stale_ai_pending(std::move(loaded), customer_id, criteria_id);
    }
    std::pair<bool, Json> _commit_disclosure_result(const std::string& customer_id, const std::string& criteria_id,
                                                    std::optional<long long> generation,
                                                    const DisclosureCore::BuildFn& build_fn, bool require_inflight) {
        return m_core->commit(customer_id, criteria_id, generation, build_fn, require_inflight);
    }

    // --- the AI phase
    void _start_ai_phase(const Json& req);

    // --- helpers of the report
    static Json _user_info();
    // The page's result HTML cleaned of page-only controls and set into the template.
    static std::string build_report_document(const std::string& report_template, const std::string& body_html);

    const std::filesystem::path& root_dir() const { return m_root_dir; }
    const std::string& ai_disclosure_url() const { return m_ai_disclosure_url; }
    // Tests and the window replace how outside addresses are opened.
    void set_url_opener(UrlOpener opener) { m_open_url = std::move(opener); }
    // How the file picker asks for files: (caption, start folder, filter) -> chosen paths.
    using FilePicker =
        std::function<std::vector<std::string>(const std::string&, const std::string&, const std::string&)>;
    void set_file_picker(FilePicker picker) { m_pick_files = std::move(picker); }

private:
    // result_files_changed's answer for the stored result in `result_dir`.
    static std::string _record_change(const std::string& customer_id, const std::filesystem::path& result_dir);
    // The page text of the newest stored result derived for the criteria and stored, or "".
    std::string _recompute_for_criteria(const std::string& customer_id, const std::string& criteria_id);
    void start_worker(const std::string& action, bridge::Fetcher fetcher,
                      std::function<void(const std::string&, const std::string&)> on_finished,
                      std::function<void(const std::string&)> on_failed);
    // For large answers: the page gets the worker's text as it is, not converted twice.
    void start_worker(const std::string& action, bridge::Fetcher fetcher,
                      std::function<void(const QString&, const QString&)> on_finished,
                      std::function<void(const std::string&)> on_failed);
    void _open_on_main(const std::string& address);
    void open_report_dialog(const std::string& customer_id, const std::string& criteria_id, bool preview);

    bridge::Bridge& m_bridge;
    std::filesystem::path m_root_dir;
    std::string m_ai_disclosure_url;
    bridge::DataFetchWorkerFactory m_data_fetch_worker_cls;
    std::shared_ptr<DisclosureCore> m_core;
    UrlOpener m_open_url;
    FilePicker m_pick_files;
};

}  // namespace ovra::features::disclosure
