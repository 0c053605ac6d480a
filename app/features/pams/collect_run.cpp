#include "app/features/pams/collect_run.h"

#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <filesystem>

#include "app/common/errors.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/features/pams/collect/pams_qt_session.h"
#include "app/features/pams/collect/pams_sites.h"
#include "app/features/pams/collect_worker.h"
#include "app/features/pams/dashboard.h"
#include "app/features/pams/pams_credentials.h"
#include "app/features/pams/pams_store.h"

namespace ovra::features::pams {

namespace {

// The page's payload as a map; none for text that is not JSON ("" counts as {}).
std::optional<Json> parse_payload(const std::string& payload) {
    if (common::strip(payload).empty())
        return Json::object();
    try {
        return common::json_parse(payload);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A member's text when it is truthy, else "".
std::string truthy_text(const Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key) || !common::json_truthy(map[key]))
        return {};
    return common::json_text(map[key]);
}

// What the planner reads when the login page could not be worked through (the phase and the
// program's words are in the log). No word of the login in it: such a failure says nothing
// about the stored login.
constexpr const char* kPhaseFailure = "PAMS 화면을 처리하지 못했습니다. 잠시 후 다시 시도하세요.";

bool truthy(const Json& map, const char* key) {
    return map.is_object() && map.contains(key) && common::json_truthy(map[key]);
}

}  // namespace

PamsCollectRun::PamsCollectRun(Emit on_emit, Toast on_toast, QObject* parent, SessionClock session_clock)
    : QObject(parent),
      m_emit(std::move(on_emit)),
      m_toast(std::move(on_toast)),
      m_session_clock(std::move(session_clock)),
      m_site(collect::SITES()["kestrel"]) {}

PamsCollectRun::~PamsCollectRun() {
    // Everything on the profile goes before the profile (a child of this run) does.
    if (m_session)
        m_session->cancel();
    delete m_view;
    _stop_thread();
    m_session.reset();
    delete m_retired;
}

void PamsCollectRun::run_collect(bool silent) {
    if (busy())
        return;
    m_silent = silent;
    m_creds_from_store = false;
    m_done_handled = false;
    const auto userdata = pams_folder() / "userdata";
    std::error_code ec;
    std::filesystem::create_directories(userdata, ec);
    std::filesystem::create_directories(pams_folder() / "tmp", ec);
    const QString profile_dir = QString::fromStdString((userdata / "kestrel_qt").string());
    if (m_profile == nullptr)
        m_profile = new QWebEngineProfile(QStringLiteral("pams_collect"), this);
    m_profile->setPersistentStoragePath(profile_dir);
    m_profile->setCachePath(profile_dir);

    collect::PamsQtSession::Options options;
    options.on_event = [this](const Json& event) { _on_session_event(event); };
    options.login_provider = [this] { return _provide_login(); };
    options.otp_provider = [] { return std::optional<Json>(); };
    options.cookie_domain = collect::pams_cookie_domain();
    options.clock = m_session_clock;
    m_session = std::make_unique<collect::PamsQtSession>(
        m_profile, QString::fromStdString(m_site["login_url"].get<std::string>()),
        QString::fromStdString(m_site["api"]["base_url"].get<std::string>() + "/fc/ContractListaFc.jsp"),
        m_site["login_selectors"], std::move(options));
    // The site lays its form out in a real window of a real size. Placed by the program itself
    // rather than the window manager (which would pull it onto the screen), it stays far off
    // every screen, takes no focus and no input, and has no task-bar entry.
    m_view = new QWebEngineView();
    m_view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    m_view->setAttribute(Qt::WA_ShowWithoutActivating);
    m_view->setWindowTitle(QStringLiteral("PAMS 로그인"));
    m_view->setPage(m_session->page());
    m_view->resize(1000, 720);
    m_view->move(-3000, -3000);
    m_view->show();
    m_session->start();
}

std::optional<Json> PamsCollectRun::_provide_login() {
    std::optional<Json> stored = load_pams_login();
    if (!stored)
        return std::nullopt;
    m_creds_from_store = true;
    return Json{{"id", (*stored)["sabun"]}, {"pw", (*stored)["passwd"]}};
}

void PamsCollectRun::_on_session_event(const Json& event) {
    const std::string type = event.value("type", "");
    if (type == "login_required") {
        if (m_silent)
            _abort_silent();
        else
            m_emit("pamsLoginRequired", Json::object());
    } else if (type == "otp_required") {
        if (m_silent)
            _abort_silent();
        else
            m_emit("pamsOtpRequired",
                   Json{{"trust_supported",
                         event.contains("trust_supported") ? common::json_truthy(event["trust_supported"]) : true}});
    } else if (type == "progress") {
        m_emit("pamsProgress", Json{{"stage", event.value("stage", "")}, {"message", event.value("message", "")}});
    } else if (type == "error") {
        std::string detail = truthy_text(event, "message");
        if (detail.empty())
            detail = truthy_text(event, "code");
        const std::string code = event.value("code", "");
        if (code == "exception") {
            // The phase and the program's own words go to the log; the planner reads Korean.
            common::log::get("ovra.pams")->warn("PAMS login failed inside a phase: {}", detail);
            const std::string lowered = common::lower(detail);
            _fail(kPhaseFailure,
                  detail.find("로그인") != std::string::npos || lowered.find("login") != std::string::npos);
            return;
        }
        _fail(detail.empty() ? "로그인 오류" : detail, code == "login_refused");
    } else if (type == "done") {
        _start_collection(event.value("cookie_header", ""));
    }
}

void PamsCollectRun::submit_login(const std::string& payload) {
    const std::optional<Json> data = parse_payload(payload);
    if (!data)
        return;
    const std::string id = common::strip(truthy_text(*data, "id"));
    const std::string pw = truthy_text(*data, "pw");
    if (truthy(*data, "save")) {
        try {
            save_pams_login(id, pw);
        } catch (const std::exception&) {
            // Remembering the login is optional; the login goes on.
        }
    }
    m_creds_from_store = false;
    if (m_session)
        m_session->set_login(Json{{"id", id}, {"pw", pw}});
}

void PamsCollectRun::submit_otp(const std::string& payload) {
    const std::optional<Json> data = parse_payload(payload);
    if (!data || !m_session)
        return;
    m_session->set_otp(Json{{"code", common::strip(truthy_text(*data, "code"))},
                            {"trust_device_30d", truthy(*data, "trust_device_30d")}});
}

void PamsCollectRun::_start_collection(const std::string& cookie_header) {
    m_emit("pamsProgress", Json{{"stage", "fetch_start"}, {"message", "데이터 가져오기"}});
    _teardown_view();
    m_job = std::make_unique<CollectJob>(cookie_header, m_site, ++m_run_id);
    CollectWorker* worker = m_job->worker();
    connect(worker, &CollectWorker::progress, this, [this](qint64, const QString& stage, const QString& message) {
        m_emit("pamsProgress", Json{{"stage", stage.toStdString()}, {"message", message.toStdString()}});
    });
    connect(worker, &CollectWorker::finished, this, &PamsCollectRun::_on_collect_done);
    connect(worker, &CollectWorker::failed, this, &PamsCollectRun::_on_collect_failed);
    m_job->start();
}

void PamsCollectRun::_on_collect_done(qint64 run_id, const CollectResult& result) {
    if (run_id != m_run_id || m_done_handled) {
        if (run_id == m_run_id)
            _stop_thread();
        return;
    }
    _stop_thread();
    if (result.records.empty()) {
        _fail("수집 0건");
    } else {
        try {
            Json payload;
            {
                PamsStore store(pams_db_path());
                auto meta_value = [&](const char* key) { return result.meta.value(key, Json()); };
                store.save_snapshot(
                    Json(result.records),
                    SnapshotMeta{meta_value("period_start"), meta_value("period_end"), meta_value("collected_at")});
                payload = _to_dashboard(store.load_latest());
                store.close();
            }
            m_done_handled = true;
            m_emit("pamsData", payload);
        } catch (const std::exception& e) {
            _fail("저장 실패: " + failure_text(e));
        }
    }
    _cleanup();
}

void PamsCollectRun::_on_collect_failed(qint64 run_id, const QString& detail) {
    if (run_id != m_run_id)
        return;
    _stop_thread();
    if (m_done_handled)
        return;
    _fail(detail.toStdString());
    _cleanup();
}

void PamsCollectRun::abort() {
    m_done_handled = true;
    _cleanup();
    m_emit("pamsAborted", Json::object());
}

void PamsCollectRun::reset() {
    m_done_handled = true;
    _cleanup();
    if (m_profile != nullptr) {
        // Queued after the view's and the session's deletion, so no page outlives its profile.
        m_profile->deleteLater();
        m_profile = nullptr;
    }
}

void PamsCollectRun::_abort_silent() {
    abort();
}

void PamsCollectRun::_fail(const std::string& detail, bool about_login) {
    const std::string lowered = common::lower(detail);
    if (m_creds_from_store &&
        (about_login || detail.find("로그인") != std::string::npos || lowered.find("login") != std::string::npos))
        clear_pams_login();
    if (m_silent) {
        m_emit("pamsAborted", Json::object());
        return;
    }
    m_emit("pamsError", Json{{"message", detail}});
    try {
        m_toast("pams.collect_failed", detail);
    } catch (const std::exception&) {
    }
}

void PamsCollectRun::_teardown_view() {
    if (m_session)
        m_session->cancel();
    if (m_view) {
        m_view->close();
        m_view->deleteLater();
        m_view = nullptr;
    }
}

void PamsCollectRun::_stop_thread() {
    // Waits for the thread: nothing of a stopped run keeps running or reports into a later one.
    m_job.reset();
}

void PamsCollectRun::_cleanup() {
    _teardown_view();
    _stop_thread();
    // The session may be the caller (its own event): release it once its call has returned.
    if (m_session) {
        delete m_retired;
        m_retired = m_session.release();
        m_retired->deleteLater();
    }
}

}  // namespace ovra::features::pams
