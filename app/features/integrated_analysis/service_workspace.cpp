// The page's workspace: the active session in full, the recent sessions, the customer list.

#include <memory>
#include <mutex>
#include <string>

#include "app/common/errors.h"
#include "app/common/json.h"
#include "app/common/text_form.h"
#include "app/features/insurance/service_util.h"
#include "app/features/integrated_analysis/service.h"

namespace ovra::features::integrated_analysis {

using insurance::detail::record_of;
using insurance::detail::trimmed;

namespace {

std::string status_of(const Json& session) {
    const std::string status = trimmed(session, "status");
    return status.empty() ? "draft" : status;
}

Json session_summary(const Json& session) {
    return Json{{"id", trimmed(session, "id")},
                {"created_at", trimmed(session, "created_at")},
                {"updated_at", trimmed(session, "updated_at")},
                {"status", status_of(session)},
                {"saved_customer", record_of(session, "saved_customer")}};
}

long long size_of(const Json& item) {
    const Json& value = common::member_or_null(item, "size");
    if (!common::json_truthy(value))
        return 0;
    if (value.is_number() || value.is_string())
        if (auto number = common::int_form(value))
            return *number;
    throw ValueError(
        "uploaded file size is not a whole number: " + common::json_text(value),
        "통합분석 저장 정보가 손상되었습니다: 업로드한 파일의 크기를 읽을 수 없습니다. 파일을 다시 올려 주세요.");
}

}  // namespace

Json normalize_integrated_file_item(const Json& item) {
    if (!item.is_object())
        throw ValueError(
            "통합분석 저장 정보가 손상되었습니다: 업로드한 파일 항목을 읽을 수 없습니다. 파일을 다시 올려 주세요.");
    const fs::path path = fs::path(trimmed(item, "path")).lexically_normal();
    std::string name = trimmed(item, "file_name");
    if (name.empty())
        name = path.filename().string();
    std::error_code ec;
    const bool exists = !path.empty() && fs::exists(path, ec);
    return Json{{"kind", trimmed(item, "kind")},
                {"label", trimmed(item, "label")},
                {"file_name", name},
                {"path", path.string()},
                {"size", size_of(item)},
                {"exists", exists},
                {"person", trimmed(item, "person")}};
}

Json normalize_integrated_session_view(const Json& session, const FileKinds& kinds) {
    const Json& stored = common::member_or_null(session, "uploaded_files");
    if (!stored.is_null() && !stored.is_object())
        throw ValueError(
            "uploaded files of a session are not a record",
            "통합분석 저장 정보가 손상되었습니다: 업로드한 파일 목록을 읽을 수 없습니다. 파일을 다시 올려 주세요.");
    Json uploads = Json::object();
    for (const FileKind& kind : kinds) {
        const Json& list = common::member_or_null(stored, kind.key);
        if (!list.is_null() && !list.is_array())
            throw ValueError("uploaded files of one kind are not a list",
                             "통합분석 저장 정보가 손상되었습니다: " + kind.label +
                                 " 파일 목록을 읽을 수 없습니다. 파일을 다시 올려 주세요.");
        Json items = Json::array();
        if (list.is_array())
            for (const Json& item : list)
                items.push_back(normalize_integrated_file_item(item));
        const size_t count = items.size();
        uploads[kind.key] =
            Json{{"kind", kind.key}, {"label", kind.label}, {"items", std::move(items)}, {"count", count}};
    }
    return Json{{"id", trimmed(session, "id")},
                {"created_at", trimmed(session, "created_at")},
                {"updated_at", trimmed(session, "updated_at")},
                {"status", status_of(session)},
                {"uploaded_files", std::move(uploads)},
                {"analysis", record_of(session, "analysis")},
                {"saved_customer", record_of(session, "saved_customer")}};
}

namespace {

// The workspace but its customers: the active session's view and the recent sessions.
struct WorkspaceSessions {
    Json active;
    Json recent = Json::array();
};

WorkspaceSessions workspace_sessions(const IntegratedContext& ctx) {
    std::error_code ec;
    fs::create_directories(ctx.integrated_analysis_dir, ec);
    if (ec)
        throw_os_error(ec.value(), ctx.integrated_analysis_dir.string());
    Json active;
    WorkspaceSessions sessions;
    {
        std::lock_guard guard(*ctx.store_lock);
        Json store = read_integrated_analysis_store(ctx);
        if (Json* found = get_integrated_session(store)) {
            active = *found;
        } else {
            const Json& all = sessions_of(store);
            if (!all.empty())
                active = all[0];
            store["active_session_id"] = active.is_null() ? std::string() : trimmed(active, "id");
            write_integrated_analysis_store(ctx, store);
        }
        for (const Json& session : store["sessions"]) {
            if (sessions.recent.size() == RECENT_SESSIONS)
                break;
            sessions.recent.push_back(session_summary(session));
        }
    }
    if (!active.is_null())
        sessions.active = normalize_integrated_session_view(active, ctx.file_kinds);
    return sessions;
}

const Json& required_customer_fields() {
    static const Json fields = Json::array({"name", "gender", "birth_date", "phone"});
    return fields;
}

}  // namespace

Json get_integrated_analysis_workspace(const IntegratedContext& ctx) {
    WorkspaceSessions sessions = workspace_sessions(ctx);
    return Json{{"active_session", std::move(sessions.active)},
                {"recent_sessions", std::move(sessions.recent)},
                {"customers", *ctx.get_customers()},
                {"required_customer_fields", required_customer_fields()}};
}

std::string integrated_analysis_workspace_text(const IntegratedContext& ctx) {
    const WorkspaceSessions sessions = workspace_sessions(ctx);
    const std::shared_ptr<const Json> customers = ctx.get_customers();
    return common::json_compact_object({{"active_session", &sessions.active},
                                        {"recent_sessions", &sessions.recent},
                                        {"customers", customers.get()},
                                        {"required_customer_fields", &required_customer_fields()}});
}

}  // namespace ovra::features::integrated_analysis
