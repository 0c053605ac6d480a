#include "app/features/records/runtime.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>

#include "app/bridge/feature_wiring.h"
#include "app/common/files.h"
#include "app/features/customer_register/files.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/tab_lists.h"
#include "app/features/records/workspace_runtime.h"
#include "app/rules/disclosure_bundle.h"
#include "app/rules/surgery_master.h"

namespace ovra::features::records {

namespace {

constexpr double RULE_SYNC_TIMEOUT = 5.0;

// Attempts, not successes: a failed sync waits for the next reset.
std::atomic<bool> g_disclosure_bundle_synced{false};
std::atomic<bool> g_surgery_master_synced{false};

MakeDisplayName display_name_function() {
    return [](const std::string& base, const std::string& session_id, const std::optional<std::string>& group) {
        return make_temp_display_name(base, session_id, group);
    };
}

}  // namespace

std::string make_temp_display_name(const std::string& base_name, const std::string& current_session_id,
                                   const std::optional<std::string>& source_group) {
    DisplayNameSources sources;
    sources.list_temp_sessions = [] { return features::temp_sessions::list_sessions(); };
    sources.customers_by_name = [] { return customers::_build_customer_maps().by_name; };
    return records::make_temp_display_name(base_name, current_session_id, source_group, sources);
}

Json load_temp_session_record_paths(const std::string& target_session_id) {
    return records::load_temp_session_record_paths(
        target_session_id, [] { return read_temp_records_store(); }, display_name_function());
}

Json temp_session_record_files(const std::string& target_session_id) {
    return records::temp_session_record_files(target_session_id, [] { return read_temp_records_store(); });
}

Json load_temp_session_records(const std::string& target_session_id) {
    return records::load_temp_session_records(target_session_id, read_record_csv_lines, display_name_function());
}

SaveSessionCollaborators save_collaborators(std::function<Json()> get_record_workspace) {
    SaveSessionCollaborators c;
    c.get_customers = [] { return customers::get_customers_basic(); };
    c.copy_customer_import_file = [](const std::string& code, const std::string& name, const fs::path& source) {
        return customers::copy_customer_import_file(code, name, source);
    };
    c.canonical_record_label = [](const std::string& kind) { return customer_register::canonical_record_label(kind); };
    c.customer_storage_dir = [](const std::string& code) {
        return customer_register::customer_storage_dir(customers::file_store(), code);
    };
    c.normalized_import_name = [](const std::string& code, const std::string& name, const std::string& file_name) {
        return customer_register::normalized_import_name(code, name, file_name);
    };
    c.unique_path = [](const fs::path& path) { return common::unique_path(path); };
    c.set_customer_analysis_pending = [](const std::string& code, const std::string& name) {
        customers::_set_customer_analysis_pending(code, name);
    };
    c.sync_customer_files_index = [] { customers::sync_customer_files_index(); };
    c.get_record_workspace = std::move(get_record_workspace);
    c.store_original_uploads = customers::is_store_original_uploads_enabled();
    return c;
}

Json save_temp_record_session(const std::string& session_id, const std::string& customer_code,
                              std::function<Json()> get_record_workspace) {
    return records::save_temp_record_session(session_id, customer_code,
                                             save_collaborators(std::move(get_record_workspace)));
}

Json stage_temp_record_files(const std::vector<std::string>& source_paths, const std::string& source,
                             const std::optional<std::string>& password,
                             const features::temp_sessions::ProgressCallback& progress_cb,
                             std::function<Json()> get_record_workspace) {
    StageRecordFilesCollaborators c;
    // The customers' extraction carries the national-insurance header remap and fill columns.
    c.extract_temp_record_pdf = [](const fs::path& pdf, const fs::path& csv, const std::optional<std::string>& pass,
                                   const PageProgressCallback& page_cb) {
        customers::record_pdf_extraction().extract_temp_record_pdf(pdf, csv, pass.value_or(""), page_cb);
    };
    c.get_record_workspace = std::move(get_record_workspace);
    return records::stage_temp_record_files(source_paths, source, password, progress_cb, c);
}

fs::path downloads_dir() {
    return wired_table<RecordsSources>().downloads_dir();
}

void ensure_surgery_master_synced() {
    if (!g_disclosure_bundle_synced.load()) {
        try {
            rules::disclosure_bundle::sync_from_server(std::nullopt, RULE_SYNC_TIMEOUT);
        } catch (const std::exception& error) {
            std::cout << "[records] disclosure rule bundle sync skipped: " << error.what() << std::endl;
        }
        g_disclosure_bundle_synced = true;
    }
    if (g_surgery_master_synced.load())
        return;
    try {
        rules::surgery_master::sync_from_server(std::nullopt, RULE_SYNC_TIMEOUT);
    } catch (const std::exception& error) {
        std::cout << "[records] surgery master sync skipped: " << error.what() << std::endl;
    }
    g_surgery_master_synced = true;
}

void clear_record_classification_cache() {
    g_surgery_master_synced = false;
    g_disclosure_bundle_synced = false;
    rules::surgery_master::clear_match_cache();
}

void listen_for_changes() {
    bridge::listen_for_change(bridge::DataChange::SettingsSaved, [](const Json& detail) {
        static constexpr std::array<const char*, 10> RECORD_RULE_KEYS = {
            "car_accident_keywords", "car_accident_rules",     "icd_grouping_digits",      "procedure_category_rules",
            "procedure_keywords",    "surgery_category_rules", "surgery_exclude_keywords", "surgery_keywords",
            "surgery_tier_rules",    "tertiary_hospital_list"};
        const Json keys = detail.value("keys", Json::array());
        for (const Json& key : keys) {
            if (key.is_string() && std::find(RECORD_RULE_KEYS.begin(), RECORD_RULE_KEYS.end(),
                                             key.get<std::string>()) != RECORD_RULE_KEYS.end()) {
                clear_record_classification_cache();
                return;
            }
        }
    });
}

Json synced_record_workspace() {
    ensure_surgery_master_synced();
    return get_record_workspace();
}

// A staging or a saved session answers with the tab list: each page asks for the workspace it shows.
Json stage_temp_record_files(const std::vector<std::string>& source_paths, const std::string& source,
                             const std::optional<std::string>& password,
                             const features::temp_sessions::ProgressCallback& progress_cb) {
    return stage_temp_record_files(source_paths, source, password, progress_cb, [] { return get_records_tabs_lite(); });
}

Json save_temp_record_session(const std::string& session_id, const std::string& customer_code) {
    return save_temp_record_session(session_id, customer_code, [] { return get_records_tabs_lite(); });
}

}  // namespace ovra::features::records
