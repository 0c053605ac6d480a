#pragma once
// How the bridge talks back to the pages: toasts by catalog key, progress reports on two
// channels, quiet usage events, and the registry of open preview dialogs.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>

#include "app/common/json.h"
#include "app/session/usage_tracker.h"

namespace ovra::bridge {

// The bridge hands its signals in as callables.
using ToastSignal = std::function<void(const QString& text, const QString& level)>;
using ProgressSignal = std::function<void(const QString& text, const QString& sub, int current, int total)>;
using DataReadySignal = std::function<void(const QString& action, const QString& payload)>;

// The most characters of a toast's text. Every page draws every toast, and one may hold a
// page's value (a name, a reason) of any length: a text of megabytes held every page's renderer
// and the caller behind them.
inline constexpr qsizetype MAX_TOAST_CHARS = 1000;
// `text` cut to MAX_TOAST_CHARS, never inside a surrogate pair.
QString toast_text_for_pages(const QString& text);

// Emits the catalog text of `key` filled from `values`, with `level`. A key the catalog
// lacks or a missing value raises KeyError and nothing is emitted.
void emit_toast(const ToastSignal& toast_signal, std::string_view key, std::string_view level,
                const Json& values = Json::object());

// {"text": ..., "sub": ..., "current": ..., "total": ...} in that order, non-ASCII kept.
std::string progress_payload(std::string_view text, std::string_view sub, int current, int total);

// Emits one progress report on the typed signal, then as the data-ready event
// "progressUpdate": pages in nested frames can miss the four-argument signal over the web
// channel, while data-ready reaches them.
void emit_progress(const ProgressSignal& progress_signal, const DataReadySignal& data_ready_signal,
                   std::string_view text, std::string_view sub, int current, int total);

// A page's argument that must be JSON text of an object, or of a list:
// anything else (no JSON at all, another kind of JSON, a value the page did not send) raises
// ValueError with `refusal`, a planner's sentence, rather than the parser's words.
Json page_json_object(const std::string& json_str, const char* refusal);
Json page_json_list(const std::string& json_str, const char* refusal);
// A page's row of a table: a record whose members are what a form's fields hold (texts,
// numbers, truth values). A member that is a list, an object or null raises ValueError with
// `refusal`, as does anything page_json_record refuses.
Json page_json_row(const std::string& json_str, const char* refusal);
// The most bytes of one record a page sends (a customer, a schedule, an activity); no form
// makes one of more.
inline constexpr size_t MAX_PAGE_RECORD_BYTES = 256 * 1024;
// A page's record: JSON text of an object, of at most MAX_PAGE_RECORD_BYTES. A longer text is
// refused before it is parsed, and it and anything page_json_object refuses raise ValueError
// with `refusal`.
Json page_json_record(const std::string& json_str, const char* refusal);
// Whether `row` holds `key` as a text with more than blanks.
bool has_text_member(const Json& row, std::string_view key);

// The most characters of a ticket or key a page names a request by. Each is told back to every
// page in the request's notice, so a longer one (no page makes one) is refused: a notice of many
// megabytes went to every page as a parcel while the asker's answer waited behind it.
inline constexpr size_t MAX_PAGE_TICKET_CHARS = 256;

// A text kept for the page that asked for it is announced to every page by its `ticket`, but
// taken only with its claim, "<ticket>.<secret>": the asking call's own answer, which no other
// page sees.
std::string parcel_claim(const std::string& ticket);

// Larger than any record export: an upload over it is refused before it is decoded.
inline constexpr std::uintmax_t MAX_UPLOAD_FILE_BYTES = 50ull * 1024 * 1024;
// "<names> 파일이 너무 큽니다. 50MB 이하의 파일만 올릴 수 있습니다.", the names joined by ", ": what a
// drop on a page says of the files over MAX_UPLOAD_FILE_BYTES it refuses.
std::string upload_too_big_text(const std::vector<std::string>& names);
// Raises ValueError with upload_too_big_text({name}) when a file of `bytes` is over
// MAX_UPLOAD_FILE_BYTES.
void check_upload_file_size(const std::string& name, std::uintmax_t bytes);
// The same when the item's base64 content holds more than MAX_UPLOAD_FILE_BYTES.
void check_upload_item_size(const std::string& name, const std::string& content_base64);
// The same for every object item of a page's list; anything else is left to the staging.
void check_upload_item_sizes(const Json& file_items);
// The same on a page's file list as it came, before it is parsed: each "content_base64" text is
// measured where it stands, so a file too big is refused without a copy of the whole list.
void check_upload_text_sizes(std::string_view files_json);

// Send a usage event without making telemetry failures part of the UI flow.
// Nothing happens when there is no session manager or it tracks no usage events; the
// metadata goes on when it is a non-empty object, else as {}.
void track_usage_quiet(QObject* session_manager, const std::string& event_code, const Json& metadata = nullptr);

// Remove a preview dialog from a bridge-owned dialog registry (its first occurrence).
void detach_dialog(std::vector<QObject*>& dialogs, QObject* dialog);

}  // namespace ovra::bridge
