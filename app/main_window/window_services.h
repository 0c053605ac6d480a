#pragma once
// What the main window needs of the subsystems that sit beside it: the sponsored pop-ups,
// the announcement pop-up, the tray notifier, the notification scheduler, the original-PDF
// relocation, the one-off data jobs (the record file-name job runs from the customer runtime), CSV export and
// the support window. Each subsystem plugs its real service into window_services() when it exists;
// until then the window runs without it and says so once in the log.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "app/common/json.h"

class QObject;
class QWidget;

namespace ovra::bridge {
class Bridge;
}
namespace ovra::session {
class SessionManager;
}

namespace ovra::main_window {

// The sponsored pop-up scheduler. The window sets the three callbacks before start().
class AdScheduler {
public:
    virtual ~AdScheduler() = default;
    virtual void start(bool immediate_app_start) = 0;
    virtual void stop() = 0;
    // The administrators' ad remote control.
    virtual void reload_config() {}
    virtual bool request_test_banner(const std::string& /*key*/, bool /*force*/) { return false; }
    virtual Json debug_status() const { return Json::object(); }

    std::function<void(const Json& config)> config_changed;
    std::function<void(const QString& slot)> show_banner_requested;
    std::function<void(const QString& slot)> show_advertise_requested;
};

// The sponsored pop-up window. `ad_closed` runs each time a shown pop-up is hidden.
class AdPopup {
public:
    virtual ~AdPopup() = default;
    virtual bool isVisible() const = 0;
    virtual void hide() = 0;
    virtual void set_config(const Json& config) = 0;
    virtual void show_banner(const QString& slot) = 0;
    virtual void show_advertise(const QString& value) = 0;
    virtual void reload_view() {}

    std::function<void()> ad_closed;
};

class AnnouncementPopup {
public:
    virtual ~AnnouncementPopup() = default;
    virtual void queue_announcements(const Json& items, bool show_immediately, bool force) = 0;
    virtual bool show_next_if_available() = 0;
    virtual void prepare_for_shutdown() = 0;
    virtual bool isVisible() const = 0;
    virtual void hide() = 0;
};

// The tray balloon for support replies. `notification_clicked` carries a ticket id.
class SupportNotifier {
public:
    virtual ~SupportNotifier() = default;
    virtual bool show_reply_notification(const QString& title, const QString& body, int ticket_id) = 0;

    std::function<void(int ticket_id)> notification_clicked;
};

class NotificationScheduler {
public:
    virtual ~NotificationScheduler() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The original-PDF relocation: one background worker per process.
struct RelocationService {
    using Notify = std::function<void(const Json& info)>;
    using VisibleCheck = std::function<bool()>;
    // Starts the worker unless one ran in this process; answers whether it started.
    std::function<bool(Notify signal_callback, VisibleCheck ui_visible_check,
                       std::shared_ptr<std::atomic<bool>> stop_event)>
        start_migration_worker;
    // Waits for the worker to end, at most `timeout_seconds`.
    std::function<void(double timeout_seconds)> stop_migration_worker;
    // Delivers a completed relocation that was not yet announced.
    std::function<void(Notify signal_callback, VisibleCheck ui_visible_check)> check_and_notify_on_ui_resume;
    // Marks a completed relocation as announced.
    std::function<void()> mark_notified;
};

struct WindowServices {
    // --- one-off data jobs of the window's construction
    std::function<Json()> purge_sample_data;
    std::function<void()> load_pending_insurance_csvs;
    std::function<Json()> migrate_anniversaries_to_schedules;
    RelocationService relocation;

    // --- objects the window owns
    std::function<std::unique_ptr<AdScheduler>(session::SessionManager*, QObject* parent)> make_ad_scheduler;
    std::function<std::unique_ptr<AdPopup>(session::SessionManager*, QWidget* parent)> make_ad_popup;
    std::function<std::unique_ptr<AnnouncementPopup>(QWidget* parent)> make_announcement_popup;
    std::function<std::unique_ptr<SupportNotifier>(QObject* parent)> make_support_notifier;
    std::function<std::unique_ptr<NotificationScheduler>(bridge::Bridge&, QObject* parent)> make_notification_scheduler;
    // Makes the counter file of the sponsored pop-ups the store of their daily counts.
    std::function<void(const std::filesystem::path& ad_state_file)> init_ad_state;

    // --- operations the window hands on
    std::function<void(bridge::Bridge&, const std::string& data_type, const std::string& dest_path)> export_csv;
    std::function<std::filesystem::path()> downloads_dir;
};

// The process's services; subsystems fill their members before the first window is built.
WindowServices& window_services();

// "<what> (<subsystem>) is not available in this build" once per process and name.
void log_absent_once(const std::string& what);

}  // namespace ovra::main_window
