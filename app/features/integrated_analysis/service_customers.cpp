// Sessions and customers: a session opened from a customer's records and coverage summaries,
// and a session's staged files saved to an existing or a new customer.

#include <mutex>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/insurance/service_util.h"
#include "app/features/integrated_analysis/service.h"
#include "app/features/records/record_groups.h"

namespace ovra::features::integrated_analysis {

using common::strip;
using insurance::detail::record_of;
using insurance::detail::text_of;
using insurance::detail::trimmed;

namespace {

// Members of a customer record that the register or the program keeps; a page never sets
// them on a new customer (a code would make the register replace that customer).
const std::vector<std::string> SYSTEM_CUSTOMER_FIELDS = {
    "id", "code", "age", "created_at", "updated_at", "folder_status",
};

// The first entry, in list order, whose trimmed code or name is the key.
const Json* find_entry(const Json& workspace, const std::string& key) {
    const Json& entries = common::member_or_null(workspace, "customers");
    if (!entries.is_array())
        return nullptr;
    for (const Json& entry : entries)
        if (entry.is_object() && (trimmed(entry, "code") == key || trimmed(entry, "name") == key))
            return &entry;
    return nullptr;
}

std::string or_dash(const std::string& text, const char* fallback = "-") {
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace

// --- a session from a customer's existing data

Json create_integrated_analysis_session_for_customer(const IntegratedContext& ctx, const std::string& customer_key) {
    const std::string key = strip(customer_key);
    if (key.empty())
        throw ValueError("고객 정보가 없습니다.");
    const Json record_workspace = ctx.get_record_workspace();
    const Json insurance_workspace = ctx.get_insurance_workspace();
    const Json* record_side = find_entry(record_workspace, key);
    const Json* insurance_side = find_entry(insurance_workspace, key);
    if (!record_side || !insurance_side)
        throw ValueError("진료정보와 보장분석 정보가 함께 있는 고객만 열 수 있습니다.");
    const Json records_summary = record_of(*record_side, "summary");
    const Json coverage_summary = record_of(*insurance_side, "summary");
    const auto either = [&](const char* field) {
        const std::string own = trimmed(*record_side, field);
        return own.empty() ? trimmed(*insurance_side, field) : own;
    };
    const Json cards = Json::array(
        {dashboard_card("진료건수", records::row_int(records_summary, "visit_count"),
                        "수술 " + std::to_string(records::row_int(records_summary, "surgery_count")) + "건"),
         dashboard_card("세부기록", records::row_int(records_summary, "detail_count"),
                        "상급병원 " + std::to_string(records::row_int(records_summary, "tertiary_count")) + "건"),
         dashboard_card("월보험료", or_dash(trimmed(coverage_summary, "monthly_premium")),
                        or_dash(trimmed(coverage_summary, "contract_status"))),
         dashboard_card("보장현황", or_dash(trimmed(coverage_summary, "coverage_status")),
                        or_dash(trimmed(coverage_summary, "base_coverage"), "기존 고객 데이터"))});
    {
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_integrated_analysis_store(ctx);
        sessions_of(store);
        Json session = new_integrated_session(ctx);
        session["source_customer"] = Json{{"code", either("code")}, {"name", either("name")}};
        session["status"] = "linked";
        session["analysis"] = Json{{"dashboard_cards", cards},
                                   {"gaps", Json::array()},
                                   {"recommendations", Json::array()},
                                   {"linked_customer_mode", true}};
        session["updated_at"] = common::now_text();
        Json dropped = Json::array();
        put_session_first(store, std::move(session), dropped);
        write_store_and_remove(ctx, store, dropped);
    }
    return get_integrated_analysis_workspace(ctx);
}

// --- saving to a customer

Json save_integrated_analysis_session(const IntegratedContext& ctx, const std::string& session_id,
                                      const Json& payload) {
    const bool store_originals = ctx.store_original_uploads && ctx.store_original_uploads();
    {
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_integrated_analysis_store(ctx);
        Json dropped = Json::array();
        Json& session = get_or_create_integrated_session(ctx, store, session_id, dropped);

        std::vector<fs::path> csv_files;
        std::vector<fs::path> other_files;
        const Json uploads = record_of(session, "uploaded_files");
        for (const auto& [kind, entries] : uploads.items()) {
            if (!entries.is_array())
                continue;
            for (const Json& entry : entries) {
                const std::string path = entry.is_object() ? trimmed(entry, "path") : std::string();
                std::error_code ec;
                if (path.empty() || !fs::exists(path, ec))
                    continue;
                const bool csv = common::lower(fs::path(path).extension().string()) == ".csv";
                (csv ? csv_files : other_files).emplace_back(path);
            }
        }
        if (csv_files.empty() && other_files.empty())
            throw ValueError("저장할 업로드 파일이 없습니다.");

        const Json* body = payload.is_object() ? &payload : nullptr;
        std::string mode = body ? trimmed(*body, "mode") : std::string();
        Json customer;
        if (mode == "new") {
            Json fields = body ? record_of(*body, "customer") : Json::object();
            for (const std::string& field : SYSTEM_CUSTOMER_FIELDS)
                fields.erase(field);
            customer = ctx.add_customer(fields);
        } else {
            const std::string code = body ? trimmed(*body, "customer_code") : std::string();
            const std::shared_ptr<const Json> customer_list = ctx.get_customers();
            const Json& list = *customer_list;
            if (list.is_array())
                for (const Json& entry : list)
                    if (entry.is_object() && trimmed(entry, "code") == code) {
                        customer = entry;
                        break;
                    }
            if (customer.is_null())
                throw ValueError("선택한 고객을 찾을 수 없습니다.");
        }
        const std::string code = trimmed(customer, "code");
        const std::string name = trimmed(customer, "name");
        if (store_originals)
            for (const fs::path& file : other_files)
                ctx.copy_customer_import_file(Json(code), Json(name), file);
        for (const fs::path& file : csv_files)
            ctx.copy_customer_import_file(Json(code), Json(name), file);
        ctx.sync_customer_files_index();

        const std::string now = common::now_text();
        session["saved_customer"] = Json{{"code", code}, {"name", name}, {"saved_at", now}};
        session["updated_at"] = now;
        session["status"] = "saved";
        write_store_and_remove(ctx, store, dropped);
    }
    return get_integrated_analysis_workspace(ctx);
}

}  // namespace ovra::features::integrated_analysis
