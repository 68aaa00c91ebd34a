// The floor for any client on this machine: a file moved over loopback TCP by one
// sendfile call into a plain reader (1 MiB buffer) that writes it out.
//   velquin_bench_floor SOURCE TARGET
// Prints "<seconds> <bytes>": from connect to the target closed, like a client's download.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int die(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: velquin_bench_floor SOURCE TARGET\n");
        return 2;
    }
    const int source = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return die(argv[1]);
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

    // The sender: one sendfile call; a short count (a signal) only continues it.
    int sendError = 0;
    std::thread sender([&] {
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            sendError = errno;
            return;
        }
        off_t offset = 0;
        while (offset < st.st_size) {
            const ssize_t sent = ::sendfile(peer, source, &offset, size_t(st.st_size - offset));
            if (sent <= 0) {
                sendError = sent < 0 ? errno : EPIPE;
                break;
            }
        }
        ::close(peer);
    });

    const auto start = std::chrono::steady_clock::now();
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return die("connect");
    const int target = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target < 0)
        return die(argv[2]);
    std::vector<char> buffer(1 << 20);
    long long total = 0;
    for (;;) {
        const ssize_t got = ::read(sock, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return die("read");
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(target, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return die("write");
            }
            done += put;
        }
        total += got;
    }
    if (::close(target) != 0)
        return die("close");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sender.join();
    if (sendError != 0 || total != st.st_size) {
        errno = sendError;
        return die("sendfile");
    }
    std::printf("%.6f %lld\n", seconds, total);
    return 0;
}
