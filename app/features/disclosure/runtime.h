#pragma once
// The disclosure handler's view of the customer data: where a person's results are stored,
// which record CSVs an analysis reads, and which record CSVs a customer has uploaded. Each
// call reads the folders, the session store and the customer list anew.

#include <ctime>
#include <filesystem>
#include <string>

#include "app/common/json.h"

namespace ovra::features::disclosure {

// The result root of a customer code or "__temp_records__:<session id>"; creates the
// customers' "db" folder when it is missing, whatever the id.
std::filesystem::path get_disclosure_root_for(const std::string& customer_id);
// The record set {customer_code, customer_name, basic_csv_path, detail_csv_path, rx_csv_path,
// basic, data_issued_at, data_issued_date, data_issued_source}, or null.
Json load_customer_records(const std::string& customer_code);
// A temporary session's record set (the first stored session for an empty id), or null.
Json _load_temp_session_records(const std::string& target_session_id = "");
// [{name, size, kind, path, is_auto}] of a customer's uploaded record CSVs, or null for a
// session id, an empty id or a customer without a storage folder.
Json list_customer_record_files(const std::string& customer_code);
// What a result made now keeps of the record files it reads (records::record_sources), or null.
Json record_sources(const std::string& customer_id);
// Whether a customer's record CSVs changed (one added, replaced or removed) after `since`;
// false for a session id, an empty id or a customer without a storage folder.
bool record_files_changed_since(const std::string& customer_code, const std::timespec& since);

}  // namespace ovra::features::disclosure
