#pragma once
// The dashboard page handler: the home statistics of this month or of a month the page
// picks, computed on a worker and sent as "dashboardStats".

#include <string>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_lifecycle.h"
#include "app/common/json.h"

namespace ovra::features::dashboard {

class DashboardBridgeHandler : public bridge::FeatureHandler {
public:
    // `stats` computes the record for a month prefix; the stored data's statistics by default.
    using StatsSource = std::function<Json(const Json& month_prefix)>;
    explicit DashboardBridgeHandler(bridge::Bridge& bridge, StatsSource stats = {});

    void get_dashboard_stats();
    // The month as the page sent it ("2026-03"; blank means this month).
    void get_dashboard_stats_for_month(const std::string& month_prefix);

private:
    void fetch(const Json& month_prefix);

    bridge::Bridge& _bridge;
    StatsSource m_stats;
};

}  // namespace ovra::features::dashboard
