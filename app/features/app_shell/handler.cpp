#include "app/features/app_shell/handler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMimeData>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include "app/bridge/bridge.h"
#include "app/common/account_state.h"
#include "app/common/errors.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/platform/platform_paths.h"
#include "app/platform/windows_sandbox.h"
#include "app/session/account_api.h"
#include "app/session/session_manager.h"

namespace ovra::features::app_shell {

namespace {
constexpr int CLIPBOARD_TRIES = 8;
constexpr int CLIPBOARD_PAUSE_MS = 40;
constexpr const char* RAW_JWT_SWITCH = "OVRA_DEV_ALLOW_RAW_JWT";

// The session's login token, else the account state's.
std::string login_token(const bridge::Bridge& bridge) {
    std::string token;
    if (auto* session = qobject_cast<session::SessionManager*>(bridge._session_manager.data()))
        token = common::strip(session->jwt_token());
    if (token.empty())
        token = common::get_token();
    return token;
}

}  // namespace

AppShellBridgeHandler::AppShellBridgeHandler(bridge::Bridge& bridge, const std::string& app_version)
    : m_bridge(bridge), m_app_version(common::strip(app_version)) {}

bool AppShellBridgeHandler::copy_text_to_clipboard(const std::string& text) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return false;
    const QString target = QString::fromStdString(text);
    QClipboard* clipboard = QApplication::clipboard();
    std::string last_error = "None";
    for (int attempt = 0; attempt < CLIPBOARD_TRIES; ++attempt) {
        try {
            // Replacing the content discards the old one; clearing first could leave the
            // clipboard empty when the set fails.
            auto* mime = new QMimeData;
            mime->setText(target);
            clipboard->setMimeData(mime);
            QApplication::processEvents();
            if (clipboard->text() == target)
                return true;
        } catch (const std::exception& error) {
            last_error = error.what();
        }
        if (attempt < CLIPBOARD_TRIES - 1)
            QThread::msleep(CLIPBOARD_PAUSE_MS);
    }
    std::fputs(("[clipboard] copy failed after retries: " + last_error + "\n").c_str(), stdout);
    std::fflush(stdout);
    return false;
}

void AppShellBridgeHandler::navigate_to(const std::string& page) {
    emit m_bridge.showPage(QString::fromStdString(page));
}

void AppShellBridgeHandler::page_render_ready(const std::string& page) {
    m_bridge._set_current_page(page);
    emit m_bridge.pageReady(QString::fromStdString(m_bridge._current_page));
}

}  // namespace ovra::features::app_shell

namespace ovra::features::app_shell {

void AppShellBridgeHandler::notify(const std::string& message, const std::string& level) {
    m_bridge._toast_text(QString::fromStdString(message), QString::fromStdString(level));
}

void AppShellBridgeHandler::open_external(const std::string& url) {
    const std::string address = common::strip(url);
    // Only web addresses leave the program; the scheme test is exact on purpose.
    if (address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0)
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

void AppShellBridgeHandler::open_sso_page(const std::string& redirect) {
    std::string target = common::strip(redirect);
    if (target.empty())
        target = "home";
    const std::string token = login_token(m_bridge);
    if (token.empty()) {
        open_external(common::PRODUCT_WEB_BASE);
        return;
    }
    try {
        open_external(session::request_sso_ticket(token, target));
    } catch (const std::exception&) {
        open_external(common::PRODUCT_WEB_BASE);
    }
}

void AppShellBridgeHandler::launch_sandbox_url(const std::string& url) {
    Json result;
    try {
        result = platform::launch_url_in_windows_sandbox(url);
    } catch (const std::exception& error) {
        result = Json{{"ok", false}, {"error", failure_text(error)}};
    }
    m_bridge.emit_data_ready("sandboxLaunchResult", common::json_compact(result));
    if (result.value("ok", Json(false)) == Json(true)) {
        m_bridge._toast("sandbox.launch_requested", "success");
        return;
    }
    std::string error = result.contains("error") ? common::json_text(result["error"]) : std::string();
    if (!result.contains("error") || result["error"].is_null() || error.empty())
        error = "Windows Sandbox 실행에 실패했습니다.";
    m_bridge._toast("sandbox.launch_failed", "error", Json{{"error", error}});
}

void AppShellBridgeHandler::run_vantrel() {
    namespace fs = std::filesystem;
    try {
        const fs::path executable = fs::absolute(platform::executable_path());
        const fs::path runtime_dir = executable.parent_path();
        std::string main_exe = executable.filename().string();
        if (main_exe.empty())
            main_exe = "Ovra.exe";
        const std::string setup_name = "Ovra_Setup_" + m_app_version + ".exe";
        const fs::path updater = platform::updater_path(executable);
        std::error_code ec;
        if (!fs::exists(updater, ec))
            throw FileNotFoundError("업데이터 실행 파일을 찾을 수 없습니다: " + updater.string());
        const QStringList arguments = {QStringLiteral("--current-version"), QString::fromStdString(m_app_version),
                                       QStringLiteral("--setup-name"),      QString::fromStdString(setup_name),
                                       QStringLiteral("--main-exe"),        QString::fromStdString(main_exe)};
        if (!QProcess::startDetached(QString::fromStdString(updater.string()), arguments,
                                     QString::fromStdString(runtime_dir.string())))
            throw OSError(EIO, "업데이터를 시작할 수 없습니다: " + updater.string());
        m_bridge.emit_data_ready(
            "vantrelStarted",
            common::json_compact(
                Json{{"current_version", m_app_version}, {"setup_name", setup_name}, {"main_exe", main_exe}}));
    } catch (const std::exception& error) {
        m_bridge.emit_data_ready("vantrelFailed", common::json_compact(Json{{"error", failure_text(error)}}));
    }
}

void AppShellBridgeHandler::get_jwt_token() {
    const std::string token = login_token(m_bridge);
    Json profile = common::get_profile();
    if (!profile.is_object())
        profile = Json::object();
    const std::string role = common::lower(common::strip(common::profile_text(profile.value("role", Json()))));
    const bool is_admin = profile.value("is_admin", Json(false)) == Json(true) || role == "admin" ||
                          role == "superadmin" || role == "super_admin";
    bool may_expose = false;
    if (is_admin) {
        const char* value = std::getenv(RAW_JWT_SWITCH);
        const std::string flag = common::lower(common::strip(value != nullptr ? value : ""));
        may_expose = flag == "1" || flag == "yes" || flag == "true" || flag == "on";
    }
    m_bridge.emit_data_ready("jwtToken", common::json_compact(Json{{"token", may_expose ? token : std::string()},
                                                                   {"is_admin", is_admin},
                                                                   {"can_expose_jwt", may_expose}}));
}

}  // namespace ovra::features::app_shell
