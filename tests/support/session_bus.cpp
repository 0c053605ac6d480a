#include "tests/support/session_bus.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include <QDBusConnection>

#include "tests/support/test_env.h"

namespace ovra::testing {

namespace fs = std::filesystem;

PrivateSessionBus::PrivateSessionBus()
    : m_folder(fs::temp_directory_path() / ("ovra-bus-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    fs::create_directories(m_folder);
    write_bytes(m_folder / "bus.conf",
                "<busconfig><type>session</type><listen>unix:dir=" + m_folder.string() +
                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                    "<allow own=\"*\"/></policy></busconfig>");
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + QString::fromStdString((m_folder / "bus.conf").string()),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (m_daemon.waitForReadyRead(10000))
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    m_daemon.kill();
    m_daemon.waitForFinished();
    std::error_code ec;
    fs::remove_all(m_folder, ec);
}

FakeFileManager::~FakeFileManager() {
    leave();
}

bool FakeFileManager::serve_on(const QString& address) {
    m_connection = QStringLiteral("fake-file-manager-%1").arg(reinterpret_cast<quintptr>(this));
    QDBusConnection connection = QDBusConnection::connectToBus(address, m_connection);
    return connection.isConnected() &&
           connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this,
                                     QDBusConnection::ExportAllSlots) &&
           connection.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

void FakeFileManager::leave() {
    if (m_connection.isEmpty())
        return;
    QDBusConnection::disconnectFromBus(m_connection);
    m_connection.clear();
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startup) {
    shown << uris;
    startup_id = startup;
}

}  // namespace ovra::testing
