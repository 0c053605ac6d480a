// The one place where a feature's tables are bound to the features above it, and where the
// features that keep caches start listening for the changes of others.

#include <mutex>

#include "app/bridge/feature_wiring.h"
#include "app/features/activities/runtime.h"
#include "app/features/customer_register/files.h"
#include "app/features/customers/runtime.h"
#include "app/features/dashboard/statistics.h"
#include "app/features/diagnostics/diagnostics.h"
#include "app/features/exports/service.h"
#include "app/features/insurance/runtime.h"
#include "app/features/records/pdf_extraction.h"
#include "app/features/records/pdf_page_processor.h"
#include "app/features/records/record_rules.h"
#include "app/features/records/runtime.h"
#include "app/features/records/workspace_runtime.h"
#include "app/features/schedules/handler.h"
#include "app/features/schedules/runtime.h"
#include "app/features/settings/runtime.h"

namespace ovra::features {

void wire_features() {
    static std::once_flag once;
    std::call_once(once, [] {
        customers::CustomersSources& customers = feature_table<customers::CustomersSources>();
        customers.app_settings = [] { return settings::get_app_settings(); };
        customers.insurance_snapshots_file = [] { return insurance::insurance_snapshots_file(); };
        customers.customer_insurance_stats = [] { return insurance::build_customer_insurance_stats(); };
        customers.get_activities = [] { return activities::get_activities(); };
        customers.write_activities = [](const Json& rows) { activities::write_activities(rows); };
        customers.delete_activity = [](const Json& activity_id) { return activities::delete_activity(activity_id); };
        customers.downloads_dir = [] { return exports::downloads_dir(); };
        customers.get_schedules = [] { return schedules::get_schedules(); };
        customers.write_schedules = [](const Json& rows) { schedules::write_schedules(rows); };
        customers.add_schedule = [](const Json& data) { return schedules::add_schedule(data); };
        customers.update_schedule = [](const Json& id, const Json& data) {
            return schedules::update_schedule(id, data);
        };
        customers.delete_schedule = [](const Json& id) { return schedules::delete_schedule(id); };
        customers.run_calendar_job = [](bridge::Bridge& bridge, const std::string& name, bridge::Fetcher job,
                                        schedules::CalendarJobDone done) {
            return schedules::run_calendar_job(bridge, name, std::move(job), std::move(done));
        };
        customers.push_collecting_toasts = [](const std::string& id) { return schedules::push_collecting_toasts(id); };
        customers.show_collected_toasts = [](bridge::Bridge& bridge, const Json& toasts) {
            schedules::show_collected_toasts(bridge, toasts);
        };
        customers.record_pdf_extraction = [] { return records::customer_upload_extraction(); };
        customers.pdf_table_extraction = [](const std::vector<std::string>& pdf_paths,
                                            customers::PdfTableCallbacks callbacks) {
            QStringList paths;
            for (const std::string& path : pdf_paths)
                paths << QString::fromStdString(path);
            auto* processor = new records::PdfProcessor(paths);
            // Let go inside its own signal: deleted once that signal has returned.
            std::shared_ptr<QObject> owner(processor, [](QObject* object) { object->deleteLater(); });
            QObject::connect(
                processor, &records::PdfProcessor::file_finished_signal, processor,
                [done = callbacks.file_finished](const QString& path, const documents::ExtractedTable& table) {
                    // Stored as every other road stores a record PDF's table, not as printed.
                    documents::ExtractedTable stored = table;
                    records::to_stored_record_table(stored);
                    done(path.toStdString(), stored);
                });
            QObject::connect(processor, &records::PdfProcessor::file_progress_signal, processor,
                             [said = callbacks.file_progress](const QString& message) { said(message.toStdString()); });
            QObject::connect(processor, &records::PdfProcessor::progress_signal, processor, callbacks.progress);
            QObject::connect(processor, &records::PdfProcessor::finished_signal, processor,
                             [done = callbacks.finished](const documents::ExtractedTable&) { done(); });
            return customers::PdfTableExtraction{owner, [processor] { processor->start_extraction(); }};
        };
        customers.customer_status_stats = [] { return dashboard::get_customer_status_stats(); };
        customers.customer_history = [](const Json& key) { return dashboard::get_customer_history(key); };

        diagnostics::DiagnosticsSources& diagnostics = feature_table<diagnostics::DiagnosticsSources>();
        diagnostics.data_storage_info = [] { return settings::get_data_storage_info(); };
        diagnostics.browser_login_profiles = [] { return settings::get_browser_login_profiles(); };

        records::RecordsSources& records = feature_table<records::RecordsSources>();
        records.app_settings = [] { return settings::get_app_settings(); };
        records.update_app_settings = [](const Json& patch) { return settings::update_app_settings(patch); };
        records.downloads_dir = [] { return exports::downloads_dir(); };

        dashboard::StatisticsSources& statistics = feature_table<dashboard::StatisticsSources>();
        statistics.record_status_summary = [] { return records::get_record_status_summary(); };
        statistics.insurance_snapshots = [](bool sync) { return insurance::get_insurance_snapshots(sync); };
        statistics.safe_int = [](const Json& value) { return records::safe_int(value); };

        records::listen_for_changes();
    });
}

}  // namespace ovra::features
