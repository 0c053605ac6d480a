#pragma once
// The core of the native object every page talks to over the web channel ("bridge"): it holds
// no feature logic, builds the feature handlers and gives them toasts, progress, data fetches
// on worker threads and the shutdown of all its workers.

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/bridge/bridge_lifecycle.h"
#include "app/bridge/bridge_parcels.h"
#include "app/bridge/bridge_threading.h"
#include "app/bridge/bridge_workers.h"
#include "app/common/exception_hooks.h"
#include "app/common/json.h"

namespace ovra::bridge {

class Bridge;

// Addresses and folders the handlers are built with, settled once.
const std::filesystem::path& bridge_root_dir();  // the installation folder
const std::string& announcements_url();          // API base + "/announcements"
const std::string& ai_analyze_url();             // API base + "/ai/analyze"
const std::string& ai_disclosure_url();          // the same address as ai_analyze_url()

// The named values a handler may be built with.
struct HandlerExtras {
    std::string app_version;
    std::string api_base;
    std::string ai_analyze_url;
    std::string ai_disclosure_url;
    std::string announcements_url;
    std::filesystem::path root_dir;
    bridge::DataFetchWorkerFactory data_fetch_worker_cls = bridge::make_data_fetch_worker;
};
// The values the bridge passes: its module's constants.
HandlerExtras bridge_handler_extras();

// One row of the handler table: the bridge member name and how its handler is built.
using HandlerFactory = std::function<std::unique_ptr<bridge::FeatureHandler>(Bridge&, const HandlerExtras&)>;
struct HandlerRow {
    std::string member;
    HandlerFactory factory;
};
using HandlerTable = std::vector<HandlerRow>;

// The sidebar view as the bridge sees it: the widget, and how to run a script in its page
// without waiting (the web view lives in the UI library).
struct SidebarViewRef {
    QPointer<QWidget> view;
    std::function<void(const QString& script)> run_script;
};

using InstalledHandlers = std::vector<std::pair<std::string, bridge::LoggingHandlerProxy>>;

// Every data-ready event with its whole payload, for native listeners. A child of the bridge
// and on no web channel: a page script that connects to it never sees a big payload whole.
class NativeEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void dataReady(const QString& action, const QString& payload);
};

// What every feature handler shares: toasts, progress, data fetches on worker threads, the
// signals the pages receive (big payloads as parcels, each page taking them through its own
// PageDesk) and the shutdown of all workers. The page slots live on page_host::PageBridge, which
// derives from it.
class Bridge : public QObject {
    Q_OBJECT
public:
    // Builds the handlers of `table`.
    explicit Bridge(const HandlerTable& table, const HandlerExtras& extras = bridge_handler_extras());
    // Runs shutdown() when nobody did.
    ~Bridge() override;

    // --- runtime state shared with the handlers (GUI thread only, except _ai_abort_flag)
    bool _shutting_down = false;
    std::vector<std::shared_ptr<QObject>> _active_import_processors;
    bridge::WorkerRegistry _insurance_upload_threads;
    bridge::WorkerRegistry _data_fetch_threads;
    std::set<std::string> _data_fetch_actions_inflight;
    std::vector<QObject*> _pdf_preview_dialogs;
    std::string _current_page;
    std::atomic<bool> _ai_abort_flag{false};
    QPointer<QObject> _session_manager;
    // Set by the main window.
    std::optional<SidebarViewRef> _sidebar_view_ref;
    QPointer<QObject> _notification_scheduler_ref;

    // --- handlers, in table order, each behind its logging proxy
    const InstalledHandlers& handlers() const { return m_handlers; }
    // The proxy of a member ("_settings_handler"), or nullptr.
    const bridge::LoggingHandlerProxy* handler(std::string_view member) const;
    void set_handlers(InstalledHandlers handlers) { m_handlers = std::move(handlers); }

    // --- shared operations for the handlers
    // Catalog toast; a missing key or value raises KeyError and nothing is emitted.
    void _toast(std::string_view key, std::string_view level, const Json& values = Json::object());
    // toastMessage with the text cut to MAX_TOAST_CHARS: every toast that may carry a page's or
    // another outside text goes out here.
    void _toast_text(const QString& text, const QString& level);
    // progressUpdate, then dataReady("progressUpdate", {...}). Any thread.
    void _emit_progress(std::string_view text, std::string_view sub, int current, int total);
    void _track_usage_quiet(const std::string& event_code, const Json& metadata = nullptr);
    // The page now on screen (its key, trimmed): another page than the current one ends the AI
    // request in flight, which then never reaches any page.
    void _set_current_page(const std::string& page);
    void _show_export_in_explorer(const std::string& dest_path);
    void _detach_pdf_preview(QObject* dialog);
    // Every data-ready event starts here (any thread): native listeners get it whole from
    // native(), the pages through pageDataReady.
    void emit_data_ready(std::string_view action, std::string_view payload);
    void emit_data_ready(const QString& action, const QString& payload) { emit m_native->dataReady(action, payload); }
    void emit_data_ready(const char* action, const char* payload) {
        emit_data_ready(std::string_view(action), std::string_view(payload));
    }
    NativeEvents* native() const { return m_native; }
    // The big payloads the pages were told of, for the pages' desks.
    const PageParcels& parcels() const { return m_parcels; }

    // Receives (action, payload) in place of dataReady.
    using CustomEmit = std::function<void(const std::string& action, const std::string& payload)>;
    // Runs `fetcher` on a worker thread unless the bridge is shutting down or the trimmed
    // action is in flight; the page gets dataReady (or `custom_emit`), or on failure the
    // toast `error_key` at level "error" with the failure text as `detail`.
    void _start_data_fetch(const std::string& action, bridge::Fetcher fetcher, const std::string& error_key,
                           CustomEmit custom_emit = {});
    // (result, failure text): the failure text is empty when the job returned.
    using JobDone = std::function<void(const Json& result, const std::string& error)>;
    // Runs `job` on a worker thread (no de-duplication); `done` gets its result, or its
    // failure's text, on the GUI thread. False, starting nothing, once shutting down.
    bool _run_job(const std::string& name, bridge::Fetcher job, JobDone done);

    // Stops new fetches, drops late results and stops every worker thread (insurance
    // uploads first), waiting at most 5000 + 1000 ms for each.
    void shutdown();

    // One slot's forwarding: `operation` of the handler at `member`, through its logging
    // proxy. A failure ends the call without an answer and goes to the unhandled-error hook.
    template <class Handler, class Operation, class... Args>
    auto forward(std::string_view member, std::string_view name, Operation Handler::*operation, Args&&... args) {
        using Result = decltype(std::declval<const bridge::LoggingHandlerProxy&>().call(name, operation,
                                                                                        std::forward<Args>(args)...));
        try {
            const bridge::LoggingHandlerProxy* proxy = handler(member);
            if (proxy == nullptr)
                throw RuntimeError("bridge has no member " + std::string(member));
            if constexpr (std::is_void_v<Result>)
                proxy->call(name, operation, std::forward<Args>(args)...);
            else
                return std::remove_cvref_t<Result>(proxy->call(name, operation, std::forward<Args>(args)...));
        } catch (const std::exception&) {
            common::report_global_exception(std::current_exception());
        }
        if constexpr (!std::is_void_v<Result>)
            return std::remove_cvref_t<Result>{};
    }

signals:
    // What the pages listen to: every data-ready event, a big payload as a parcel ticket with
    // an empty payload.
    void pageDataReady(const QString& action, const QString& payload, const QString& parcel);
    void showPage(const QString& page);
    void toastMessage(const QString& text, const QString& level);
    void pageReady(const QString& page);
    void requestBannerAd(const QString& slot_code);
    void requestAdDebugAction(const QString& action, const QString& payload);
    void progressUpdate(const QString& text, const QString& sub, int current, int total);

private:
    // Before the handlers: one that sends an event as it goes still finds the parcels.
    NativeEvents* m_native = new NativeEvents(this);
    PageParcels m_parcels;
    InstalledHandlers m_handlers;
};

// Sets the nine runtime fields to their initial values.
void initialize_runtime_state(Bridge& bridge);
// Builds every handler of `table` in order; the first failing constructor fails the whole.
std::vector<std::pair<std::string, std::unique_ptr<bridge::FeatureHandler>>> create_feature_handlers(
    Bridge& bridge, const HandlerTable& table, const HandlerExtras& extras);
// Builds all handlers, then installs each behind a logging proxy labelled after its member.
void install_feature_handlers(Bridge& bridge, const HandlerTable& table, const HandlerExtras& extras);

// Shows an exported file selected in the file manager, or else (once the file manager could
// not be asked) opens its folder. A path where nothing exists is ignored.
void show_export_in_explorer(const std::string& dest_path);

}  // namespace ovra::bridge
