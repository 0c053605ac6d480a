#include "app/bridge/bridge_utils.h"

#include <algorithm>

#include "app/common/errors.h"
#include "app/common/fernet.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/common/toasts.h"

namespace ovra::bridge {

namespace {

Json page_json(const std::string& json_str, const char* refusal) {
    try {
        return common::json_parse(json_str);
    } catch (const JsonError&) {
        throw ValueError(refusal);
    }
}

std::string too_big_text(const std::string& subject) {
    return subject + " 너무 큽니다. " + std::to_string(MAX_UPLOAD_FILE_BYTES / 1024 / 1024) +
           "MB 이하의 파일만 올릴 수 있습니다.";
}

}  // namespace

Json page_json_object(const std::string& json_str, const char* refusal) {
    Json value = page_json(json_str, refusal);
    if (!value.is_object())
        throw ValueError(refusal);
    return value;
}

Json page_json_list(const std::string& json_str, const char* refusal) {
    Json value = page_json(json_str, refusal);
    if (!value.is_array())
        throw ValueError(refusal);
    return value;
}

Json page_json_record(const std::string& json_str, const char* refusal) {
    if (json_str.size() > MAX_PAGE_RECORD_BYTES)
        throw ValueError(refusal);
    return page_json_object(json_str, refusal);
}

Json page_json_row(const std::string& json_str, const char* refusal) {
    Json value = page_json_record(json_str, refusal);
    for (const auto& [key, member] : value.items())
        if (!member.is_string() && !member.is_number() && !member.is_boolean())
            throw ValueError(refusal);
    return value;
}

bool has_text_member(const Json& row, std::string_view key) {
    if (!row.is_object())
        return false;
    const auto found = row.find(key);
    return found != row.end() && found->is_string() && !common::strip(found->get_ref<const std::string&>()).empty();
}

QString toast_text_for_pages(const QString& text) {
    if (text.size() <= MAX_TOAST_CHARS)
        return text;
    const qsizetype cut = text.at(MAX_TOAST_CHARS - 1).isHighSurrogate() ? MAX_TOAST_CHARS - 1 : MAX_TOAST_CHARS;
    return text.left(cut);
}

void emit_toast(const ToastSignal& toast_signal, std::string_view key, std::string_view level, const Json& values) {
    const std::string message = common::toast_text(key, values);
    toast_signal(QString::fromStdString(message),
                 QString::fromUtf8(level.data(), static_cast<qsizetype>(level.size())));
}

std::string progress_payload(std::string_view text, std::string_view sub, int current, int total) {
    Json payload = Json::object();
    payload["text"] = std::string(text);
    payload["sub"] = std::string(sub);
    payload["current"] = current;
    payload["total"] = total;
    return common::json_compact(payload);
}

void emit_progress(const ProgressSignal& progress_signal, const DataReadySignal& data_ready_signal,
                   std::string_view text, std::string_view sub, int current, int total) {
    const QString text_q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString sub_q = QString::fromUtf8(sub.data(), static_cast<qsizetype>(sub.size()));
    const QString payload = QString::fromStdString(progress_payload(text, sub, current, total));
    progress_signal(text_q, sub_q, current, total);
    data_ready_signal(QStringLiteral("progressUpdate"), payload);
}

void track_usage_quiet(QObject* session_manager, const std::string& event_code, const Json& metadata) {
    auto* tracker = dynamic_cast<session::UsageEventTracker*>(session_manager);
    if (tracker == nullptr)
        return;
    const bool usable = metadata.is_object() && !metadata.empty();
    tracker->track_usage(event_code, 1, usable ? metadata : Json::object());
}

void detach_dialog(std::vector<QObject*>& dialogs, QObject* dialog) {
    auto it = std::find(dialogs.begin(), dialogs.end(), dialog);
    if (it != dialogs.end())
        dialogs.erase(it);
}

std::string parcel_claim(const std::string& ticket) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string claim = ticket + ".";
    for (const unsigned char byte : common::random_bytes(16)) {
        claim.push_back(digits[byte >> 4]);
        claim.push_back(digits[byte & 0x0f]);
    }
    return claim;
}

void check_upload_item_size(const std::string& name, const std::string& content_base64) {
    // The decoded size from the length and the padding, without decoding.
    const std::uintmax_t length = content_base64.size();
    std::uintmax_t padding = 0;
    for (size_t k = 1; k <= 2 && k <= content_base64.size() && content_base64[content_base64.size() - k] == '='; ++k)
        ++padding;
    check_upload_file_size(name, length / 4 * 3 + (length % 4 ? length % 4 - 1 : 0) - padding);
}

std::string upload_too_big_text(const std::vector<std::string>& names) {
    return too_big_text(common::join(names, ", ") + " 파일이");
}

void check_upload_file_size(const std::string& name, std::uintmax_t bytes) {
    if (bytes > MAX_UPLOAD_FILE_BYTES)
        throw ValueError(upload_too_big_text({name}));
}

void check_upload_text_sizes(std::string_view files_json) {
    static constexpr std::string_view key = "\"content_base64\"";
    for (size_t at = files_json.find(key); at != std::string_view::npos; at = files_json.find(key, at)) {
        at += key.size();
        while (at < files_json.size() && (files_json[at] == ' ' || files_json[at] == ':' || files_json[at] == '\n' ||
                                          files_json[at] == '\r' || files_json[at] == '\t'))
            ++at;
        if (at >= files_json.size() || files_json[at] != '"')
            continue;
        // Base64 holds no quote or backslash: the text ends at the next quote (or the end).
        const size_t end = files_json.find('"', at + 1);
        const std::string_view content =
            files_json.substr(at + 1, (end == std::string_view::npos ? files_json.size() : end) - at - 1);
        // At least this many bytes once decoded, padding and all.
        if (content.size() / 4 * 3 > MAX_UPLOAD_FILE_BYTES + 2)
            throw ValueError(too_big_text("파일이"));
        at += content.size() + 1;
    }
}

void check_upload_item_sizes(const Json& file_items) {
    if (!file_items.is_array())
        return;
    for (const Json& item : file_items) {
        if (!item.is_object())
            continue;
        const auto content = item.find("content_base64");
        if (content != item.end() && content->is_string())
            check_upload_item_size(common::strip(common::text_form(item.value("name", Json("")))),
                                   content->get_ref<const std::string&>());
    }
}

}  // namespace ovra::bridge
