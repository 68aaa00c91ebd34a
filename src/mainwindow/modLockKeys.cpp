#include "mainwindow/modLockKeys.h"

#include <QGuiApplication>

#ifdef VELQUIN_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace velquin {

LockState ReadLockKey(LockKey key)
{
#ifdef VELQUIN_HAVE_X11
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return LockState::Unknown;
    const char* name = nullptr;
    switch (key) {
    case LockKey::Caps: name = "Caps Lock"; break;
    case LockKey::Num: name = "Num Lock"; break;
    case LockKey::Scroll: name = "Scroll Lock"; break;
    case LockKey::Insert: return LockState::Unknown;
    }
    // The keyboard's named indicators: the state the keyboard itself shows.
    const Atom atom = XInternAtom(display, name, True);
    Bool on = False;
    Bool real = False;
    if (atom == None || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, &real))
        return LockState::Unknown;
    return on ? LockState::On : LockState::Off;
#else
    Q_UNUSED(key);
    return LockState::Unknown;
#endif
}

} // namespace velquin
