#include "platform/sftp/SftpDownloadLink.h"

#include "platform/sftp/SshKnownHosts.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velquin {
namespace {

constexpr uint32_t kRequestSize = 64 * 1024;
constexpr int kRequestsInFlight = 16;
// What waits for the owner to take it, as the first connection reads ahead.
constexpr qint64 kQueueLimit = 4 * 1024 * 1024;
// A waiting owner is woken for this much, not for every reply: fewer thread
// switches (a trickle is taken by the owner's own short timer).
constexpr qint64 kWakeBytes = 256 * 1024;

void initLibrary()
{
    static const bool done = [] {
        ssh_init();
        return true;
    }();
    Q_UNUSED(done);
}

// The accepted key's algorithm first, so a server with several keys shows the same one.
QByteArray hostKeyOrder(const QString& type)
{
    QByteArrayList order;
    if (type == QLatin1String("ssh-rsa"))
        order << "rsa-sha2-512" << "rsa-sha2-256" << "ssh-rsa";
    else if (!type.isEmpty())
        order << type.toLatin1();
    for (const char* name : {"ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
                             "rsa-sha2-512", "rsa-sha2-256"})
        if (!order.contains(name))
            order << name;
    return order.join(',');
}

} // namespace

SftpDownloadLink::SftpDownloadLink()
{
    initLibrary();
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

SftpDownloadLink::~SftpDownloadLink()
{
    cut();
    freeSession();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void SftpDownloadLink::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void SftpDownloadLink::finish(Outcome outcome, const QString& text, int sftpStatus)
{
    {
        std::lock_guard lock(m_mutex);
        m_result = Result{outcome, text, sftpStatus};
        m_ownerWaiting = false;
    }
    wake();
}

QString SftpDownloadLink::sshError() const
{
    return m_session ? QString::fromUtf8(ssh_get_error(m_session)) : QString();
}

void SftpDownloadLink::startLogin(Login login)
{
    join();
    m_stop = false;
    m_result = Result{};
    m_thread = std::thread([this, login = std::move(login)]() mutable { runLogin(std::move(login)); });
}

void SftpDownloadLink::startDownload(const QByteArray& path, qint64 offset)
{
    join();
    m_stop = false;
    m_chunks.clear();
    m_queued = 0;
    m_frontUsed = 0;
    m_result = Result{};
    m_thread = std::thread([this, path, offset] { runDownload(path, offset); });
}

void SftpDownloadLink::runLogin(Login login)
{
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(login.address.constData(), QByteArray::number(login.port).constData(), &hints, &found) !=
                0 ||
            !found)
            return finish(Outcome::Failed, QStringLiteral("the server's address cannot be used"));
        std::memcpy(&address, found->ai_addr, found->ai_addrlen);
        addressLength = found->ai_addrlen;
        ::freeaddrinfo(found);
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return finish(Outcome::Cancelled, QString());
        m_socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            m_result = Result{Outcome::Failed, QString::fromLocal8Bit(std::strerror(errno))};
            wake();
            return;
        }
    }
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), addressLength) != 0)
        return finish(m_stop ? Outcome::Cancelled : Outcome::Failed,
                      QStringLiteral("cannot connect: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    const int one = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // The session closes the socket it is given, whenever it likes: it gets
    // a copy, and ours stays open for cut() until the session is freed.
    int sessionSocket = ::fcntl(m_socket, F_DUPFD_CLOEXEC, 0);
    m_session = sessionSocket >= 0 ? ssh_new() : nullptr;
    if (!m_session) {
        if (sessionSocket >= 0)
            ::close(sessionSocket);
        return finish(Outcome::Failed, QStringLiteral("out of memory"));
    }
    const int no = 0;
    const long timeout = std::max(1, (login.timeoutMs + 999) / 1000);
    const int port = login.port;
    const QByteArray keyOrder = hostKeyOrder(login.hostKeyType);
    ssh_options_set(m_session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_options_set(m_session, SSH_OPTIONS_FD, &sessionSocket) != SSH_OK)
        ::close(sessionSocket);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, login.address.constData());
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(m_session, SSH_OPTIONS_USER, login.user.constData());
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(m_session, SSH_OPTIONS_HOSTKEYS, keyOrder.constData());
    if (ssh_connect(m_session) != SSH_OK)
        return finish(m_stop ? Outcome::Cancelled : Outcome::Failed,
                      QStringLiteral("the SSH handshake failed: %1").arg(sshError()));

    // Nothing of the user's goes out unless this is the key accepted for the session.
    ssh_key key = nullptr;
    QByteArray blob;
    if (ssh_get_server_publickey(m_session, &key) == SSH_OK) {
        char* base64 = nullptr;
        if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) {
            blob = QByteArray::fromBase64(base64);
            ssh_string_free_char(base64);
        }
        ssh_key_free(key);
    }
    if (blob.isEmpty() || blob != login.hostKeyBlob)
        return finish(Outcome::Refused,
                      QStringLiteral("The host key shown on the second connection to %1 (%2 %3) is not the one "
                                     "accepted for this session: the connection was refused")
                          .arg(SshKnownHosts::lookupName(QString::fromLatin1(login.address), login.port),
                               blob.isEmpty() ? QStringLiteral("none") : SshKnownHosts::keyTypeOf(blob),
                               blob.isEmpty() ? QString() : SshKnownHosts::fingerprint(blob)));

    int rc = SSH_AUTH_ERROR;
    switch (login.method) {
    case Method::Agent: rc = ssh_userauth_agent(m_session, nullptr); break;
    case Method::Password: rc = ssh_userauth_password(m_session, nullptr, login.secret.constData()); break;
    case Method::KeyFile: {
        ssh_key privateKey = nullptr;
        if (ssh_pki_import_privkey_file(login.keyFile.constData(),
                                        login.secret.isEmpty() ? nullptr : login.secret.constData(), nullptr,
                                        nullptr, &privateKey) != SSH_OK)
            return finish(Outcome::Failed, QStringLiteral("the key file could not be read"));
        rc = ssh_userauth_publickey(m_session, nullptr, privateKey);
        ssh_key_free(privateKey);
        break;
    }
    }
    login.secret.fill('\0');
    if (rc != SSH_AUTH_SUCCESS)
        return finish(m_stop ? Outcome::Cancelled : Outcome::Failed,
                      QStringLiteral("the login was refused: %1").arg(sshError()));
    sftp_session sftp = sftp_new(m_session);
    if (!sftp)
        return finish(Outcome::Failed, QStringLiteral("no SFTP service: %1").arg(sshError()));
    if (sftp_init(sftp) != SSH_OK) {
        sftp_free(sftp);
        return finish(Outcome::Failed, QStringLiteral("no SFTP service: %1").arg(sshError()));
    }
    m_sftp = sftp;
    finish(Outcome::Done, QString());
}

bool SftpDownloadLink::push(QByteArray chunk)
{
    std::unique_lock lock(m_mutex);
    m_room.wait(lock, [&] { return m_queued < kQueueLimit || m_stop; });
    if (m_stop)
        return false;
    m_queued += chunk.size();
    m_chunks.push_back(std::move(chunk));
    const bool signal = m_ownerWaiting && m_queued >= kWakeBytes;
    if (signal)
        m_ownerWaiting = false;
    lock.unlock();
    if (signal)
        wake();
    return true;
}

void SftpDownloadLink::runDownload(QByteArray path, qint64 offset)
{
    sftp_file file = sftp_open(m_sftp, path.constData(), O_RDONLY, 0);
    if (!file) {
        const bool up = ssh_is_connected(m_session);
        return finish(up ? Outcome::Failed : Outcome::Lost, sshError(), up ? sftp_get_error(m_sftp) : -1);
    }
    sftp_file_set_blocking(file);
    struct Request {
        int id;
        quint64 at;
        uint32_t length;
    };
    std::deque<Request> inFlight;
    quint64 next = quint64(offset);
    uint32_t requestSize = kRequestSize;
    bool atEnd = false;
    Outcome failed = Outcome::Done;
    QString why;
    int status = -1;
    auto failNow = [&] {
        const bool up = ssh_is_connected(m_session);
        failed = up ? Outcome::Failed : Outcome::Lost;
        why = sshError();
        status = up ? sftp_get_error(m_sftp) : -1;
    };
    // Replies come in the order asked; a reply that comes short (a server that
    // sends less than asked) drops the ones after it, which are asked again.
    for (;;) {
        while (!atEnd && !m_stop && failed == Outcome::Done && int(inFlight.size()) < kRequestsInFlight) {
            sftp_seek64(file, next);
            const int id = sftp_async_read_begin(file, requestSize);
            if (id < 0) {
                failNow();
                break;
            }
            inFlight.push_back({id, next, requestSize});
            next += requestSize;
        }
        if (inFlight.empty())
            break;
        const Request request = inFlight.front();
        inFlight.pop_front();
        QByteArray chunk = spareBuffer();
        chunk.resize(request.length);
        const int n = sftp_async_read(file, chunk.data(), request.length, uint32_t(request.id));
        if (failed != Outcome::Done || m_stop || atEnd) {
            if (n < 0 && !ssh_is_connected(m_session))
                break;
            continue;   // answers to requests no longer wanted
        }
        if (n < 0) {
            failNow();
            if (failed == Outcome::Lost)
                break;
            continue;
        }
        if (n == 0) {
            atEnd = true;
            continue;
        }
        chunk.truncate(n);
        if (!push(std::move(chunk)))
            continue;
        if (uint32_t(n) < request.length) {
            // Drain what was asked beyond it, then ask again from here, no more than the server gives.
            for (const Request& later : inFlight) {
                QByteArray scrap(later.length, Qt::Uninitialized);
                if (sftp_async_read(file, scrap.data(), later.length, uint32_t(later.id)) < 0 &&
                    !ssh_is_connected(m_session)) {
                    failNow();
                    break;
                }
            }
            inFlight.clear();
            next = request.at + uint32_t(n);
            requestSize = std::max<uint32_t>(uint32_t(n), 512);
        }
    }
    if (failed == Outcome::Lost || !ssh_is_connected(m_session)) {
        const QString lost = why.isEmpty() ? sshError() : why;
        // The handle is freed all the same; its close request cannot reach the server.
        sftp_close(file);
        return finish(Outcome::Lost, lost);
    }
    if (sftp_close(file) != SSH_OK && failed == Outcome::Done && !m_stop)
        failNow();
    if (m_stop)
        return finish(Outcome::Cancelled, QString());
    finish(failed, why, status);
}

qint64 SftpDownloadLink::take(char* buffer, qint64 maxSize)
{
    std::lock_guard lock(m_mutex);
    qint64 copied = 0;
    while (copied < maxSize && !m_chunks.empty()) {
        const QByteArray& front = m_chunks.front();
        const qint64 n = std::min<qint64>(maxSize - copied, front.size() - m_frontUsed);
        std::memcpy(buffer + copied, front.constData() + m_frontUsed, size_t(n));
        copied += n;
        m_frontUsed += n;
        if (m_frontUsed == front.size()) {
            m_queued -= front.size();
            if (m_spare.size() < 8)
                m_spare.push_back(std::move(m_chunks.front()));
            m_chunks.pop_front();
            m_frontUsed = 0;
        }
    }
    if (copied > 0)
        m_room.notify_one();
    return copied;
}

// Buffers go round between the two threads: a fresh one for every reply
// costs page faults as the heap shrinks and grows.
QByteArray SftpDownloadLink::spareBuffer()
{
    std::lock_guard lock(m_mutex);
    if (m_spare.empty())
        return QByteArray(kRequestSize, Qt::Uninitialized);
    QByteArray buffer = std::move(m_spare.back());
    m_spare.pop_back();
    return buffer;
}

bool SftpDownloadLink::armWake()
{
    std::lock_guard lock(m_mutex);
    if (m_queued >= kWakeBytes || m_result.outcome != Outcome::Running)
        return false;
    m_ownerWaiting = true;
    return true;
}

void SftpDownloadLink::disarmWake()
{
    {
        std::lock_guard lock(m_mutex);
        m_ownerWaiting = false;
    }
    uint64_t count;
    while (::read(m_wakeFd, &count, sizeof count) > 0) {
    }
}

SftpDownloadLink::Result SftpDownloadLink::result()
{
    std::lock_guard lock(m_mutex);
    if (!m_chunks.empty())
        return Result{};
    return m_result;
}

void SftpDownloadLink::requestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_chunks.clear();
        m_queued = 0;
        m_frontUsed = 0;
    }
    m_room.notify_all();
}

void SftpDownloadLink::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void SftpDownloadLink::cut()
{
    requestStop();
    {
        std::lock_guard lock(m_mutex);
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR);
    }
    join();
    freeSession();
}

void SftpDownloadLink::freeSession()
{
    if (m_sftp)
        sftp_free(m_sftp);
    m_sftp = nullptr;
    if (m_session) {
        if (ssh_is_connected(m_session))
            ssh_disconnect(m_session);
        ssh_free(m_session);
    }
    m_session = nullptr;
    std::lock_guard lock(m_mutex);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

bool SftpDownloadLink::alive() const
{
    std::lock_guard lock(m_mutex);
    if (m_socket < 0 || !m_sftp)
        return false;
    char c;
    const ssize_t n = ::recv(m_socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR));
}

void SftpDownloadLink::keepAlive()
{
    if (!m_thread.joinable() && alive())
        ssh_send_ignore(m_session, "");
}

} // namespace velquin
