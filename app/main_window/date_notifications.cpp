#include "app/main_window/date_notifications.h"

#include "app/features/notifications/scheduler.h"

namespace ovra::main_window {

namespace {

// The feature's scheduler seen through the window's interface; the QObject base comes first
// so the bridge can hold it and the notifications handler can cast it back.
class WindowNotificationScheduler : public features::notifications::NotificationScheduler,
                                    public NotificationScheduler {
public:
    using features::notifications::NotificationScheduler::NotificationScheduler;
    void start() override { features::notifications::NotificationScheduler::start(); }
    void stop() override { features::notifications::NotificationScheduler::stop(); }
};

}  // namespace

void bind_date_notifications(WindowServices& services) {
    if (services.make_notification_scheduler)
        return;
    services.make_notification_scheduler = [](bridge::Bridge& bridge,
                                              QObject* parent) -> std::unique_ptr<NotificationScheduler> {
        return std::make_unique<WindowNotificationScheduler>(&bridge, parent);
    };
}

}  // namespace ovra::main_window
