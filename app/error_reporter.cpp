#include "app/error_reporter.h"

#include <mutex>

#include "app/common/text.h"

namespace ovra {

namespace {

std::mutex g_mutex;
ErrorReportDelivery g_delivery;

Json no_report() {
    Json out = Json::object();
    out["client_report_id"] = "";
    out["report_no"] = nullptr;
    return out;
}

std::string trimmed_text(const Json& value) {
    if (value.is_null())
        return "";
    return common::strip(value.is_string() ? value.get<std::string>() : common::json_text(value));
}

}  // namespace

void set_error_report_delivery(ErrorReportDelivery delivery) {
    std::lock_guard lock(g_mutex);
    g_delivery = std::move(delivery);
}

Json report_error(const std::string& feature, const std::string& stage, const std::string& error_code,
                  const std::exception* error, const Json& details, double wait_seconds) {
    try {
        ErrorReportDelivery delivery;
        {
            std::lock_guard lock(g_mutex);
            delivery = g_delivery;
        }
        if (!delivery)
            return no_report();
        Json answer = delivery(ErrorReport{feature, stage, error_code, error, details, std::max(0.0, wait_seconds)});
        return answer.is_object() ? answer : no_report();
    } catch (...) {
        return no_report();
    }
}

std::string format_report_suffix(const Json& report_no, const Json& client_report_id) {
    const std::string number = trimmed_text(report_no);
    if (!number.empty())
        return " (오류 번호: " + number + ")";
    const std::string id = common::cp_slice(trimmed_text(client_report_id), 0, 8);
    if (!id.empty())
        return " (오류 번호 접수 중: " + id + ")";
    return "";
}

}  // namespace ovra
