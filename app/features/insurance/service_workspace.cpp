// The insurance page's workspace: snapshot entries per customer, entries from customers'
// coverage files, and unsaved upload sessions, newest first, with the save targets.

#include <set>
#include <unordered_map>

#include "app/common/errors.h"
#include "app/common/text.h"
#include "app/features/customer_register/service.h"
#include "app/features/insurance/service.h"
#include "app/features/insurance/service_util.h"

namespace ovra::features::insurance {

using namespace detail;
using common::strip;

namespace {

std::string normalized_name(const Json& record, const char* key) {
    return customer_register::normalize_customer_name_text(record.is_object() && record.contains(key) ? record[key]
                                                                                                      : Json(""));
}

// The date an upload's report prints, from the rows the upload keeps in the pending cache.
std::string session_report_date(const InsuranceContext& ctx, const Json& entry) {
    const std::string snapshot_id = trimmed(record_of(entry, "latest"), "id");
    if (snapshot_id.empty() || !ctx.cache)
        return "";
    const std::optional<Json> kept = ctx.cache->get(snapshot_id);
    return kept ? printed_report_date(record_of(*kept, "summary_row")) : std::string();
}

// The date a report saved to this customer prints, from the coverage file its save moved into
// the customer's folder: the newest one, as a save gives the file it moves the time of the save.
std::string saved_report_date(const Json* customer, const Json& snapshot) {
    if (!customer || trimmed(snapshot, "page_title") != REPORT_PAGE_TITLE ||
        trimmed(record_of(snapshot, "summary"), "coverage_status") == PARSE_FAILED_STATUS)
        return "";
    Json files = Json::array();
    for (const Json& item : list_of(*customer, "file_items"))
        if (trimmed(item, "file_type") == "insurance_csv")
            files.push_back(item);
    const Json item = latest_insurance_file_item(Json{{"file_items", std::move(files)}});
    if (item.is_null())
        return "";
    try {
        return printed_report_date(read_pending_insurance_summary_row(trimmed(item, "file_path")));
    } catch (const std::exception&) {
        return "";  // an unreadable file prints no date
    }
}

// The names of the customer's coverage files, which deleting a saved result leaves in the
// folder: the one the page shows the customer from afterwards first.
Json folder_coverage_files(const Json* customer) {
    Json names = Json::array();
    if (!customer)
        return names;
    const Json shown = latest_insurance_file_item(*customer);
    if (shown.is_null())
        return names;
    names.push_back(text_of(shown, "file_name"));
    for (const Json& item : list_of(*customer, "file_items")) {
        const std::string type = trimmed(item, "file_type");
        if ((type == "insurance_csv" || type == "insurance_pdf") && item != shown)
            names.push_back(text_of(item, "file_name"));
    }
    return names;
}

}  // namespace

Json temp_insurance_session_to_customer(const Json& session) {
    const Json snapshot = record_of(session, "snapshot");
    std::string name = normalized_name(snapshot, "customer_name");
    if (name.empty())
        name = normalized_name(session, "customer_name");
    if (name.empty())
        name = DEFAULT_UPLOAD_NAME;
    std::string code = trimmed(session, "code");
    if (code.empty())
        code = TEMP_CODE_PREFIX + trimmed(session, "id");
    Json entry = Json::object();
    entry["code"] = code;
    entry["name"] = name;
    entry["latest_captured_at"] = trimmed(snapshot, "captured_at");
    entry["snapshot_count"] = 1;
    entry["latest"] = snapshot;
    entry["history"] = Json::array({snapshot});
    entry["sections"] = record_of(snapshot, "sections");
    entry["summary"] = record_of(snapshot, "summary");
    entry["is_temp"] = true;
    entry["temp_session_id"] = trimmed(session, "id");
    // The report's insured person ("" when it names none), which a link to a customer is checked
    // against; sessions stored before it was kept on the session name it in their summary.
    std::string person = normalized_name(session, "insured_person");
    if (person.empty() && !session.contains("insured_person"))
        person = normalized_name(record_of(snapshot, "summary"), "insured_person");
    entry["person"] = person;
    return entry;
}

Json get_insurance_workspace(const InsuranceContext& ctx, bool sync) {
    struct Bucket {
        std::string code;
        std::string name;
        Json snapshot = Json::object();
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, size_t> bucket_of;
    const Json snapshots = get_insurance_snapshots(ctx, sync);
    for (const Json& snapshot : snapshots) {
        if (!snapshot.is_object())
            throw ValueError(kDamagedCaptureIndex);
        const std::string code = trimmed(snapshot, "customer_code");
        std::string name = trimmed(snapshot, "customer_name");
        if (name.empty())
            name = "고객";
        const std::string key = code.empty() ? name : code;
        auto [it, inserted] = bucket_of.emplace(key, buckets.size());
        if (inserted)
            buckets.push_back(Bucket{code, name});
        Bucket& bucket = buckets[it->second];
        if (bucket.code.empty() && !code.empty())
            bucket.code = code;
        if (bucket.snapshot.empty() || trimmed(snapshot, "captured_at") >= trimmed(bucket.snapshot, "captured_at"))
            bucket.snapshot = snapshot;
    }

    const auto entry_of = [](const std::string& code, const std::string& name, const Json& latest) {
        Json entry = Json::object();
        entry["code"] = code;
        entry["name"] = name;
        entry["latest_captured_at"] = text_of(latest, "captured_at");
        entry["snapshot_count"] = latest.empty() ? 0 : 1;
        entry["latest"] = latest;
        entry["history"] = latest.empty() ? Json::array() : Json::array({latest});
        entry["sections"] = record_of(latest, "sections");
        entry["summary"] = record_of(latest, "summary");
        return entry;
    };

    const std::shared_ptr<const Json> customer_list = ctx.get_customers();
    const Json& customers = *customer_list;
    std::unordered_map<std::string, std::string> code_by_name;
    std::unordered_map<std::string, const Json*> customer_by_code;
    for (const Json& customer : customers) {
        const std::string code = trimmed(customer, "code");
        const std::string name = trimmed(customer, "name");
        if (!code.empty() && !name.empty())
            code_by_name[name] = code;
        if (!code.empty())
            customer_by_code.emplace(code, &customer);
    }
    std::vector<Json> snapshot_entries;
    std::set<std::string> known_codes, known_names;
    for (Bucket& bucket : buckets) {
        if (strip(bucket.code).empty())
            if (auto it = code_by_name.find(strip(bucket.name)); it != code_by_name.end())
                bucket.code = it->second;
        Json entry = entry_of(bucket.code, bucket.name, bucket.snapshot);
        const auto found = customer_by_code.find(strip(bucket.code));
        const Json* customer = found == customer_by_code.end() ? nullptr : found->second;
        entry["report_date"] = saved_report_date(customer, bucket.snapshot);
        entry["folder_files"] = folder_coverage_files(customer);
        snapshot_entries.push_back(std::move(entry));
        if (!strip(bucket.code).empty())
            known_codes.insert(strip(bucket.code));
        if (!strip(bucket.name).empty())
            known_names.insert(strip(bucket.name));
    }

    std::vector<Json> file_entries;
    for (const Json& customer : customers) {
        const std::string code = trimmed(customer, "code");
        const std::string name = trimmed(customer, "name");
        if (code.empty() && name.empty())
            continue;
        if (!(customer.is_object() && customer.value("has_insurance", Json(false)) == Json(true)))
            continue;
        if ((!code.empty() && known_codes.count(code)) || (!name.empty() && known_names.count(name)))
            continue;
        const Json item = latest_insurance_file_item(customer);
        if (item.is_null())
            continue;
        Json summary_row;
        const Json latest = build_insurance_snapshot_from_customer_file(customer, item, &summary_row);
        Json entry = Json::object();
        entry["code"] = code;
        entry["name"] = name;
        entry["gender"] = trimmed(customer, "gender");
        entry["age"] = trimmed(customer, "age");
        entry["phone"] = trimmed(customer, "phone");
        const Json base = entry_of(code, name, latest);
        for (const char* key : {"latest_captured_at", "snapshot_count", "latest", "history", "sections", "summary"})
            entry[key] = base[key];
        entry["snapshot_count"] = 1;
        entry["history"] = Json::array({latest});
        entry["source_file_path"] = trimmed(item, "file_path");
        entry["report_date"] = printed_report_date(summary_row);
        file_entries.push_back(std::move(entry));
        if (!code.empty())
            known_codes.insert(code);
        if (!name.empty())
            known_names.insert(name);
    }

    const Json store = read_temp_insurance_store(ctx);
    Json all = Json::array();
    std::vector<Json> sessions;
    for (const Json& session : list_of(store, "sessions"))
        if (session.is_object()) {
            sessions.push_back(session);
            Json entry = temp_insurance_session_to_customer(session);
            entry["report_date"] = session_report_date(ctx, entry);
            all.push_back(std::move(entry));
        }
    for (Json& entry : snapshot_entries)
        all.push_back(std::move(entry));
    for (Json& entry : file_entries)
        all.push_back(std::move(entry));
    sort_newest_first(all, "latest_captured_at", "name");

    Json default_tabs = Json::array();
    for (size_t i = 0; i < all.size() && i < 2; ++i)
        default_tabs.push_back(all[i]["name"]);
    std::string active;
    const std::string active_id = trimmed(store, "active_session_id");
    for (const Json& session : sessions)
        if (trimmed(session, "id") == active_id) {
            active = TEMP_CODE_PREFIX + trimmed(session, "id");
            break;
        }
    Json targets = Json::array();
    for (const Json& customer : customers) {
        const std::string code = trimmed(customer, "code");
        const std::string name = trimmed(customer, "name");
        if (!code.empty() && !name.empty())
            targets.push_back(Json{{"code", code}, {"name", name}});
    }
    Json workspace = Json::object();
    workspace["customers"] = std::move(all);
    workspace["default_tabs"] = std::move(default_tabs);
    workspace["active_customer_code"] = active;
    workspace["save_targets"] = std::move(targets);
    return workspace;
}

}  // namespace ovra::features::insurance
