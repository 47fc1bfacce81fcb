// Test entry for suites that need an application object: offscreen unless a display is asked for.
#include "platform/Fetch.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("MARLET_TEST_ON_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Requests in tests go to loopback only, never through a proxy.
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    marlet::platform::initialiseNetwork();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
