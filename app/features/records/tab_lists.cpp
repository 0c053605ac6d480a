#include "app/features/records/tab_lists.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"
#include "app/features/records/runtime.h"
#include "app/features/records/service.h"
#include "app/features/records/workspace_runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"

namespace ovra::features::records {

namespace {

constexpr const char* DEFAULT_TAB_SESSION_NAME = "임시 진료기록";
constexpr const char* DEFAULT_TAB_SOURCE = "records_upload";

// Stored data of a shape no version writes: the log keeps what was wrong, the planner reads Korean.
[[noreturn]] void malformed(const char* detail) {
    common::log::get("ovra.records")->warn("records tab list: {}", detail);
    throw ValueError("저장된 진료기록 정보의 형식이 올바르지 않습니다.");
}

std::string field(const Json& record, const char* key) {
    if (!record.is_object())
        return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string() : common::strip(common::text_form(*it));
}

bool is_basic_or_detail_name(const std::string& name) {
    return ovra::features::temp_sessions::_is_basic_record_name(name) ||
           ovra::features::temp_sessions::_is_detail_record_name(name);
}

// Entries by person (code, else name) and by session, in first-recorded order.
class TabList {
public:
    explicit TabList(customer_register::CustomerMaps maps) : m_maps(std::move(maps)) {}

    const customer_register::CustomerMaps& maps() const { return m_maps; }

    void add_record_customer(const std::string& code_in, const std::string& name_in, const std::string& source_in) {
        std::string code = common::strip(code_in);
        const std::string name = common::strip(name_in);
        if (name.empty())
            return;
        if (code.empty()) {
            if (const auto it = m_maps.by_name.find(name); it != m_maps.by_name.end())
                code = field(it->second, "code");
        }
        const std::string key = code.empty() ? name : code;
        Json master = Json::object();
        if (!code.empty()) {
            if (const auto it = m_maps.by_code.find(code); it != m_maps.by_code.end())
                master = it->second;
        } else if (const auto it = m_maps.by_name.find(name); it != m_maps.by_name.end()) {
            master = it->second;
        }
        Json& entry = slot(key);
        if (entry.is_null())
            entry = Json{{"code", code},
                         {"name", name},
                         {"gender", field(master, "gender")},
                         {"age", field(master, "age")},
                         {"phone", field(master, "phone")},
                         {"is_temp_session", false},
                         {"has_records", true},
                         {"record_file_count", 0}};
        const std::string source = common::strip(source_in);
        if (!source.empty() && !m_sources[key].insert(source).second)
            return;
        entry["record_file_count"] = common::int_form(entry["record_file_count"]).value_or(0) + 1;
    }

    void set_session(const std::string& session_id, Json entry) { slot("temp:" + session_id) = std::move(entry); }

    Json result() const {
        std::vector<Json> temp;
        std::vector<Json> regular;
        for (const std::string& key : m_order) {
            const Json& entry = m_entries.at(key);
            (entry.value("is_temp_session", false) ? temp : regular).push_back(entry);
        }
        std::stable_sort(regular.begin(), regular.end(), [](const Json& a, const Json& b) {
            return std::pair{a["name"].get<std::string>(), a["code"].get<std::string>()} <
                   std::pair{b["name"].get<std::string>(), b["code"].get<std::string>()};
        });
        std::stable_sort(temp.begin(), temp.end(), [](const Json& a, const Json& b) {
            return a["temp_session_id"].get<std::string>() < b["temp_session_id"].get<std::string>();
        });
        Json customers = Json::array();
        for (Json& entry : temp)
            customers.push_back(std::move(entry));
        for (Json& entry : regular)
            customers.push_back(std::move(entry));
        return Json{{"customers", std::move(customers)}, {"default_tabs", Json::array()}, {"lite", true}};
    }

private:
    Json& slot(const std::string& key) {
        auto [it, added] = m_entries.try_emplace(key, nullptr);
        if (added)
            m_order.push_back(key);
        return it->second;
    }

    customer_register::CustomerMaps m_maps;
    std::vector<std::string> m_order;
    std::unordered_map<std::string, Json> m_entries;
    std::unordered_map<std::string, std::set<std::string>> m_sources;
};

void add_index_rows(TabList& list) {
    Json rows;
    try {
        rows = customers::get_customer_files(false);
    } catch (const std::exception&) {
        return;  // an unreadable index counts as none
    }
    if (!rows.is_array())
        return;
    for (const Json& row : rows) {
        if (!row.is_object())
            malformed("customer file index row is not a map");
        const std::string file_type = field(row, "file_type");
        const std::string file_name = field(row, "file_name");
        if (file_type != "basic_records_csv" && file_type != "detail_records_csv" &&
            !is_basic_or_detail_name(file_name))
            continue;
        const std::string code = field(row, "customer_code");
        std::string name = field(row, "customer_name");
        if (name.empty()) {
            if (const auto it = list.maps().by_code.find(code); it != list.maps().by_code.end())
                name = field(it->second, "name");
        }
        const std::string path = field(row, "file_path");
        list.add_record_customer(code, name, path.empty() ? file_name : path);
    }
}

void add_scanned_files(TabList& list) {
    try {
        for (const fs::path& path : common::iter_customer_file_paths(customers::file_store().test_db_dir())) {
            if (common::lower(path.extension().string()) != ".csv")
                continue;
            const std::string file_name = path.filename().string();
            if (!is_basic_or_detail_name(file_name))
                continue;
            const Json identity = customers::resolve_customer_file_path_identity(path, list.maps());
            std::string name = field(identity, "customer_name");
            if (name.empty())
                name = customer_register::extract_customer_name(path.stem().string());
            list.add_record_customer(field(identity, "customer_code"), name, path.string());
        }
    } catch (const std::exception& error) {
        std::cout << "[records] tabs lite file scan skipped: " << error.what() << std::endl;
    }
}

void add_sessions(TabList& list) {
    Json sessions = Json::array();
    try {
        const Json store = read_temp_records_store();
        if (store.is_object() && store.contains("sessions") && store["sessions"].is_array())
            sessions = store["sessions"];
    } catch (const std::exception&) {
        sessions = Json::array();
    }
    for (const Json& session : sessions) {
        if (!session.is_object())
            continue;
        const std::string source = field(session, "source");
        if (source == DISCLOSURE_UPLOAD_SOURCE)
            continue;  // the disclosure page lists its own uploads
        int present = 0;
        const Json files = session.contains("files") && session["files"].is_array() ? session["files"] : Json::array();
        for (const Json& item : files) {
            if (!item.is_object())
                malformed("session file item is not a map");
            const std::string csv = field(item, "csv_path");
            std::error_code ec;
            if (!csv.empty() && fs::exists(fs::path(csv), ec))
                ++present;
        }
        const std::string session_id = field(session, "session_id");
        if (session_id.empty() || present == 0)
            continue;
        std::string base = field(session, "name");
        if (base.empty())
            base = DEFAULT_TAB_SESSION_NAME;
        const std::string display = make_temp_display_name(base, session_id, source_group_of(session));
        list.set_session(session_id, Json{{"code", std::string(features::temp_sessions::TEMP_CODE_PREFIX) + session_id},
                                          {"name", display},
                                          {"gender", ""},
                                          {"age", ""},
                                          {"phone", ""},
                                          {"is_temp_session", true},
                                          {"temp_source", source.empty() ? std::string(DEFAULT_TAB_SOURCE) : source},
                                          {"temp_session_id", session_id},
                                          {"person", field(session, "person")},
                                          {"has_records", true},
                                          {"record_file_count", present}});
    }
}

Json text_or(const Json& record, const char* key, const std::string& fallback) {
    const std::string value = field(record, key);
    return value.empty() ? fallback : value;
}

}  // namespace

Json get_records_tabs_lite() {
    TabList list(customers::_build_customer_maps());
    add_index_rows(list);
    add_scanned_files(list);
    add_sessions(list);
    return list.result();
}

Json get_disclosure_tabs_lite() {
    Json customers = Json::array();
    std::set<std::string> seen_codes;
    try {
        for (const Json& customer : customers::_get_customers_basic()) {
            if (!customer.is_object())
                malformed("customer is not a map");
            const std::string code = field(customer, "code");
            if (code.empty() || !seen_codes.insert(code).second)
                continue;
            customers.push_back(Json{{"code", code},
                                     {"name", text_or(customer, "name", code)},
                                     {"gender", field(customer, "gender")},
                                     {"age", field(customer, "age")},
                                     {"phone", field(customer, "phone")},
                                     {"is_temp_session", false}});
        }
    } catch (const std::exception&) {
        customers = Json::array();
    }
    try {
        const Json temp =
            build_temp_record_customers([] { return read_temp_records_store(); },
                                        [](const Json& session) { return build_temp_record_customer(session); });
        for (const Json& customer : temp) {
            if (!customer.is_object())
                malformed("temporary customer is not a map");
            if (field(customer, "temp_source") != DISCLOSURE_UPLOAD_SOURCE)
                continue;
            const std::string code = field(customer, "code");
            if (code.empty() || !seen_codes.insert(code).second)
                continue;
            customers.insert(customers.begin(), Json{{"code", code},
                                                     {"name", text_or(customer, "name", code)},
                                                     {"gender", field(customer, "gender")},
                                                     {"age", field(customer, "age")},
                                                     {"phone", field(customer, "phone")},
                                                     {"is_temp_session", true},
                                                     {"temp_source", DISCLOSURE_UPLOAD_SOURCE},
                                                     {"temp_session_id", field(customer, "temp_session_id")}});
        }
    } catch (const std::exception&) {
        // the entries inserted so far stay
    }
    return Json{{"customers", std::move(customers)}};
}

}  // namespace ovra::features::records
