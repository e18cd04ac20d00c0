#include <gtest/gtest.h>

#include "common/global/application_paths.h"
#include "common/global/common_global.h"

// Built with the daemon's name: the client's bundle name is not its own.
TEST(DaemonPaths, PackageRootIsTheApplicationFolder) {
    EXPECT_EQ(CommonGlobal::getAppName(), "ZorvikVPN-Test");
    EXPECT_EQ(CommonGlobal::getAppNameBuild(), "ZorvikVPN-Test");
    EXPECT_EQ(CommonGlobal::getServiceVersion(), "0.8.30");
    global::ApplicationPaths::setPath("/Applications/Kestrava.app/Contents/MacOS");
    EXPECT_EQ(global::ApplicationPaths::appRootDir(), "/Applications/Kestrava.app/Contents/MacOS");
}
