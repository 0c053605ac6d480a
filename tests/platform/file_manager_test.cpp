#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

#include "app/platform/file_manager.h"
#include "tests/support/session_bus.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace ovra::platform {
namespace {

namespace fs = std::filesystem;

using ovra::testing::wait_until;

class FileManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_bus = new testing::PrivateSessionBus();
        ASSERT_FALSE(s_bus->address().isEmpty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", s_bus->address().toUtf8().constData(), 1);
    }
    static void TearDownTestSuite() {
        delete s_bus;
        s_bus = nullptr;
    }

    // What show_in_file_manager answered, once it did.
    static std::optional<bool> show(const fs::path& item) {
        std::optional<bool> answer;
        show_in_file_manager(item, [&answer](bool shown) { answer = shown; });
        EXPECT_TRUE(wait_until([&] { return answer.has_value(); }));
        return answer;
    }

    testing::TempRoot m_root;
    static inline testing::PrivateSessionBus* s_bus = nullptr;
};

TEST_F(FileManagerTest, AsksTheFileManagerToShowTheItem) {
    const fs::path file = m_root.path() / "내보내기 폴더" / "고객 목록.xlsx";
    testing::write_bytes(file, "x");

    // Nobody on the bus offers the interface: the caller falls back.
    EXPECT_EQ(show(file), std::optional<bool>(false));

    testing::FakeFileManager manager;
    ASSERT_TRUE(manager.serve_on(s_bus->address()));
    EXPECT_EQ(show(file), std::optional<bool>(true));
    EXPECT_EQ(manager.shown(),
              QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(manager.shown().value(0).startsWith(QStringLiteral("file:///")));
    EXPECT_EQ(manager.startup_id(), QString());
}

}  // namespace
}  // namespace ovra::platform
