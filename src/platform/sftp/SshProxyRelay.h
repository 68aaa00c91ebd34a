#pragma once

#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QString>

namespace velquin {

// SFTP through a SOCKS5 or HTTP CONNECT proxy: ssh starts this program as
// its ProxyCommand ("PROGRAM --proxy-relay HOST PORT"), which connects to
// HOST:PORT through the proxy and relays the connection over its stdin and
// stdout. The proxy comes in environment variables that ssh passes on to its
// ProxyCommand: a command line is readable by every user of the machine (ps,
// /proc/PID/cmdline) and ssh -v prints it, while a process's environment is
// readable only by its own user, so the proxy's password never goes on one.
namespace SshProxyRelay {

inline constexpr char kHelperOption[] = "--proxy-relay";

// The ProxyCommand that starts program as the relay, for ssh_config: the
// program's path single-quoted for the shell ssh runs it with, its '%' doubled
// for ssh's own expansion; ssh puts in the server's name and port (%h %p,
// quoted too: after the user's ssh_config, its HostName).
QString proxyCommand(const QString& program);
// Whether ssh may put host into the command's %h: a name or an address, no
// character the shell would read as more than text.
bool safeHost(const QString& host);
// Puts proxy (with its login) into env for the relay.
void addTo(QProcessEnvironment& env, const QNetworkProxy& proxy);

// The helper mode: argv[2] the host, argv[3] the port. Runs until either side
// ends; 0 when the connection ended, 1 (with the failed step on stderr, which
// ssh shows) when it could not be made.
int run(int argc, char** argv);

} // namespace SshProxyRelay
} // namespace velquin
