#include "app/features/ai_analysis/runtime.h"

#include "app/common/logging.h"
#include "app/drug_master/drug_mapping.h"
#include "app/features/customer_register/data_layer.h"
#include "app/features/customers/runtime.h"

namespace ovra::features::ai_analysis {

common::DataLock& data_io_lock() {
    static common::DataLock lock;
    return lock;
}

Logger runtime_logger() {
    return common::log::get("ovra.ai_analysis.runtime");
}

fs::path ai_analysis_file(const Json& customer_code) {
    return ai_analysis::ai_analysis_file(customer_code, customer_register::_customer_storage_dir);
}

void _write_json(const fs::path& path, const Json& data) {
    common::write_json(path, data, data_io_lock());
}

Json save_ai_analysis_session(const Json& customer_code, const Json& ai_result) {
    return ai_analysis::save_ai_analysis_session(
        customer_code, ai_result, customers::get_customers_basic,
        [](const Json& code) { return ai_analysis_file(code); }, _write_json,
        [] { return get_ai_analysis_sessions(); });
}

Json get_ai_analysis_sessions() {
    return ai_analysis::get_ai_analysis_sessions(customer_register::_test_db_dir());
}

Json get_ai_analysis_session(const Json& customer_code) {
    return ai_analysis::get_ai_analysis_session(customer_code, [](const Json& code) { return ai_analysis_file(code); });
}

Json parse_disease_timeline(const Json& basic_rows, const std::string& reference_date) {
    return ai_analysis::parse_disease_timeline(basic_rows, reference_date, is_korean_medicine,
                                               decide_recurrence_pattern, runtime_logger());
}

Json parse_drug_history(const Json& detail_rows) {
    return ai_analysis::parse_drug_history(
        detail_rows, is_drug_code_name, [](const Json& name) { return drug_master::lookup_drug(name); },
        runtime_logger());
}

Json compute_medical_ai_stats(const Json& basic_rows, const Json& detail_rows,
                              const std::optional<std::string>& reference_date) {
    return ai_analysis::compute_medical_ai_stats(
        basic_rows, detail_rows, reference_date,
        [](const Json& rows, const std::string& reference) { return parse_disease_timeline(rows, reference); },
        [](const Json& rows) { return parse_drug_history(rows); });
}

}  // namespace ovra::features::ai_analysis
