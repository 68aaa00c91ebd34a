// The rich-text value reader on any bytes, and the writer's round trip for
// the text it read back.
#include "FuzzSupport.h"
#include "platform/RichTextValue.h"

using namespace velquin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray rtf(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = RichTextValue::fromRtf(rtf);
    // What is written must read back as written: line breaks become
    // paragraphs, trailing ones are not part of the value.
    QString expected = text;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : expected) {
        if (c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029))
            c = QLatin1Char('\n');
    }
    while (expected.endsWith(QLatin1Char('\n')))
        expected.chop(1);
    const QString again = RichTextValue::fromRtf(RichTextValue::toRtf(text));
    if (again != expected) {
        std::fprintf(stderr, "read:    %s\nwritten: %s\nreread:  %s\n", text.toUtf8().toHex().constData(),
                     RichTextValue::toRtf(text).constData(), again.toUtf8().toHex().constData());
    }
    FUZZ_CHECK(again == expected);
    return 0;
}
