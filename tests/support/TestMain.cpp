// The main() of every test executable: offscreen platform unless the caller
// chose one, a private environment (see TestEnvironment.h) and libvips started.
#include "platform/Vips.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#ifdef OSTRANI_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

#include <cstdlib>

int main(int argc, char **argv)
{
    // gtest_discover_tests runs us at build time without the test environment.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TestEnvironment::setUp();
    int result = 0;
    {
        TestApplication app(argc, argv);
        Vips::start(argv[0]);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    TestEnvironment::tearDown();
    return result;
}
