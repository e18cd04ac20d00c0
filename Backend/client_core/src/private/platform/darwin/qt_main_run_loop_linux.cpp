#include "platform/darwin/qt_main_run_loop.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <memory>

#include "common/global/common_global.h"
#include "common/global/standard_paths.h"
#include "common/platform/darwin/app_kit.h"
#include "common/platform/darwin/run_loop.h"
#include "logger/logger.h"

namespace darwin::qt {

namespace {

// Serves the main run loop whenever its descriptor turns readable.
class MainRunLoopBridge : public QObject {
public:
    explicit MainRunLoopBridge(QObject* parent)
        : QObject(parent), watcher_(RunLoop::main().pollDescriptor(), QSocketNotifier::Read, this) {
        setObjectName("darwin.mainRunLoop");
        connect(&watcher_, &QSocketNotifier::activated, this, [] { RunLoop::main().processPending(); });
    }
    ~MainRunLoopBridge() override { appkit::Application::sharedApplication().closeEventChannel(); }

private:
    QSocketNotifier watcher_;
};

std::shared_ptr<appkit::Delegate> qtDelegate() {
    static appkit::DelegateClass delegateClass("QCocoaApplicationDelegate");
    static const auto delegate = std::make_shared<appkit::Delegate>(delegateClass);
    return delegate;
}

}  // namespace

QString eventChannelPath() {
    const QString folder = global::StandardPaths::sharedUserTempLocation();
    if (folder.isEmpty()) return {};
    return QString("%1/K7ZQ2WXB5D.Kestrava.events/%2").arg(folder, CommonGlobal::getAppName());
}

void attachMainRunLoop(QCoreApplication& app) {
    if (app.findChild<QObject*>("darwin.mainRunLoop", Qt::FindDirectChildrenOnly)) return;
    appkit::Application& application = appkit::Application::sharedApplication();
    if (!application.delegate()) application.setDelegate(qtDelegate());
    new MainRunLoopBridge(&app);
    const QString path = eventChannelPath();
    std::string error = "this user has no private folder of its own";
    if (path.isEmpty() || !application.openEventChannel(path.toStdString(), &error))
        LOG->error("No system events: {}", error);
}

}  // namespace darwin::qt
