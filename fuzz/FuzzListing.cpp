// The listing parser: MLSD/MLST fact lines, single LIST lines of every server
// style, and the line-by-line LIST reader. Whatever it makes of a line, an
// entry it gives must be a name of the listed folder itself.
#include "FuzzSupport.h"
#include "platform/ftp/FtpListingParser.h"

#include <vector>

using namespace velquin;

namespace {

void checkEntry(const std::optional<FtpEntry>& entry)
{
    if (!entry)
        return;
    FUZZ_CHECK(!entry->name.isEmpty());
    FUZZ_CHECK(!entry->rawName.isEmpty());
    FUZZ_CHECK(entry->name != QLatin1String(".") && entry->name != QLatin1String(".."));
    FUZZ_CHECK(!entry->name.contains(QLatin1Char('/')));
    FUZZ_CHECK(!entry->rawName.contains('/'));
    FUZZ_CHECK(!entry->rawName.contains('\0'));
    FUZZ_CHECK(entry->rawName.size() <= 4096);
    FUZZ_CHECK(entry->size >= 0);
    FUZZ_CHECK(entry->sizeKnown || entry->size == 0);
    FUZZ_CHECK(!entry->modified.isValid() || entry->modified.timeSpec() == Qt::UTC);
}

// Each line on an exact-size copy, so a read past its end is caught.
std::optional<FtpEntry> exact(const char* begin, size_t n, auto&& parse)
{
    std::vector<char> copy(begin, begin + n);
    return parse(QByteArrayView(copy.data(), qsizetype(copy.size())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: which reader; the rest: the listing.
    const int mode = data[0] % 3;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    static const QDateTime now = QDateTime(QDate(2024, 6, 15), QTime(12, 0), Qt::UTC);

    if (mode == 0) {
        checkEntry(exact(text, length, [](QByteArrayView l) { return FtpListingParser::parseMlsxLine(l); }));
        return 0;
    }
    if (mode == 1) {
        checkEntry(exact(text, length, [](QByteArrayView l) { return FtpListingParser::parseListLine(l, now); }));
        return 0;
    }
    FtpListingParser reader(now);
    size_t start = 0;
    while (start <= length) {
        size_t end = start;
        while (end < length && text[end] != '\n')
            ++end;
        checkEntry(exact(text + start, end - start, [&reader](QByteArrayView l) {
            std::optional<FtpEntry> entry = reader.readListLine(l);
            // A line with an entry is no dot entry; the heading check reads it in bounds too.
            FUZZ_CHECK(!entry || !FtpListingParser::lastLineWasDotEntry());
            (void)FtpListingParser::isHeadingLine(l);
            return entry;
        }));
        start = end + 1;
    }
    return 0;
}
