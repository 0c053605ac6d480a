#pragma once
// The main window after a login: the account is set, the window is built and shown, the
// server session starts and the sponsored pop-ups may begin; a logout puts it all away
// and shows the login again.

#include <functional>

#include "app/common/json.h"

namespace ovra {
struct StartupContext;
}

namespace ovra::main_window {

class MainWindow;

// `login_result` is the server's login answer ({"token", "session_token", "user": {...}}).
// `show_login` runs after a logout has put the window away.
MainWindow* open_main_window_after_login(StartupContext& context, const Json& login_result,
                                         std::function<void()> show_login);

}  // namespace ovra::main_window
