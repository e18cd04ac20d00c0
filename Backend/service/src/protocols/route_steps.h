#pragma once

#include <QString>

#include <vector>

#include "common/platform/mac_platform.h"

// The route changes of the runners that lay two half routes over the
// default route onto a tunnel device and take them back (Xray, Shadowsocks
// in tun mode).
namespace route_steps {

struct Step {
    QString destination;
    QString gateway;
    bool add = true;
    utils_test::MacPlatform::RouteType type = utils_test::MacPlatform::Net;
    utils_test::MacPlatform::RouteCode expected = utils_test::MacPlatform::NoCode;
    const char* note = nullptr;  // debug line before the step, with destination and gateway
};

// The moving onto the tunnel: the first step that fails ends it (critical
// lines with route's code and output and the step); false then. A step fails
// only when route exited with 0 without the expected confirmation.
bool setUp(const std::vector<Step>& steps);

// The way back: every step runs; a failure is logged at critical with
// `failureNote` ("{}" route's code, "{}" its output).
void tearDown(const std::vector<Step>& steps, const char* failureNote);

}  // namespace route_steps
