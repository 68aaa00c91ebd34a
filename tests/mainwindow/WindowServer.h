#pragma once

#include "mainwindow/frmmain.h"
#include "platform/Paths.h"
#include "platform/ftp/TlsTrustStore.h"
#include "support/ServerPool.h"

namespace velquin::test {

// The user said "Always allow plain FTP" for this test server earlier: the
// question before a login in clear is not asked again.
inline void allowPlainFtp(const FtpServerProcess* s)
{
    TlsTrustStore::shared(Paths::dataFile(QStringLiteral("trusted-servers")))->allowPlain(s->host(), s->port());
}

// Connects the window's session to the shared pyftpdlib server, in a folder of
// its own, and shows that folder in the remote panel.
inline FtpServerProcess* connectWindowTo(frmmain& window, const QString& folder)
{
    QString why;
    FtpServerProcess* s = pooledServer({FtpServerProcess::Kind::Pyftpdlib, false, "pyftpdlib"}, &why);
    EXPECT_TRUE(s) << why.toStdString();
    if (!s)
        return nullptr;
    s->createFile(folder + QStringLiteral("/.keep"), "");
    allowPlainFtp(s);
    EXPECT_TRUE(window.mFTP->OpenConnection(s->host(), QString::number(s->port()), s->user(), s->password()));
    window.TxtConnectedTo = s->host();
    window.mFTP->SetFTPDirectory(QLatin1Char('/') + folder);
    window.RefreshDirectoryListing();
    return s;
}

} // namespace velquin::test
