#pragma once
// Error reports sent to the product's server: a small whitelisted payload, queued on disk
// ("error_reports_queue.jsonl" in the per-user root) before it is sent once in the background,
// and removed from the queue only when the server answers with a report number. Unconfirmed
// reports are sent again by the flush at every session start.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/common/json.h"

namespace ovra::support {

// Whether a fallback that recovered after the pdf.js runner failed is reported too.
inline constexpr bool REPORT_PDFJS_FALLBACK_SUCCESS = false;
inline constexpr double kDefaultReportWaitSeconds = 1.5;
inline constexpr bool ERROR_REPORTS_ENABLED = true;
inline constexpr double kReportHttpTimeoutSeconds = 5;
inline constexpr size_t kMaxReportBodyBytes = 16384;
inline constexpr size_t kMaxReportHeaders = 60;
inline constexpr size_t kMaxReportHeaderLen = 40;
inline constexpr size_t MAX_QUEUE_ENTRIES = 200;
inline constexpr int MAX_QUEUE_AGE_DAYS = 30;

struct ErrorReport {
    std::string feature, stage, error_code;
    const std::exception* error = nullptr;
    Json details;
    double wait_seconds = kDefaultReportWaitSeconds;
};

// Returns {"client_report_id": text, "report_no": text or null}. Tests replace the built-in
// delivery (queue, send, bounded wait); nullptr restores it.
using ErrorReportDelivery = std::function<Json(const ErrorReport&)>;
void set_error_report_delivery(ErrorReportDelivery delivery);

// Never throws. When the report cannot be built or queued, nothing is sent and the answer is
// {"client_report_id": "", "report_no": null}. Waits at most wait_seconds for the number.
Json report_error(const std::string& feature, const std::string& stage, const std::string& error_code,
                  const std::exception* error = nullptr, const Json& details = nullptr,
                  double wait_seconds = kDefaultReportWaitSeconds);

// " (오류 번호: N)" when the server gave a number, else " (오류 번호 접수 중: <first 8 of id>)",
// else "".
std::string format_report_suffix(const Json& report_no, const Json& client_report_id);

// The login token that delivery sends (trimmed; "" stops delivery). Kept in memory only.
void set_jwt_token(const std::string& token);
std::string error_reports_endpoint();

// The ten-member payload; details pass through sanitize_report_details and the size cap.
// Throws ValueError for details that are not an object.
Json build_report_payload(const std::string& feature, const std::string& stage, const std::string& error_code,
                          const std::exception* error, const Json& details);
Json sanitize_report_details(const Json& details);
// Cuts "headers" to 10 entries, then drops it, while the body exceeds kMaxReportBodyBytes.
void cap_report_body_size(Json& payload);
// One delivery attempt: the report number, or nullopt (no token, network failure, status
// 400 or above, no number in the reply). Never throws.
std::optional<std::string> send_report_payload(const Json& payload);
std::optional<std::string> parse_report_no(const std::string& body);
std::string os_description();

// --- the queue (one process-wide lock around every read-modify-write; never during a send)
std::filesystem::path error_reports_queue_path();
// Valid entries in file order; lines that do not parse are skipped. Throws DecodeError when
// the file is not UTF-8, OSError when an existing file cannot be read.
std::vector<Json> read_report_queue();
// Written whole through a temporary sibling and one rename; failures are swallowed.
void write_report_queue(const std::vector<Json>& items);
// Drops entries older than MAX_QUEUE_AGE_DAYS (unparsable times are kept), then all but the
// newest MAX_QUEUE_ENTRIES.
std::vector<Json> prune_report_queue(const std::vector<Json>& items,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
void enqueue_report(const Json& payload);
void dequeue_report(const std::string& client_report_id);
// Sends every queued report once on a background thread; the future completes when the
// flush ends. nullopt when reports are switched off.
std::optional<std::shared_future<void>> flush_queue_async();

}  // namespace ovra::support
