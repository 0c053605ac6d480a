#pragma once
// Runtime wiring for customer-scoped AI analysis: the services bound to the customer folders,
// the customer register, this feature's data lock, the drug lookup and the feature's logger.
// Nothing is cached: every call resolves folders and customers anew.

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/files.h"
#include "app/common/json.h"
#include "app/features/ai_analysis/service.h"

namespace ovra::features::ai_analysis {

// Serialises this feature's JSON writes; no other runtime's lock excludes it.
common::DataLock& data_io_lock();
Logger runtime_logger();

fs::path ai_analysis_file(const Json& customer_code);
void _write_json(const fs::path& path, const Json& data);
Json save_ai_analysis_session(const Json& customer_code, const Json& ai_result);
Json get_ai_analysis_sessions();
Json get_ai_analysis_session(const Json& customer_code);

Json parse_disease_timeline(const Json& basic_rows, const std::string& reference_date);
Json parse_drug_history(const Json& detail_rows);
// Without a reference date the statistics count from today.
Json compute_medical_ai_stats(const Json& basic_rows, const Json& detail_rows,
                              const std::optional<std::string>& reference_date = std::nullopt);

}  // namespace ovra::features::ai_analysis
