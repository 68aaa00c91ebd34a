// Deflate on worker threads: the streams it makes inflate to their data, a
// stream of one chunk is what a plain deflate makes, and the zip builder's
// entries keep the format the library itself writes.
#include "archive/ArchiveTestKit.h"
#include "archive/cDeflatePipeline.h"
#include "archive/cUnzipper.h"
#include "archive/cZipBuilder.h"
#include "archive/modArchive.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

using namespace velquin;
using namespace velquin::test;

namespace {

// Raw deflate in one go, set up as libzip sets up its own.
QByteArray oneShot(const QByteArray& data, int level)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.truncate(out.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    return out;
}

// Inflates a raw stream; empty with ok false when it is not one whole stream.
QByteArray inflated(const QByteArray& stream, bool* ok)
{
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = uInt(buffer.size());
        ret = inflate(&z, Z_NO_FLUSH);
        out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
    }
    *ok = ret == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32_z(0, reinterpret_cast<const Bytef*>(data.constData()), z_size_t(data.size())));
}

} // namespace

// Streams cut into chunks of every kind (none, one, many, uneven, empty)
// come back in order, each one whole stream of its data with its CRC; one
// chunk is exactly the plain deflate; many chunks cost next to nothing in size.
TEST(ParallelDeflate, ChunkedStreamsInflateToTheirDataInOrder)
{
    const QByteArray text = prose(6000, 3); // about 500 KB
    const QByteArray mixed = noise(70000, 4) + prose(800, 5) + noise(3, 6);
    struct Stream {
        const char* what;
        QByteArray data;
        QList<qsizetype> cuts; // chunk sizes; the rest goes into the last chunk
    } streams[] = {
        {"empty", {}, {}},
        {"one byte", "x", {}},
        {"text in one chunk", text, {}},
        {"text in 64 KiB chunks", text, {65536, 65536, 65536, 65536, 65536, 65536, 65536}},
        {"text in uneven chunks", text, {1, 40000, 7, 32768, 32769, 100000}},
        {"noise and text", mixed, {50000, 50000}},
        {"chunks smaller than the window", prose(200, 8), {100, 1000, 5000, 3}},
    };
    for (const int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        // A small limit makes the taker wait on the workers and them on it.
        cDeflatePipeline pipeline(level, 4, 3);
        QList<QByteArray> outputs(std::size(streams));
        QList<quint32> crcs(std::size(streams), 0);
        int pushStream = 0;
        qsizetype pushAt = 0;
        int pushCut = 0;
        int taken = 0;
        while (taken < int(std::size(streams))) {
            while (pushStream < int(std::size(streams)) && pipeline.hasRoom()) {
                const Stream& s = streams[pushStream];
                const bool last = pushCut >= s.cuts.size();
                const qsizetype size = last ? s.data.size() - pushAt : s.cuts[pushCut];
                pipeline.push(pushStream, s.data.mid(pushAt, size), last);
                pushAt += size;
                ++pushCut;
                if (last) {
                    ++pushStream;
                    pushAt = 0;
                    pushCut = 0;
                }
            }
            cDeflatePipeline::Chunk* chunk = pipeline.front();
            if (!chunk) {
                pipeline.waitFront(1000);
                continue;
            }
            ASSERT_FALSE(chunk->failed);
            ASSERT_EQ(chunk->stream, taken) << "chunks come back in the order they went in";
            outputs[taken] += chunk->output;
            crcs[taken] = quint32(crc32_combine(crcs[taken], chunk->crc, z_off_t(chunk->inputBytes)));
            if (chunk->last)
                ++taken;
            pipeline.pop();
        }
        EXPECT_TRUE(pipeline.empty());
        for (size_t i = 0; i < std::size(streams); ++i) {
            const Stream& s = streams[i];
            SCOPED_TRACE(s.what);
            bool ok = false;
            EXPECT_TRUE(inflated(outputs[qsizetype(i)], &ok) == s.data);
            EXPECT_TRUE(ok);
            EXPECT_EQ(crcs[qsizetype(i)], crcOf(s.data));
            const QByteArray plain = oneShot(s.data, level);
            if (s.cuts.isEmpty())
                EXPECT_TRUE(outputs[qsizetype(i)] == plain);
            else
                // A chunk ends a block: new code tables, a flush marker.
                EXPECT_LE(outputs[qsizetype(i)].size(), plain.size() + plain.size() / 50 + 128 * (s.cuts.size() + 1));
        }
    }
}

namespace {

// Every central directory record's general purpose flags, by name.
QMap<QString, quint16> entryFlags(const QByteArray& archive)
{
    QMap<QString, quint16> flags;
    const auto u16 = [&](qsizetype at) { return quint16(uchar(archive[at]) | uchar(archive[at + 1]) << 8); };
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= archive.size();
         at = archive.indexOf("PK\x01\x02", at + 46)) {
        const qsizetype nameLength = u16(at + 28);
        flags.insert(QString::fromUtf8(archive.mid(at + 46, nameLength)), u16(at + 8));
    }
    return flags;
}

} // namespace

// Files around the chunk size, at each level: one-chunk files are the
// library's own deflate byte for byte, larger ones read back whole with their
// CRC through libzip, Info-ZIP and our unzip, and each entry is marked for
// its level as the library marks it.
TEST(ParallelDeflate, ZipEntriesKeepTheLibrarysFormat)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("src"));
    constexpr qsizetype kChunk = 1 << 20;
    const QMap<QString, QByteArray> files = {
        {QStringLiteral("empty.txt"), {}},
        {QStringLiteral("one.txt"), "1"},
        {QStringLiteral("chunk-less-one.txt"), prose(20000, 1).left(kChunk - 1)},
        {QStringLiteral("chunk.bin"), noise(kChunk, 2)},
        {QStringLiteral("chunk-and-one.txt"), prose(20000, 3).left(kChunk + 1)},
        {QStringLiteral("long.txt"), prose(40000, 4)}, // about 3.4 MB
        {QStringLiteral("sub/noise.bin"), noise(2 * kChunk + 5, 5)},
    };
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        ASSERT_TRUE(writeFile(src + QLatin1Char('/') + file.key(), file.value()));
    struct Level {
        int code;
        int deflate;
        quint16 flags; // bits 1 and 2
    } levels[] = {
        {cZipBuilder::LevelMaximum, 9, 2},
        {cZipBuilder::LevelNormal, 6, 0},
        {cZipBuilder::LevelFast, 3, 0},
        {cZipBuilder::LevelMinimum, 1, 4},
    };
    for (const Level& level : levels) {
        SCOPED_TRACE(level.deflate);
        const QString archive = dir.filePath(QStringLiteral("l%1.zip").arg(level.code));
        cZipBuilder zip;
        zip.setArchiveFile(archive);
        zip.setSavePaths(true);
        zip.setCompressionLevel(level.code);
        zip.AddInclude(modArchive::FolderEntry(src));
        ASSERT_TRUE(zip.MakeZip()) << zip.StatusText().toStdString();

        const QString prefix = src.mid(1) + QLatin1Char('/');
        int error = 0;
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
        ASSERT_NE(za, nullptr) << error;
        const QMap<QString, quint16> flags = entryFlags(readFile(archive));
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            SCOPED_TRACE(file.key().toStdString());
            const QByteArray name = (prefix + file.key()).toUtf8();
            zip_stat_t st;
            ASSERT_EQ(zip_stat(za, name.constData(), 0, &st), 0);
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
            EXPECT_EQ(st.crc, crcOf(file.value()));
            EXPECT_EQ(flags.value(QString::fromUtf8(name)) & 6, level.flags);
            QByteArray raw(qsizetype(st.comp_size), Qt::Uninitialized);
            zip_file_t* f = zip_fopen(za, name.constData(), ZIP_FL_COMPRESSED);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(zip_fread(f, raw.data(), zip_uint64_t(raw.size())), zip_int64_t(raw.size()));
            zip_fclose(f);
            if (file.value().size() <= kChunk) {
                EXPECT_TRUE(raw == oneShot(file.value(), level.deflate));
            }
            bool ok = false;
            EXPECT_TRUE(inflated(raw, &ok) == file.value());
            EXPECT_TRUE(ok);
        }
        zip_discard(za);
        const ToolRun infoZip = runTool(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive});
        EXPECT_EQ(infoZip.exitCode, 0) << infoZip.output.toStdString();

        cUnzipper unzip;
        unzip.setArchiveFile(archive);
        unzip.setOutputFolder(dir.filePath(QStringLiteral("out%1").arg(level.code)));
        unzip.setRestoreDirectories(true);
        unzip.AddFileSpec(QStringLiteral("*"));
        ASSERT_TRUE(unzip.ExtractFiles()) << unzip.StatusText().toStdString();
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            EXPECT_TRUE(readFile(dir.filePath(QStringLiteral("out%1/").arg(level.code)) + prefix + file.key())
                        == file.value())
                << file.key().toStdString();
    }
}
