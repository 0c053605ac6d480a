#include "app/features/dashboard/handler.h"

#include <utility>

#include "app/features/dashboard/statistics.h"

namespace ovra::features::dashboard {

DashboardBridgeHandler::DashboardBridgeHandler(bridge::Bridge& bridge, StatsSource stats)
    : _bridge(bridge),
      m_stats(stats ? std::move(stats)
                    : StatsSource([](const Json& month) { return dashboard::get_dashboard_stats(month); })) {}

void DashboardBridgeHandler::get_dashboard_stats() {
    fetch("");
}

void DashboardBridgeHandler::get_dashboard_stats_for_month(const std::string& month_prefix) {
    fetch(month_prefix);
}

void DashboardBridgeHandler::fetch(const Json& month_prefix) {
    // One "dashboardStats" fetch at a time: a request while one runs is dropped.
    _bridge._start_data_fetch(
        "dashboardStats", [stats = m_stats, month_prefix] { return stats(month_prefix); }, "dashboard.load_failed");
}

}  // namespace ovra::features::dashboard
