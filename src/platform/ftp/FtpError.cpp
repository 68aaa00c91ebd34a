/*
 * Builds the results that FTP operations return. A code is turned into a fixed sentence ending in
 * CR LF; error() can add details to it, and refused() builds on error() to attach the server's
 * reply.
 */
#include "platform/ftp/FtpError.h"

namespace velquin {

QString ftpErrorDescription(FtpCode code)
{
    const char* text = nullptr;
    switch (code) {
    case FtpCode::NoMoreFiles: text = "No more files."; break;
    case FtpCode::InvalidParameter: text = "The parameter is not valid."; break;
    case FtpCode::TimedOut: text = "The operation timed out."; break;
    case FtpCode::ExtendedError: text = "The server returned extended information."; break;
    case FtpCode::NameNotResolved: text = "The server name could not be resolved."; break;
    case FtpCode::Cancelled: text = "The operation was cancelled because the connection was closed."; break;
    case FtpCode::CannotConnect: text = "A connection with the server could not be established."; break;
    case FtpCode::ConnectionClosed: text = "The connection with the server was closed."; break;
    case FtpCode::TransferInProgress: text = "The connection is busy with a file transfer."; break;
    case FtpCode::TransferNotCompleted: text = "The file transfer was not completed."; break;
    case FtpCode::InvalidResponse: text = "The server sent a response that could not be understood."; break;
    case FtpCode::LocalFileError: text = "The local file could not be used."; break;
    // These two have no text, so callers must expect an empty description.
    case FtpCode::Ok:
    case FtpCode::NotConnected:
        return QString();
    }
    return text ? QString::fromLatin1(text) + QStringLiteral("\r\n") : QString();
}

// Details go inside the final CR LF, which is cut off and added again: TimedOut with "no reply "
// gives "The operation timed out. (no reply)" and CR LF. Without details the sentence stays as it
// is.
FtpStatus FtpStatus::error(FtpCode code, const QString& detail)
{
    FtpStatus status;
    status.code = code;
    status.description = ftpErrorDescription(code);
    if (!detail.isEmpty()) {
        QString base = status.description;
        base.chop(2);
        status.description = base + QStringLiteral(" (") + detail.trimmed() + QStringLiteral(")\r\n");
    }
    return status;
}

// The reply is kept apart from the description, which holds just the general ExtendedError
// sentence.
FtpStatus FtpStatus::refused(const QString& replyText)
{
    FtpStatus status = error(FtpCode::ExtendedError);
    status.reply = replyText;
    return status;
}

} // namespace velquin
