#include <QCoreApplication>

#include "common/global/common_global.h"
#include "common/global/standard_paths.h"
#include "init_application.h"
#include "kestrava_application.h"
#include "logger/logger.h"

int main(int argc, char** argv) {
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
                code = vpn::initApplication();
                LOG->debug("Exit ret: {}", code);
            }
        }
    }
    return code;
}
