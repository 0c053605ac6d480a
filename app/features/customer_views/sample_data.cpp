#include "app/features/customer_views/sample_data.h"

#include <set>
#include <tuple>

#include "app/common/text.h"
#include "app/common/text_form.h"

namespace ovra::features::customer_views {

const std::array<std::array<const char*, 3>, 4> SAMPLE_CUSTOMER_SIGS = {{
    {"김예시", "sample.kim@example.com", "800101-1000001"},
    {"이예시", "sample.lee@example.com", "850505-2000002"},
    {"박예시", "sample.park@example.com", "900909-1000003"},
    {"최예시", "sample.choi@example.com", "951212-2000004"},
}};

const std::array<std::array<const char*, 3>, 4> SAMPLE_RECORD_SIGS = {{
    {"김예시", "예시내과의원", "급성 기관지염"},
    {"김예시", "예시정형외과", "요추의 염좌"},
    {"이예시", "예시이비인후과", "급성 부비동염"},
    {"박예시", "예시치과의원", "치아우식"},
}};

namespace {

using Triple = std::tuple<std::string, std::string, std::string>;

std::string trimmed(const Json& row, const char* key) {
    if (!row.is_object())
        return {};
    auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : common::strip(common::text_form(*it));
}

Json rows_of(const Json& value) {
    return value.is_array() ? value : Json::array();
}

}  // namespace

Json find_sample_customers(const Json& customers) {
    std::set<Triple> sigs;
    for (const auto& sig : SAMPLE_CUSTOMER_SIGS)
        sigs.emplace(sig[0], common::lower(sig[1]), sig[2]);
    Json out = Json::array();
    for (const Json& customer : rows_of(customers)) {
        const Triple key{trimmed(customer, "name"), common::lower(trimmed(customer, "email")),
                         trimmed(customer, "resident_number")};
        if (sigs.count(key))
            out.push_back({{"code", trimmed(customer, "code")}, {"name", std::get<0>(key)}});
    }
    return out;
}

bool _is_sample_record(const Json& row) {
    const Triple key{trimmed(row, "customer_name"), trimmed(row, "hospital_name"), trimmed(row, "disease_name")};
    for (const auto& sig : SAMPLE_RECORD_SIGS) {
        if (key == Triple{sig[0], sig[1], sig[2]})
            return true;
    }
    return false;
}

Json purge_sample_data(const SamplePurgeStores& stores) {
    const Json matched = find_sample_customers(stores.get_customers());
    Json names = Json::array();
    for (const Json& match : matched)
        names.push_back(match["name"]);
    Json summary{{"names", names}, {"customers", 0}, {"schedules", 0}, {"activities", 0}, {"records", 0}};
    if (matched.empty())
        return summary;
    std::set<std::string> codes;
    for (const Json& match : matched) {
        if (!match["code"].get<std::string>().empty())
            codes.insert(match["code"].get<std::string>());
    }
    auto remove_rows = [&](const Json& rows, const std::function<void(const std::string&)>& remove, const char* count) {
        int removed = 0;
        for (const Json& row : rows_of(rows)) {
            if (!codes.count(trimmed(row, "customer_code")))
                continue;
            auto it = row.find("id");
            try {
                remove(it == row.end() || it->is_null() ? std::string() : common::text_form(*it));
                ++removed;
            } catch (const std::exception&) {
                // One row that will not go does not stop the rest.
            }
        }
        summary[count] = removed;
    };
    remove_rows(stores.get_schedules(), stores.delete_schedule, "schedules");
    remove_rows(stores.get_activities(), stores.delete_activity, "activities");
    const Json records = rows_of(stores.get_records());
    Json kept = Json::array();
    for (const Json& row : records) {
        if (!_is_sample_record(row))
            kept.push_back(row);
    }
    const int removed = static_cast<int>(records.size() - kept.size());
    if (removed > 0) {
        stores.write_records(kept);
        summary["records"] = removed;
    }
    int customers = 0;
    for (const Json& match : matched) {
        const std::string code = match["code"];
        if (!code.empty() && stores.delete_customer(code))
            ++customers;
    }
    summary["customers"] = customers;
    return summary;
}

}  // namespace ovra::features::customer_views
