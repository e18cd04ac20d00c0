// The logger as shipped: every level is logged and nothing may appear.
#include <spdlog/spdlog.h>

#include "logger/logger.h"

int main() {
    Logger logger(".", "SilentDemo");
    LOG->system_("system");
    LOG->debug("debug {}", 1);
    LOG->info("info {}", 2);
    LOG->warn("warn {}", 3);
    LOG->error("error {}", 4);
    LOG->critical("critical {}", 5);
    LOG->fatal_("fatal");
    LOG->assert_(false, "assert");
    if (auto core = spdlog::get(Logger::kCoreLoggerName_)) {
        core->trace("direct trace");
        core->critical("direct critical");
    }
    spdlog::critical("default logger");
    return 0;
}
