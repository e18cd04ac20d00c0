#pragma once

#include <QString>

class QCoreApplication;

// On macOS the Qt application object is the system's application object as
// well (with Qt's delegate), and the main run loop is the GUI thread's event
// loop, so system events reach the program there. The stand-in gives a Qt
// program the same: the application object with a delegate, the main run
// loop served from the Qt GUI loop, and the program's event channel opened in
// the user's own folder. Undone when app goes away.
namespace darwin::qt {

void attachMainRunLoop(QCoreApplication& app);

// <the user's shared temporary folder>/K7ZQ2WXB5D.Kestrava.events/<program name>;
// empty when the user has no such folder.
QString eventChannelPath();

}  // namespace darwin::qt
