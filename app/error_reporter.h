#pragma once
// Error reports sent to the product's server. This is the part record extraction needs: the
// call, the suffix that tells the user the report number, and the switches. Delivery (queue,
// sending, waiting for the number) is installed by the error-reporting module.

#include <exception>
#include <functional>
#include <string>

#include "app/common/json.h"

namespace ovra {

// Whether a fallback that recovered after the pdf.js runner failed is reported too.
inline constexpr bool REPORT_PDFJS_FALLBACK_SUCCESS = false;
inline constexpr double kDefaultReportWaitSeconds = 1.5;

struct ErrorReport {
    std::string feature, stage, error_code;
    const std::exception* error = nullptr;
    Json details;
    double wait_seconds = kDefaultReportWaitSeconds;
};

// Returns {"client_report_id": text, "report_no": text or null}.
using ErrorReportDelivery = std::function<Json(const ErrorReport&)>;
void set_error_report_delivery(ErrorReportDelivery delivery);

// Never throws. Without a delivery, or when it fails, nothing is sent and the answer is
// {"client_report_id": "", "report_no": null}.
Json report_error(const std::string& feature, const std::string& stage, const std::string& error_code,
                  const std::exception* error = nullptr, const Json& details = nullptr,
                  double wait_seconds = kDefaultReportWaitSeconds);

// " (오류 번호: N)" when the server gave a number, else " (오류 번호 접수 중: <first 8 of id>)",
// else "".
std::string format_report_suffix(const Json& report_no, const Json& client_report_id);

}  // namespace ovra
