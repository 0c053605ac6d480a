#pragma once
// The pages' announcements: the server's current list fetched on a worker and handed to every
// page (and the main window's announcement pop-up) as "announcements".

#include <string>

#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"

namespace ovra::bridge {
class Bridge;
}

namespace ovra::features::support {

// The server's announcements reply as {"ok": true, "items": [...]}; raises with the server's
// refusal text (or the HTTP client's) on failure.
Json fetch_announcements(const std::string& url, const std::string& token);

class SupportBridgeHandler : public bridge::FeatureHandler {
public:
    SupportBridgeHandler(bridge::Bridge& bridge, const std::string& announcements_url);

    // getAnnouncements: dataReady("announcements") or the toast "announcements.load_failed".
    void get_announcements();

    const std::string& announcements_url() const { return m_announcements_url; }

private:
    bridge::Bridge& m_bridge;
    std::string m_announcements_url;
};

}  // namespace ovra::features::support
