#pragma once

class QHBoxLayout;
class QRadioButton;
class QWidget;

namespace velquin {

// The two option frames of every site window, side by side: "File Transfer Mode"
// (binary chosen) and "Connection Mode" (active chosen).
QHBoxLayout* buildModeOptions(QWidget* parent, QRadioButton*& optBin, QRadioButton*& optAscii,
                              QRadioButton*& optActive, QRadioButton*& optPassive);

} // namespace velquin
