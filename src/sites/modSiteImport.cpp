#include "sites/modSiteImport.h"

#include "platform/sftp/SshConfig.h"

#include "platform/secrets/PasswordBox.h"
#include "sites/cSiteStore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

#include <sodium.h>

#include <algorithm>

namespace velquin::modSiteImport {

namespace {

const QString kExportFormat = QStringLiteral("velquin-address-book");

SiteImport refused(const QString& why)
{
    SiteImport result;
    result.error = why;
    return result;
}

// The whole file as text, or nothing when it is not UTF-8: a name read wrongly
// would be saved wrongly, so such a file is refused rather than guessed at.
std::optional<QString> utf8(const QByteArray& data)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(data);
    if (decoder.hasError() || text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

// A folder name from another program may hold "/", which here divides folders.
QString folderName(const QString& name)
{
    const QString clean = QString(name).replace(QLatin1Char('/'), QLatin1Char('-')).trimmed();
    return clean.isEmpty() ? QStringLiteral("(no name)") : clean.left(255);
}

QString joinFolder(const QStringList& folders)
{
    return folders.join(QLatin1Char('/'));
}

// Whatever file they came from, the sites' folders must pass the address book's
// own rule, or the whole file is refused: nothing is half imported.
SiteImport settledFolders(SiteImport read)
{
    if (!read.ok())
        return read;
    for (cSiteRecord& s : read.sites) {
        QString why;
        const std::optional<QString> folder = cSiteStore::cleanFolder(s.folder, &why);
        if (!folder)
            return refused(QStringLiteral("The folder of the site \"%1\" cannot be used: %2").arg(s.SiteName, why));
        s.folder = *folder;
    }
    return read;
}

// The server path format of the site manager XML file: "<type> <prefix length> [prefix] (<length> <segment>)...".
QString decodeServerPath(const QString& encoded)
{
    const QString text = encoded.trimmed();
    if (text.isEmpty())
        return {};
    qsizetype at = 0;
    const auto number = [&](qint64* out) {
        qsizetype end = text.indexOf(QLatin1Char(' '), at);
        if (end < 0)
            end = text.size();
        bool ok = false;
        *out = text.mid(at, end - at).toLongLong(&ok);
        at = end + 1;
        return ok && *out >= 0;
    };
    qint64 type = 0, length = 0;
    if (!number(&type) || !number(&length))
        return {};
    QString prefix;
    if (length > 0) {
        if (at + length > text.size())
            return {};
        prefix = text.mid(at, length);
        at += length + 1;
    }
    QStringList segments;
    while (at < text.size()) {
        if (!number(&length) || length == 0 || at + length > text.size())
            return {};
        segments.append(text.mid(at, length));
        at += length + 1;
    }
    // Windows-like servers name drives as the first segment; the rest are Unix-like.
    if (type == 3 || type == 8)
        return segments.join(QLatin1Char('\\'));
    return prefix + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

void sayPasswordsInClear(SiteImport& result, int count)
{
    if (count > 0)
        result.warnings.append(
            QStringLiteral("%1 %2 stored in the file without protection (in the clear or as base64, which anyone "
                           "who can read the file can undo). %3 now sealed in the address book; consider deleting "
                           "the file.")
                .arg(count)
                .arg(count == 1 ? QStringLiteral("password was") : QStringLiteral("passwords were"))
                .arg(count == 1 ? QStringLiteral("It is") : QStringLiteral("They are")));
}

} // namespace

SiteImport fromSiteManagerXml(const QByteArray& data)
{
    if (!utf8(data))
        return refused(QStringLiteral("The file is not valid UTF-8 text."));
    QXmlStreamReader xml(data);
    SiteImport result;
    QStringList folders;  // the Folder elements open now
    QStringList elements; // every element open now
    QList<QString> ownText; // the text directly inside each open element
    cSiteRecord site;
    cSiteBookmark bookmark;
    bool inServer = false, inBookmark = false, hasName = false, namePending = false;
    QString passEncoding, logonType, protocolValue, encodingType, customEncoding, pasvMode;
    int inClear = 0, skipped = 0;
    const auto finishServer = [&](const QString& fallbackName) {
        bool ok = false;
        const int protocol = protocolValue.isEmpty() ? 0 : protocolValue.toInt(&ok);
        if (!protocolValue.isEmpty() && !ok)
            return ++skipped, void();
        switch (protocol) {
        case 0: site.protocol = RemoteProtocol::Ftp; site.tls = TlsMode::IfAvailable; break;
        case 1: site.protocol = RemoteProtocol::Sftp; break;
        case 3: site.protocol = RemoteProtocol::Ftp; site.tls = TlsMode::Implicit; break;
        case 4: site.protocol = RemoteProtocol::Ftp; site.tls = TlsMode::Require; break;
        case 6: site.protocol = RemoteProtocol::Ftp; site.tls = TlsMode::Off; break;
        default: ++skipped; return; // web and cloud storage protocols
        }
        if (!hasName)
            site.SiteName = fallbackName.trimmed();
        if (site.SiteName.isEmpty())
            site.SiteName = site.FTP;
        if (site.Port.isEmpty())
            site.Port = QString::number(site.tls == TlsMode::Implicit ? kImplicitTlsPort : defaultPort(site.protocol));
        if (logonType == QLatin1String("0") && site.UserName.isEmpty())
            site.UserName = QStringLiteral("anonymous");
        site.active = pasvMode == QLatin1String("MODE_ACTIVE");
        site.binary = true;
        if (encodingType == QLatin1String("UTF-8"))
            site.charset = QStringLiteral("UTF-8");
        else if (encodingType == QLatin1String("Custom"))
            site.charset = customEncoding.trimmed();
        site.folder = joinFolder(folders);
        result.sites.append(site);
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return refused(QStringLiteral("The file declares entities, which a site manager file never does; it "
                                          "is not read."));
        if (token == QXmlStreamReader::StartElement) {
            if (elements.size() >= kMaxDepth)
                return refused(QStringLiteral("The file nests elements deeper than %1.").arg(kMaxDepth));
            const QString name = xml.name().toString();
            // A Folder's own name is the text before its first child.
            if (namePending) {
                folders.last() = folderName(ownText.last());
                namePending = false;
            }
            elements.append(name);
            ownText.append(QString());
            if (name == QLatin1String("Folder")) {
                folders.append(QString());
                namePending = true;
            }
            if (name == QLatin1String("Server") && !inServer) {
                if (result.sites.size() >= kMaxSites)
                    return refused(QStringLiteral("The file holds more than %1 sites.").arg(kMaxSites));
                inServer = true;
                site = cSiteRecord{};
                hasName = false;
                passEncoding.clear();
                logonType.clear();
                protocolValue.clear();
                encodingType.clear();
                customEncoding.clear();
                pasvMode.clear();
            } else if (name == QLatin1String("Bookmark") && inServer) {
                inBookmark = true;
                bookmark = cSiteBookmark{};
            } else if (name == QLatin1String("Pass")) {
                passEncoding = xml.attributes().value(QStringLiteral("encoding")).toString();
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (!ownText.isEmpty())
                ownText.last() += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = elements.takeLast();
            const QString value = ownText.takeLast();
            const QString parent = elements.isEmpty() ? QString() : elements.last();
            if (name == QLatin1String("Folder")) {
                folders.removeLast();
                namePending = false;
            } else if (name == QLatin1String("Server") && inServer) {
                inServer = false;
                finishServer(value);
            } else if (name == QLatin1String("Bookmark") && inBookmark) {
                inBookmark = false;
                if (!bookmark.localDir.isEmpty() || !bookmark.remoteDir.isEmpty())
                    site.bookmarks.append(bookmark);
            } else if (inBookmark && parent == QLatin1String("Bookmark")) {
                if (name == QLatin1String("Name"))
                    bookmark.name = value.trimmed();
                else if (name == QLatin1String("LocalDir"))
                    bookmark.localDir = value;
                else if (name == QLatin1String("RemoteDir"))
                    bookmark.remoteDir = decodeServerPath(value);
            } else if (inServer && parent == QLatin1String("Server")) {
                if (name == QLatin1String("Host"))
                    site.FTP = value.trimmed();
                else if (name == QLatin1String("Port"))
                    site.Port = value.trimmed();
                else if (name == QLatin1String("Protocol"))
                    protocolValue = value.trimmed();
                else if (name == QLatin1String("User"))
                    site.UserName = value;
                else if (name == QLatin1String("Logontype"))
                    logonType = value.trimmed();
                else if (name == QLatin1String("Keyfile"))
                    site.keyFile = value.trimmed();
                else if (name == QLatin1String("EncodingType"))
                    encodingType = value.trimmed();
                else if (name == QLatin1String("CustomEncoding"))
                    customEncoding = value;
                else if (name == QLatin1String("PasvMode"))
                    pasvMode = value.trimmed();
                else if (name == QLatin1String("LocalDir"))
                    site.localDir = value;
                else if (name == QLatin1String("RemoteDir"))
                    site.remoteDir = decodeServerPath(value);
                else if (name == QLatin1String("MaximumMultipleConnections"))
                    site.maxConnections = std::max(0, value.trimmed().toInt());
                else if (name == QLatin1String("Name")) {
                    site.SiteName = value.trimmed();
                    hasName = true;
                } else if (name == QLatin1String("Pass") && !value.isEmpty()) {
                    if (passEncoding.isEmpty()) {
                        site.PassWord = value;
                        ++inClear;
                    } else if (passEncoding == QLatin1String("base64")) {
                        const auto decoded = QByteArray::fromBase64Encoding(
                            // Line breaks and spaces may wrap a long value.
                            value.simplified().remove(QLatin1Char(' ')).toLatin1(),
                            QByteArray::AbortOnBase64DecodingErrors);
                        const auto text = decoded ? utf8(*decoded) : std::nullopt;
                        if (!text)
                            return refused(QStringLiteral("The password of the site \"%1\" is not valid base64 "
                                                          "text.").arg(site.SiteName.isEmpty() ? site.FTP : site.SiteName));
                        site.PassWord = *text;
                        ++inClear;
                    } else {
                        result.warnings.append(QStringLiteral("The password of \"%1\" is protected by the other "
                                                              "program's master password and was not imported.")
                                                   .arg(site.FTP));
                    }
                }
            }
        }
    }
    if (xml.hasError())
        return refused(QStringLiteral("The file is not a well-formed XML file: %1 (line %2).")
                           .arg(xml.errorString())
                           .arg(xml.lineNumber()));
    if (skipped > 0)
        result.warnings.append(QStringLiteral("%1 %2 of other protocols (web or cloud storage) %3 left out.")
                                   .arg(skipped)
                                   .arg(skipped == 1 ? QStringLiteral("site") : QStringLiteral("sites"))
                                   .arg(skipped == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    sayPasswordsInClear(result, inClear);
    return settledFolders(std::move(result));
}

SiteImport fromSessionsIni(const QByteArray& data)
{
    const auto text = utf8(data);
    if (!text)
        return refused(QStringLiteral("The file is not valid UTF-8 text."));
    SiteImport result;
    const QString sessionsPrefix = QStringLiteral("[Sessions\\");
    std::optional<cSiteRecord> site;
    int fsProtocol = 2, ftps = 0, withPassword = 0, skipped = 0;
    bool passive = true;
    const auto finish = [&] {
        if (!site)
            return;
        if (fsProtocol == 5) {
            site->protocol = RemoteProtocol::Ftp;
            site->tls = ftps == 1 ? TlsMode::Implicit : ftps >= 2 ? TlsMode::Require : TlsMode::IfAvailable;
            site->active = !passive;
        } else if (fsProtocol >= 0 && fsProtocol <= 2) {
            site->protocol = RemoteProtocol::Sftp;
        } else {
            ++skipped;
            site.reset();
            return;
        }
        site->binary = true;
        if (site->Port.isEmpty())
            site->Port = QString::number(site->tls == TlsMode::Implicit ? kImplicitTlsPort : defaultPort(site->protocol));
        if (!site->FTP.isEmpty())
            result.sites.append(*site);
        site.reset();
    };
    // Values and session names are percent-encoded.
    const auto decoded = [](const QString& value) { return QUrl::fromPercentEncoding(value.toUtf8()); };
    for (QString line : text->split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            finish();
            if (!line.startsWith(sessionsPrefix) || !line.endsWith(QLatin1Char(']')))
                continue;
            const QString path = decoded(line.mid(sessionsPrefix.size(), line.size() - sessionsPrefix.size() - 1));
            if (path == QLatin1String("Default Settings"))
                continue;
            if (result.sites.size() >= kMaxSites)
                return refused(QStringLiteral("The file holds more than %1 sites.").arg(kMaxSites));
            QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
            if (names.size() > kMaxDepth)
                return refused(QStringLiteral("The file nests folders deeper than %1.").arg(kMaxDepth));
            site = cSiteRecord{};
            site->SiteName = names.isEmpty() ? QString() : names.takeLast().trimmed();
            site->folder = names.join(QLatin1Char('/'));
            fsProtocol = 2;
            ftps = 0;
            passive = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!site || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = decoded(line.mid(eq + 1));
        if (key == QLatin1String("HostName"))
            site->FTP = value.trimmed();
        else if (key == QLatin1String("PortNumber"))
            site->Port = value.trimmed();
        else if (key == QLatin1String("UserName"))
            site->UserName = value;
        else if (key == QLatin1String("FSProtocol"))
            fsProtocol = value.toInt();
        else if (key == QLatin1String("Ftps"))
            ftps = value.toInt();
        else if (key == QLatin1String("FtpPasvMode"))
            passive = value.trimmed() != QLatin1String("0");
        else if (key == QLatin1String("LocalDirectory"))
            site->localDir = value;
        else if (key == QLatin1String("RemoteDirectory"))
            site->remoteDir = value;
        else if (key == QLatin1String("PublicKeyFile"))
            site->keyFile = value.trimmed();
        else if (key == QLatin1String("Password") && !value.isEmpty())
            ++withPassword;
    }
    finish();
    if (site.has_value() && site->SiteName.isEmpty())
        site.reset();
    for (cSiteRecord& s : result.sites) {
        if (s.SiteName.isEmpty())
            s.SiteName = s.FTP;
    }
    if (withPassword > 0)
        result.warnings.append(QStringLiteral("Passwords of that file are scrambled in a form of its own and were not "
                                              "imported; %1 %2 will ask for one at the connect.")
                                   .arg(withPassword)
                                   .arg(withPassword == 1 ? QStringLiteral("site") : QStringLiteral("sites")));
    if (skipped > 0)
        result.warnings.append(QStringLiteral("%1 %2 of other protocols %3 left out.")
                                   .arg(skipped)
                                   .arg(skipped == 1 ? QStringLiteral("session") : QStringLiteral("sessions"))
                                   .arg(skipped == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    return settledFolders(std::move(result));
}

SiteImport fromSshConfig(const QByteArray& data)
{
    const SshConfig::Hosts read = SshConfig::read(data, kMaxSites);
    if (!read.error.isEmpty())
        return refused(read.error);
    SiteImport result;
    for (const SshConfigHost& h : read.hosts) {
        cSiteRecord s;
        s.SiteName = h.alias;
        s.protocol = RemoteProtocol::Sftp;
        s.binary = true;
        // Left to the SSH connection: a host name with %h tokens is not one host to save.
        s.FTP = h.hostName.isEmpty() || h.hostName.contains(QLatin1Char('%')) ? h.alias : h.hostName;
        s.Port = h.port.isEmpty() ? QStringLiteral("22") : h.port;
        s.UserName = h.user;
        s.keyFile = h.identityFile;
        result.sites.append(s);
    }
    return settledFolders(std::move(result));
}

namespace {

struct DerivedKey {
    QByteArray key;
    bool ok = false;
};

// Fixed costs: a file never chooses how much memory or time the import spends.
DerivedKey deriveKey(const QString& passphrase, const QByteArray& salt)
{
    DerivedKey out;
    if (sodium_init() < 0 || salt.size() != crypto_pwhash_SALTBYTES)
        return out;
    const QByteArray secret = passphrase.toUtf8();
    out.key = QByteArray(crypto_secretbox_KEYBYTES, Qt::Uninitialized);
    out.ok = crypto_pwhash(reinterpret_cast<unsigned char*>(out.key.data()), out.key.size(), secret.constData(),
                           secret.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                           crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                           crypto_pwhash_ALG_ARGON2ID13) == 0;
    return out;
}

QString protocolText(RemoteProtocol p) { return p == RemoteProtocol::Sftp ? QStringLiteral("sftp") : QStringLiteral("ftp"); }

} // namespace

QByteArray toExport(const QList<cSiteRecord>& sites, const QString& passphrase)
{
    QJsonArray list;
    QJsonArray passwords;
    for (const cSiteRecord& s : sites) {
        QJsonArray bookmarks;
        for (const cSiteBookmark& b : s.bookmarks)
            bookmarks.append(QJsonObject{{QStringLiteral("name"), b.name},
                                         {QStringLiteral("local"), b.localDir},
                                         {QStringLiteral("remote"), b.remoteDir}});
        list.append(QJsonObject{
            {QStringLiteral("name"), s.SiteName},
            {QStringLiteral("host"), s.FTP},
            {QStringLiteral("port"), s.Port},
            {QStringLiteral("user"), s.UserName},
            {QStringLiteral("protocol"), protocolText(s.protocol)},
            {QStringLiteral("tls"), int(s.tls)},
            {QStringLiteral("binary"), s.binary},
            {QStringLiteral("active"), s.active},
            {QStringLiteral("folder"), s.folder},
            {QStringLiteral("keyFile"), s.keyFile},
            {QStringLiteral("localDir"), s.localDir},
            {QStringLiteral("remoteDir"), s.remoteDir},
            {QStringLiteral("charset"), s.charset},
            {QStringLiteral("maxConnections"), s.maxConnections},
            {QStringLiteral("timeOffset"), s.timeOffsetMinutes},
            {QStringLiteral("bookmarks"), bookmarks},
        });
        passwords.append(s.PassWord);
    }
    QJsonObject root{{QStringLiteral("format"), kExportFormat}, {QStringLiteral("version"), 1},
                     {QStringLiteral("sites"), list}};
    if (!passphrase.isEmpty()) {
        QByteArray salt(crypto_pwhash_SALTBYTES, Qt::Uninitialized);
        if (sodium_init() < 0)
            return {};
        randombytes_buf(salt.data(), salt.size());
        const DerivedKey key = deriveKey(passphrase, salt);
        if (!key.ok)
            return {};
        const QString sealed = PasswordBox::protect(
            QString::fromUtf8(QJsonDocument(passwords).toJson(QJsonDocument::Compact)),
            SecretKey{QStringLiteral("export"), key.key});
        if (sealed.isEmpty())
            return {};
        root.insert(QStringLiteral("passwords"), QJsonObject{{QStringLiteral("salt"), QString::fromLatin1(salt.toBase64())},
                                                              {QStringLiteral("sealed"), sealed}});
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

SiteImport fromExport(const QByteArray& data, const AskPassphrase& ask)
{
    if (!utf8(data))
        return refused(QStringLiteral("The file is not valid UTF-8 text."));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return refused(QStringLiteral("The file is not an address book export: %1.").arg(parseError.errorString()));
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("format")).toString() != kExportFormat)
        return refused(QStringLiteral("The file is not an address book export."));
    if (root.value(QStringLiteral("version")).toInt() != 1)
        return refused(QStringLiteral("The export was written by a newer version of the program."));
    const QJsonArray list = root.value(QStringLiteral("sites")).toArray();
    if (list.size() > kMaxSites)
        return refused(QStringLiteral("The file holds more than %1 sites.").arg(kMaxSites));
    SiteImport result;
    for (const QJsonValue& value : list) {
        const QJsonObject o = value.toObject();
        cSiteRecord s;
        s.SiteName = o.value(QStringLiteral("name")).toString();
        s.FTP = o.value(QStringLiteral("host")).toString();
        s.Port = o.value(QStringLiteral("port")).toString();
        s.UserName = o.value(QStringLiteral("user")).toString();
        s.protocol = o.value(QStringLiteral("protocol")).toString() == QLatin1String("sftp") ? RemoteProtocol::Sftp
                                                                                             : RemoteProtocol::Ftp;
        const int tls = o.value(QStringLiteral("tls")).toInt(1);
        s.tls = tls >= 0 && tls <= 3 ? TlsMode(tls) : TlsMode::Require;
        s.binary = o.value(QStringLiteral("binary")).toBool(true);
        s.active = o.value(QStringLiteral("active")).toBool(false);
        s.folder = o.value(QStringLiteral("folder")).toString();
        s.keyFile = o.value(QStringLiteral("keyFile")).toString();
        s.localDir = o.value(QStringLiteral("localDir")).toString();
        s.remoteDir = o.value(QStringLiteral("remoteDir")).toString();
        s.charset = o.value(QStringLiteral("charset")).toString();
        s.maxConnections = std::max(0, o.value(QStringLiteral("maxConnections")).toInt());
        s.timeOffsetMinutes = std::clamp(o.value(QStringLiteral("timeOffset")).toInt(), -kMaxTimeOffsetMinutes,
                                         kMaxTimeOffsetMinutes);
        for (const QJsonValue& b : o.value(QStringLiteral("bookmarks")).toArray()) {
            const QJsonObject bo = b.toObject();
            s.bookmarks.append({bo.value(QStringLiteral("name")).toString(), bo.value(QStringLiteral("local")).toString(),
                                bo.value(QStringLiteral("remote")).toString()});
        }
        result.sites.append(s);
    }
    const QJsonObject sealed = root.value(QStringLiteral("passwords")).toObject();
    if (!sealed.isEmpty()) {
        const QString passphrase = ask ? ask() : QString();
        if (passphrase.isEmpty()) {
            result.warnings.append(QStringLiteral("The passwords in the file are sealed with a passphrase; without it "
                                                  "the sites were imported without their passwords."));
            return result;
        }
        const DerivedKey key =
            deriveKey(passphrase, QByteArray::fromBase64(sealed.value(QStringLiteral("salt")).toString().toLatin1()));
        const auto opened = key.ok ? PasswordBox::open(sealed.value(QStringLiteral("sealed")).toString(), key.key)
                                   : std::nullopt;
        if (!opened)
            return refused(QStringLiteral("The passphrase does not open the passwords in the file (or the file was "
                                          "changed). Nothing has been imported."));
        const QJsonArray passwords = QJsonDocument::fromJson(opened->toUtf8()).array();
        if (passwords.size() != result.sites.size())
            return refused(QStringLiteral("The passwords in the file do not match its sites. Nothing has been "
                                          "imported."));
        for (int i = 0; i < passwords.size(); ++i)
            result.sites[i].PassWord = passwords[i].toString();
    }
    return settledFolders(std::move(result));
}

SiteImport readFile(const QString& path, const AskPassphrase& ask)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("Cannot open \"%1\": %2").arg(path, file.errorString()));
    if (file.size() > kMaxFileSize)
        return refused(QStringLiteral("\"%1\" is larger than any address book (more than %2 MB); it is not read.")
                           .arg(path)
                           .arg(kMaxFileSize / (1024 * 1024)));
    // A file that grows while read (or a device) is cut at the limit and refused.
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (data.size() > kMaxFileSize)
        return refused(QStringLiteral("\"%1\" is larger than any address book (more than %2 MB); it is not read.")
                           .arg(path)
                           .arg(kMaxFileSize / (1024 * 1024)));
    QByteArray head = data.left(4096);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.mid(3);
    head = head.trimmed();
    SiteImport result;
    if (head.startsWith('<'))
        result = fromSiteManagerXml(data);
    else if (head.startsWith('{'))
        result = fromExport(data, ask);
    else if (data.contains("[Sessions\\"))
        result = fromSessionsIni(data);
    else
        result = fromSshConfig(data);
    if (!result.ok())
        result.error = QStringLiteral("\"%1\" cannot be imported: %2").arg(path, result.error);
    return result;
}

} // namespace velquin::modSiteImport
