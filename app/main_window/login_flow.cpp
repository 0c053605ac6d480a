#include "app/main_window/login_flow.h"

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThreadPool>

#include "app/common/account_state.h"
#include "app/common/exception_hooks.h"
#include "app/common/logging.h"
#include "app/common/text.h"
#include "app/common/text_form.h"
#include "app/features/calendar_sync/authorization.h"
#include "app/main_window/ad_services.h"
#include "app/main_window/customer_data_jobs.h"
#include "app/main_window/date_notifications.h"
#include "app/main_window/external_links.h"
#include "app/main_window/main_window.h"
#include "app/main_window/support_services.h"
#include "app/main_window/window_services.h"
#include "app/page_host/devtools_web_view.h"
#include "app/page_host/page_bridge.h"
#include "app/session/account_api.h"
#include "app/session/session_manager.h"
#include "app/startup/app_startup.h"
#include "app/startup/gpu_launcher.h"
#include "app/storage/privacy_cleanup.h"
#include "app/storage/storage_paths.h"

namespace ovra::main_window {

namespace {

login::LoginWindow* login_window_of(const startup::StartupContext& context) {
    return qobject_cast<login::LoginWindow*>(context.login_window.data());
}

MainWindow* main_window_of(const startup::StartupContext& context) {
    return qobject_cast<MainWindow*>(context.main_window.data());
}

// Windows with web views must go before the application and its web engine do.
void delete_before_quit(QObject* window) {
    QPointer<QObject> guarded(window);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                     [guarded] { delete guarded.data(); });
}

void log_exception(const startup::StartupContext& context, const char* text) {
    context.logger->error("{}\n{}", text, common::exception_summary(std::current_exception()));
}

void show_session_ended_box(const QString& reason) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("세션 종료"), reason, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("앱을 다시 실행하여 로그인해 주세요."));
    box.exec();
}

}  // namespace

std::string account_key(const Json& profile) {
    auto member = [&profile](const char* key) {
        return common::strip(common::truthy_text(profile.is_object() ? profile.value(key, Json()) : Json()));
    };
    const std::string id = member("id");
    const std::string login_id = member("login_id");
    if (!id.empty() || !login_id.empty())
        return id + "|" + login_id;
    return member("email");
}

void start_login(startup::StartupContext& context, const LoginFlowOptions& flow) {
    login::LoginWindow* window = login_window_of(context);
    if (window == nullptr) {
        window = new login::LoginWindow(flow.login_window);
        QObject::connect(window, &login::LoginWindow::login_completed, window,
                         [&context, &flow](const Json& result) { on_login_completed(context, flow, result); });
        // The launcher reads a failure after the first drawn page as no GPU start-up failure.
        QObject::connect(window->view(), &QWebEngineView::loadFinished, window, [](bool ok) {
            if (ok)
                startup::gpu_launcher::announce_window_shown();
        });
        delete_before_quit(window);
        context.login_window = window;
    }
    window->show();
}

void on_login_completed(startup::StartupContext& context, const LoginFlowOptions& flow, const Json& token_data) {
    common::set_login_account(token_data);
    try {
        const std::string key = account_key(common::get_profile());
        if (!storage::is_same_temp_owner(key)) {
            Json cleared = storage::clear_temp_sessions();
            context.logger->info("Account switch detected; temp sessions cleared: {}", startup::result_text(cleared));
        }
        storage::write_temp_owner_hash(key);
    } catch (const std::exception&) {
        log_exception(context, "Temp-session owner handling failed during login");
    }

    MainWindow* window = main_window_of(context);
    if (window == nullptr) {
        bind_ad_services(window_services());
        bind_support_services(window_services());
        bind_customer_data_jobs(window_services());
        bind_date_notifications(window_services());
        bind_window_exports(window_services());
        window = flow.create_main_window ? flow.create_main_window(context.session) : new MainWindow(context.session);
        QObject::connect(window, &MainWindow::logoutRequested, window,
                         [&context, &flow] { on_logout_requested(context, flow); });
        QObject::connect(window, &MainWindow::pageRevealed, window,
                         [] { startup::gpu_launcher::announce_window_shown(); });
        delete_before_quit(window);
        context.main_window = window;
    }
    // Both tokens are required: a result without them stops here.
    context.session->start(common::text_form(token_data.at("token")),
                           common::text_form(token_data.at("session_token")));
    context.session->set_ads_enabled(session::login_ads_enabled(token_data));
    if (login::LoginWindow* login = login_window_of(context))
        login->close_for_login_transition();
    window->show();
    // Birthday and renewal reminders: first check 5 s after the window shows, then every 6 h.
    window->start_notification_scheduler();
    if (context.session->ads_enabled())
        window->start_ad_scheduler(true);
    // The calendar client's configuration comes from the server off the GUI thread, so a slow
    // server never holds up the window that has just opened; it is kept in memory only.
    const std::string token = token_data.contains("token") ? common::text_form(token_data["token"]) : std::string();
    QThreadPool::globalInstance()->start([token, logger = context.logger] {
        try {
            const Json cfg = session::fetch_calendar_credentials(token).value_or(Json());
            features::calendar_sync::set_runtime_credentials(cfg);
            if (cfg.is_object() && !cfg.empty())
                logger->info("Calendar credentials received from server (memory-only)");
            else
                logger->debug("Calendar credentials not available from server; file fallback active");
        } catch (const std::exception&) {
            logger->error("Failed to fetch calendar credentials after login\n{}",
                          common::exception_summary(std::current_exception()));
            try {
                features::calendar_sync::set_runtime_credentials(Json());
            } catch (const std::exception&) {
            }
        }
    });
    try {
        // The page refresh of the account, where the bridge offers it.
        QMetaObject::invokeMethod(&window->bridge(), "getCurrentAccount", Qt::DirectConnection);
    } catch (const std::exception&) {
        log_exception(context, "Failed to refresh current account after login");
    }
}

void on_logout_requested(startup::StartupContext& context, const LoginFlowOptions& flow) {
    MainWindow* window = main_window_of(context);
    if (window != nullptr)
        window->prepare_for_logout();
    try {
        // The next person at this computer must not find the server session in the login view.
        if (login::LoginWindow* login = login_window_of(context)) {
            login->clear_session_data();
        } else {
            // No window holds the login profile open: its cache goes with the rest.
            std::error_code ec;
            std::filesystem::remove_all(storage::storage_paths().web_profile_dir / "login_window" / "cache", ec);
        }
        Json removed = storage::clear_logout_residue();
        context.logger->info("Logout residue cleanup completed: {}", startup::result_text(removed));
    } catch (const std::exception&) {
        log_exception(context, "Logout residue cleanup failed");
    }
    context.session->logout();
    context.session->stop();
    common::clear_account();
    if (window != nullptr) {
        window->hide();
        try {
            window->bridge().shutdown();
        } catch (const std::exception&) {
        }
        window->deleteLater();
        context.main_window = nullptr;
    }
    if (login_window_of(context) == nullptr)
        start_login(context, flow);
    if (login::LoginWindow* login = login_window_of(context)) {
        login->show();
        login->raise();
        login->activateWindow();
        try {
            login->load_login_page();
        } catch (const std::exception&) {
            log_exception(context, "Failed to reload login page after logout");
        }
    }
}

void on_session_revoked(startup::StartupContext& context, const LoginFlowOptions& flow, const QString& reason) {
    context.session->stop();
    common::clear_account();
    if (MainWindow* window = main_window_of(context)) {
        window->prepare_for_logout();
        window->hide();
    }
    try {
        Json removed = storage::clear_logout_residue();
        context.logger->info("Revoked-session residue cleanup completed: {}", startup::result_text(removed));
    } catch (const std::exception&) {
        log_exception(context, "Revoked-session residue cleanup failed");
    }
    context.logger->info("Session ended by the server: {}", reason.toStdString());
    if (flow.show_session_ended)
        flow.show_session_ended(reason);
    else
        show_session_ended_box(reason);
    context.app->quit();
}

void install_login_flow(startup::StartupOptions& options, LoginFlowOptions flow) {
    auto shared = std::make_shared<LoginFlowOptions>(std::move(flow));
    options.start_login = [shared](startup::StartupContext& context) {
        if (shared->initial_login) {
            context.logger->warn("login result handed in at start");
            const Json result = *shared->initial_login;
            shared->initial_login.reset();
            on_login_completed(context, *shared, result);
            return;
        }
        start_login(context, *shared);
    };
    options.session_revoked = [shared](startup::StartupContext& context, const QString& reason) {
        on_session_revoked(context, *shared, reason);
    };
}

}  // namespace ovra::main_window
