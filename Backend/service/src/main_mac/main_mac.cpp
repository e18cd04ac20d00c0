// The privileged helper daemon: launchd runs it as root and restarts it
// whenever it ends.
#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "common/global/standard_paths.h"
#include "common/platform/darwin/app_kit.h"
#include "common/platform/darwin/event_channel.h"
#include "common/platform/darwin/private_temp.h"
#include "common/utils/utils.h"
#include "logger/logger.h"
#include "recovery/recovery.h"
#include "service/service_mac.h"

namespace {
const char* const kLabel = "K7ZQ2WXB5D.Kestrava.helper";
}  // namespace

int main() {
#ifdef KESTRAVA_TEST_HOOKS
    // Test builds only: tests read what the daemon would log from its standard error.
    if (std::getenv("KESTRAVA_TEST_LOG")) log_capture::setHook(&log_capture::toStandardError);
#endif
    Logger logger(global::StandardPaths::documentsLocation().toStdString(), "ServiceMacOS");
    if (!Utils::isRunningAsAdministrator()) {
        LOG->critical("Application is run as root...");
        return 1;
    }
    // Whatever a daemon that died left running or changed is undone before
    // anyone can connect, and before its tools' files go with the folder.
    recovery::startRecording();
    // Tool configurations and the copies of the tools that run live in a
    // folder only root can enter; a crashed daemon's leftovers go now.
    if (!darwin::claimPrivateFolder(darwin::kHelperPrivateFolder)) return EXIT_FAILURE;
    struct PrivateFolderRelease {
        ~PrivateFolderRelease() { darwin::releasePrivateFolder(); }
    } releaseAtEnd;
    // A write to a connection whose peer has gone must never end the daemon.
    ::signal(SIGPIPE, SIG_IGN);

    // The notifier installs its quit and reopen handlers on the delegate.
    auto& application = darwin::appkit::Application::sharedApplication();
    application.setDelegate(darwin::appkit::Delegate::plainObject());
    std::string channelError;
    if (!application.openEventChannel(darwin::EventChannel::defaultPath(kLabel), &channelError))
        LOG->error("No system events: {}", channelError);
    LOG->info("Running the service as a console application");

    Service_mac service;
    if (!service.init()) return EXIT_FAILURE;  // launchd starts us again
    std::thread serviceThread([&service] { service.run(); });

    application.run();

    service.stop();
    serviceThread.join();
    LOG->info("ZorvikVPN helper finished");
    return 0;
}
