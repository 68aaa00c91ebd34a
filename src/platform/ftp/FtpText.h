#pragma once

#include <QByteArray>
#include <QString>

namespace velquin {

// Server text is UTF-8 when it is valid UTF-8; anything else is taken as
// Latin-1 so that no byte (and no file name) is lost.
QString decodeServerText(QByteArrayView bytes);
bool isValidUtf8(QByteArrayView bytes);

} // namespace velquin
