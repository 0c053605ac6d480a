// The feature handlers of the bridge, one row per handler in the order they are built and
// installed.

#include <memory>

#include "app/features/account/handler.h"
#include "app/features/activities/handler.h"
#include "app/features/ads/handler.h"
#include "app/features/ai_analysis/handler.h"
#include "app/features/app_shell/handler.h"
#include "app/features/customers/handler.h"
#include "app/features/dashboard/handler.h"
#include "app/features/disclosure/handler.h"
#include "app/features/exports/handler.h"
#include "app/features/insurance/handler.h"
#include "app/features/integrated_analysis/handler.h"
#include "app/features/notifications/handler.h"
#include "app/features/pams/handler.h"
#include "app/features/records/handler.h"
#include "app/features/schedules/handler.h"
#include "app/features/settings/handler.h"
#include "app/features/support/handler.h"
#include "app/page_host/page_bridge.h"

namespace ovra::page_host {

bridge::HandlerTable feature_handler_table() {
    bridge::HandlerTable table;
    table.reserve(17);

    table.push_back({"_account_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::account::AccountBridgeHandler>(bridge);
                     }});

    table.push_back({"_ads_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::ads::AdsBridgeHandler>(bridge);
                     }});

    table.push_back({"_activities_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::activities::ActivitiesBridgeHandler>(bridge);
                     }});

    table.push_back({"_app_shell_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras& extras) {
                         return std::make_unique<features::app_shell::AppShellBridgeHandler>(bridge,
                                                                                             extras.app_version);
                     }});

    table.push_back({"_ai_analysis_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras& extras) {
                         return std::make_unique<features::ai_analysis::AiAnalysisBridgeHandler>(
                             bridge, extras.api_base, extras.ai_analyze_url);
                     }});

    table.push_back({"_customers_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::customers::CustomersBridgeHandler>(bridge);
                     }});

    table.push_back({"_dashboard_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::dashboard::DashboardBridgeHandler>(bridge);
                     }});

    table.push_back({"_disclosure_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras& extras) {
                         return std::make_unique<features::disclosure::DisclosureBridgeHandler>(
                             bridge, extras.root_dir, extras.ai_disclosure_url, extras.data_fetch_worker_cls);
                     }});

    table.push_back({"_exports_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras& extras) {
                         return std::make_unique<features::exports::ExportsBridgeHandler>(bridge, extras.root_dir);
                     }});

    table.push_back({"_insurance_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::insurance::InsuranceBridgeHandler>(bridge);
                     }});

    table.push_back({"_integrated_analysis_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras& extras) {
                         return std::make_unique<features::integrated_analysis::IntegratedAnalysisBridgeHandler>(
                             bridge, extras.root_dir);
                     }});

    table.push_back({"_notifications_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::notifications::NotificationsBridgeHandler>(bridge);
                     }});

    table.push_back({"_pams_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::pams::PamsQtCollectHandler>(bridge);
                     }});

    table.push_back({"_records_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras& extras) {
                         return std::make_unique<features::records::RecordsBridgeHandler>(bridge,
                                                                                          extras.data_fetch_worker_cls);
                     }});

    table.push_back({"_schedules_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::schedules::SchedulesBridgeHandler>(bridge);
                     }});

    table.push_back({"_settings_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras&) {
                         return std::make_unique<features::settings::SettingsBridgeHandler>(bridge);
                     }});

    table.push_back({"_support_handler", [](bridge::Bridge& bridge, const bridge::HandlerExtras& extras) {
                         return std::make_unique<features::support::SupportBridgeHandler>(bridge,
                                                                                          extras.announcements_url);
                     }});

    return table;
}

}  // namespace ovra::page_host
