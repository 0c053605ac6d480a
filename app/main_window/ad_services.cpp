#include "app/main_window/ad_services.h"

#include <QPointer>

#include "app/features/ads/ad_scheduler.h"
#include "app/features/ads/ad_state.h"
#include "app/main_window/ad_popup_window.h"

namespace ovra::main_window {

namespace {

class PopupAdapter : public AdPopup {
public:
    PopupAdapter(session::SessionManager* session_manager, QWidget* parent)
        : m_window(new AdPopupWindow(session_manager, parent)) {
        QObject::connect(m_window, &AdPopupWindow::adClosed, m_window, [this] {
            if (ad_closed)
                ad_closed();
        });
    }
    ~PopupAdapter() override {
        if (m_window) {
            m_window->disconnect();
            delete m_window.data();
        }
    }
    bool isVisible() const override { return m_window && m_window->isVisible(); }
    void hide() override {
        if (m_window)
            m_window->hide();
    }
    void set_config(const Json& config) override {
        if (m_window)
            m_window->set_config(config);
    }
    void show_banner(const QString& slot) override {
        if (m_window)
            m_window->show_banner(slot);
    }
    void show_advertise(const QString&) override {}
    void reload_view() override {
        if (m_window)
            m_window->reload_view();
    }

private:
    QPointer<AdPopupWindow> m_window;
};

class SchedulerAdapter : public AdScheduler {
public:
    SchedulerAdapter(session::SessionManager* session_manager, QObject* parent)
        : m_scheduler(new features::ads::AdScheduler(session_manager, parent)) {
        QObject::connect(m_scheduler, &features::ads::AdScheduler::configChanged, m_scheduler,
                         [this](const Json& config) {
                             if (config_changed)
                                 config_changed(config);
                         });
        QObject::connect(m_scheduler, &features::ads::AdScheduler::showBannerRequested, m_scheduler,
                         [this](const QString& slot) {
                             if (show_banner_requested)
                                 show_banner_requested(slot);
                         });
    }
    ~SchedulerAdapter() override {
        if (m_scheduler) {
            m_scheduler->stop();
            m_scheduler->disconnect();
            delete m_scheduler.data();
        }
    }
    void start(bool immediate_app_start) override { m_scheduler->start(immediate_app_start); }
    void stop() override { m_scheduler->stop(); }
    void reload_config() override { m_scheduler->reload_config(); }
    bool request_test_banner(const std::string& key, bool force) override {
        return m_scheduler->request_test_banner(key, force);
    }
    Json debug_status() const override { return m_scheduler->debug_status(); }

private:
    QPointer<features::ads::AdScheduler> m_scheduler;
};

}  // namespace

void bind_ad_services(WindowServices& services) {
    services.init_ad_state = [](const std::filesystem::path& file) { features::ads::ad_state::init(file); };
    services.make_ad_popup = [](session::SessionManager* session_manager, QWidget* parent) -> std::unique_ptr<AdPopup> {
        return std::make_unique<PopupAdapter>(session_manager, parent);
    };
    services.make_ad_scheduler = [](session::SessionManager* session_manager,
                                    QObject* parent) -> std::unique_ptr<AdScheduler> {
        return std::make_unique<SchedulerAdapter>(session_manager, parent);
    };
}

}  // namespace ovra::main_window
