#pragma once
// The insurance page handler of the bridge: the workspace, coverage-report PDFs picked,
// uploaded from the page or dropped on the window (each upload on a worker thread of its
// own), saving an upload to a customer and deleting one or all results.

#include <string>
#include <vector>

#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::insurance {

class InsuranceBridgeHandler : public bridge::FeatureHandler {
public:
    explicit InsuranceBridgeHandler(bridge::Bridge& bridge);

    void get_workspace();
    // The file dialog; a cancelled dialog does nothing. Failures reach the bridge's caller.
    void select_standalone_files();
    // Reports picked in the dialog or dropped on the window go to the page as
    // "insuranceFilesPicked" {files: [{name, content_base64}]}, so that a protected one asks for
    // its birth date as a drop on the page does; the page uploads them.
    void offer_files(const std::vector<std::string>& paths);
    // A JSON array of {name, content_base64}.
    void upload_standalone_files(const std::string& json_str);
    void save_standalone_session(const std::string& snapshot_id, const std::string& customer_code);
    void delete_snapshot(const std::string& snapshot_id);
    void delete_all_snapshots();
    // Mode "paths" (file paths) or "uploads" (upload items); every upload starts here.
    void start_upload_worker(const std::string& mode, const Json& payload, const std::string& loading_message);

private:
    void _emit_loading(bool is_loading, const std::string& message = "");
    void emit_workspace(const Json& workspace);

    bridge::Bridge& _bridge;
};

}  // namespace ovra::features::insurance
