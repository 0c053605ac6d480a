#pragma once
// A private session bus for one test binary, with nothing on it but what a test puts there (no
// service of the machine can be started through it), and a stand-in for the desktop's file
// manager on such a bus.

#include <filesystem>

#include <QDBusVirtualObject>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

namespace ovra::testing {

class PrivateSessionBus {
public:
    // Starts the bus; `address()` is empty when dbus-daemon could not start.
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const QString& address() const { return m_address; }

private:
    std::filesystem::path m_folder;
    QProcess m_daemon;
    QString m_address;
};

// Answers the file manager's ShowItems on a thread of its own, so that a test blocked in a
// long call (a page script, a child program) never leaves the caller without an answer.
class FakeFileManager : public QDBusVirtualObject {
public:
    FakeFileManager();
    ~FakeFileManager() override;
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    // Offers the file manager's interface on the bus at `address`; true once it does.
    bool serve_on(const QString& address);

    // The items asked for so far, in order, and the last start-up id given.
    QStringList shown() const;
    QString startup_id() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    mutable QMutex m_mutex;
    QStringList m_shown;
    QString m_startup_id = QStringLiteral("unset");
    QString m_connection;
    QThread m_thread;
};

}  // namespace ovra::testing
