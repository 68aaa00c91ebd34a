// Connecting, logging in and learning what the server offers.
#include "platform/ftp/FtpClient.h"

namespace velquin {

FtpStatus FtpClient::open(const QString& host, quint16 port, const QString& user, const QString& password,
                          bool passive)
{
    close();
    const quint64 generation = m_generation;
    BusyScope busy(m_busy, m_generation);
    m_session = Session();
    m_session.passive = passive;
    m_session.folder = "\x01" + QByteArray::number(++m_session.unknownFolders);
    m_control.clearTrace();
    m_control.connectToHost(host, port);

    const Wait wait = waitFor([&] { return !m_control.isConnecting(); }, m_connectTimeoutMs);
    if (wait == Wait::Cancelled)
        return FtpStatus::error(FtpCode::Cancelled);
    if (wait == Wait::TimedOut) {
        m_control.abort();
        return FtpStatus::error(FtpCode::TimedOut);
    }
    if (!m_control.isOpen()) {
        const FtpStatus st = m_control.hostNotFound()
                                 ? FtpStatus::error(FtpCode::NameNotResolved)
                                 : FtpStatus::error(FtpCode::CannotConnect, m_control.errorString());
        m_control.abort();
        return st;
    }

    FtpReply reply;
    FtpStatus st;
    do {
        st = readReply(reply, m_connectTimeoutMs);
    } while (st.ok() && reply.isPreliminary());
    if (st.ok() && !reply.isCompletion())
        st = FtpStatus::refused(reply.text());
    if (st.ok())
        st = login(user, password);
    if (st.ok())
        st = readFeatures();
    if (generation != m_generation)
        return FtpStatus::error(FtpCode::Cancelled);
    if (!st.ok()) {
        m_control.abort();
        return st;
    }
    m_session.loggedIn = true;
    return st;
}

FtpStatus FtpClient::login(const QString& user, const QString& password)
{
    const bool anonymous = user.isEmpty();
    FtpReply reply;
    FtpStatus st = command("USER", anonymous ? QStringLiteral("anonymous") : user, NameUse::New, reply);
    if (!st.ok())
        return st;
    if (reply.code == 230 || reply.code == 202)
        return st;
    if (reply.code != 331)
        return FtpStatus::refused(reply.text());
    st = command("PASS", anonymous && password.isEmpty() ? QStringLiteral("anonymous@") : password, NameUse::New,
                 reply);
    if (!st.ok())
        return st;
    return reply.code == 230 || reply.code == 202 ? st : FtpStatus::refused(reply.text());
}

FtpStatus FtpClient::readFeatures()
{
    // A refusal of FEAT or OPTS is harmless; silence or a dropped connection is not.
    FtpReply reply;
    FtpStatus st = command("FEAT", QString(), NameUse::New, reply);
    if (!st.ok())
        return st;
    if (reply.code != 211)
        return FtpStatus::success();
    for (qsizetype i = 1; i + 1 < reply.lines.size(); ++i) {
        const QString feature = reply.lines.at(i).trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        if (feature == QLatin1String("MLST"))
            m_session.hasMlst = true;
        else if (feature == QLatin1String("UTF8"))
            m_session.hasUtf8 = true;
    }
    // Names travel as UTF-8 either way; servers answer 200, 501 or 504 and all are fine.
    if (m_session.hasUtf8)
        return command("OPTS", QStringLiteral("UTF8 ON"), NameUse::New, reply);
    return FtpStatus::success();
}

} // namespace velquin
