// Weak stand-ins for the session's resume and keep-alive, so the windows link
// and run where the session lacks them: a resume moves the whole file and says
// so, and keep-alive is off. The session's own definitions replace these.
#include "session/cFTP.h"

namespace velquin {

namespace {
bool g_fellBack = false;
}

__attribute__((weak)) bool cFTP::FTPResumeDownloadFile(const QString& sLocal, const QString& sRemote)
{
    g_fellBack = true;
    return FTPDownloadFile(sLocal, sRemote);
}

__attribute__((weak)) bool cFTP::FTPResumeUploadFile(QString& sLocal, QString& sRemote)
{
    g_fellBack = true;
    return FTPUploadFile(sLocal, sRemote);
}

__attribute__((weak)) bool cFTP::ResumeFellBack() const { return g_fellBack; }

__attribute__((weak)) void cFTP::setKeepAliveSeconds(int) {}

} // namespace velquin
