#include "app/features/insurance/handler.h"

#include <string>
#include <utility>

#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_threading.h"
#include "app/bridge/bridge_utils.h"
#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/common/toasts.h"
#include "app/features/insurance/runtime.h"
#include "app/features/insurance/service_util.h"
#include "app/features/insurance/workers.h"
#include "app/features/records/handler.h"
#include "app/features/records/record_file_items.h"
#include "app/features/records/runtime.h"

namespace ovra::features::insurance {

namespace {

// The customer (code, else name) of the capture-index entry with this id; empty when none is.
std::pair<std::string, std::string> indexed_customer(const std::string& snapshot_id) {
    const std::string id = common::strip(snapshot_id);
    for (const Json& snapshot : get_insurance_snapshots(false))
        if (snapshot.is_object() && detail::trimmed(snapshot, "id") == id)
            return {detail::trimmed(snapshot, "customer_code"), detail::trimmed(snapshot, "customer_name")};
    return {};
}

// Whether the workspace shows that customer from a coverage file kept in the customer's folder.
bool shown_from_folder(const Json& workspace, const std::pair<std::string, std::string>& customer) {
    const auto& [code, name] = customer;
    if (code.empty() && name.empty())
        return false;
    for (const Json& entry : detail::list_of(workspace, "customers"))
        if (!detail::trimmed(entry, "source_file_path").empty() &&
            (code.empty() ? detail::trimmed(entry, "name") == name : detail::trimmed(entry, "code") == code))
            return true;
    return false;
}

}  // namespace

InsuranceBridgeHandler::InsuranceBridgeHandler(bridge::Bridge& bridge) : _bridge(bridge) {}

void InsuranceBridgeHandler::_emit_loading(bool is_loading, const std::string& message) {
    if (_bridge._shutting_down)
        return;
    Json payload = Json::object();
    payload["loading"] = is_loading;
    payload["message"] = common::strip(message);
    _bridge.emit_data_ready("insuranceLoading", common::json_compact(payload));
}

void InsuranceBridgeHandler::emit_workspace(const Json& workspace) {
    _bridge.emit_data_ready("insurance", common::json_compact(workspace));
}

void InsuranceBridgeHandler::start_upload_worker(const std::string& mode, const Json& payload,
                                                 const std::string& loading_message) {
    if (_bridge._shutting_down)
        return;
    _emit_loading(true, loading_message);
    auto* worker = new InsuranceUploadWorker(mode, payload);
    QPointer<bridge::Bridge> guard(&_bridge);
    bridge::start_worker_thread(
        &_bridge, _bridge._insurance_upload_threads, worker,
        [this, guard](const QString& workspace) {
            if (!guard || guard->_shutting_down)
                return;
            _emit_loading(false);
            const std::string payload = workspace.toStdString();
            guard->emit_data_ready("insurance", payload);
            // Reports left out because they could not be read are a failure, never "loaded".
            const Json answer = Json::parse(payload, nullptr, false);
            const std::string failed =
                answer.is_object() ? upload_failures_text(answer.value("upload_failures", Json())) : std::string();
            if (!failed.empty())
                guard->_toast("insurance.pdf_upload_failed", "error", {{"error", failed}});
            else
                guard->_toast("insurance.pdf_loaded", "success");
        },
        [this, guard](const QString& error) {
            if (!guard || guard->_shutting_down)
                return;
            _emit_loading(false);
            guard->_toast("insurance.pdf_upload_failed", "error", {{"error", error.toStdString()}});
        });
}

void InsuranceBridgeHandler::get_workspace() {
    _bridge._start_data_fetch(
        "insurance", [] { return get_insurance_workspace(false); }, "insurance.workspace.load_failed");
}

void InsuranceBridgeHandler::select_standalone_files() {
    const QString folder = QString::fromStdString(records::downloads_dir().string());
    const QStringList chosen = records::open_files_dialog()(QStringLiteral("KB 보장분석 PDF 선택"), folder,
                                                            QStringLiteral("KB 보장분석 PDF (*.pdf);;모든 파일 (*.*)"));
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(path.toStdString());
    offer_files(paths);
}

void InsuranceBridgeHandler::offer_files(const std::vector<std::string>& paths) {
    if (paths.empty() || _bridge._shutting_down)
        return;
    try {
        Json files = records::read_record_file_items(paths);
        bridge::check_upload_item_sizes(files);
        if (files.empty())
            return;
        _bridge.emit_data_ready("insuranceFilesPicked", common::json_compact({{"files", std::move(files)}}));
    } catch (const std::exception& error) {
        _bridge._toast("insurance.pdf_upload_failed", "error", {{"error", failure_text(error)}});
    }
}

void InsuranceBridgeHandler::upload_standalone_files(const std::string& json_str) {
    try {
        bridge::check_upload_text_sizes(json_str);
        Json items = common::json_parse(json_str);
        if (!items.is_array())
            throw ValueError(common::toast_text("insurance.invalid_upload_payload"));
        start_upload_worker("uploads", items, common::toast_text("insurance.loading"));
    } catch (const std::exception& error) {
        _bridge._toast("insurance.pdf_upload_failed", "error", {{"error", failure_text(error)}});
    }
}

void InsuranceBridgeHandler::save_standalone_session(const std::string& snapshot_id, const std::string& customer_code) {
    try {
        emit_workspace(save_temp_insurance_session(Json(snapshot_id), Json(customer_code)));
        _bridge._toast("insurance.session_saved", "success");
    } catch (const std::exception& error) {
        _bridge._toast("insurance.session_save_failed", "error", {{"error", failure_text(error)}});
    }
}

void InsuranceBridgeHandler::delete_snapshot(const std::string& snapshot_id) {
    try {
        const auto customer = indexed_customer(snapshot_id);
        const bool deleted = delete_insurance_snapshot(Json(snapshot_id));
        const Json workspace = get_insurance_workspace(false);
        emit_workspace(workspace);
        // A result saved to a customer lives on in the customer's coverage file, which stays.
        if (deleted && shown_from_folder(workspace, customer))
            _bridge._toast("insurance.snapshot_file_kept", "info");
        else if (deleted)
            _bridge._toast("insurance.snapshot_deleted", "success");
        else
            _bridge._toast("insurance.snapshot_not_found", "info");
    } catch (const std::exception& error) {
        _bridge._toast("insurance.snapshot_delete_failed", "error", {{"error", failure_text(error)}});
    }
}

void InsuranceBridgeHandler::delete_all_snapshots() {
    try {
        const long long deleted_count = delete_all_insurance_snapshots();
        emit_workspace(get_insurance_workspace(false));
        _bridge._toast("insurance.snapshots_deleted", "success", {{"count", std::to_string(deleted_count)}});
    } catch (const std::exception& error) {
        _bridge._toast("insurance.snapshots_delete_failed", "error", {{"error", failure_text(error)}});
    }
}

}  // namespace ovra::features::insurance
