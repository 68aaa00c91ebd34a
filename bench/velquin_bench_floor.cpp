// The floor for any client on this machine: a file moved over loopback TCP with
// nothing of ours in the way.
//   velquin_bench_floor SOURCE TARGET            a download: the server side sends
//       the file with one sendfile call into a plain reader (1 MiB buffer) that writes it out
//   velquin_bench_floor --upload [--reader-bytes N] SOURCE TARGET   an upload: a plain writer
//       (1 MiB reads and writes) into a server-side plain reader (1 MiB reads, or N: a server's
//       own read size) that writes it out
// Prints "<seconds> <bytes>": from connect until the receiving side closed its file, as a
// client's transfer is timed (an upload ends with the server's reply after its close).
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBuffer = 1 << 20;

int die(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    return 1;
}

// Every byte of fd's buffer written; false with errno set.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= size_t(put);
    }
    return true;
}

// Reads the socket to its end into target, at most readBytes a read; the count, or -1 with errno set.
long long receive(int sock, int target, size_t readBytes)
{
    std::vector<char> buffer(readBytes);
    long long total = 0;
    for (;;) {
        const ssize_t got = ::read(sock, buffer.data(), buffer.size());
        if (got == 0)
            return total;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (!writeAll(target, buffer.data(), size_t(got)))
            return -1;
        total += got;
    }
}

// Sends size bytes of source: by one sendfile call (a short count only continues
// it), or by plain reads and writes. 0 or an errno.
int sendSource(int sock, int source, off_t size, bool plain)
{
    if (plain) {
        std::vector<char> buffer(kBuffer);
        for (;;) {
            const ssize_t got = ::read(source, buffer.data(), buffer.size());
            if (got == 0)
                return 0;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (!writeAll(sock, buffer.data(), size_t(got)))
                return errno;
        }
    }
    off_t offset = 0;
    while (offset < size) {
        const ssize_t sent = ::sendfile(sock, source, &offset, size_t(size - offset));
        if (sent <= 0)
            return sent < 0 ? errno : EPIPE;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool upload = argc >= 4 && std::strcmp(argv[1], "--upload") == 0;
    size_t readerBytes = kBuffer;
    if (upload && argc == 6 && std::strcmp(argv[2], "--reader-bytes") == 0)
        readerBytes = size_t(std::strtoul(argv[3], nullptr, 10));
    if ((argc != 3 && !upload) || (upload && argc != 4 && argc != 6) || readerBytes == 0) {
        std::fprintf(stderr, "usage: velquin_bench_floor [--upload [--reader-bytes N]] SOURCE TARGET\n");
        return 2;
    }
    const char* sourceName = argv[argc - 2];
    const char* targetName = argv[argc - 1];
    const int source = ::open(sourceName, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return die(sourceName);
    struct stat st {};
    if (::fstat(source, &st) != 0)
        return die("fstat");

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return die("listen");

    // The server side: sends the file (a download) or receives it (an upload).
    int serverError = 0;
    long long received = -1;
    std::thread server([&] {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            serverError = errno;
            return;
        }
        if (upload) {
            const int target = ::open(targetName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (target < 0)
                serverError = errno;
            else if ((received = receive(peer, target, readerBytes)) < 0 || ::close(target) != 0)
                serverError = errno;
        } else {
            serverError = sendSource(peer, source, st.st_size, false);
        }
        ::close(peer);
    });

    const auto start = std::chrono::steady_clock::now();
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return die("connect");
    long long total = 0;
    if (upload) {
        if (const int e = sendSource(sock, source, st.st_size, true)) {
            errno = e;
            return die("write");
        }
        ::shutdown(sock, SHUT_WR);
        server.join();
        total = received;
    } else {
        const int target = ::open(targetName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (target < 0)
            return die(targetName);
        total = receive(sock, target, kBuffer);
        if (total < 0)
            return die("read");
        if (::close(target) != 0)
            return die("close");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!upload)
        server.join();
    if (serverError != 0 || total != st.st_size) {
        errno = serverError;
        return die(upload ? "receive" : "sendfile");
    }
    std::printf("%.6f %lld\n", seconds, total);
    return 0;
}
