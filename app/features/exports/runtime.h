#pragma once
// The exports wired to the system's data: the record workspace, the customer list, the
// schedules and activities stores and the atomic CSV writer.

#include <functional>
#include <string>
#include <vector>

#include "app/common/json.h"
#include "app/features/exports/service.h"
#include "app/features/records/record_workspace.h"

namespace ovra::features::exports {

// The 33 columns of the record-workspace CSV, "고객코드" to "소스ID".
using records::RECORD_WORKSPACE_EXPORT_FIELDS;

// Writes the data type's CSV to the chosen path; every error goes to the caller.
void export_csv(const std::string& data_type, const std::string& dest_path);
// The records screen's table into the downloads folder; returns the written path.
std::string export_records_screen_csv(const Json& payload);

// The record workspace builder: the records feature's over the customer data unless another
// is set; with an empty one the "records" export fails with a message saying so.
void set_record_workspace_source(std::function<Json()> source);

void _export_records_workspace_csv(const std::string& dest_path);
// The customer list with every protected cell in plain text, EUC-KR (a syllable outside
// KS X 1001 as its make-up sequence), written atomically.
void _export_customers_csv(const std::string& dest_path);

}  // namespace ovra::features::exports
