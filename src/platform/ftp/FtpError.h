#pragma once

#include <QString>

namespace velquin {

// Error codes of the FTP layer. Where an established meaning exists the same
// number is used; the descriptions are ours and end with CR LF.
namespace FtpCode {
constexpr int Ok = 0;
constexpr int NotConnected = 6;            // no description on purpose
constexpr int NoMoreFiles = 18;
constexpr int InvalidParameter = 87;
constexpr int TimedOut = 12002;
constexpr int ExtendedError = 12003;       // the server's last reply explains the failure
constexpr int NameNotResolved = 12007;
constexpr int Cancelled = 12017;
constexpr int CannotConnect = 12029;
constexpr int ConnectionClosed = 12030;
constexpr int TransferInProgress = 12110;
constexpr int TransferNotCompleted = 12111;
constexpr int InvalidResponse = 12152;
constexpr int LocalFileError = 12201;
} // namespace FtpCode

// The layer's own description of a code, or an empty text when it has none.
QString ftpErrorDescription(int code);

// Result of one layer operation: a code and, on failure, its description
// (optionally with details of this failure).
struct FtpStatus {
    int code = FtpCode::Ok;
    QString description;

    bool ok() const { return code == FtpCode::Ok; }
    static FtpStatus success() { return {}; }
    static FtpStatus error(int code, const QString& detail = QString());
};

} // namespace velquin
