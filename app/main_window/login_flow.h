#pragma once
// From the version gate to the signed-in main window and back: the login window is shown,
// a login takes the account into use and opens the main window with a running session, a
// logout returns to the login window, and a session the server revokes ends the program
// with the reason.

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "app/common/json.h"
#include "app/login/login_window.h"

namespace ovra::session {
class SessionManager;
}
namespace ovra::startup {
struct StartupContext;
}
namespace ovra::startup {
struct StartupOptions;
}

namespace ovra::main_window {

class MainWindow;

struct LoginFlowOptions {
    login::LoginWindowOptions login_window;
    // The "세션 종료" box (modal; returns when the user closed it).
    std::function<void(const QString& reason)> show_session_ended;
    // Builds the main window of a signed-in period.
    std::function<MainWindow*(session::SessionManager* session)> create_main_window;
    // A login result taken at the first start of the login in place of the login page.
    std::optional<Json> initial_login;
};

// Binds the login, logout and revocation handlers to the start-up's continuation points.
void install_login_flow(startup::StartupOptions& options, LoginFlowOptions flow = {});

// The handlers themselves, on the start-up context (GUI thread).
void start_login(startup::StartupContext& context, const LoginFlowOptions& flow);
void on_login_completed(startup::StartupContext& context, const LoginFlowOptions& flow, const Json& token_data);
void on_logout_requested(startup::StartupContext& context, const LoginFlowOptions& flow);
void on_session_revoked(startup::StartupContext& context, const LoginFlowOptions& flow, const QString& reason);

// "<id>|<login_id>" when either is given, else the e-mail (possibly ""): whose temporary
// sessions are on this computer.
std::string account_key(const Json& profile);

}  // namespace ovra::main_window
