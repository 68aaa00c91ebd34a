/*
 * Checks the RTF writer and reader of a text value in both directions. Values are written with
 * toRtf and read back with fromRtf, so the two must agree; exact byte checks then pin the writer
 * for other programs, and fixed documents pin the reader for input the writer would not produce.
 * The documents in editorDocuments() serve twice: whole, with their expected text, and cut at
 * every length, where the reader just has to return. The last test takes values through
 * writeValueFile and readValueFile in a temporary folder.
 */
#include "platform/RichTextValue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velquin {
namespace {

using namespace RichTextValue;

// Braces not escaped by a backslash must pair up, or other editors reject the file.
bool bracesBalance(const QByteArray& rtf)
{
    // Counts the groups open at the current byte. It must never go below zero and must end at
    // zero.
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        // A backslash takes the next byte with it. In \\{ the first backslash consumes the second,
        // so the brace still opens a group, while in \{ the brace itself is skipped and not
        // counted.
        if (rtf.at(i) == '\\') {
            ++i;
            continue;
        }
        // The early exit catches a close before its open: "}{" would end at depth 0 and look
        // balanced if just the final count were compared.
        if (rtf.at(i) == '{')
            ++depth;
        else if (rtf.at(i) == '}' && --depth < 0)
            return false;
    }
    // A positive depth here means a group was left open.
    return depth == 0;
}

// Each value must come back exactly, and the RTF in between must be well formed, so a mistake made
// alike in writer and reader has less room to hide.
TEST(RichTextValue, ValuesSurviveARoundTrip)
{
    // No value here ends in a line break, because the reader drops trailing breaks and such a
    // value would not come back the same. Blank lines inside a value and spaces at its ends do
    // have to survive.
    const QStringList values = {
        QStringLiteral("c:\\temp\\downloads"),
        QStringLiteral("{braces}"),
        QStringLiteral("/home/u/temp/downloads"),
        QStringLiteral("ünïcödé €"),
        QString(),
        QStringLiteral("line one\nline two\n\nline four"),
        QStringLiteral("  spaces kept at both ends  "),
        QStringLiteral("a\ttab"),
        QStringLiteral("\\par looks like a control word {\\b not bold}"),
        QStringLiteral("Ж 中 ＡＢ 😀"), // outside the code page, above \u's signed range, outside the BMP
        QStringLiteral("https://halvorne.example/?q=1&x=%20"),
    };
    for (const QString& value : values) {
        const QByteArray rtf = toRtf(value);
        // The prefix is compared whole, so any change to the writer's header has to be made here
        // too. It declares code page 1252, which the \'hh fallback bytes are written in.
        EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil Sans;}}")) << rtf.constData();
        EXPECT_TRUE(bracesBalance(rtf)) << rtf.constData();
        // The cast matters where char is signed: a byte 0xE9 would be negative there and pass as
        // less than 0x80.
        for (const char c : rtf)
            ASSERT_LT(static_cast<uchar>(c), 0x80) << "RTF is 7-bit: " << rtf.constData();
        // The null QString in the list compares equal to an empty one, so an empty value passes
        // whichever of the two fromRtf returns.
        EXPECT_EQ(fromRtf(rtf), value) << rtf.constData();
    }
}

// Looks at the bytes themselves, since a round trip would also pass with a fallback that our own
// reader skips but other readers would show.
TEST(RichTextValue, WriterEscapesForOtherReaders)
{
    // Readers without Unicode take the fallback after \uN, so it must be the right byte.
    const QByteArray rtf = toRtf(QStringLiteral("ü€Ж\uFF21\\{}\r\nx"));
    // ü is U+00FC, decimal 252, and has the same byte value, fc, in code page 1252.
    EXPECT_TRUE(rtf.contains("\\u252\\'fc")) << rtf.constData();
    // The fallback differs from the code point here: € is U+20AC, decimal 8364, but byte 80 in
    // code page 1252.
    EXPECT_TRUE(rtf.contains("\\u8364\\'80")) << rtf.constData();
    // Ж has no byte in code page 1252, so a question mark stands in as the one fallback character.
    EXPECT_TRUE(rtf.contains("\\u1046?")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("\\u-223?")) << rtf.constData();
    // Backslash and both braces are escaped in turn, and CR LF directly after them becomes a
    // paragraph mark.
    EXPECT_TRUE(rtf.contains("\\\\\\{\\}\\par")) << rtf.constData();
    EXPECT_EQ(fromRtf(rtf), QStringLiteral("ü€Ж\uFF21\\{}\nx")); // CR LF reads back as one break
}

// One sample file: a label for failure messages, the raw bytes, and the value the reader must find
// in them.
struct Document {
    const char* writer;
    QByteArray rtf;
    QString text;
};

// Documents as other editors save them after a user changed the value there.
const QList<Document>& editorDocuments()
{
    // Built on the first call and shared by the tests that walk it. Expected texts omit the final
    // paragraph marks. In the Cyrillic sample the header says 1252, yet \'e8\'e2\'e0\'ed must read
    // as "иван", because font f1 carries charset 204. In the last sample the header, footer, list
    // table, field instruction and pictures add nothing, and the field result is kept.
    static const QList<Document> documents = {
        {"WordPad-like, Western code page, \\'hh escapes",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}}\r\n"
         "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
         "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 C:\\\\Users\\\\Andr\\'e9\\\\T\\'e9l\\'e9chargements\\par\r\n"
         "}\r\n",
         QStringLiteral("C:\\Users\\André\\Téléchargements")},
        {"WordPad-like, Cyrillic font in a Western document",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
         "{\\f1\\fnil\\fcharset204 Calibri;}}\r\n"
         "{\\*\\generator Riched20 10.0.19041}\\viewkind4\\uc1 \r\n"
         "\\pard\\f0\\fs22\\lang9 /home/\\f1\\lang1049\\'e8\\'e2\\'e0\\'ed\\f0\\lang9 /dl\\par\r\n}\r\n",
         QStringLiteral("/home/иван/dl")},
        {"LibreOffice-like, tables, info, page styles, \\uc1\\u with fallbacks",
         "{\\rtf1\\ansi\\deff3\\adeflang1025\n"
         "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}{\\f1\\froman\\fprq2\\fcharset2 Symbol;}"
         "{\\f2\\fswiss\\fprq2\\fcharset0 Arial;}{\\f3\\froman\\fprq2\\fcharset0 Liberation Serif{\\*\\falt Times New Roman};}"
         "{\\f4\\fnil\\fprq2\\fcharset0 Noto Sans CJK SC;}}\n"
         "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red128\\green128\\blue128;}\n"
         "{\\stylesheet{\\s0\\snext0\\dbch\\af4\\langfe2052\\afs24\\alang1081\\loch\\f3\\fs24\\lang2057 Normal;}\n"
         "{\\s15\\sbasedon0\\snext16\\sb240\\sa120\\keepn\\dbch\\af4\\afs28\\loch\\f4\\fs28 Heading;}\n"
         "}{\\*\\generator LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/40$Build-2}"
         "{\\info{\\title Old value}{\\author Someone}{\\creatim\\yr2024\\mo3\\dy5\\hr10\\min2}"
         "{\\revtim\\yr2024\\mo3\\dy5\\hr10\\min3}}{\\*\\userprops}\\deftab709\n"
         "\\hyphauto1\\viewscale100\n"
         "{\\*\\pgdsctbl\n"
         "{\\pgdsc0\\pgdscuse451\\pgwsxn11906\\pghsxn16838\\marglsxn1134\\pgdscnxt0 Default Page Style;}}\n"
         "\\formshade\\paperh16838\\paperw11906\\margl1134\\margr1134\\sectd\\sbknone\\sectunlocked1\\pgndec"
         "\\ftnbj\\ftnstart1\\ftnrstcont\\ftnnar\\aenddoc\\aftnrstcont\\aftnstart1\\aftnnrlc\n"
         "{\\*\\ftnsep\\chftnsep}\\pgndec\\pard\\plain \\s0\\dbch\\af4\\langfe2052\\afs24\\alang1081\\loch\\f3\\fs24"
         "\\lang2057{\\rtlch \\ltrch\\loch\n"
         "https://caf\\u233\\'e9.example/prix/100\\~\\uc1\\u8364\\'80}\n"
         "\\par \\pard\\plain \\s0\\loch\\f3\\fs24{\\rtlch \\ltrch\\loch\n"
         "second line}\n"
         "\\par }",
         QStringLiteral("https://café.example/prix/100\u00A0€\nsecond line")},
        {"Word-like, Central European code page, hyperlink field, picture, header",
         "{\\rtf1\\adeflang1025\\ansi\\ansicpg1250\\uc1\\adeff0\\deff0{\\fonttbl{\\f0\\fbidi \\froman\\fcharset238"
         "\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}}{\\*\\listtable{\\list\\listtemplateid1"
         "{\\listlevel\\levelnfc23{\\leveltext\\'01\\u-3913 ?;}}}}{\\*\\rsidtbl \\rsid1}"
         "{\\header \\pard\\plain Page header\\par}{\\footer \\pard\\plain Page footer\\par}"
         "\\pard\\plain \\rtlch\\af0 \\ltrch\\f0 \\'9f\\'f3\\'b3w {\\field{\\*\\fldinst {HYPERLINK \"https://x.example/\"}}"
         "{\\fldrslt {\\cs15\\ul\\cf2 x.example}}}{\\*\\shppict{\\pict\\pngblip\\picw10\\pich10 89504e470d0a1a0a}}"
         "{\\nonshppict{\\pict\\wmetafile8 0100090000}}\\par\\pard\\par }",
         QStringLiteral("źółw x.example")},
    };
    return documents;
}

TEST(RichTextValue, ReadsDocumentsFromOtherEditors)
{
    // EXPECT rather than ASSERT lets the remaining samples run after one fails; the label tells
    // which it was.
    for (const Document& document : editorDocuments())
        EXPECT_EQ(fromRtf(document.rtf), document.text) << document.writer;
}

// Small documents that isolate one rule apiece, so a failure points at the rule instead of at a
// whole editor's output.
TEST(RichTextValue, ReadsEachConstruct)
{
    struct Case {
        QByteArray rtf;
        QString text;
        const char* what;
    };
    const QList<Case> cases = {
        {"{\\rtf1 a\\~b\\_c}", QStringLiteral("a\u00A0b\u2011c"), "no-break space and hyphen"},
        {"{\\rtf1 down\\-loads}", QStringLiteral("downloads"), "optional hyphen adds nothing"},
        {"{\\rtf1 \\\\\\{\\}}", QStringLiteral("\\{}"), "escaped backslash and braces"},
        {"{\\rtf1 a\\tab b\\line c\\par d}", QStringLiteral("a\tb\nc\nd"), "tab, line and paragraph"},
        {"{\\rtf1 a\r\nb\nc\rd}", QStringLiteral("abcd"), "source line breaks are not text"},
        {"{\\rtf1 a\\\nb}", QStringLiteral("a\nb"), "a backslash before a line break is a paragraph"},
        {"{\\rtf1 a\\par\\par b\\par\\par\\line}", QStringLiteral("a\n\nb"), "only trailing breaks dropped"},
        {"{\\rtf1 a\\emdash b\\ldblquote c\\rdblquote}", QStringLiteral("a\u2014b\u201Cc\u201D"), "named characters"},
        {"{\\rtf1 a\\madeup42 b\\b0\\i-1 c}", QStringLiteral("abc"), "unknown and formatting words carry no text"},
        {"{\\rtf1\\uc2 \\u8364\\'80\\'80x}", QStringLiteral("€x"), "\\uc2 skips two fallback bytes"},
        {"{\\rtf1\\uc0 \\u8364 x}", QStringLiteral("€x"), "\\uc0 has no fallback"},
        {"{\\rtf1 \\u8364 ?x}", QStringLiteral("€x"), "\\uc1 is the default"},
        {"{\\rtf1{\\uc3 \\u8364 abcd}\\u8364 ab}", QStringLiteral("€d€b"), "\\uc belongs to its group"},
        {"{\\rtf1\\uc2 {\\u8364 a}b}", QStringLiteral("€b"), "a group end stops the skipping"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", QStringLiteral("😀"), "negative \\u values, a surrogate pair"},
        {"{\\rtf1 \\u8364\\'80\\'80}", QStringLiteral("€€"), "only one byte is the fallback"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", QStringLiteral("Привет"), "code page 1251"},
        {"{\\rtf1\\ansi\\ansicpg1250 \\'9f\\'f3\\'b3w}", QStringLiteral("źółw"), "code page 1250"},
        {"{\\rtf1\\ansi \\'80\\'93x\\'94\\'E9}", QStringLiteral("€“x”é"), "code page 1252 by default"},
        {"{\\rtf1\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial;}}\\f0 caf\\'e9 {\\f1 \\'e4\\'e0} \\'e9}",
         QStringLiteral("café да é"), "a font's charset applies inside its group only"},
        {"{\\rtf1 caf\xe9}", QStringLiteral("café"), "raw 8-bit text in the code page"},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt shown}}}", QStringLiteral("shown"), "field result"},
        {"{\\rtf1 a{\\pict\\pngblip 89504e47}b{\\*\\unknown hidden}c}", QStringLiteral("abc"), "skipped groups"},
        {"{\\rtf1 a{\\*\\blob\\bin4 }{\\x}b}", QStringLiteral("ab"), "\\bin data is never parsed"},
        {"{\\rtf1 {\\colortbl;\\red255;}{\\stylesheet{Normal;}}{\\info{\\title T}}x}", QStringLiteral("x"), "tables"},
        {"{\\rtf1 a\\*b}", QStringLiteral("ab"), "\\* only counts at a group's start"},
        {"/home/u/dl\n", QStringLiteral("/home/u/dl"), "a file saved as plain text"},
        {"\xEF\xBB\xBF" "c:\\temp\\d\xC3\xBC\r\n", QStringLiteral("c:\\temp\\dü"), "plain UTF-8 text with BOM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromRtf(c.rtf), c.text) << c.what << ": " << c.rtf.constData();
}

// Three kinds of bad input: chosen cases with a defined result, cut documents, and random streams.
// The last two check no text; they pass when fromRtf returns without crashing or hanging.
TEST(RichTextValue, MalformedDocumentsGiveTheBestText)
{
    struct Case {
        QByteArray rtf;
        QString text;
    };
    const QList<Case> cases = {
        {"", QString()},
        {"{", QString()},
        {"{\\", QString()},
        {"{\\rtf1", QString()},
        {"{\\rtf1 abc", QStringLiteral("abc")},
        {"{\\rtf1 abc\\", QStringLiteral("abc")},
        {"{\\rtf1 abc\\'", QStringLiteral("abc")},
        {"{\\rtf1 abc\\'4", QStringLiteral("abc")},
        {"{\\rtf1 abc\\'zz}", QStringLiteral("abczz")},
        {"{\\rtf1 a}}}} b", QStringLiteral("a b")},
        {"}}}{\\rtf1 x}", QStringLiteral("x")},
        {"\\rtf1 no opening brace", QStringLiteral("no opening brace")},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}", QString()},
        {"{\\rtf1 \\u", QString()},
        {"{\\rtf1 \\u-", QStringLiteral("-")},
        {"{\\rtf1 \\u99999999999999 ok}", QStringLiteral("ok")},
        {"{\\rtf1 \\u-99999 ok}", QStringLiteral("ok")},
        {"{\\rtf1 \\u0 ?ok}", QStringLiteral("ok")},
        {"{\\rtf1 x\\bin999999 y}", QStringLiteral("x")},
        {"{\\rtf1 x\\bin-5 y}", QStringLiteral("xy")},
        {"{\\rtf1\\uc99999999 \\u65 abc}", QStringLiteral("A")},
        {"{\\rtf1\\ansicpg99999 \\'e9}", QStringLiteral("é")},
        {"{\\rtf1\\ansicpg-1 \\'e9}", QStringLiteral("é")},
        {"{\\rtf1 \\" + QByteArray(5000, 'a') + " ok}", QStringLiteral("ok")},
        {QByteArray(200000, '{') + "x", QStringLiteral("x")},
        {"{\\rtf1 " + QByteArray(200000, '}') + "x}", QStringLiteral("x")},
        {QByteArray("{\\rtf1 a\0b}", 11), QStringLiteral("ab")},
    };
    // Just the first 80 bytes are printed, as some cases are 200000 bytes long.
    for (const Case& c : cases)
        EXPECT_EQ(fromRtf(c.rtf), c.text) << c.rtf.left(80).constData();

    // Every cut of a real document, as a half-written file would be.
    for (const Document& document : editorDocuments()) {
        // Runs from the empty document up to and including the full one, so cuts fall inside
        // control words, hex escapes and groups alike.
        for (qsizetype length = 0; length <= document.rtf.size(); ++length)
            (void)fromRtf(document.rtf.left(length));
    }

    // Random streams of RTF's special characters; a fixed seed keeps runs equal.
    static const char alphabet[] = "{}\\'*-~_ uc0123456789abfAF\r\n\x80\xe9xbinpar";
    // Unsigned on purpose: the multiplication below wraps modulo 2^32, which is well defined for
    // unsigned types and gives the same sequence on every platform.
    quint32 seed = 12345;
    for (int run = 0; run < 3000; ++run) {
        // Starting with an RTF opening keeps the junk from looking like a plain text file.
        QByteArray junk = "{\\rtf1";
        for (int i = 0; i < 60; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the upper bits, since the low bits of such a generator repeat after short
            // periods. Subtracting one leaves out the literal's terminating NUL.
            junk += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
        }
        (void)fromRtf(junk);
    }
}

TEST(RichTextValue, ValueFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("downloads.rtf"));

    // A missing file and a stored empty value both read as empty, so the return value alone cannot
    // tell a caller which it was.
    EXPECT_EQ(readValueFile(path), QString()) << "missing file";
    EXPECT_EQ(readValueFile(dir.path()), QString()) << "a folder is not readable as a value";

    QString error;
    ASSERT_TRUE(writeValueFile(path, QStringLiteral("c:\\temp\\{x}"), &error)) << qPrintable(error);
    EXPECT_EQ(readValueFile(path), QStringLiteral("c:\\temp\\{x}"));
    // Writing an empty value must still replace the file's content; skipping the write would leave
    // the old path to be read back.
    ASSERT_TRUE(writeValueFile(path, QString(), &error));
    EXPECT_EQ(readValueFile(path), QString()) << "an empty value replaces the old one";
    // Lists the folder after two writes, so a leftover from either one would show as a second
    // name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("downloads.rtf")})
        << "no temporary files left behind";

    // The parent folder does not exist and the writer must not create it: the call fails, fills in
    // the error text and leaves no file.
    const QString inMissingFolder = dir.filePath(QStringLiteral("missing/default.rtf"));
    EXPECT_FALSE(writeValueFile(inMissingFolder, QStringLiteral("x"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(inMissingFolder));
    EXPECT_FALSE(writeValueFile(inMissingFolder, QStringLiteral("x"), nullptr)) << "the error is optional";
}

} // namespace
} // namespace velquin
