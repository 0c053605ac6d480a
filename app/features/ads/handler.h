#pragma once
// The pages' sponsored-content and telemetry requests: a banner in a named slot and the
// administrators' ad remote control (handed to the main window as bridge signals), usage
// events for the server and client-side timings for the log.

#include <string>

#include "app/bridge/bridge_lifecycle.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::ads {

class AdsBridgeHandler : public bridge::FeatureHandler {
public:
    explicit AdsBridgeHandler(bridge::Bridge& bridge);

    // requestBannerAd with the trimmed slot code.
    void show_banner_ad(const std::string& slot_code);
    // requestAdDebugAction("status", "{}").
    void get_ad_debug_status();
    // requestAdDebugAction with the trimmed action and the payload as given ("{}" when empty).
    void run_ad_debug_action(const std::string& action, const std::string& payload_json = "{}");
    // The event to the session's usage tracker; metadata that is no JSON object counts as {}.
    void track_usage(const std::string& event_code, const std::string& metadata_json = "{}");
    // One "[client-timing] <channel>: <value>" line on standard output.
    void report_client_timing(const std::string& channel, const std::string& payload);

private:
    bridge::Bridge& m_bridge;
};

}  // namespace ovra::features::ads
