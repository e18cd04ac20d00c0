#include "platform/darwin/window_compositing.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>

namespace darwin {

// On X a compositing manager owns the selection _NET_WM_CM_S<screen>; other
// platforms composite always.
bool windowsComposited() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    int screen = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screen);
    bool composited = true;
    if (!xcb_connection_has_error(x)) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, static_cast<uint16_t>(name.size()), name.constData()),
                                  nullptr);
        composited = false;
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, atom->atom), nullptr);
            composited = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(x);
    return composited;
}

}  // namespace darwin
