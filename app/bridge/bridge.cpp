#include "app/bridge/bridge.h"

#include <cstdio>

#include <QDesktopServices>
#include <QFileInfo>
#include <QLayout>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include "app/bridge/bridge_utils.h"
#include "app/common/app_identity.h"
#include "app/common/logging.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/platform/file_manager.h"
#include "app/storage/storage_paths.h"

namespace ovra::bridge {

const std::filesystem::path& bridge_root_dir() {
    static const std::filesystem::path root = storage::storage_paths().root_dir;
    return root;
}

const std::string& announcements_url() {
    static const std::string url = common::api_base() + "/announcements";
    return url;
}

const std::string& ai_analyze_url() {
    static const std::string url = common::api_base() + "/ai/analyze";
    return url;
}

const std::string& ai_disclosure_url() {
    return ai_analyze_url();
}

HandlerExtras bridge_handler_extras() {
    HandlerExtras extras;
    extras.app_version = common::APP_VERSION;
    extras.api_base = common::api_base();
    extras.ai_analyze_url = ai_analyze_url();
    extras.ai_disclosure_url = ai_disclosure_url();
    extras.announcements_url = announcements_url();
    extras.root_dir = bridge_root_dir();
    return extras;
}

Bridge::Bridge(const HandlerTable& table, const HandlerExtras& extras) : QObject(nullptr) {
    // Every emit site reaches the pages through this one relay.
    relay_to_pages(m_native, this, m_parcels);
    initialize_runtime_state(*this);
    install_feature_handlers(*this, table, extras);
}

Bridge::~Bridge() {
    // A QThread destroyed while it runs aborts the process: stop what is still registered,
    // then let the threads whose workers have reported leave their event loops.
    shutdown();
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) {
        thread->quit();
        if (!thread->wait(bridge::ShutdownWaits{}.terminate_wait_msec))
            thread->setParent(nullptr);
    }
}

const bridge::LoggingHandlerProxy* Bridge::handler(std::string_view member) const {
    for (const auto& [name, proxy] : m_handlers) {
        if (name == member)
            return &proxy;
    }
    return nullptr;
}

void Bridge::_toast(std::string_view key, std::string_view level, const Json& values) {
    bridge::emit_toast([this](const QString& text, const QString& lvl) { _toast_text(text, lvl); }, key, level,
                       values);
}

void Bridge::_toast_text(const QString& text, const QString& level) {
    emit toastMessage(bridge::toast_text_for_pages(text), level);
}

void Bridge::_emit_progress(std::string_view text, std::string_view sub, int current, int total) {
    bridge::emit_progress([this](const QString& t, const QString& s, int c, int n) { emit progressUpdate(t, s, c, n); },
                          [this](const QString& action, const QString& payload) { emit_data_ready(action, payload); },
                          text, sub, current, total);
}

void Bridge::_track_usage_quiet(const std::string& event_code, const Json& metadata) {
    bridge::track_usage_quiet(_session_manager.data(), event_code, metadata);
}

void Bridge::_set_current_page(const std::string& page) {
    const std::string key = common::strip(page);
    if (_current_page != key && _data_fetch_actions_inflight.count("aiAnalysisGemini") != 0)
        _ai_abort_flag = true;
    _current_page = key;
}

void Bridge::_show_export_in_explorer(const std::string& dest_path) {
    show_export_in_explorer(dest_path);
}

void Bridge::_detach_pdf_preview(QObject* dialog) {
    bridge::detach_dialog(_pdf_preview_dialogs, dialog);
}

void Bridge::emit_data_ready(std::string_view action, std::string_view payload) {
    emit_data_ready(QString::fromUtf8(action.data(), static_cast<qsizetype>(action.size())),
                    QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size())));
}

void Bridge::_start_data_fetch(const std::string& action, bridge::Fetcher fetcher, const std::string& error_key,
                               CustomEmit custom_emit) {
    if (_shutting_down)
        return;
    auto on_result = [this, custom_emit = std::move(custom_emit)](const QString& result_action,
                                                                  const QString& payload) {
        if (_shutting_down)
            return;
        if (custom_emit) {
            custom_emit(result_action.toStdString(), payload.toStdString());
            return;
        }
        emit_data_ready(result_action, payload);
    };
    auto on_error = [this, error_key](const QString& detail) {
        if (_shutting_down)
            return;
        _toast(error_key, "error", {{"detail", detail.toStdString()}});
    };
    bridge::start_data_fetch(this, _data_fetch_threads, _data_fetch_actions_inflight, bridge::make_data_fetch_worker,
                             action, std::move(fetcher), std::move(on_result), std::move(on_error));
}

bool Bridge::_run_job(const std::string& name, bridge::Fetcher job, JobDone done) {
    if (_shutting_down)
        return false;
    auto* worker = bridge::make_data_fetch_worker(name, std::move(job));
    auto on_finished = [done](const QString&, const QString& payload) {
        Json result;
        try {
            result = common::json_parse(payload.toStdString());
        } catch (const std::exception&) {
            result = payload.toStdString();
        }
        if (done)
            done(result, std::string());
    };
    auto on_failed = [done, name](const QString& detail) {
        if (detail.isEmpty())
            common::log::get("ovra.action")->warn("{} failed", name);
        if (done)
            done(nullptr, detail.isEmpty() ? std::string("작업을 마치지 못했습니다. 잠시 후 다시 시도해 주세요.")
                                           : detail.toStdString());
    };
    bridge::start_worker_thread(this, _data_fetch_threads, worker, on_finished, on_failed);
    return true;
}

void Bridge::shutdown() {
    _shutting_down = true;
    bridge::shutdown_worker_registries({&_insurance_upload_threads, &_data_fetch_threads});
    // A preview keeps its report as a file in the system temp folder until the window object
    // is destroyed; being parentless, it would otherwise outlive the session and the program.
    std::vector<QPointer<QObject>> previews(_pdf_preview_dialogs.begin(), _pdf_preview_dialogs.end());
    for (const QPointer<QObject>& preview : previews)
        delete preview.data();
    _pdf_preview_dialogs.clear();
}

void initialize_runtime_state(Bridge& bridge) {
    bridge._shutting_down = false;
    bridge._active_import_processors.clear();
    bridge._insurance_upload_threads.clear();
    bridge._data_fetch_threads.clear();
    bridge._data_fetch_actions_inflight.clear();
    bridge._pdf_preview_dialogs.clear();
    bridge._current_page.clear();
    bridge._ai_abort_flag = false;
    bridge._session_manager = nullptr;
}

std::vector<std::pair<std::string, std::unique_ptr<bridge::FeatureHandler>>> create_feature_handlers(
    Bridge& bridge, const HandlerTable& table, const HandlerExtras& extras) {
    std::vector<std::pair<std::string, std::unique_ptr<bridge::FeatureHandler>>> handlers;
    handlers.reserve(table.size());
    for (const HandlerRow& row : table)
        handlers.emplace_back(row.member, row.factory(bridge, extras));
    return handlers;
}

void install_feature_handlers(Bridge& bridge, const HandlerTable& table, const HandlerExtras& extras) {
    auto handlers = create_feature_handlers(bridge, table, extras);
    InstalledHandlers installed;
    installed.reserve(handlers.size());
    for (auto& [member, handler] : handlers)
        installed.emplace_back(member, bridge::LoggingHandlerProxy(std::move(handler), bridge::handler_label(member)));
    bridge.set_handlers(std::move(installed));
}

void show_export_in_explorer(const std::string& dest_path) {
    const QString target = QString::fromStdString(common::strip(dest_path));
    if (target.isEmpty())
        return;
    const QFileInfo info(target);
    if (!info.exists())
        return;
    const QString folder = info.absolutePath();
    platform::show_in_file_manager(info.absoluteFilePath().toStdString(), [folder](bool shown) {
        if (!shown)
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
}

}  // namespace ovra::bridge
