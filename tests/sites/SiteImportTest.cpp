// Reading other programs' address books, SSH client configurations and our
// own export; crafted files are refused whole.
#include "sites/modSiteImport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velquin {
namespace {

using namespace modSiteImport;

const cSiteRecord* named(const SiteImport& r, const QString& name)
{
    for (const cSiteRecord& s : r.sites)
        if (s.SiteName == name)
            return &s;
    return nullptr;
}

// Laid out as the site manager file documents it: Servers holding Server and
// Folder elements, a folder's name as its own text, older sites named by their text.
const QByteArray kSiteManager = R"(<?xml version="1.0" encoding="UTF-8"?>
<FileZilla3 version="3.60.0" platform="windows">
  <Servers>
    <Server>
      <Host>ftp.example.com</Host><Port>2121</Port><Protocol>0</Protocol><Type>0</Type>
      <User>bob</User><Pass encoding="base64">c2Vj cmV0</Pass><Logontype>1</Logontype>
      <EncodingType>Auto</EncodingType><BypassProxy>0</BypassProxy>
      <Name>Plain &amp; simple</Name>
      <RemoteDir>1 0 3 pub 5 files</RemoteDir><LocalDir>/home/me/dl</LocalDir>
      <PasvMode>MODE_ACTIVE</PasvMode><MaximumMultipleConnections>2</MaximumMultipleConnections>
      <Bookmark><Name>logs</Name><LocalDir>/tmp/logs</LocalDir><RemoteDir>1 0 3 var 3 log</RemoteDir></Bookmark>
    </Server>
    <Folder expanded="1">Work
      <Server>
        <Host>sftp.example.com</Host><Protocol>1</Protocol><User>deploy</User><Logontype>5</Logontype>
        <Keyfile>/home/me/.ssh/id_ed25519</Keyfile><Name>Shell</Name>
      </Server>
      <Folder>Clients / EU
        <Server>
          <Host>ru.example.com</Host><Protocol>4</Protocol><User>ivan</User><Pass>пароль</Pass>
          <Logontype>1</Logontype><EncodingType>Custom</EncodingType><CustomEncoding>CP1251</CustomEncoding>
          <Name>Moscow</Name>
        </Server>
        <Server>
          <Host>implicit.example.com</Host><Protocol>3</Protocol><Logontype>0</Logontype>
          <EncodingType>UTF-8</EncodingType><Pass encoding="crypt" pubkey="x">ZZZ</Pass>Old style name</Server>
      </Folder>
      <Server><Host>plain.example.com</Host><Protocol>6</Protocol><Name>Clear</Name></Server>
      <Server><Host>www.example.com</Host><Protocol>5</Protocol><Name>Web</Name></Server>
    </Folder>
  </Servers>
</FileZilla3>
)";

TEST(SiteImport, SiteManagerFileFoldersProtocolsPasswordsAndSettings)
{
    const SiteImport r = fromSiteManagerXml(kSiteManager);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(r.sites.size(), 5);
    const cSiteRecord* plain = named(r, "Plain & simple");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->FTP, "ftp.example.com");
    EXPECT_EQ(plain->Port, "2121");
    EXPECT_EQ(plain->PassWord, "secret");
    EXPECT_EQ(plain->tls, TlsMode::IfAvailable);
    EXPECT_TRUE(plain->active);
    EXPECT_TRUE(plain->folder.isEmpty());
    EXPECT_EQ(plain->remoteDir, "/pub/files");
    EXPECT_EQ(plain->localDir, "/home/me/dl");
    EXPECT_EQ(plain->maxConnections, 2);
    EXPECT_EQ(plain->bookmarks, (QList<cSiteBookmark>{{"logs", "/tmp/logs", "/var/log"}}));

    const cSiteRecord* shell = named(r, "Shell");
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->protocol, RemoteProtocol::Sftp);
    EXPECT_EQ(shell->Port, "22");
    EXPECT_EQ(shell->keyFile, "/home/me/.ssh/id_ed25519");
    EXPECT_EQ(shell->folder, "Work");
    EXPECT_FALSE(shell->active);

    const cSiteRecord* moscow = named(r, "Moscow");
    ASSERT_TRUE(moscow);
    EXPECT_EQ(moscow->folder, "Work/Clients - EU");
    EXPECT_EQ(moscow->tls, TlsMode::Require);
    EXPECT_EQ(moscow->PassWord, QString::fromUtf8("пароль"));
    EXPECT_EQ(moscow->charset, "CP1251");

    const cSiteRecord* old = named(r, "Old style name");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->tls, TlsMode::Implicit);
    EXPECT_EQ(old->Port, "990");
    EXPECT_EQ(old->UserName, "anonymous");
    EXPECT_EQ(old->charset, "UTF-8");
    EXPECT_TRUE(old->PassWord.isEmpty());

    EXPECT_EQ(named(r, "Clear")->tls, TlsMode::Off);
    EXPECT_EQ(named(r, "Clear")->folder, "Work");
    EXPECT_FALSE(named(r, "Web"));
    const QString warnings = r.warnings.join('\n');
    EXPECT_TRUE(warnings.contains("2 passwords were stored in the file without protection")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("master password")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("1 site of other protocols")) << warnings.toStdString();
}

TEST(SiteImport, SessionsIniFoldersProtocolsAndScrambledPasswords)
{
    const QByteArray ini = "[Configuration\\Interface]\r\nFoo=1\r\n"
                           "[Sessions\\Default%20Settings]\r\nHostName=never.example\r\n"
                           "[Sessions\\Work/Build%20box]\r\nHostName=build.example\r\nUserName=ci\r\n"
                           "PublicKeyFile=C:%5Ckeys%5Cci.ppk\r\nRemoteDirectory=/srv/build\r\nPassword=A35C4E\r\n"
                           "[Sessions\\Work/Web/Upload]\r\nHostName=up.example\r\nPortNumber=2121\r\nFSProtocol=5\r\n"
                           "Ftps=3\r\nFtpPasvMode=0\r\nLocalDirectory=C:%5Cweb\r\n"
                           "[Sessions\\Implicit]\r\nHostName=imp.example\r\nFSProtocol=5\r\nFtps=1\r\n"
                           "[Sessions\\Bucket]\r\nHostName=s3.example\r\nFSProtocol=7\r\n";
    const SiteImport r = fromSessionsIni(ini);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(r.sites.size(), 3);
    const cSiteRecord* build = named(r, "Build box");
    ASSERT_TRUE(build);
    EXPECT_EQ(build->folder, "Work");
    EXPECT_EQ(build->protocol, RemoteProtocol::Sftp);
    EXPECT_EQ(build->Port, "22");
    EXPECT_EQ(build->keyFile, "C:\\keys\\ci.ppk");
    EXPECT_EQ(build->remoteDir, "/srv/build");
    EXPECT_TRUE(build->PassWord.isEmpty());
    const cSiteRecord* up = named(r, "Upload");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->folder, "Work/Web");
    EXPECT_EQ(up->protocol, RemoteProtocol::Ftp);
    EXPECT_EQ(up->tls, TlsMode::Require);
    EXPECT_EQ(up->Port, "2121");
    EXPECT_TRUE(up->active);
    EXPECT_EQ(up->localDir, "C:\\web");
    EXPECT_EQ(named(r, "Implicit")->tls, TlsMode::Implicit);
    EXPECT_EQ(named(r, "Implicit")->Port, "990");
    EXPECT_FALSE(named(r, "Default Settings"));
    EXPECT_TRUE(r.warnings.join('\n').contains("not imported; 1 site")) << r.warnings.join('\n').toStdString();
}

TEST(SiteImport, SshConfigHostsBecomeSftpSites)
{
    const QByteArray config = "# mine\n"
                              "Host *\n  ServerAliveInterval 30\n  User everyone\n"
                              "Host web web-alias\n  HostName web.example.org\n  User www\n  Port 2222\n"
                              "  IdentityFile ~/.ssh/web\n  IdentityFile ~/.ssh/second\n"
                              "host=db\n  hostname=10.0.0.5\n  USER \"db admin\"\n"
                              "Host *.internal !bad\n  User x\n"
                              "Match host build\n  User matched\n"
                              "Host bare\n";
    const SiteImport r = fromSshConfig(config);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    QStringList names;
    for (const cSiteRecord& s : r.sites)
        names << s.SiteName;
    EXPECT_EQ(names, (QStringList{"web", "web-alias", "db", "bare"}));
    for (const QString& alias : {"web", "web-alias"}) {
        const cSiteRecord* web = named(r, alias);
        EXPECT_EQ(web->protocol, RemoteProtocol::Sftp);
        EXPECT_EQ(web->FTP, "web.example.org");
        EXPECT_EQ(web->Port, "2222");
        EXPECT_EQ(web->UserName, "www");
        EXPECT_EQ(web->keyFile, "~/.ssh/web");
    }
    EXPECT_EQ(named(r, "db")->FTP, "10.0.0.5");
    EXPECT_EQ(named(r, "db")->UserName, "db admin");
    EXPECT_EQ(named(r, "bare")->FTP, "bare");
    EXPECT_EQ(named(r, "bare")->Port, "22");
}

// As ssh reads it: the first value of a keyword holds, also when a later Host
// line names the alias again (what it adds there still counts), and the alias
// is one site.
TEST(SiteImport, SshConfigTakesTheFirstValueAsSshDoes)
{
    const SiteImport r = fromSshConfig("Host web\n  HostName first.example\n  HostName ignored.example\n"
                                       "Host other web\n  HostName second.example\n  Port 2200\n"
                                       "Host quoted\n  IdentityFile \"/keys/my key\" /keys/second\n");
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(r.sites.size(), 3);
    EXPECT_EQ(named(r, "web")->FTP, "first.example");
    EXPECT_EQ(named(r, "web")->Port, "2200");
    EXPECT_EQ(named(r, "other")->FTP, "second.example");
    EXPECT_EQ(named(r, "quoted")->keyFile, "/keys/my key");
}

TEST(SiteImport, CraftedFilesAreRefusedWhole)
{
    const QByteArray good = "<Servers><Server><Host>a</Host></Server>";
    const QList<QPair<const char*, QByteArray>> cases{
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
         "<FileZilla3><Servers><Server><Host>&lol2;</Host></Server></Servers></FileZilla3>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         "<FileZilla3><Servers><Server><Host>&e;</Host></Server></Servers></FileZilla3>"},
        {"deep nesting", "<FileZilla3><Servers>" + QByteArray("<Folder>f").repeated(5000) + good},
        {"invalid UTF-8", "<FileZilla3><Servers><Server><Host>\xff\xfe</Host></Server></Servers></FileZilla3>"},
        {"cut short", "<FileZilla3>" + good},
        {"bad base64", "<FileZilla3><Servers><Server><Host>a</Host><Pass encoding=\"base64\">@@@</Pass></Server>"
                       "</Servers></FileZilla3>"},
    };
    for (const auto& [what, data] : cases) {
        const SiteImport r = fromSiteManagerXml(data);
        EXPECT_FALSE(r.ok()) << what;
        EXPECT_TRUE(r.sites.isEmpty()) << what;
    }
    EXPECT_FALSE(fromSessionsIni("[Sessions\\a]\nHostName=\xc3\x28\n").ok());
    EXPECT_FALSE(fromSshConfig("Host a\n HostName \xed\xa0\x80\n").ok()); // an encoded surrogate
    EXPECT_FALSE(fromExport("{\"format\":\"velquin-address-book\",\"version\":1,\"sites\":[{\"name\":\"\xff\"}]}").ok());
    EXPECT_FALSE(fromExport(QByteArray("[").repeated(100000)).ok());
    EXPECT_FALSE(fromSessionsIni("[Sessions\\" + QByteArray("a/").repeated(100) + "x]\nHostName=h\n").ok());
    // A folder the address book could not hold, whichever reader found it (a control character in its name).
    EXPECT_FALSE(fromSessionsIni("[Sessions\\Work\x0fWeb/Upload]\nHostName=h\n").ok());
    EXPECT_FALSE(fromSiteManagerXml("<FileZilla3><Servers><Folder>Wo\x01rk<Server><Host>h</Host><Name>s</Name>"
                                    "</Server></Folder></Servers></FileZilla3>")
                     .ok());
    EXPECT_FALSE(fromExport("{\"format\":\"velquin-address-book\",\"version\":1,\"sites\":"
                            "[{\"name\":\"s\",\"host\":\"h\",\"folder\":\"a\\u0007b\"}]}")
                     .ok());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Too large: refused before it is read (a sparse file costs no disk).
    QFile big(dir.filePath("huge.xml"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(kMaxFileSize + 1));
    big.close();
    const SiteImport huge = readFile(big.fileName());
    EXPECT_FALSE(huge.ok());
    EXPECT_TRUE(huge.error.contains("larger than any address book")) << huge.error.toStdString();
    EXPECT_FALSE(readFile(dir.filePath("missing")).ok());
}

TEST(SiteImport, TheExportReadsBackWithPasswordsOnlyWhenSealedAndTheRightPassphraseGiven)
{
    cSiteRecord a;
    a.SiteName = "Alpha";
    a.FTP = "a.example";
    a.Port = "2121";
    a.UserName = "al";
    a.PassWord = QString::fromUtf8("pässwörd");
    a.tls = TlsMode::Implicit;
    a.active = true;
    a.folder = "Work/Deep";
    a.remoteDir = "/r";
    a.localDir = "/l";
    a.charset = "windows-1251";
    a.maxConnections = 4;
    a.timeOffsetMinutes = -90;
    a.bookmarks = {{"b", "/bl", "/br"}};
    cSiteRecord b;
    b.SiteName = "Beta";
    b.FTP = "b.example";
    b.Port = "22";
    b.protocol = RemoteProtocol::Sftp;
    b.keyFile = "/k";
    b.PassWord = "second";
    const auto same = [](const cSiteRecord& x, const cSiteRecord& y, bool passwords) {
        EXPECT_EQ(x.SiteName, y.SiteName);
        EXPECT_EQ(x.FTP, y.FTP);
        EXPECT_EQ(x.Port, y.Port);
        EXPECT_EQ(x.UserName, y.UserName);
        EXPECT_EQ(x.tls, y.tls);
        EXPECT_EQ(x.protocol, y.protocol);
        EXPECT_EQ(x.binary, y.binary);
        EXPECT_EQ(x.active, y.active);
        EXPECT_EQ(x.folder, y.folder);
        EXPECT_EQ(x.keyFile, y.keyFile);
        EXPECT_EQ(x.remoteDir, y.remoteDir);
        EXPECT_EQ(x.localDir, y.localDir);
        EXPECT_EQ(x.charset, y.charset);
        EXPECT_EQ(x.maxConnections, y.maxConnections);
        EXPECT_EQ(x.timeOffsetMinutes, y.timeOffsetMinutes);
        EXPECT_EQ(x.bookmarks, y.bookmarks);
        EXPECT_EQ(x.PassWord, passwords ? y.PassWord : QString());
    };

    const QByteArray open = toExport({a, b});
    EXPECT_FALSE(open.contains("second"));
    SiteImport r = fromExport(open);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(r.sites.size(), 2);
    same(r.sites[0], a, false);
    same(r.sites[1], b, false);

    const QByteArray sealed = toExport({a, b}, "correct horse");
    EXPECT_FALSE(sealed.contains("second"));
    r = fromExport(sealed, [] { return QStringLiteral("correct horse"); });
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    same(r.sites[0], a, true);
    same(r.sites[1], b, true);

    r = fromExport(sealed, [] { return QStringLiteral("wrong"); });
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.sites.isEmpty());
    // Declining the passphrase still brings the sites, without passwords, and says so.
    r = fromExport(sealed, [] { return QString(); });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.sites.size(), 2);
    EXPECT_TRUE(r.sites[0].PassWord.isEmpty());
    EXPECT_FALSE(r.warnings.isEmpty());
    // A changed sealed text does not open.
    QByteArray tampered = sealed;
    const qsizetype at = tampered.indexOf("vq2:export:") + 20;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(fromExport(tampered, [] { return QStringLiteral("correct horse"); }).ok());

    // readFile tells the kinds apart by their content.
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& data) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    EXPECT_EQ(readFile(write("export.json", sealed), [] { return QStringLiteral("correct horse"); }).sites.size(), 2);
    EXPECT_EQ(readFile(write("sitemanager.xml", "\xEF\xBB\xBF" + kSiteManager)).sites.size(), 5);
    EXPECT_EQ(readFile(write("WinSCP.ini", "[Sessions\\x]\nHostName=h\n")).sites.size(), 1);
    EXPECT_EQ(readFile(write("config", "Host h\n")).sites.size(), 1);
}

} // namespace
} // namespace velquin
