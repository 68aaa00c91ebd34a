#pragma once

#include "platform/ftp/FtpTls.h"

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace velquin {

// The two option frames of every site window, side by side: "File Transfer Mode"
// (binary chosen) and "Connection Mode" (active chosen).
QHBoxLayout* buildModeOptions(QWidget* parent, QRadioButton*& optBin, QRadioButton*& optAscii,
                              QRadioButton*& optActive, QRadioButton*& optPassive);

// The site's TLS choice, "cboTls": the entries in the order of TlsMode's values,
// "Use TLS if available" chosen.
QComboBox* buildTlsChoice(QWidget* parent);
TlsMode tlsChoice(const QComboBox* box);
void setTlsChoice(QComboBox* box, TlsMode mode);
// When the user picks implicit TLS, a port box at 21 becomes 990, and back.
void proposePortFor(QComboBox* tls, QLineEdit* port);

} // namespace velquin
