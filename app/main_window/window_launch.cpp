#include "app/main_window/window_launch.h"

#include <exception>

#include <QCoreApplication>
#include <QPointer>

#include "app/app_startup.h"
#include "app/common/account_state.h"
#include "app/common/privacy_cleanup.h"
#include "app/main_bridge.h"
#include "app/main_window/customer_data_jobs.h"
#include "app/main_window/main_window.h"
#include "app/session_manager.h"
#include "source/log_handler.h"

namespace ovra::main_window {

MainWindow* open_main_window_after_login(StartupContext& context, const Json& login_result,
                                         std::function<void()> show_login) {
    common::set_login_account(login_result);
    if (auto* existing = qobject_cast<MainWindow*>(context.main_window.data()))
        return existing;
    bind_customer_data_jobs(window_services());
    auto* window = new MainWindow(context.session);
    context.main_window = window;
    // The window's pages must go before the application and its web engine do.
    QPointer<MainWindow> guarded(window);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                     [guarded] { delete guarded.data(); });
    QObject::connect(window, &MainWindow::logoutRequested, window, [&context, window, show_login] {
        auto logger = log::get("ovra.app");
        logger->info("logout requested");
        window->prepare_for_logout();
        try {
            common::clear_logout_residue();
        } catch (const std::exception& error) {
            logger->error("logout residue cleanup failed: {}", error.what());
        }
        if (context.session != nullptr) {
            context.session->logout();
            context.session->stop();
        }
        common::clear_account();
        window->hide();
        window->bridge().shutdown();
        window->deleteLater();
        context.main_window = nullptr;
        if (show_login)
            show_login();
    });
    if (context.session != nullptr)
        context.session->start(common::get_token(), common::get_session_token());
    window->show();
    window->start_ad_scheduler(true);
    return window;
}

}  // namespace ovra::main_window
