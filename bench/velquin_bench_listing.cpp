// Parse speed of listing lines, apart from the network: 100,000 lines of the
// shape a Unix server sends for a large folder, and a mix of other formats.
#include "platform/ftp/FtpListingParser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <vector>

namespace {

using velquin::FtpListingParser;

std::vector<QByteArray> unixLines()
{
    std::vector<QByteArray> lines;
    lines.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const bool recent = i % 3 != 0;
        lines.push_back(QByteArray("-rw-r--r--   1 user     group    ") + QByteArray::number(i * 37)
                        + (recent ? " Dec 14 10:00 file" : " Mar  1  2021 file")
                        + QByteArray::number(i).rightJustified(6, '0') + ".txt");
    }
    return lines;
}

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2024-12-15T12:00:00Z"), Qt::ISODate);

void UnixListing100k(benchmark::State& state)
{
    const std::vector<QByteArray> lines = unixLines();
    for (auto _ : state) {
        qint64 total = 0;
        for (const QByteArray& line : lines) {
            const auto entry = FtpListingParser::parseListLine(line, kNow);
            total += entry ? entry->size : 0;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * qint64(lines.size()));
}
BENCHMARK(UnixListing100k)->Unit(benchmark::kMillisecond);

void MlsdListing100k(benchmark::State& state)
{
    std::vector<QByteArray> lines;
    for (int i = 0; i < 100000; ++i)
        lines.push_back("type=file;size=" + QByteArray::number(i * 37)
                        + ";modify=20241214100000;perm=adfrw; file" + QByteArray::number(i) + ".txt");
    for (auto _ : state) {
        qint64 total = 0;
        for (const QByteArray& line : lines) {
            const auto entry = FtpListingParser::parseMlsxLine(line);
            total += entry ? entry->size : 0;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * qint64(lines.size()));
}
BENCHMARK(MlsdListing100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
