#pragma once

#include <QByteArray>
#include <QString>

namespace velquin {

// One-value rich-text files (downloads.rtf, default.rtf): the value is the
// document's plain text. Written as a small RTF document any editor can open;
// read from whatever RTF an editor saved back.
namespace RichTextValue {

// An RTF document whose plain text is `text`; line breaks become paragraphs.
QByteArray toRtf(const QString& text);

// The plain text of an RTF document, without its trailing paragraph breaks.
// Tolerates any RTF and never fails on broken input; input that is not RTF
// at all is taken as UTF-8 plain text.
QString fromRtf(const QByteArray& rtf);

// The value stored in the file, or an empty text when it cannot be read.
QString readValueFile(const QString& path);

// Replaces the file atomically: on failure the old file stays as it was and
// `error` (when given) says why.
bool writeValueFile(const QString& path, const QString& value, QString* error = nullptr);

} // namespace RichTextValue

} // namespace velquin
