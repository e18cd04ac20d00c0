#include <QCoreApplication>

#include <cstdlib>

#include "common/global/common_global.h"
#include "common/global/standard_paths.h"
#include "init_application.h"
#include "kestrava_application.h"
#include "logger/logger.h"
#include "resources.h"

int main(int argc, char** argv) {
#ifdef KESTRAVA_TEST_HOOKS
    // Test builds only: what the client would log, on standard error.
    if (std::getenv("KESTRAVA_TEST_LOG")) log_capture::setHook(&log_capture::toStandardError);
#endif
    int code = 1;
    {
        Logger logger(global::StandardPaths::documentsLocation().toStdString(),
                      CommonGlobal::getAppName().toStdString());
        global::StandardPaths::showAllLocation();
        LOG->debug("Running the service as a console application");
        LOG->info("info");
        LOG->warn("warn");
        LOG->error("error");
        LOG->debug("debug");
        // Read when the application object is made; later is too late.
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
        {
            KestravaApplication app(argc, argv);
            if (!app.runningApp()) {
                // The window's screens, artwork and fonts, before any engine.
                vpn::registerResources();
                code = vpn::initApplication();
                LOG->debug("Exit ret: {}", code);
            }
        }
    }
    return code;
}
