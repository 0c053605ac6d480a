#include "app/features/ads/handler.h"

#include <cstdio>
#include <exception>

#include "app/bridge/bridge.h"
#include "app/common/json.h"
#include "app/common/text.h"

namespace ovra::features::ads {

AdsBridgeHandler::AdsBridgeHandler(bridge::Bridge& bridge) : m_bridge(bridge) {}

void AdsBridgeHandler::show_banner_ad(const std::string& slot_code) {
    emit m_bridge.requestBannerAd(QString::fromStdString(common::strip(slot_code)));
}

void AdsBridgeHandler::get_ad_debug_status() {
    emit m_bridge.requestAdDebugAction(QStringLiteral("status"), QStringLiteral("{}"));
}

void AdsBridgeHandler::run_ad_debug_action(const std::string& action, const std::string& payload_json) {
    emit m_bridge.requestAdDebugAction(QString::fromStdString(common::strip(action)),
                                       QString::fromStdString(payload_json.empty() ? "{}" : payload_json));
}

void AdsBridgeHandler::track_usage(const std::string& event_code, const std::string& metadata_json) {
    Json metadata = Json::object();
    try {
        Json parsed = common::json_parse(metadata_json.empty() ? "{}" : metadata_json);
        if (parsed.is_object())
            metadata = std::move(parsed);
    } catch (const std::exception&) {
    }
    m_bridge._track_usage_quiet(event_code, metadata);
}

void AdsBridgeHandler::report_client_timing(const std::string& channel, const std::string& payload) {
    std::string name = common::strip(channel);
    if (name.empty())
        name = "unknown";
    std::string value = payload;
    if (!payload.empty()) {
        try {
            value = common::json_compact(common::json_parse(payload));
        } catch (const std::exception&) {
        }
    }
    const std::string line = "[client-timing] " + name + ": " + value + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace ovra::features::ads
