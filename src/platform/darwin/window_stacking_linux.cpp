#include "platform/darwin/window_stacking.h"

#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QObject>
#include <QWindow>

namespace darwin {

namespace {

// On X a restacked window of the program gets a ConfigureNotify (Qt selects
// StructureNotify on its windows) naming the window now beneath it; moves and
// resizes come the same way and leave that sibling as it was.
class StackingFilter : public QObject, public QAbstractNativeEventFilter {
public:
    StackingFilter(QObject* owner, std::function<void(QWindow*)> broughtForward)
        : QObject(owner), broughtForward_(std::move(broughtForward)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~StackingFilter() override {
        if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) return false;
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
        const auto seen = beneath_.constFind(configure->window);
        const bool restacked = seen == beneath_.cend() || *seen != configure->above_sibling;
        beneath_.insert(configure->window, configure->above_sibling);
        if (!restacked) return false;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->handle() && window->winId() == configure->window) {
                broughtForward_(window);
                break;
            }
        }
        return false;
    }

private:
    std::function<void(QWindow*)> broughtForward_;
    QHash<xcb_window_t, xcb_window_t> beneath_;
};

}  // namespace

void watchWindowsBroughtForward(QObject* owner, std::function<void(QWindow*)> broughtForward) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    new StackingFilter(owner, std::move(broughtForward));
}

}  // namespace darwin
