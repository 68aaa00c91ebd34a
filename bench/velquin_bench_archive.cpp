// Times one archive operation and prints "<seconds> <extra>".
//   velquin_bench_archive zip   FOLDER ARCHIVE [LEVEL] [SEGMENT_BYTES]
//   velquin_bench_archive unzip ARCHIVE FOLDER
#include "archive/cUnzipper.h"
#include "archive/cZipBuilder.h"
#include "archive/modArchive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

using namespace velquin;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: velquin_bench_archive zip FOLDER ARCHIVE [LEVEL] [SEGMENT] | unzip ARCHIVE FOLDER\n");
        return 2;
    }
    QElapsedTimer timer;
    if (args[1] == QLatin1String("zip")) {
        cZipBuilder zip;
        zip.setArchiveFile(args[3]);
        zip.setCompressionLevel(args.size() > 4 ? args[4].toInt() : cZipBuilder::LevelNormal);
        if (args.size() > 5) {
            zip.setSpanned(true);
            zip.setSegmentSize(args[5].toLongLong());
        }
        zip.AddInclude(modArchive::FolderEntry(QFileInfo(args[2]).absoluteFilePath()));
        timer.start();
        if (!zip.MakeZip()) {
            std::fprintf(stderr, "%s\n", qPrintable(zip.StatusText()));
            return 1;
        }
        std::printf("%.6f %lld\n", timer.nsecsElapsed() / 1e9, QFileInfo(args[3]).size());
        return 0;
    }
    cUnzipper unzip;
    unzip.setArchiveFile(args[2]);
    unzip.setOutputFolder(args[3]);
    unzip.setOverwriteMode(cUnzipper::OverwriteAlways);
    unzip.AddFileSpec(QStringLiteral("*"));
    timer.start();
    if (!unzip.ExtractFiles()) {
        std::fprintf(stderr, "%s\n", qPrintable(unzip.Problems().join(QLatin1Char('\n'))));
        return 1;
    }
    std::printf("%.6f %d\n", timer.nsecsElapsed() / 1e9, unzip.EntryCount());
    return 0;
}
