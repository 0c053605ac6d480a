#include "tests/support/session_bus.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutexLocker>

#include "tests/support/test_env.h"

namespace ovra::testing {

namespace fs = std::filesystem;

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");

}  // namespace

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

FakeFileManager::FakeFileManager() {
    m_thread.start();
    moveToThread(&m_thread);
}

FakeFileManager::~FakeFileManager() {
    if (!m_connection.isEmpty()) {
        QDBusConnection(m_connection).unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(m_connection);
    }
    m_thread.quit();
    m_thread.wait();
}

bool FakeFileManager::serve_on(const QString& address) {
    m_connection = QStringLiteral("fake-file-manager-%1").arg(reinterpret_cast<quintptr>(this));
    QDBusConnection connection = QDBusConnection::connectToBus(address, m_connection);
    return connection.isConnected() && connection.registerVirtualObject(kPath, this) &&
           connection.registerService(kInterface);
}

QStringList FakeFileManager::shown() const {
    QMutexLocker lock(&m_mutex);
    return m_shown;
}

QString FakeFileManager::startup_id() const {
    QMutexLocker lock(&m_mutex);
    return m_startup_id;
}

QString FakeFileManager::introspect(const QString&) const {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
        "<arg name=\"URIs\" type=\"as\" direction=\"in\"/><arg name=\"StartupId\" type=\"s\" direction=\"in\"/>"
        "</method></interface>");
}

bool FakeFileManager::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> arguments = message.arguments();
    if (message.interface() != kInterface || message.member() != QStringLiteral("ShowItems") ||
        message.signature() != QStringLiteral("ass")) {
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_shown << arguments.at(0).toStringList();
        m_startup_id = arguments.at(1).toString();
    }
    connection.send(message.createReply());
    return true;
}

}  // namespace ovra::testing
