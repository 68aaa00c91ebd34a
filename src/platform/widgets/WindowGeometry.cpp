/*
 * Converts between twips and pixels by a widget's horizontal logical DPI and centres windows on
 * their screen.
 */
#include "platform/widgets/WindowGeometry.h"

#include <QScreen>
#include <QWidget>

namespace velquin {

// At 96 DPI, 1440 twips give 96 pixels, so 15 twips make one.
int twipsToPixels(const QWidget& widget, int twips) { return qRound(twips * widget.logicalDpiX() / 1440.0); }

int pixelsToTwips(const QWidget& widget, int pixels) { return qRound(pixels * 1440.0 / widget.logicalDpiX()); }

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    // move() places the frame's corner, so the frame is what gets centred, not the client area.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace velquin
