// The SOCKS5 handshake fed what a proxy sends, whole and in chunks of random
// sizes: what it answers, where it ends and the bytes left after the reply
// must not depend on how the bytes were cut, and what it sends stays bounded.
#include "FuzzSupport.h"
#include "platform/ftp/Socks5Handshake.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace velquin;

namespace {

struct Outcome {
    QByteArray sent;
    Socks5Handshake::Step step;
    QByteArray extra;
};

// Feeds one piece, then lets the handshake go on with what it holds while
// each step still has something to send (the proxy answers only once asked).
void drive(Socks5Handshake& h, const QByteArray& piece, QByteArray& sent)
{
    QByteArray out = h.feed(piece);
    for (int guard = 0; !out.isEmpty(); ++guard) {
        FUZZ_CHECK(guard < 8);
        FUZZ_CHECK(out.size() <= 3 + 1 + 255 + 2 + 2 * 256);
        sent += out;
        out = h.feed(QByteArray());
    }
}

Outcome run(bool login, const QByteArray& wire, const std::vector<size_t>& cuts)
{
    Socks5Handshake h(QStringLiteral("files.example.org"), 21, login ? QStringLiteral("user") : QString(),
                      login ? QStringLiteral("secret") : QString());
    Outcome o{h.start(), Socks5Handshake::Step::Greeting, {}};
    qsizetype at = 0;
    for (size_t cut : cuts) {
        if (at >= wire.size())
            break;
        drive(h, wire.mid(at, qsizetype(cut)), o.sent);
        at += qsizetype(cut);
    }
    if (at < wire.size())
        drive(h, wire.mid(at), o.sent);
    o.step = h.step();
    o.extra = h.extra();
    if (o.step == Socks5Handshake::Step::Failed)
        FUZZ_CHECK(!h.errorText().isEmpty());
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool login = input.ConsumeBool();
    std::vector<size_t> cuts;
    const size_t cutCount = input.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(input.ConsumeIntegralInRange<size_t>(1, 32));
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray wire(rest.data(), qsizetype(rest.size()));

    const Outcome whole = run(login, wire, {});
    const Outcome chunked = run(login, wire, cuts);
    FUZZ_CHECK(whole.step == chunked.step);
    FUZZ_CHECK(whole.sent == chunked.sent);
    if (whole.step == Socks5Handshake::Step::Done) {
        FUZZ_CHECK(whole.extra == chunked.extra);
        FUZZ_CHECK(wire.endsWith(whole.extra));
    }
    return 0;
}
