#pragma once

class QWidget;

namespace velquin {

// Layouts are given in twips (1/1440 inch): pixels at a widget's logical DPI, and back.
int twipsToPixels(const QWidget& widget, int twips);
int pixelsToTwips(const QWidget& widget, int pixels);

// Moves a top-level window, frame included, to the centre of its screen's free area.
void centreOnScreen(QWidget& window);

} // namespace velquin
