#include "app/features/customers/handler.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QFileDialog>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include "app/bridge/bridge.h"
#include "app/bridge/bridge_threading.h"
#include "app/bridge/bridge_utils.h"
#include "app/bridge/feature_wiring.h"
#include "app/common/base64.h"
#include "app/common/datetime.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/calendar_sync/events.h"
#include "app/features/customers/runtime.h"
#include "app/features/temp_sessions/record_temp_session.h"

namespace ovra::features::customers {

// The register underneath is this feature's own vocabulary.
using namespace customer_register;

namespace {

constexpr const char* ANNIVERSARIES_REFUSAL = "기념일 목록을 읽을 수 없습니다.";

using common::member_or_null;
using common::strip;
using common::text_form;

constexpr const char* ANNIVERSARY_TYPE = "기념일";
constexpr size_t MAX_CUSTOMER_PARCELS = 4;

bool in_set(const std::string& value, std::initializer_list<std::string_view> values) {
    for (std::string_view item : values)
        if (value == item)
            return true;
    return false;
}

std::string cell(const Json& row, std::string_view key) {
    return strip(common::truthy_text(member_or_null(row, key)));
}

// The customer's anniversary schedules, in file order; unreadable schedules count as none.
Json anniversary_rows_of(const std::string& code) {
    Json rows;
    try {
        rows = wired_table<CustomersSources>().get_schedules();
    } catch (const std::exception&) {
        rows = Json::array();
    }
    Json mine = Json::array();
    for (const Json& row : rows.is_array() ? rows : Json::array()) {
        if (cell(row, "schedule_type") == ANNIVERSARY_TYPE && cell(row, "customer_code") == code)
            mine.push_back(row);
    }
    return mine;
}

// A page row's flag as the store keeps it: "true" for 1, t, true, y or yes (not trimmed),
// "false" for anything else, a missing or falsy value included.
std::string anniversary_flag(const Json& value) {
    if (!common::json_truthy(value))
        return "false";
    const std::string flag = common::lower(text_form(value));
    return in_set(flag, {"1", "t", "true", "y", "yes"}) ? "true" : "false";
}

// A row of the anniversary form: a kind or a day, each a text, the rest as a form holds them.
bool is_anniversary_row(const Json& row) {
    if (!row.is_object() || (!row.contains("kind") && !row.contains("date")))
        return false;
    for (const char* key : {"kind", "date"})
        if (row.contains(key) && !row[key].is_string())
            return false;
    return std::all_of(row.begin(), row.end(), [](const Json& value) {
        return value.is_string() || value.is_number() || value.is_boolean() || value.is_null();
    });
}

// The trimmed name of the customer with this code; "" when there is none or the list cannot
// be read.
std::string customer_name_of(const std::string& code) {
    try {
        for (const Json& customer : get_customers_basic())
            if (cell(customer, "code") == code)
                return strip(text_form(member_or_null(customer, "name")));
    } catch (const std::exception&) {
        // An unreadable list names nobody.
    }
    return {};
}

// The suffix of the last path component from its last dot, lower-cased; none when that dot
// is the name's first or last character.
std::string suffix_of(const std::string& path) {
    const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return common::lower(name.substr(dot));
}

std::string file_name_of(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

// The last component of a name read as a Windows path (either slash separates; a drive
// prefix is dropped).
std::string last_component(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    if (last.size() >= 2 && last[1] == ':' && std::isalpha(static_cast<unsigned char>(last[0])))
        last = last.substr(2);
    return last;
}

// "a, b, c": the first three names; the rest are not named.
std::string first_three(const std::vector<std::string>& names) {
    return common::join(std::vector<std::string>(names.begin(), names.begin() + std::min<size_t>(3, names.size())),
                        ", ");
}

common::CsvTable csv_table_of(const documents::ExtractedTable& table) {
    common::CsvTable out;
    out.columns = table.columns;
    for (const documents::TableRow& row : table.rows)
        out.rows.push_back({row, {}});
    return out;
}

// " 제외: a, b, c" for the first three skipped names, or "".
std::string skipped_suffix(const std::vector<std::string>& skipped) {
    return skipped.empty() ? std::string() : " 제외: " + first_three(skipped);
}

// The customer's anniversary schedules as the page shows them.
Json anniversaries_of(const std::string& code) {
    return _schedule_rows_to_anniv_format(code.empty() ? Json::array() : anniversary_rows_of(code));
}

// The book's anniversary schedules by customer code; none when the schedules cannot be read.
std::map<std::string, Json> anniversary_groups() {
    Json schedules_rows;
    try {
        schedules_rows = wired_table<CustomersSources>().get_schedules();
    } catch (const std::exception&) {
        schedules_rows = Json::array();
    }
    std::map<std::string, Json> groups;
    for (const Json& row : schedules_rows.is_array() ? schedules_rows : Json::array()) {
        if (cell(row, "schedule_type") != ANNIVERSARY_TYPE)
            continue;
        const std::string code = cell(row, "customer_code");
        if (code.empty())
            continue;
        auto [it, added] = groups.try_emplace(code, Json::array());
        it->second.push_back(row);
    }
    return groups;
}

// A customer's anniversaries as the page shows them, from the book's groups.
Json anniversaries_in(const std::map<std::string, Json>& groups, const Json& customer) {
    std::string code = cell(customer, "code");
    if (code.empty())
        code = cell(customer, "customer_code");
    const auto group = groups.find(code);
    return group == groups.end() ? Json::array() : _schedule_rows_to_anniv_format(group->second);
}

// A customer's anniversaries written at the end of a list's text; most customers have none.
void append_anniversaries(std::string& text, const std::map<std::string, Json>& groups, const Json& customer) {
    if (groups.empty())
        text += "[]";
    else
        common::json_dense_append(text, anniversaries_in(groups, customer));
}

// The full list, each customer with its anniversaries.
Json customers_with_anniversaries() {
    Json customers = customers::get_customers();
    if (!customers.is_array())
        customers = Json::array();
    const std::map<std::string, Json> groups = anniversary_groups();
    for (Json& customer : customers)
        customer["anniversaries"] = anniversaries_in(groups, customer);
    return customers;
}

// What a page asks of the list: the fields it shows (all when none), and the customers it
// wants when it names their codes (all when none). The text is a list of field names, or
// {"fields": [...], "codes": [...]}.
struct ListRequest {
    std::vector<std::string> fields;
    std::set<std::string> codes;
};

std::vector<std::string> named_texts(const Json& list) {
    std::vector<std::string> texts;
    for (const Json& each : list.is_array() ? list : Json::array())
        if (each.is_string() && !strip(each.get<std::string>()).empty())
            texts.push_back(strip(each.get<std::string>()));
    return texts;
}

ListRequest requested_list(const std::string& request_json) {
    ListRequest request;
    Json parsed;
    try {
        parsed = common::json_parse(strip(request_json).empty() ? std::string("[]") : request_json);
    } catch (const std::exception&) {
        return request;
    }
    if (!parsed.is_object()) {
        request.fields = named_texts(parsed);
        return request;
    }
    request.fields = named_texts(member_or_null(parsed, "fields"));
    for (std::string& code : named_texts(member_or_null(parsed, "codes")))
        request.codes.insert(std::move(code));
    return request;
}

// The list a page asked for, as JSON texts written straight from the kept list: the whole
// records with their anniversaries when no fields are named, else {"fields": [names], "rows":
// [[one value per name, null where the record has none], ...]}, which names each field once.
// Each piece is such a text of its own with the customers that follow those of the piece
// before, at most `most` bytes (so at most as many characters) unless one customer alone is
// longer: the page reads each as it comes while the next is still on its way.
std::vector<std::string> customer_list_pieces(const std::vector<std::string>& fields,
                                              const std::set<std::string>& codes, size_t most) {
    static const Json none = Json::array();
    const std::shared_ptr<const Json> kept = customer_list();
    const Json& whole = kept->is_array() ? *kept : none;
    Json chosen = Json::array();
    if (!codes.empty())
        for (const Json& customer : whole)
            if (codes.count(strip(text_form(member_or_null(customer, "code")))))
                chosen.push_back(customer);
    const Json& customers = codes.empty() ? whole : chosen;
    const bool anniversaries =
        fields.empty() || std::find(fields.begin(), fields.end(), "anniversaries") != fields.end();
    const std::map<std::string, Json> groups = anniversaries ? anniversary_groups() : std::map<std::string, Json>{};
    const std::string head =
        fields.empty() ? std::string("[") : "{\"fields\":" + common::json_dense(Json(fields)) + ",\"rows\":[";
    const std::string tail = fields.empty() ? "]" : "]}";
    std::vector<std::string> pieces;
    std::string piece = head;
    piece.reserve(std::min(most, customers.size() * 512) + head.size());
    for (const Json& customer : customers) {
        const size_t before = piece.size();
        if (before > head.size())
            piece += ',';
        if (fields.empty()) {
            piece += '{';
            for (const auto& [key, value] : customer.items()) {
                if (key == "anniversaries")
                    continue;
                common::json_dense_append(piece, Json(key));
                piece += ':';
                common::json_dense_append(piece, value);
                piece += ',';
            }
            piece += "\"anniversaries\":";
            append_anniversaries(piece, groups, customer);
            piece += '}';
        } else {
            piece += '[';
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i > 0)
                    piece += ',';
                if (fields[i] == "anniversaries") {
                    append_anniversaries(piece, groups, customer);
                    continue;
                }
                const auto it = customer.find(fields[i]);
                if (it == customer.end())
                    piece += "null";
                else
                    common::json_dense_append(piece, *it);
            }
            piece += ']';
        }
        // Too long with this customer: the piece ends before it, and the next begins with it.
        if (piece.size() + tail.size() > most && before > head.size()) {
            std::string next = head;
            next.append(piece, before + 1, std::string::npos);
            piece.resize(before);
            pieces.push_back(std::move(piece += tail));
            piece = std::move(next);
            piece.reserve(std::min(most, customers.size() * 512) + head.size());
        }
    }
    pieces.push_back(std::move(piece += tail));
    return pieces;
}

}  // namespace

// One upload, shared by its worker and its callbacks; never changed after the worker starts.
// The page's drop sends its files as Base64 `items`; the file dialog's picks are `paths`.
struct UploadContext {
    std::string customer_code;
    std::string customer_name;
    std::vector<std::pair<std::string, std::string>> items;  // (name, base64), both trimmed
    std::optional<std::string> password;
};

// The dialog's pick while the page answers its question: the PDFs and CSVs in dialog order, the
// names of the other files, and how many were chosen.
struct PickedFiles {
    std::string customer_code;
    std::string customer_name;
    std::vector<std::string> paths;
    std::vector<std::string> skipped;
    qsizetype total = 0;
};

namespace {

Json run_upload(const UploadContext& upload, bridge::Bridge* bridge) {
    std::optional<common::TempFolder> folder;
    try {
        folder.emplace("ovra_customer_rec_");
    } catch (const OSError& error) {
        // The system's own words stay in the log; the planner reads the sentence for its kind.
        common::log::get("ovra.app")->warn("customer upload folder not made: {}", error.what());
        throw OSError(error.code(), "임시 폴더를 만들 수 없습니다: " + failure_text(OSError(error.code(), "")));
    }
    const std::filesystem::path root = folder->path();
    std::vector<std::string> paths;
    for (const auto& [name, content] : upload.items) {
        const std::string last = last_component(name);
        if (last.empty() || last == "." || last == "..")
            throw OSError(0, "파일 이름을 쓸 수 없습니다: " + name);
        if (last.size() > 255)
            throw ValueError("파일 이름이 너무 깁니다. 이름을 줄여 다시 올려 주세요.");
        for (unsigned char c : content)
            if (c >= 0x80)
                throw ValueError("올바르지 않은 Base64 데이터입니다: " + name);
        const std::filesystem::path target = root / std::filesystem::u8path(last);
        const std::string bytes = common::base64_decode(content);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            throw OSError(EIO, "파일을 쓸 수 없습니다: " + last);
        paths.push_back(target.string());
    }
    if (paths.empty())
        throw ValueError("처리할 파일이 없습니다.");
    auto on_progress = [bridge](const std::string& text, const std::string& sub, long long current, long long total) {
        bridge->_emit_progress(text, sub, static_cast<int>(current), static_cast<int>(total));
    };
    const Json saved =
        save_customer_record_uploads(upload.customer_code, upload.customer_name, paths, upload.password, on_progress);
    const Json count = member_or_null(saved, "saved_count");
    const Json skipped = member_or_null(saved, "skipped_files");
    return Json{{"saved_count", common::json_truthy(count) ? common::int_form(count).value_or(0) : 0},
                {"skipped_files", common::json_truthy(skipped) ? skipped : Json::array()}};
}

}  // namespace

Json _schedule_rows_to_anniv_format(const Json& schedule_rows) {
    Json out = Json::array();
    if (!schedule_rows.is_array())
        return out;
    for (const Json& row : schedule_rows) {
        if (!row.is_object())
            continue;
        const std::string title = cell(row, "title");
        const std::string name = cell(row, "customer_name");
        std::string kind = title;
        if (!name.empty() && common::starts_with(title, name + " "))
            kind = strip(title.substr(name.size() + 1));
        const std::string recurring = common::lower(cell(row, "recurring"));
        const std::string flag = common::lower(cell(row, "calendar_sync"));
        const std::string status = common::lower(cell(row, "calendar_sync_status"));
        bool sync = status == "synced";
        if (in_set(flag, {"t", "1", "true", "y", "yes"}))
            sync = true;
        else if (in_set(flag, {"n", "0", "false", "f", "no"}))
            sync = false;
        out.push_back(Json{{"id", cell(row, "id")},
                           {"kind", kind},
                           {"date", cell(row, "schedule_date")},
                           {"memo", cell(row, "description")},
                           {"recurring", in_set(recurring, {"t", "1", "true", "y", "yes"})},
                           {"calendar_sync", sync},
                           {"calendar_event_id", cell(row, "calendar_event_id")},
                           {"calendar_sync_status", status.empty() ? std::string("none") : status}});
    }
    return out;
}

CustomersBridgeHandler::CustomersBridgeHandler(bridge::Bridge& bridge) : _bridge(bridge) {
    m_open_files = [](const QString& title, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileNames(nullptr, title, folder, filter);
    };
}

void CustomersBridgeHandler::emit_json(const std::string& action, const Json& payload) {
    _bridge.emit_data_ready(action, common::json_compact(payload));
}

// --- reads

void CustomersBridgeHandler::get_customers() {
    _bridge._start_data_fetch(
        "customers", [] { return customers_with_anniversaries(); }, "customers.load_failed");
}

QString CustomersBridgeHandler::request_customers(const std::string& ticket, const std::string& fields_json) {
    const std::string wanted = strip(ticket);
    if (wanted.empty() || wanted.size() > bridge::MAX_PAGE_TICKET_CHARS || _bridge._shutting_down)
        return {};
    const std::string claim = bridge::parcel_claim(wanted);
    const ListRequest request = requested_list(fields_json);
    // Set on the worker before it reports, read on the GUI thread after.
    auto failure = std::make_shared<std::string>();
    auto pieces = std::make_shared<std::vector<QString>>();
    QPointer<bridge::Bridge> guard(&_bridge);
    auto on_result = [this, guard, wanted, claim, failure, pieces](const QString&, const QString&) {
        if (!guard || guard->_shutting_down)
            return;
        if (!failure->empty()) {
            _bridge._toast("customers.load_failed", "error", {{"detail", *failure}});
            emit_json("customers_ready", Json{{"ticket", wanted}, {"ok", false}, {"error", *failure}});
            return;
        }
        // The pieces stay as the worker made them: the page that asked takes them one by one.
        std::erase_if(m_customer_parcels, [&](const CustomerParcel& parcel) { return parcel.ticket == wanted; });
        const size_t count = pieces->size();
        m_customer_parcels.push_back({wanted, claim, std::move(*pieces), 0});
        while (m_customer_parcels.size() > MAX_CUSTOMER_PARCELS)
            m_customer_parcels.pop_front();
        emit_json("customers_ready", Json{{"ticket", wanted}, {"ok", true}, {"pieces", count}});
    };
    bridge::start_data_fetch(
        &_bridge, _bridge._data_fetch_threads, _bridge._data_fetch_actions_inflight, bridge::make_data_fetch_worker,
        "customers:" + wanted,
        [request, failure, pieces]() -> Json {
            try {
                std::vector<std::string> texts =
                    customer_list_pieces(request.fields, request.codes, static_cast<size_t>(CUSTOMER_PIECE));
                pieces->reserve(texts.size());
                for (std::string& text : texts) {
                    pieces->push_back(QString::fromStdString(text));
                    std::string().swap(text);
                }
            } catch (const std::exception& error) {
                common::log::get("ovra.action")->warn("customer list request failed: {}", error.what());
                pieces->clear();
                *failure = failure_text(error);
                if (failure->empty())
                    *failure = "고객 목록을 읽을 수 없습니다.";
            }
            return Json("");
        },
        std::move(on_result), [](const QString&) {});
    return QString::fromStdString(claim);
}

void CustomersBridgeHandler::prepare_customer_list() {
    if (_bridge._shutting_down)
        return;
    bridge::start_data_fetch(
        &_bridge, _bridge._data_fetch_threads, _bridge._data_fetch_actions_inflight, bridge::make_data_fetch_worker,
        "customers:prepare",
        []() -> Json {
            try {
                customer_list();
            } catch (const std::exception& error) {
                // The page's own request builds the list again and reports what fails.
                common::log::get("ovra.action")->warn("customer list preparation failed: {}", error.what());
            }
            return Json("");
        },
        [](const QString&, const QString&) {}, [](const QString&) {});
}

QString CustomersBridgeHandler::take_customers(const std::string& claim) {
    const std::string wanted = strip(claim);
    const auto parcel = std::find_if(m_customer_parcels.begin(), m_customer_parcels.end(),
                                     [&](const CustomerParcel& each) { return each.claim == wanted; });
    if (parcel == m_customer_parcels.end())
        return {};
    QString piece = parcel->next < parcel->pieces.size() ? std::move(parcel->pieces[parcel->next]) : QString();
    if (++parcel->next >= parcel->pieces.size())
        m_customer_parcels.erase(parcel);
    return piece;
}

void CustomersBridgeHandler::send_customer_row(const std::string& customer_code) {
    const std::string code = strip(customer_code);
    if (code.empty())
        return;
    const unsigned long long job = ++m_row_job_count;
    m_row_jobs[code] = job;
    QPointer<bridge::Bridge> guard(&_bridge);
    _bridge._run_job(
        "customerRow",
        [code] {
            Json customer = get_customer_row(code);
            if (customer.is_object())
                customer["anniversaries"] = anniversaries_of(code);
            return Json{{"code", code}, {"customer", std::move(customer)}};
        },
        [this, guard, code, job](const Json& result, const std::string& error) {
            if (!guard || guard->_shutting_down)
                return;
            const auto newest = m_row_jobs.find(code);
            if (newest == m_row_jobs.end() || newest->second != job)
                return;
            m_row_jobs.erase(newest);
            if (!error.empty()) {
                // The page keeps what it has; its next list shows the change.
                common::log::get("ovra.action")->warn("customer row of {} not built: {}", code, error);
                return;
            }
            emit_json("customerChanged", result);
        });
}

void CustomersBridgeHandler::get_customer_status_stats() {
    _bridge._start_data_fetch(
        "customerStatusStats", [] { return wired_table<CustomersSources>().customer_status_stats(); },
        "customer_status.load_failed");
}

void CustomersBridgeHandler::get_customer_history(const std::string& customer_key) {
    _bridge._start_data_fetch(
        "customerHistory",
        [customer_key] {
            Json history = wired_table<CustomersSources>().customer_history(Json(customer_key));
            if (!history.is_object())
                history = Json::object();
            try {
                const Json& customer = member_or_null(history, "customer");
                std::string code = cell(customer, "code");
                if (code.empty())
                    code = cell(customer, "id");
                history["anniversaries"] =
                    code.empty() ? Json::array() : _schedule_rows_to_anniv_format(anniversary_rows_of(code));
            } catch (const std::exception&) {
                if (!history.contains("anniversaries"))
                    history["anniversaries"] = Json::array();
            }
            return history;
        },
        "customer_history.load_failed");
}

void CustomersBridgeHandler::get_customer_anniversaries(const std::string& customer_code) {
    const std::string code = strip(customer_code);
    const std::string action = code.empty() ? "customerAnniversaries" : "customerAnniversaries:" + code;
    _bridge._start_data_fetch(
        action,
        [code] {
            return Json{{"customer_code", code}, {"rows", _schedule_rows_to_anniv_format(anniversary_rows_of(code))}};
        },
        "customer_anniversaries.load_failed");
}

void CustomersBridgeHandler::refresh_workspaces_after_customer_change(const std::string& customer_code) {
    // Never the whole book to every page: the records page asks for what it shows.
    const std::string code = strip(customer_code);
    announce_data_change(bridge::DataChange::RecordsChanged, Json{{"code", code}});
    emit_json("records_changed", code.empty() ? Json::object() : Json{{"keys", Json::array({"code:" + code})}});
    for (const char* slot : {"getInsuranceWorkspace", "getIntegratedAnalysisWorkspace"}) {
        const QByteArray signature = QByteArray(slot) + "()";
        if (_bridge.metaObject()->indexOfMethod(signature.constData()) < 0) {
            common::log::get("ovra.action")->info("workspace refresh skipped: the bridge has no {} yet", slot);
            continue;
        }
        QMetaObject::invokeMethod(&_bridge, slot, Qt::DirectConnection);
    }
}

// --- writes

void CustomersBridgeHandler::add_customer(const std::string& json_str) {
    Json data;
    try {
        data = bridge::page_json_record(json_str, "고객 정보를 읽을 수 없습니다.");
    } catch (const std::exception& error) {
        add_failed(failure_text(error));
        return;
    }
    queue_write(
        "customerAdd", [data] { return customers::add_customer(data); },
        [this](const Json& record, const std::string& error) {
            if (!error.empty()) {
                add_failed(error);
                return;
            }
            try {
                _bridge._toast("customer.added", "success", {{"name", text_form(member_or_null(record, "name"))}});
                emit_json("customerAdded", record);
                send_customer_row(text_form(member_or_null(record, "code")));
                refresh_workspaces_after_customer_change(text_form(member_or_null(record, "code")));
            } catch (const std::exception& failure) {
                add_failed(failure_text(failure));
            }
        });
}

void CustomersBridgeHandler::update_customer(const std::string& customer_id, const std::string& json_str) {
    Json data;
    std::optional<Json> payload;
    std::string anniv_code;
    std::string anniv_name;
    try {
        data = bridge::page_json_record(json_str, "고객 정보를 읽을 수 없습니다.");
        if (data.is_object()) {
            const Json& schedules_payload = member_or_null(data, "__schedules_payload");
            const Json& anniv_payload = member_or_null(data, "__anniv_payload");
            if (common::json_truthy(schedules_payload))
                payload = schedules_payload;
            else if (!anniv_payload.is_null())
                payload = anniv_payload;
            for (const char* key : {"__anniv_code", "__schedules_code"}) {
                if (common::json_truthy(member_or_null(data, key))) {
                    anniv_code = strip(text_form(data[key]));
                    break;
                }
            }
            for (const char* key : {"name", "__customer_name"}) {
                if (common::json_truthy(member_or_null(data, key))) {
                    anniv_name = strip(text_form(data[key]));
                    break;
                }
            }
            std::vector<std::string> control;
            for (const auto& [key, value] : data.items())
                if (common::starts_with(key, "__"))
                    control.push_back(key);
            for (const std::string& key : control)
                data.erase(key);
        }
    } catch (const std::exception& error) {
        update_failed(customer_id, failure_text(error));
        return;
    }
    queue_write(
        "customerUpdate", [customer_id, data] { return Json(customers::update_customer(customer_id, data)); },
        [this, customer_id, payload, anniv_code, anniv_name](const Json& changed, const std::string& error) mutable {
            if (!error.empty()) {
                update_failed(customer_id, error);
                return;
            }
            try {
                if (changed != Json(true)) {
                    _bridge._toast("customer.not_found", "error");
                    emit_json("customerUpdateFailed",
                              Json{{"customer_id", customer_id}, {"error", "고객을 찾을 수 없습니다."}});
                    return;
                }
                if (payload && !anniv_code.empty()) {
                    try {
                        if (anniv_name.empty())
                            anniv_name = customer_name_of(anniv_code);
                        _replace_customer_anniv_schedules(anniv_code, anniv_name, *payload);
                    } catch (const std::exception& failure) {
                        common::log::get("ovra.app")
                            ->warn("anniv schedule replace failed for code={}: {}", anniv_code, failure.what());
                        try {
                            _bridge._toast("customer_anniversaries.save_failed", "error",
                                           {{"error", failure_text(failure)}});
                        } catch (const std::exception&) {
                            // The update itself went through; its own toast follows.
                        }
                    }
                }
                _bridge._toast("customer.updated", "success");
                _bridge.emit_data_ready("customerUpdated", customer_id);
                send_customer_row(customer_id);
            } catch (const std::exception& failure) {
                update_failed(customer_id, failure_text(failure));
            }
        });
}

void CustomersBridgeHandler::add_failed(const std::string& error) {
    _bridge._toast("customer.add_failed", "error", {{"error", error}});
    emit_json("customerAddFailed", Json{{"error", error}});
}

void CustomersBridgeHandler::update_failed(const std::string& customer_id, const std::string& error) {
    _bridge._toast("customer.update_failed", "error", {{"error", error}});
    emit_json("customerUpdateFailed", Json{{"customer_id", customer_id}, {"error", error}});
}

void CustomersBridgeHandler::queue_write(std::string name, bridge::Fetcher job, WriteDone done) {
    m_writes.push_back({std::move(name), std::move(job), std::move(done)});
    start_next_write();
}

CustomersBridgeHandler::~CustomersBridgeHandler() {
    // The window closed before these writes had their turn: what the planner saved is still
    // written, in the order sent, with no page left to answer.
    for (CustomerWrite& write : m_writes) {
        try {
            write.job();
        } catch (const std::exception& error) {
            common::log::get("ovra.app")->warn("{} at shutdown failed: {}", write.name, error.what());
        }
    }
}

void CustomersBridgeHandler::start_next_write() {
    // Shutting down: what is still queued is written as the handler goes.
    if (m_writing || m_writes.empty() || _bridge._shutting_down)
        return;
    CustomerWrite write = std::move(m_writes.front());
    m_writes.pop_front();
    m_writing = true;
    QPointer<bridge::Bridge> guard(&_bridge);
    const bool started =
        _bridge._run_job(write.name, std::move(write.job),
                         [this, guard, done = std::move(write.done)](const Json& result, const std::string& error) {
                             if (!guard)
                                 return;
                             m_writing = false;
                             // The next write starts once this one has answered, whatever its answer did.
                             struct Next {
                                 CustomersBridgeHandler* handler;
                                 ~Next() {
                                     try {
                                         handler->start_next_write();
                                     } catch (const std::exception&) {
                                         common::report_global_exception(std::current_exception());
                                     }
                                 }
                             } next{this};
                             if (!guard->_shutting_down)
                                 done(result, error);
                         });
    if (!started)
        m_writing = false;
}

void CustomersBridgeHandler::delete_customer(const std::string& customer_id) {
    // An add or edit still waiting would find the customer gone: the delete takes its turn after them.
    if (m_writing || !m_writes.empty()) {
        queue_write(
            "customerDelete", [customer_id] { return Json(customers::delete_customer(customer_id)); },
            [this, customer_id](const Json& deleted, const std::string& error) {
                if (!error.empty()) {
                    common::log::get("ovra.app")->warn("customer delete failed for id={}: {}", customer_id, error);
                    return;
                }
                answer_delete(customer_id, deleted == Json(true));
            });
        return;
    }
    answer_delete(customer_id, customers::delete_customer(customer_id));
}

void CustomersBridgeHandler::answer_delete(const std::string& customer_id, bool deleted) {
    if (deleted) {
        announce_data_change(bridge::DataChange::CustomerDeleted, Json{{"code", strip(customer_id)}});
        _bridge._toast("customer.deleted", "success");
        _bridge.emit_data_ready("customerDeleted", customer_id);
    } else {
        _bridge._toast("customer.not_found", "error");
    }
}

void CustomersBridgeHandler::replace_customer_anniversaries(const std::string& customer_code,
                                                            const std::string& json_str) {
    try {
        // "[]" clears them; text that is no list (or nothing at all) never does.
        const Json rows = bridge::page_json_list(json_str, ANNIVERSARIES_REFUSAL);
        _replace_customer_anniv_schedules(customer_code, customer_name_of(strip(customer_code)),
                                          common::json_compact(rows));
    } catch (const std::exception& error) {
        _bridge._toast("customer_anniversaries.save_failed", "error", {{"error", failure_text(error)}});
    }
}

void CustomersBridgeHandler::_replace_customer_anniv_schedules(const std::string& customer_code,
                                                               const std::string& customer_name, const Json& json_str) {
    if (strip(customer_code).empty()) {
        _bridge._toast("customer_anniversaries.invalid_code", "error");
        return;
    }
    Json rows;
    try {
        rows = bridge::page_json_list(
            json_str.is_string() ? json_str.get<std::string>() : common::json_compact(json_str), ANNIVERSARIES_REFUSAL);
        // Every row the page's form sends, or none: a row skipped here would delete the stored one.
        if (!std::all_of(rows.begin(), rows.end(), is_anniversary_row))
            throw ValueError(ANNIVERSARIES_REFUSAL);
    } catch (const std::exception& error) {
        _bridge._toast("customer_anniversaries.save_failed", "error", {{"error", failure_text(error)}});
        return;
    }
    const std::string code = strip(customer_code);

    // This customer's anniversaries as stored now, by id (the later of two with one id wins).
    Json stored;
    try {
        stored = wired_table<CustomersSources>().get_schedules();
    } catch (const std::exception&) {
        stored = Json::array();
    }
    std::vector<std::string> order;
    std::map<std::string, Json> existing;
    for (const Json& row : stored.is_array() ? stored : Json::array()) {
        const std::string id = cell(row, "id");
        if (cell(row, "schedule_type") != ANNIVERSARY_TYPE || cell(row, "customer_code") != code || id.empty())
            continue;
        if (!existing.count(id))
            order.push_back(id);
        existing[id] = row;
    }

    // The rows are written here; the calendar's part comes after, off the GUI thread.
    std::set<std::string> seen;
    std::vector<std::string> pushes;
    std::vector<std::string> events_to_delete;
    for (const Json& item : rows) {
        if (!item.is_object())
            continue;
        const std::string kind = cell(item, "kind");
        const std::string date = cell(item, "date");
        if (kind.empty() && date.empty())
            continue;
        const std::string calendar_sync = anniversary_flag(member_or_null(item, "calendar_sync"));
        Json data{{"customer_code", code},
                  {"customer_name", customer_name},
                  {"schedule_date", date},
                  {"schedule_time", ""},
                  {"schedule_type", ANNIVERSARY_TYPE},
                  {"title", kind},
                  {"description", cell(item, "memo")},
                  {"status", "예정"},
                  {"recurring", anniversary_flag(member_or_null(item, "recurring"))},
                  {"calendar_sync", calendar_sync},
                  {"calendar_event_id", ""},
                  {"calendar_sync_status", ""}};
        const std::string existing_id = cell(item, "id");
        auto previous = existing.find(existing_id);
        if (!existing_id.empty() && previous != existing.end()) {
            const std::string prev_event_id = cell(previous->second, "calendar_event_id");
            data["calendar_event_id"] = prev_event_id;
            data["calendar_sync_status"] = cell(previous->second, "calendar_sync_status");
            wired_table<CustomersSources>().update_schedule(existing_id, data);
            if (calendar_sync == "true") {
                pushes.push_back(existing_id);
            } else if (!prev_event_id.empty()) {
                events_to_delete.push_back(prev_event_id);
                wired_table<CustomersSources>().update_schedule(
                    existing_id, {{"calendar_event_id", ""}, {"calendar_sync_status", "none"}});
            }
            seen.insert(existing_id);
        } else {
            const std::string new_id =
                strip(text_form(member_or_null(wired_table<CustomersSources>().add_schedule(data), "id")));
            if (calendar_sync == "true")
                pushes.push_back(new_id);
            if (!new_id.empty())
                seen.insert(new_id);
        }
    }
    for (const std::string& id : order) {
        if (seen.count(id))
            continue;
        if (const std::string event_id = cell(existing[id], "calendar_event_id"); !event_id.empty())
            events_to_delete.push_back(event_id);
        wired_table<CustomersSources>().delete_schedule(id);
    }

    // The reply is read afresh, so it shows the ids given to new rows and the pushes' outcome.
    QPointer<bridge::Bridge> guard(&_bridge);
    auto reply = [guard, code] {
        if (guard)
            guard->emit_data_ready(
                "customerAnniversariesSaved",
                common::json_compact(
                    {{"customer_code", code}, {"rows", _schedule_rows_to_anniv_format(anniversary_rows_of(code))}}));
    };
    if (pushes.empty() && events_to_delete.empty()) {
        reply();
        return;
    }
    wired_table<CustomersSources>().run_calendar_job(
        _bridge, "anniversaryCalendar",
        [pushes, events_to_delete] {
            // Calendar failures leave the saved rows as they are: the push marks its row, a
            // delete that fails leaves the outside event.
            for (const std::string& event_id : events_to_delete) {
                try {
                    calendar_sync::delete_event(event_id, false);
                } catch (const std::exception&) {
                }
            }
            Json toasts = Json::array();
            for (const std::string& id : pushes) {
                try {
                    for (const Json& toast : wired_table<CustomersSources>().push_collecting_toasts(id))
                        toasts.push_back(toast);
                } catch (const std::exception&) {
                }
            }
            return Json{{"toasts", toasts}};
        },
        [guard, reply](const Json& result, const std::string&) {
            if (!guard)
                return;
            wired_table<CustomersSources>().show_collected_toasts(*guard, member_or_null(result, "toasts"));
            reply();
        });
}

// --- stored files

void CustomersBridgeHandler::delete_customer_file(const std::string& customer_code, const std::string& file_path) {
    try {
        if (customers::delete_customer_file(customer_code, file_path)) {
            _bridge._toast("customer_file.deleted", "success");
            emit_json("customerFileDeleted", {{"customer_code", customer_code}, {"file_path", file_path}});
            send_customer_row(customer_code);
            refresh_workspaces_after_customer_change(customer_code);
        } else {
            _bridge._toast("customer_file.not_found", "error");
        }
    } catch (const std::exception& error) {
        _bridge._toast("customer_file.delete_failed", "error", {{"error", failure_text(error)}});
    }
}

void CustomersBridgeHandler::delete_selected_customer_files(const std::string& customer_code,
                                                            const std::string& json_str) {
    try {
        const int count = customers::delete_customer_files(customer_code, common::json_parse(json_str));
        if (count > 0) {
            _bridge._toast("customer_files.deleted_selected", "success", {{"count", count}});
            emit_json("customerFilesDeleted", {{"customer_code", customer_code}, {"count", count}});
            send_customer_row(customer_code);
            refresh_workspaces_after_customer_change(customer_code);
        } else {
            _bridge._toast("customer_file.not_found", "error");
        }
    } catch (const std::exception& error) {
        _bridge._toast("customer_files.delete_selected_failed", "error", {{"error", failure_text(error)}});
    }
}

void CustomersBridgeHandler::delete_all_customer_files(const std::string& customer_code) {
    try {
        // The toast and the event count the customer's listed files that are gone, as the
        // question counted the list; the records' merge files go with them unnamed.
        std::vector<std::filesystem::path> listed;
        for (const Json& row : customers::get_customer_files())
            if (cell(row, "customer_code") == strip(customer_code) &&
                !customer_register::is_merged_record_file(cell(row, "file_name")) && !cell(row, "file_path").empty())
                listed.emplace_back(cell(row, "file_path"));
        const int count = customers::delete_all_customer_files(customer_code);
        const long long gone = count > 0 ? std::count_if(listed.begin(), listed.end(),
                                                         [](const std::filesystem::path& path) {
                                                             std::error_code error;
                                                             return !std::filesystem::exists(path, error);
                                                         })
                                         : 0;
        if (gone > 0) {
            _bridge._toast("customer_files.deleted_all", "success", {{"count", gone}});
            emit_json("customerFilesDeleted", {{"customer_code", customer_code}, {"count", gone}});
            send_customer_row(customer_code);
            refresh_workspaces_after_customer_change(customer_code);
        } else {
            _bridge._toast("customer_files.none_to_delete", "error");
        }
    } catch (const std::exception& error) {
        _bridge._toast("customer_files.delete_all_failed", "error", {{"error", failure_text(error)}});
    }
}

// --- imports

void CustomersBridgeHandler::import_customer_files(const std::string& customer_code, const std::string& customer_name) {
    if (strip(customer_code).empty()) {
        _bridge._toast("customer_files.save_customer_first", "error");
        return;
    }
    if (customer_name.empty()) {
        _bridge._toast("customer_files.enter_customer_name", "error");
        return;
    }
    // Refused before the dialog: while one is open no page's call is answered.
    if (customer_name_of(strip(customer_code)).empty()) {
        _bridge._toast("customer.not_found", "error");
        return;
    }
    const QStringList chosen =
        m_open_files(QStringLiteral("고객 파일 선택"),
                     QString::fromStdString(wired_table<CustomersSources>().downloads_dir().string()),
                     QStringLiteral("지원 파일 (*.pdf *.csv);;모든 파일 (*.*)"));
    // A pick still waiting for the page is let go: only the newest one is imported.
    m_picked.reset();
    if (chosen.isEmpty())
        return;
    auto pick = std::make_shared<PickedFiles>();
    pick->customer_code = customer_code;
    pick->customer_name = customer_name;
    std::vector<std::string> too_big;
    for (const QString& path : chosen) {
        const std::string text = path.toStdString();
        const std::string suffix = suffix_of(text);
        if (suffix != ".pdf" && suffix != ".csv") {
            pick->skipped.push_back(file_name_of(text));
            continue;
        }
        // Refused by the size on disk, before a byte is read, as a drop on the page refuses it:
        // a file of hundreds of megabytes read whole held the window and every page.
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(text), error);
        if (!error && size > bridge::MAX_UPLOAD_FILE_BYTES)
            too_big.push_back(file_name_of(text));
        else
            pick->paths.push_back(text);
    }
    pick->total = chosen.size() - static_cast<qsizetype>(too_big.size());
    if (!too_big.empty()) {
        _bridge._toast_text(QString::fromStdString(bridge::upload_too_big_text(too_big)), QStringLiteral("error"));
        if (pick->paths.empty() && pick->skipped.empty())
            return;
    }
    if (pick->paths.empty()) {
        run_picked_import(*pick);
        return;
    }
    // The page asks about files named for another person before anything is stored.
    Json files = Json::array();
    for (const std::string& path : pick->paths)
        files.push_back(Json{{"name", file_name_of(path)}});
    m_picked = std::move(pick);
    emit_json("customerFilesPicked", {{"customer_code", customer_code}, {"files", std::move(files)}});
}

void CustomersBridgeHandler::import_picked_customer_files(const std::string& customer_code,
                                                          const std::string& names_json) {
    if (!m_picked || m_picked->customer_code != customer_code)
        return;
    const std::shared_ptr<PickedFiles> pick = std::exchange(m_picked, nullptr);
    std::set<std::string> names;
    try {
        const Json kept = common::json_parse(names_json);
        for (const Json& name : kept.is_array() ? kept : Json::array())
            names.insert(text_form(name));
    } catch (const std::exception&) {
    }
    std::erase_if(pick->paths, [&](const std::string& path) { return !names.contains(file_name_of(path)); });
    // Every file left out: the pick is let go without a word.
    if (pick->paths.empty())
        return;
    run_picked_import(*pick);
}

void CustomersBridgeHandler::run_picked_import(const PickedFiles& pick) {
    const std::string& customer_code = pick.customer_code;
    const std::string& customer_name = pick.customer_name;
    std::vector<std::string> pdf_files;
    std::vector<std::string> csv_files;
    for (const std::string& path : pick.paths)
        (suffix_of(path) == ".pdf" ? pdf_files : csv_files).push_back(path);
    if (is_store_original_uploads_enabled()) {
        for (const std::string& pdf : pdf_files) {
            try {
                copy_customer_import_file(customer_code, customer_name, pdf);
            } catch (const std::exception& error) {
                _bridge._toast("customer_files.copy_failed", "error",
                               {{"file", file_name_of(pdf)}, {"error", failure_text(error)}});
            }
        }
    }
    const std::vector<std::string> csv_copy = csv_files;
    for (const std::string& csv : csv_copy) {
        try {
            copy_customer_import_file(customer_code, customer_name, csv);
        } catch (const std::exception& error) {
            csv_files.erase(std::find(csv_files.begin(), csv_files.end(), csv));
            _bridge._toast("customer_files.copy_failed", "error",
                           {{"file", file_name_of(csv)}, {"error", failure_text(error)}});
        }
    }
    emit_json("customerFilesImportStarted", {{"customer_code", customer_code},
                                             {"customer_name", customer_name},
                                             {"total_files", pick.total},
                                             {"pdf_files", pdf_files.size()},
                                             {"csv_files", csv_files.size()}});
    const std::vector<std::string> skipped = pick.skipped;
    if (pdf_files.empty()) {
        sync_customer_files_index();
        emit_json("customerFilesImported", {{"customer_code", customer_code}});
        send_customer_row(customer_code);
        refresh_workspaces_after_customer_change(customer_code);
        _bridge._toast("customer_files.imported_csv_only", "success",
                       {{"count", csv_files.size()}, {"suffix", skipped_suffix(skipped)}});
        return;
    }

    struct ImportState {
        int extracted_count = 0;
        std::vector<std::string> failed_files;
        QObject* owner = nullptr;
    };
    auto state = std::make_shared<ImportState>();
    const size_t csv_count = csv_files.size();
    bridge::Bridge* bridge = &_bridge;
    auto progress = [bridge, customer_code](const std::string& key, const Json& value) {
        bridge->emit_data_ready("customerFilesImportProgress",
                                common::json_compact({{"customer_code", customer_code}, {key, value}}));
    };
    PdfTableCallbacks callbacks;
    callbacks.file_finished = [bridge, state, progress, customer_code, customer_name](
                                  const std::string& file_path, const documents::ExtractedTable& table) {
        const std::string name = file_name_of(file_path);
        try {
            if (table.empty()) {
                state->failed_files.push_back(name);
                progress("message", name + " 추출 실패");
                bridge->_toast("customer_files.pdf_extract_failed", "error", {{"file", name}});
                return;
            }
            save_customer_processed_frame(customer_code, customer_name, file_path, csv_table_of(table));
            ++state->extracted_count;
            progress("message", name + " 처리 완료");
        } catch (const std::exception& error) {
            bridge->_toast("customer_files.extract_save_failed", "error", {{"error", failure_text(error)}});
        }
    };
    callbacks.file_progress = [progress](const std::string& message) { progress("message", message); };
    callbacks.progress = [progress](int value) { progress("progress", value); };
    callbacks.finished = [this, bridge, state, csv_count, skipped, customer_code] {
        sync_customer_files_index();
        auto& active = bridge->_active_import_processors;
        std::erase_if(active, [&](const std::shared_ptr<QObject>& held) { return held.get() == state->owner; });
        const size_t count = csv_count + static_cast<size_t>(state->extracted_count);
        std::string suffix = skipped_suffix(skipped);
        if (!state->failed_files.empty()) {
            suffix += " PDF 추출 실패: " + first_three(state->failed_files);
            bridge->_toast("customer_files.imported_with_pdf_failures", "warning",
                           {{"count", count}, {"suffix", suffix}});
        } else {
            bridge->_toast("customer_files.imported", "success", {{"count", count}, {"suffix", suffix}});
        }
        emit_json("customerFilesImported", {{"customer_code", customer_code}});
        send_customer_row(customer_code);
        refresh_workspaces_after_customer_change(customer_code);
    };
    const PdfTableExtraction extraction =
        wired_table<CustomersSources>().pdf_table_extraction(pdf_files, std::move(callbacks));
    state->owner = extraction.owner.get();
    _bridge._active_import_processors.push_back(extraction.owner);
    extraction.start();
}

void CustomersBridgeHandler::process_customer_record_files(const std::string& customer_code,
                                                           const std::string& customer_name,
                                                           const std::string& files_json,
                                                           const std::string& birth_date) {
    bridge::Bridge* bridge = &_bridge;
    auto clear_loading = [bridge, customer_code] {
        bridge->emit_data_ready("customerFilesImported", common::json_compact({{"customer_code", customer_code}}));
    };
    if (strip(customer_code).empty()) {
        _bridge._toast("customer_files.save_customer_first", "error");
        clear_loading();
        return;
    }
    if (strip(customer_name).empty()) {
        _bridge._toast("customer_files.enter_customer_name", "error");
        clear_loading();
        return;
    }
    auto upload = std::make_shared<UploadContext>();
    std::vector<std::string> pending_names;
    try {
        // A code that names no customer must not become a storage folder.
        if (!is_registered_customer(strip(customer_code)))
            throw ValueError("등록되지 않은 고객입니다: " + strip(customer_code));
        bridge::check_upload_text_sizes(files_json);
        const Json files = common::json_parse(files_json);
        if (!files.is_array())
            throw ValueError("올바르지 않은 파일 데이터입니다.");
        bridge::check_upload_item_sizes(files);
        for (const Json& item : files) {
            // The page sends objects; anything else is no usable item.
            const std::string name = strip(text_form(member_or_null(item, "name")));
            const std::string content = strip(text_form(member_or_null(item, "content_base64")));
            if (name.empty() || content.empty())
                continue;
            upload->items.emplace_back(name, content);
            pending_names.push_back(name);
        }
    } catch (const std::exception& error) {
        _bridge._toast("customer_files.extract_save_failed", "error", {{"error", failure_text(error)}});
        clear_loading();
        return;
    }
    upload->customer_code = customer_code;
    upload->customer_name = customer_name;
    // The stored birth date "1983-07-21" opens files as "19830721".
    if (const std::string password = common::birth_date_password(birth_date); !password.empty())
        upload->password = password;

    int pdf_count = 0;
    int csv_count = 0;
    for (const std::string& name : pending_names) {
        const std::string suffix = suffix_of(last_component(name));
        pdf_count += suffix == ".pdf" ? 1 : 0;
        csv_count += suffix == ".csv" ? 1 : 0;
    }
    emit_json("customerFilesImportStarted", {{"customer_code", customer_code},
                                             {"customer_name", customer_name},
                                             {"total_files", pending_names.size()},
                                             {"pdf_files", pdf_count},
                                             {"csv_files", csv_count}});
    start_record_upload(upload);
}

void CustomersBridgeHandler::start_record_upload(std::shared_ptr<const UploadContext> upload) {
    bridge::Bridge* bridge = &_bridge;
    const std::string customer_code = upload->customer_code;
    auto* worker = bridge::make_data_fetch_worker("customerRecordUpload",
                                                  [upload, bridge] { return run_upload(*upload, bridge); });
    auto on_finished = [this, bridge, customer_code](const QString&, const QString& payload) {
        Json result;
        try {
            result = common::json_parse(payload.isEmpty() ? std::string("{}") : payload.toStdString());
        } catch (const std::exception&) {
            result = Json::object();
        }
        const Json count = member_or_null(result, "saved_count");
        const Json skipped = member_or_null(result, "skipped_files");
        const long long saved = common::json_truthy(count) ? common::int_form(count).value_or(0) : 0;
        bridge->emit_data_ready(
            "customerFilesImported",
            common::json_compact({{"customer_code", customer_code},
                                  {"skipped_files", common::json_truthy(skipped) ? skipped : Json::array()}}));
        send_customer_row(customer_code);
        refresh_workspaces_after_customer_change(customer_code);
        // The skipped files travel with the event above, where the page names each with its
        // reason; the toast tells the saved count alone.
        bridge->_toast("customer_files.imported", "success", {{"count", saved}, {"suffix", ""}});
    };
    auto on_failed = [this, bridge, customer_code](const QString& message) {
        bridge->_toast("customer_files.extract_save_failed", "error", {{"error", message.toStdString()}});
        bridge->emit_data_ready("customerFilesImported", common::json_compact({{"customer_code", customer_code}}));
        send_customer_row(customer_code);
        refresh_workspaces_after_customer_change(customer_code);
    };
    bridge::start_worker_thread(&_bridge, _bridge._data_fetch_threads, worker, on_finished, on_failed);
}

}  // namespace ovra::features::customers
