#include "session/cFTP.h"

#include "platform/Yield.h"
#include "session/modFTP.h"

#include <QFile>
#include <vector>

namespace velquin {
namespace {

// One block transfer at a time in the whole program.
bool g_blockTransferRunning = false;

class BlockTransferSlot {
public:
    BlockTransferSlot() { g_blockTransferRunning = true; }
    ~BlockTransferSlot() { g_blockTransferRunning = false; }
    BlockTransferSlot(const BlockTransferSlot&) = delete;
    BlockTransferSlot& operator=(const BlockTransferSlot&) = delete;
};

constexpr qint64 kChunkSize = 1024 * 1024;

const cFTP::TransferNames kBlockDownload{"FtpOpenFile:GetFile", "InternetReadFile", "InternetReadFile2",
                                         "FTPDownloadFile"};
const cFTP::TransferNames kSimpleDownload{"SimpleFtpGetFile", "SimpleFtpGetFile", "SimpleFtpGetFile",
                                          "SimpleFtpGetFile"};
const cFTP::TransferNames kBlockUpload{"FtpOpenFile:PutFile", "InternetWriteFile", "InternetWriteFile2",
                                       "FTPUploadFile"};
const cFTP::TransferNames kSimpleUpload{"SimpleFtpPutFile", "SimpleFtpPutFile", "SimpleFtpPutFile",
                                        "SimpleFtpPutFile"};

FtpStatus localFileError(const QString& what, const QFile& file)
{
    return FtpStatus::error(FtpCode::LocalFileError,
                            QStringLiteral("%1 \"%2\": %3").arg(what, file.fileName(), file.errorString()));
}

// CR LF on the wire becomes LF on disk; a CR at the end of one chunk waits
// for the next to see whether an LF follows.
class AsciiToLocal {
public:
    void convert(const char* in, qint64 n, QByteArray& out)
    {
        out.clear();
        out.reserve(n + 1);
        for (qint64 i = 0; i < n; ++i) {
            const char c = in[i];
            if (m_heldCr) {
                m_heldCr = false;
                if (c != '\n')
                    out.append('\r');
            }
            if (c == '\r')
                m_heldCr = true;
            else
                out.append(c);
        }
    }
    void finish(QByteArray& out)
    {
        out.clear();
        if (m_heldCr)
            out.append('\r');
        m_heldCr = false;
    }

private:
    bool m_heldCr = false;
};

// LF on disk goes out as CR LF; a line that already ends in CR LF is left alone.
class LocalToAscii {
public:
    void convert(const char* in, qint64 n, QByteArray& out)
    {
        out.clear();
        out.reserve(n + n / 16 + 2);
        for (qint64 i = 0; i < n; ++i) {
            const char c = in[i];
            if (c == '\n' && m_previous != '\r')
                out.append('\r');
            out.append(c);
            m_previous = c;
        }
    }

private:
    char m_previous = 0;
};

} // namespace

QString cFTP::StateText(int state)
{
    static const char* const kTexts[] = {
        "FTP_CONNECTION_RESOLVING_HOST",  "FTP_CONNECTION_HOST_RESOLVED",   "FTP_CONNECTION_CONNECTED",
        "FTP_CONNECTION_AUTHENTICATION",  "FTP_USER_LOGGED",                "FTP_ESTABLISHING_DATA_CONNECTION",
        "FTP_DATA_CONNECTION_ESTABLISHED", "FTP_RETRIEVING_DIRECTORY_INFO", "FTP_DIRECTORY_INFO_COMPLETED",
        "FTP_TRANSFER_STARTING",          "FTP_TRANSFER_COMLETED",
    };
    if (state < 0 || state > 10)
        return QString();
    return QString::fromLatin1(kTexts[state]);
}

cFTP::cFTP(QObject* parent) : QObject(parent) {}

cFTP::~cFTP() = default;

bool cFTP::blockTransferRunning() { return g_blockTransferRunning; }

void cFTP::RecordError(const FtpStatus& status, const QString& operation)
{
    if (status.code == FtpCode::ExtendedError) {
        m_lastError = m_client.lastResponse();
        return;
    }
    m_lastError = operation + QStringLiteral(" error code: ") + QString::number(status.code) +
                  QStringLiteral(" Message: ") + status.description;
}

FtpClient::TransferType cFTP::layerType() const
{
    return m_transferType == kTransferTypeBinary ? FtpClient::TransferType::Binary : FtpClient::TransferType::Ascii;
}

// ---- connection and settings ----

bool cFTP::OpenConnection(const QString& sServer, const QString& sPort, const QString& sUser,
                          const QString& sPassword)
{
    if (m_client.hasConnection())
        m_client.close();
    const QString portText = sPort.trimmed();
    bool isNumber = !portText.isEmpty();
    for (QChar c : portText)
        isNumber = isNumber && c.isDigit() && c.unicode() < 128;
    const int port = isNumber && portText.size() <= 5 ? portText.toInt() : -1;
    if (port < 0 || port > 32767) {
        RecordError(FtpStatus::error(FtpCode::InvalidParameter,
                                     QStringLiteral("the port \"%1\" is not a whole number from 0 to 32767").arg(sPort)),
                    QStringLiteral("InternetConnect"));
        return false;
    }
    const FtpStatus st = m_client.open(sServer.trimmed(), quint16(port == 0 ? 21 : port), sUser, sPassword,
                                       m_connectionFlags & kFlagPassive);
    if (!st.ok()) {
        RecordError(st, QStringLiteral("InternetConnect"));
        return false;
    }
    return true;
}

void cFTP::CloseConnection() { m_client.close(); }

void cFTP::SetModeActive()
{
    m_connectionFlags = 0;
    Yield::now();
    Yield::now();
}

void cFTP::SetModePassive()
{
    m_connectionFlags = kFlagPassive;
    Yield::now();
    Yield::now();
}

void cFTP::SetTransferASCII()
{
    m_transferType = kTransferTypeAscii;
    Yield::now();
    Yield::now();
}

void cFTP::SetTransferBinary()
{
    m_transferType = kTransferTypeBinary;
    Yield::now();
    Yield::now();
}

// ---- directories and files ----

QString cFTP::GetFTPDirectory()
{
    QString dir;
    const FtpStatus st = m_client.currentDirectory(dir);
    if (!st.ok()) {
        RecordError(st, QStringLiteral("FtpGetCurrentDirectory"));
        return QString();
    }
    return dir;
}

bool cFTP::SetFTPDirectory(const QString& sDir)
{
    const FtpStatus st = m_client.changeDirectory(sDir);
    if (!st.ok())
        RecordError(st, QStringLiteral("FtpSetCurrentDirectory"));
    return st.ok();
}

bool cFTP::CreateFTPDirectory(const QString& sDirectory)
{
    const FtpStatus st = m_client.makeDirectory(sDirectory);
    if (!st.ok())
        RecordError(st, QStringLiteral("CreateFTPDirectory"));
    return st.ok();
}

bool cFTP::RemoveFTPDirectory(const QString& sDirectory)
{
    const FtpStatus st = m_client.removeDirectory(sDirectory);
    if (!st.ok())
        RecordError(st, QStringLiteral("RemoveFTPDirectory"));
    return st.ok();
}

bool cFTP::DeleteFTPFile(const QString& sRemote)
{
    const FtpStatus st = m_client.deleteFile(sRemote);
    if (!st.ok())
        RecordError(st, QStringLiteral("DeleteFTPFile"));
    return st.ok();
}

bool cFTP::RenameFTPFile(const QString& sExisting, const QString& sNewName)
{
    const FtpStatus st = m_client.rename(sExisting, sNewName);
    if (!st.ok())
        RecordError(st, QStringLiteral("RenameFTPFile"));
    return st.ok();
}

qint64 cFTP::GetFTPFileSize(const QString& sFile)
{
    FtpEntry entry;
    const FtpStatus st = m_client.findFile(sFile, entry);
    if (st.code == FtpCode::NoMoreFiles)
        return -1;
    if (!st.ok()) {
        RecordError(st, QStringLiteral("FtpFindFirstFile"));
        return -2;
    }
    return entry.size;
}

// ---- listings ----

std::shared_ptr<cDirList> cFTP::Directory()
{
    if (!m_directory)
        m_directory = std::make_shared<cDirList>();
    return m_directory;
}

std::shared_ptr<cDirList> cFTP::GetDirectoryListing(const QString& sFilter)
{
    m_directory.reset();
    Yield::now();
    std::vector<FtpEntry> entries;
    const FtpStatus st = m_client.list(sFilter, entries);
    Yield::now();
    if (entries.empty()) {
        if (!st.ok() && st.code != FtpCode::NoMoreFiles)
            RecordError(st, QStringLiteral("FtpFindFirstFile"));
        return nullptr;
    }
    auto list = std::make_shared<cDirList>();
    m_directory = list;
    LocalDateConverter toLocalDate;
    bool first = true;
    for (const FtpEntry& entry : entries) {
        if (!first)
            Yield::slice();
        first = false;
        const double written = entry.modified.isValid() ? toLocalDate(DateTimeToFileTime(entry.modified)) : 0;
        list->Add(entry.attributes(), written, written, written, entry.size, entry.name);
        Yield::slice();
    }
    if (!st.ok()) {
        RecordError(st, QStringLiteral("InternetFindNextFile"));
        return nullptr;
    }
    return list;
}

// ---- transfers ----

bool cFTP::download(const QString& sLocal, const QString& sRemote, qint64 expected, const TransferNames& names,
                    bool progress)
{
    FtpStatus st = m_client.openDownload(sRemote, layerType());
    if (!st.ok()) {
        RecordError(st, QString::fromLatin1(names.open));
        return false;
    }
    QFile local(sLocal);
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_client.abortTransfer();
        RecordError(localFileError(QStringLiteral("cannot create"), local), QString::fromLatin1(names.local));
        return false;
    }
    const bool ascii = m_transferType == kTransferTypeAscii;
    AsciiToLocal toLocal;
    QByteArray converted;
    const qint64 fullBlocksEnd = (expected / kBlockSize) * kBlockSize;
    auto blockName = [&](qint64 reached) {
        return QString::fromLatin1(reached < fullBlocksEnd ? names.block : names.tail);
    };
    auto fail = [&](const FtpStatus& status, const QString& operation) {
        m_client.abortTransfer();
        local.close();
        RecordError(status, operation);
        return false;
    };

    std::vector<char> buffer(kChunkSize);
    qint64 received = 0;
    qint64 reported = 0;
    for (;;) {
        const qint64 n = m_client.readData(buffer.data(), kChunkSize, st);
        if (n < 0)
            return fail(st, blockName(received));
        if (n == 0)
            break;
        qint64 written;
        if (ascii) {
            toLocal.convert(buffer.data(), n, converted);
            written = local.write(converted) == converted.size() ? n : -1;
        } else {
            written = local.write(buffer.data(), n);
        }
        if (written != n)
            return fail(localFileError(QStringLiteral("cannot write"), local), QString::fromLatin1(names.local));
        received += n;
        if (!progress)
            continue;
        while (received - reported >= kBlockSize) {
            reported += kBlockSize;
            Q_EMIT FileTransferProgress(reported, std::max(expected, reported));
            if (m_client.transferOpen())
                Yield::slice();
            // Stop closed the connection: the next block fails.
            if (!m_client.transferOpen())
                return fail(FtpStatus::error(FtpCode::Cancelled), blockName(reported));
        }
    }
    if (ascii) {
        toLocal.finish(converted);
        if (!converted.isEmpty() && local.write(converted) != converted.size())
            return fail(localFileError(QStringLiteral("cannot write"), local), QString::fromLatin1(names.local));
    }
    st = m_client.finishTransfer();
    if (!st.ok())
        return fail(st, blockName(received));
    if (received < expected) {
        return fail(FtpStatus::error(FtpCode::TransferNotCompleted,
                                     QStringLiteral("the server sent %1 of the %2 bytes expected").arg(received).arg(expected)),
                    blockName(received));
    }
    if (!local.flush()) {
        RecordError(localFileError(QStringLiteral("cannot write"), local), QString::fromLatin1(names.local));
        return false;
    }
    local.close();
    if (progress)
        Q_EMIT FileTransferProgress(received, received);
    return true;
}

bool cFTP::upload(const QString& sLocal, const QString& sRemote, const TransferNames& names, bool progress)
{
    // The local file is opened first: a file we cannot read must not cost
    // the server its copy (STOR replaces it at once).
    QFile local(sLocal);
    if (!local.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        RecordError(localFileError(QStringLiteral("cannot read"), local), QString::fromLatin1(names.local));
        return false;
    }
    const qint64 size = local.size();
    FtpStatus st = m_client.openUpload(sRemote, layerType());
    if (!st.ok()) {
        RecordError(st, QString::fromLatin1(names.open));
        return false;
    }
    const bool ascii = m_transferType == kTransferTypeAscii;
    LocalToAscii toWire;
    QByteArray converted;
    const qint64 fullBlocksEnd = (size / kBlockSize) * kBlockSize;
    auto blockName = [&](qint64 reached) {
        return QString::fromLatin1(reached < fullBlocksEnd ? names.block : names.tail);
    };
    auto fail = [&](const FtpStatus& status, const QString& operation) {
        m_client.abortTransfer();
        RecordError(status, operation);
        return false;
    };

    std::vector<char> buffer(kChunkSize);
    qint64 sent = 0;
    qint64 reported = 0;
    for (;;) {
        const qint64 n = local.read(buffer.data(), kChunkSize);
        if (n < 0)
            return fail(localFileError(QStringLiteral("cannot read"), local), QString::fromLatin1(names.local));
        if (n == 0)
            break;
        if (ascii) {
            toWire.convert(buffer.data(), n, converted);
            st = m_client.writeData(converted.constData(), converted.size());
        } else {
            st = m_client.writeData(buffer.data(), n);
        }
        if (!st.ok())
            return fail(st, blockName(sent));
        sent += n;
        if (!progress)
            continue;
        while (sent - reported >= kBlockSize) {
            if (m_client.transferOpen())
                Yield::slice();
            if (!m_client.transferOpen())
                return fail(FtpStatus::error(FtpCode::Cancelled), blockName(reported));
            reported += kBlockSize;
            Q_EMIT FileTransferProgress(reported, std::max(size, reported));
        }
    }
    local.close();
    st = m_client.finishTransfer();
    if (!st.ok())
        return fail(st, blockName(sent));
    if (progress)
        Q_EMIT FileTransferProgress(sent, sent);
    return true;
}

bool cFTP::FTPDownloadFile(const QString& sLocal, const QString& sRemote)
{
    Q_EMIT StateChanged(FTP_TRANSFER_STARTING);
    Yield::now();
    if (sRemote.isEmpty() || sLocal.isEmpty())
        return false;
    const qint64 expected = m_expectedSize ? m_expectedSize() : -1;
    if (expected < 0)
        return false;
    if (g_blockTransferRunning) {
        RecordError(FtpStatus::error(FtpCode::TransferInProgress, QStringLiteral("another file transfer is running")),
                    QStringLiteral("FTPDownloadFile"));
        return false;
    }
    BlockTransferSlot slot;
    if (!download(sLocal, sRemote, expected, kBlockDownload, true))
        return false;
    Q_EMIT StateChanged(FTP_TRANSFER_COMLETED);
    return true;
}

bool cFTP::FTPUploadFile(QString& sLocal, QString& sRemote)
{
    sLocal = sLocal.trimmed();
    sRemote = sRemote.trimmed();
    if (sLocal.isEmpty() || sRemote.isEmpty())
        return false;
    if (g_blockTransferRunning) {
        RecordError(FtpStatus::error(FtpCode::TransferInProgress, QStringLiteral("another file transfer is running")),
                    QStringLiteral("FTPUploadFile"));
        return false;
    }
    BlockTransferSlot slot;
    return upload(sLocal, sRemote, kBlockUpload, true);
}

bool cFTP::SimpleFTPGetFile(const QString& sLocal, const QString& sRemote)
{
    return download(sLocal, sRemote, 0, kSimpleDownload, false);
}

bool cFTP::SimpleFTPPutFile(const QString& sLocal, const QString& sRemote)
{
    return upload(sLocal, sRemote, kSimpleUpload, false);
}

} // namespace velquin
