#include "app/main_window/support_services.h"

#include <atomic>

#include <QApplication>
#include <QPointer>

#include "app/common/logging.h"
#include "app/main_window/announcement_popup_window.h"
#include "app/main_window/support_tray_notifier.h"
#include "app/main_window/support_window.h"
#include "app/storage/storage_paths.h"

namespace ovra::main_window {

namespace {

class AnnouncementAdapter : public AnnouncementPopup {
public:
    explicit AnnouncementAdapter(QWidget* parent) : m_window(new AnnouncementPopupWindow(parent)) {}
    ~AnnouncementAdapter() override { delete m_window.data(); }
    void queue_announcements(const Json& items, bool show_immediately, bool force) override {
        if (m_window)
            m_window->queue_announcements(items, show_immediately, force);
    }
    bool show_next_if_available() override { return m_window && m_window->show_next_if_available(); }
    void prepare_for_shutdown() override {
        if (m_window)
            m_window->prepare_for_shutdown();
    }
    bool isVisible() const override { return m_window && m_window->isVisible(); }
    void hide() override {
        if (m_window)
            m_window->hide();
    }

private:
    QPointer<AnnouncementPopupWindow> m_window;
};

class NotifierAdapter : public SupportNotifier {
public:
    explicit NotifierAdapter(QObject* parent) : m_notifier(new SupportTrayNotifier(QApplication::windowIcon(), parent)) {
        QObject::connect(m_notifier, &SupportTrayNotifier::notificationClicked, m_notifier, [this](long long id) {
            if (notification_clicked)
                notification_clicked(static_cast<int>(id));
        });
    }
    ~NotifierAdapter() override { delete m_notifier.data(); }
    bool show_reply_notification(const QString& title, const QString& body, int ticket_id) override {
        return m_notifier && m_notifier->show_reply_notification(title, body, ticket_id);
    }

private:
    QPointer<SupportTrayNotifier> m_notifier;
};

}  // namespace

void bind_support_services(WindowServices& services) {
    static std::atomic<bool> swept{false};
    if (!swept.exchange(true)) {
        try {
            const int removed =
                sweep_support_profiles(storage::resolve_runtime_dir(storage::storage_paths().web_profile_dir));
            if (removed > 0)
                common::log::get("ovra.support")->info("support window profiles left by an earlier run removed: {}", removed);
        } catch (const std::exception& error) {
            common::log::get("ovra.support")->warn("support window profile sweep failed: {}", error.what());
        }
    }
    services.make_announcement_popup = [](QWidget* parent) -> std::unique_ptr<AnnouncementPopup> {
        return std::make_unique<AnnouncementAdapter>(parent);
    };
    services.make_support_notifier = [](QObject* parent) -> std::unique_ptr<SupportNotifier> {
        return std::make_unique<NotifierAdapter>(parent);
    };
}

}  // namespace ovra::main_window
