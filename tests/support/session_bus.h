#pragma once
// A private session bus for one test binary, with nothing on it but what a test puts there (no
// service of the machine can be started through it), and a stand-in for the desktop's file
// manager on such a bus.

#include <filesystem>

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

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

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    ~FakeFileManager() override;
    // Offers the file manager's interface on the bus at `address`; true once it does.
    bool serve_on(const QString& address);
    // Takes it off the bus again.
    void leave();

    QStringList shown;
    QString startup_id = QStringLiteral("unset");
public slots:
    void ShowItems(const QStringList& uris, const QString& startup);

private:
    QString m_connection;
};

}  // namespace ovra::testing
