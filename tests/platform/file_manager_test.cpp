#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "app/platform/file_manager.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

using ovra::testing::wait_until;

// Stands in for the desktop's file manager on the bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString startup_id = QStringLiteral("unset");
public slots:
    void ShowItems(const QStringList& uris, const QString& startup) {
        shown << uris;
        startup_id = startup;
    }
};

// A private session bus for this test binary, with nothing on it but what a test puts there
// (no service of the machine can be started through it).
class FileManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = fs::temp_directory_path() / ("ovra-bus-" + std::to_string(::getpid()));
        fs::create_directories(s_folder);
        testing::write_bytes(s_folder / "bus.conf",
                             "<busconfig><type>session</type><listen>unix:dir=" + s_folder.string() +
                                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>");
        s_daemon = new QProcess();
        s_daemon->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + QString::fromStdString((s_folder / "bus.conf").string()),
                         QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(s_daemon->waitForReadyRead(10000)) << "dbus-daemon did not start";
        s_address = QString::fromUtf8(s_daemon->readLine()).trimmed();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8().constData(), 1);
    }
    static void TearDownTestSuite() {
        s_daemon->kill();
        s_daemon->waitForFinished();
        delete s_daemon;
        std::error_code ec;
        fs::remove_all(s_folder, ec);
    }

    // What show_in_file_manager answered, once it did.
    static std::optional<bool> show(const fs::path& item) {
        std::optional<bool> answer;
        show_in_file_manager(item, [&answer](bool shown) { answer = shown; });
        EXPECT_TRUE(wait_until([&] { return answer.has_value(); }));
        return answer;
    }

    testing::TempRoot m_root;
    static inline QProcess* s_daemon = nullptr;
    static inline QString s_address;
    static inline fs::path s_folder;
};

TEST_F(FileManagerTest, AsksTheFileManagerToShowTheItem) {
    const fs::path file = m_root.path() / "내보내기 폴더" / "고객 목록.xlsx";
    testing::write_bytes(file, "x");

    // Nobody on the bus offers the interface: the caller falls back.
    EXPECT_EQ(show(file), std::optional<bool>(false));

    FakeFileManager manager;
    QDBusConnection connection = QDBusConnection::connectToBus(s_address, QStringLiteral("fake-file-manager"));
    ASSERT_TRUE(connection.isConnected());
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                          QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    EXPECT_EQ(show(file), std::optional<bool>(true));
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string()))
                                             .toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(manager.shown.value(0).startsWith(QStringLiteral("file:///")));
    EXPECT_EQ(manager.startup_id, QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
}

}  // namespace
}  // namespace ovra::platform

#include "file_manager_test.moc"
