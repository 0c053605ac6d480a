#include "app/support/error_reporter.h"

#include <QUuid>

#include <cxxabi.h>
#include <sys/utsname.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "app/common/app_identity.h"
#include "app/common/errors.h"
#include "app/common/http_client.h"
#include "app/common/regex.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/storage/storage_paths.h"

namespace ovra::support {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
ErrorReportDelivery g_delivery;
std::mutex g_token_mutex;
std::string g_jwt_token;
std::recursive_mutex g_queue_lock;

constexpr size_t kMaxShortFieldLen = 120;
constexpr size_t kMaxProducerLen = 80;
constexpr size_t kMaxNameLen = 60;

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

// Empty values give "", texts stay, everything else its plain text form.
std::string value_text(const Json& value) {
    if (!common::json_truthy(value))
        return "";
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.dump();
    return common::json_text(value);
}

std::string cut(const std::string& text, size_t length) {
    return common::cp_slice(text, 0, static_cast<long>(length));
}

std::string error_type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    const size_t template_start = name.find('<');
    const size_t last = name.rfind("::", template_start);
    return last == std::string::npos ? name : name.substr(last + 2);
}

std::string utc_now_iso() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buffer;
}

size_t measured_size(const Json& payload) {
    return common::json_compact(payload).size();
}

Json deliver_queued_report(const ErrorReport& report) {
    Json payload;
    try {
        payload = build_report_payload(report.feature, report.stage, report.error_code, report.error, report.details);
        enqueue_report(payload);
    } catch (...) {
        return no_report();
    }
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        Json result;
    };
    auto shared = std::make_shared<Shared>();
    const std::string id = payload["client_report_id"].get<std::string>();
    shared->result = Json{{"client_report_id", id}, {"report_no", nullptr}};
    std::thread([shared, payload, id] {
        try {
            if (auto number = send_report_payload(payload); number && !number->empty()) {
                {
                    std::lock_guard lock(shared->mutex);
                    shared->result["report_no"] = *number;
                }
                dequeue_report(id);
            }
        } catch (...) {
        }
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->done_signal.wait_for(lock, std::chrono::duration<double>(std::max(0.0, report.wait_seconds)),
                                 [&] { return shared->done; });
    return shared->result;
}

// Seconds since the epoch of an ISO date or date-time ("Z" read as "+00:00", no offset as UTC).
std::optional<long long> parse_occurred_at(std::string text) {
    static const common::Regex form(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})(?:.([0-9]{2})(?::([0-9]{2})(?::([0-9]{2})(?:\\.(?:[0-9]{3}|[0-9]{6}))?)?)?"
        "(?:([+-])([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?)?");
    text = common::replace_all(text, "Z", "+00:00");
    if (!common::is_valid_utf8(text))
        return std::nullopt;
    const auto m = form.match(text);
    if (!m || m->end() != text.size())
        return std::nullopt;
    auto number = [&](size_t group) -> int {
        const auto value = m->group(text, group);
        return value ? std::atoi(value->c_str()) : 0;
    };
    using namespace std::chrono;
    const year_month_day date{year{number(1)}, month{static_cast<unsigned>(number(2))},
                              day{static_cast<unsigned>(number(3))}};
    if (!date.ok() || number(4) > 23 || number(5) > 59 || number(6) > 59)
        return std::nullopt;
    long long seconds = sys_days{date}.time_since_epoch() / std::chrono::seconds(1);
    seconds += number(4) * 3600LL + number(5) * 60LL + number(6);
    if (const auto sign = m->group(text, 7)) {
        if (number(8) > 23 || number(9) > 59 || number(10) > 59)
            return std::nullopt;
        const long long offset = number(8) * 3600LL + number(9) * 60LL + number(10);
        seconds += *sign == "+" ? -offset : offset;
    }
    return seconds;
}

bool has_report_id(const Json& item) {
    return item.is_object() && item.contains("client_report_id") && common::json_truthy(item["client_report_id"]);
}

}  // namespace

void set_error_report_delivery(ErrorReportDelivery delivery) {
    std::lock_guard lock(g_mutex);
    g_delivery = std::move(delivery);
}

Json report_error(const std::string& feature, const std::string& stage, const std::string& error_code,
                  const std::exception* error, const Json& details, double wait_seconds) {
    if (!ERROR_REPORTS_ENABLED)
        return no_report();
    try {
        ErrorReportDelivery delivery;
        {
            std::lock_guard lock(g_mutex);
            delivery = g_delivery;
        }
        const ErrorReport report{feature, stage, error_code, error, details, wait_seconds};
        Json answer = delivery ? delivery(report) : deliver_queued_report(report);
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

void set_jwt_token(const std::string& token) {
    std::lock_guard lock(g_token_mutex);
    g_jwt_token = common::strip(token);
}

std::string error_reports_endpoint() {
    return common::api_url("/app/error-reports");
}

std::string os_description() {
    utsname info{};
    if (uname(&info) != 0)
        return "Linux";
    return std::string(info.sysname) + "-" + info.release + "-" + info.machine;
}

Json sanitize_report_details(const Json& details) {
    Json out = Json::object();
    if (details.is_null())
        return out;
    if (!details.is_object())
        throw ValueError("report details must be an object");
    static const common::Regex spaces("\\s+");
    for (auto it = details.begin(); it != details.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        if (key == "headers") {
            Json headers = Json::array();
            if (common::json_truthy(value)) {
                const Json items = value.is_array() ? value : Json::array({value});
                for (const Json& entry : items) {
                    const std::string text = common::strip(spaces.sub(value_text(entry), " "));
                    if (text.empty())
                        continue;
                    headers.push_back(cut(text, kMaxReportHeaderLen));
                    if (headers.size() >= kMaxReportHeaders)
                        break;
                }
            }
            out[key] = std::move(headers);
        } else if (key == "pdf_producer") {
            out[key] = cut(value_text(value), kMaxProducerLen);
        } else if (key == "elapsed_ms" || key == "pages" || key == "rows" || key == "tables" || key == "file_size") {
            out[key] = std::max(0LL, common::json_int(value).value_or(0));
        } else if (key == "node_exit_code") {
            const auto number = value.is_null() ? std::nullopt : common::json_int(value);
            out[key] = number ? Json(*number) : Json(nullptr);
        } else if (key == "node_present") {
            out[key] = common::json_truthy(value);
        } else if (key == "detected_kind" || key == "expected_kind" || key == "fallback_reason" || key == "parser") {
            out[key] = cut(value_text(value), kMaxShortFieldLen);
        }
    }
    return out;
}

void cap_report_body_size(Json& payload) {
    if (measured_size(payload) <= kMaxReportBodyBytes)
        return;
    if (!payload.contains("details") || !payload["details"].is_object())
        return;
    Json& details = payload["details"];
    if (details.contains("headers") && details["headers"].is_array() && details["headers"].size() > 10)
        details["headers"].erase(details["headers"].begin() + 10, details["headers"].end());
    if (measured_size(payload) <= kMaxReportBodyBytes)
        return;
    details.erase("headers");
}

Json build_report_payload(const std::string& feature, const std::string& stage, const std::string& error_code,
                          const std::exception* error, const Json& details) {
    Json payload = Json::object();
    payload["client_report_id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    payload["app_code"] = common::APP_CODE;
    payload["app_version"] = common::APP_VERSION;
    payload["os"] = os_description();
    payload["occurred_at"] = utc_now_iso();
    payload["feature"] = cut(feature, kMaxNameLen);
    payload["stage"] = cut(stage, kMaxNameLen);
    payload["error_code"] = cut(error_code.empty() ? "UNKNOWN" : error_code, kMaxNameLen);
    payload["error_type"] = error ? error_type_name(*error) : "";
    payload["details"] = sanitize_report_details(details);
    cap_report_body_size(payload);
    return payload;
}

std::optional<std::string> parse_report_no(const std::string& body) {
    Json reply;
    try {
        reply = common::json_parse(body);
    } catch (...) {
        return std::nullopt;
    }
    if (!reply.is_object())
        return std::nullopt;
    const Json& source = reply.contains("data") && reply["data"].is_object() ? reply["data"] : reply;
    if (!source.contains("report_no"))
        return std::nullopt;
    const std::string number = common::strip(value_text(source["report_no"]));
    if (number.empty())
        return std::nullopt;
    return number;
}

std::optional<std::string> send_report_payload(const Json& payload) {
    try {
        std::string token;
        {
            std::lock_guard lock(g_token_mutex);
            token = g_jwt_token;
        }
        if (token.empty())
            return std::nullopt;
        const auto reply = common::http_send_json(
            "POST", error_reports_endpoint(), payload,
            {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, kReportHttpTimeoutSeconds);
        if (reply.status >= 400)
            return std::nullopt;
        return parse_report_no(reply.body);
    } catch (...) {
        return std::nullopt;
    }
}

// --- queue

fs::path error_reports_queue_path() {
    return storage::storage_paths().error_reports_queue_file;
}

std::vector<Json> read_report_queue() {
    std::vector<Json> items;
    const fs::path path = error_reports_queue_path();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return items;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw OSError(errno, "cannot open " + path.string());
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw OSError(errno, "cannot read " + path.string());
    const std::string text = common::decode(raw, "utf-8");
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n' && text[i] != '\r')
            continue;
        const std::string line = common::strip(std::string_view(text).substr(start, i - start));
        start = i + 1;
        if (line.empty())
            continue;
        try {
            Json item = common::json_parse(line);
            if (has_report_id(item))
                items.push_back(std::move(item));
        } catch (...) {
        }
    }
    return items;
}

void write_report_queue(const std::vector<Json>& items) {
    const fs::path path = error_reports_queue_path();
    fs::path temp = path;
    temp += ".tmp";
    try {
        fs::create_directories(path.parent_path());
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            if (!out)
                return;
            for (const Json& item : items)
                out << common::json_dense(item) << "\r\n";
            out.close();
            if (!out)
                return;
        }
        fs::rename(temp, path);
    } catch (...) {
    }
}

std::vector<Json> prune_report_queue(const std::vector<Json>& items, std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const long long cutoff = duration_cast<seconds>(now.time_since_epoch()).count() - MAX_QUEUE_AGE_DAYS * 86400LL;
    std::vector<Json> kept;
    for (const Json& item : items) {
        const Json* at = item.is_object() && item.contains("occurred_at") ? &item["occurred_at"] : nullptr;
        const auto when = at && at->is_string() ? parse_occurred_at(at->get<std::string>()) : std::nullopt;
        if (when && *when < cutoff)
            continue;
        kept.push_back(item);
    }
    if (kept.size() > MAX_QUEUE_ENTRIES)
        kept.erase(kept.begin(), kept.end() - MAX_QUEUE_ENTRIES);
    return kept;
}

void enqueue_report(const Json& payload) {
    std::lock_guard lock(g_queue_lock);
    std::vector<Json> items = read_report_queue();
    const Json& id = payload["client_report_id"];
    if (std::none_of(items.begin(), items.end(), [&](const Json& item) { return item["client_report_id"] == id; }))
        items.push_back(payload);
    write_report_queue(prune_report_queue(items));
}

void dequeue_report(const std::string& client_report_id) {
    std::lock_guard lock(g_queue_lock);
    std::vector<Json> items = read_report_queue();
    const size_t before = items.size();
    std::erase_if(items, [&](const Json& item) { return value_text(item["client_report_id"]) == client_report_id; });
    if (items.size() != before)
        write_report_queue(items);
}

std::optional<std::shared_future<void>> flush_queue_async() {
    if (!ERROR_REPORTS_ENABLED)
        return std::nullopt;
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = finished->get_future().share();
    std::thread([finished] {
        try {
            std::vector<Json> snapshot;
            {
                std::lock_guard lock(g_queue_lock);
                snapshot = prune_report_queue(read_report_queue());
                write_report_queue(snapshot);
            }
            for (const Json& entry : snapshot) {
                const std::string id = value_text(entry["client_report_id"]);
                const auto number = send_report_payload(entry);
                if (number && !number->empty())
                    dequeue_report(id);
            }
        } catch (...) {
        }
        finished->set_value();
    }).detach();
    return future;
}

}  // namespace ovra::support
