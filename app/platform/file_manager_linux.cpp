#include "app/platform/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/common/errors.h"

namespace ovra::platform {

namespace {

// A file manager that does not answer within this is as good as none: the caller falls back.
constexpr int kCallTimeoutMs = 5000;

QDBusMessage file_manager_call(const char* method, const std::filesystem::path& item) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
    const QString uri =
        QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(item).string())).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    return call;
}

}  // namespace

void show_in_file_manager(const std::filesystem::path& item, std::function<void(bool shown)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(false);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(file_manager_call("ShowItems", item), kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                         done(!finished->isError());
                         finished->deleteLater();
                     });
}

bool open_folder(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Handed over without waiting for the file manager's answer, as a desktop shell would.
    if (!bus.isConnected() || !bus.send(file_manager_call("ShowFolders", path)))
        throw RuntimeError("폴더를 열 수 없습니다: " + path.string());
    return true;
}

}  // namespace ovra::platform
