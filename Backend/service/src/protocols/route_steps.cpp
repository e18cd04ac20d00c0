#include "route_steps.h"

#include "logger/logger.h"
#include "recovery/recovery.h"

namespace route_steps {

namespace {

using utils_test::MacPlatform;

MacPlatform::ProcessResult run(const Step& step) {
    return step.add ? MacPlatform::routeAdd(step.destination, step.gateway, step.type)
                    : MacPlatform::routeDelete(step.destination, step.gateway, step.type);
}

bool done(const Step& step, const MacPlatform::ProcessResult& result) {
    return result.exitCode != 0 || MacPlatform::routeFindCode(result.outConsoleOutput) == step.expected;
}

recovery::Route recorded(const Step& step) {
    return {step.type == MacPlatform::Host, step.destination, step.gateway};
}

int codeOf(const MacPlatform::ProcessResult& result) {
    return static_cast<int>(MacPlatform::routeFindCode(result.outConsoleOutput));
}

}  // namespace

bool setUp(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.note) LOG->debug(fmt::runtime(step.note), step.destination.toStdString(), step.gateway.toStdString());
        const auto result = run(step);
        if (result.exitCode == 0 && done(step, result)) recovery::routeAdded(recorded(step));
        if (done(step, result)) continue;
        LOG->critical("{} {}", codeOf(result), result.outConsoleOutput.toStdString());
        if (step.add)
            LOG->critical("ERROR: routeAdd > ipAddress: {}, gateway: {}", step.destination.toStdString(),
                          step.gateway.toStdString());
        else
            LOG->critical("routeDelete > defaultName: {}, gateway: {}", step.destination.toStdString(),
                          step.gateway.toStdString());
        return false;
    }
    return true;
}

void tearDown(const std::vector<Step>& steps, const char* failureNote) {
    for (const Step& step : steps) {
        const auto result = run(step);
        recovery::routeRemoved(recorded(step));
        if (!done(step, result))
            LOG->critical(fmt::runtime(failureNote), codeOf(result), result.outConsoleOutput.toStdString());
    }
}

}  // namespace route_steps
