// The reply parser fed in chunks of random sizes: the replies and the final
// status must not depend on how the bytes were cut.
#include "FuzzSupport.h"
#include "platform/ftp/FtpReplyParser.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace velquin;

namespace {

bool sameReplies(const std::deque<FtpReply>& a, const std::deque<FtpReply>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].code != b[i].code || a[i].lines != b[i].lines || a[i].firstRaw != b[i].firstRaw)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // The first bytes choose the cuts, the rest is the wire.
    std::vector<size_t> cuts;
    const size_t cutCount = input.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(input.ConsumeIntegralInRange<size_t>(1, 64));
    const std::string wire = input.ConsumeRemainingBytesAsString();

    FtpReplyParser whole;
    std::deque<FtpReply> wholeOut;
    const FtpReplyParser::Status wholeStatus = whole.feed(QByteArrayView(wire.data(), qsizetype(wire.size())), wholeOut);

    FtpReplyParser chunked;
    std::deque<FtpReply> chunkedOut;
    FtpReplyParser::Status chunkedStatus = FtpReplyParser::Status::Ok;
    size_t at = 0;
    for (size_t i = 0; at < wire.size(); ++i) {
        const size_t n = std::min(cuts.empty() ? size_t(1) : cuts[i % cuts.size()], wire.size() - at);
        // An exact-size copy of each chunk, so a read past it is caught.
        std::vector<char> chunk(wire.begin() + qsizetype(at), wire.begin() + qsizetype(at + n));
        chunkedStatus = chunked.feed(QByteArrayView(chunk.data(), qsizetype(chunk.size())), chunkedOut);
        at += n;
    }
    FUZZ_CHECK(chunkedStatus == wholeStatus);
    FUZZ_CHECK(sameReplies(wholeOut, chunkedOut));
    for (const FtpReply& reply : wholeOut) {
        FUZZ_CHECK(reply.code >= 100 && reply.code <= 599);
        FUZZ_CHECK(!reply.lines.isEmpty());
        FUZZ_CHECK(reply.lines.size() <= FtpReplyParser::kMaxReplyLines + 1);
        (void)reply.text();
    }
    (void)FtpReplyParser::describe(wholeStatus);
    return 0;
}
