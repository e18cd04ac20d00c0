#pragma once

#include <functional>

class QObject;
class QWindow;

namespace darwin {

// Calls broughtForward with a top-level window of the program each time the
// window server restacks it (a raise, from any caller: the tray's Show
// application, a Dock click, the program's own code), for as long as owner
// lives. Nothing else tells a window that it has come to the front.
void watchWindowsBroughtForward(QObject* owner, std::function<void(QWindow*)> broughtForward);

}  // namespace darwin
