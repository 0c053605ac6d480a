// Test entry: an application object exists for the whole run, as in the program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common/server_base.h"
#include "tests/support/test_env.h"

#ifdef OVRA_TEST_GUI
#include <QApplication>

#include "app/page_host/page_text_scheme.h"
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    // ctest's ENVIRONMENT list reaches discovered tests as one variable only; the web
    // engine's sandbox cannot start as root and tests run headless.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // The stand-in servers of later tests then replace the server base rather than add it,
    // which is safe while the web engine's threads read the environment (see set_env).
    ::setenv("OVRA_SERVER_BASE", ovra::common::DEFAULT_SERVER_BASE, 0);
    // The same for a test's own temporary folder (SystemTempScope); "/tmp" is what an unset one means.
    ::setenv("TMPDIR", "/tmp", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
#ifdef OVRA_TEST_GUI
    // As the program does: before the application object.
    ovra::page_host::register_page_text_scheme();
#endif
    {
        TestApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    ovra::testing::sweep_temp_roots();
    return result;
}
