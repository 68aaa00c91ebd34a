#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velquin {

// One Host alias of an OpenSSH client configuration: what the user types
// ("ssh myserver") and what is said for it.
struct SshConfigHost {
    QString alias;
    QString hostName;      // empty: the alias is the host's name
    QString user;          // empty: none given
    QString port;          // as written; empty: none given
    QString identityFile;  // the first one given
};

// Reading an OpenSSH client configuration (ssh_config(5)) for the hosts a
// user names in it. The file's own text only: Include is not followed and
// nothing is resolved; what ssh makes of an alias comes from resolve().
namespace SshConfig {

struct Hosts {
    QList<SshConfigHost> hosts;
    QString error;   // the text was refused whole
};

// The Host entries of the text, in its order, each alias once; patterns (*, ?,
// !) and Match blocks name no one host and are left out. Text that is not
// UTF-8, or names more than maxHosts aliases, is refused.
Hosts read(const QByteArray& text, int maxHosts = 20000);
// The same, of a file; a missing file has no hosts and no error.
Hosts readFile(const QString& path, int maxHosts = 20000);

// The user's own configuration: ~/.ssh/config of the home we run in.
QString userFile();

// What ssh will use for the alias ("ssh -G"): its host name, user and port
// after every rule of the configuration (the user's and the system's, or
// configFile alone when given). False with why when ssh cannot tell.
bool resolve(const QString& alias, const QString& configFile, SshConfigHost& resolved, QString* why,
             const QString& sshProgram = QStringLiteral("ssh"));

} // namespace SshConfig
} // namespace velquin
