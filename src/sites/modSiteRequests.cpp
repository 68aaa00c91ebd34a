#include "sites/modSiteRequests.h"

#include "platform/OutsideText.h"
#include "sites/cSiteRecord.h"
#include "sites/cSiteStore.h"
#include "sites/modLaunchAddress.h"

namespace velquin {

namespace {

std::optional<cSiteRecord> findSite(const LaunchAddress& address)
{
    cSiteStore store;
    if (!store.OpenStore())
        return std::nullopt;
    for (const auto& listed : store.ListSites()) {
        const auto site = store.FindSite(listed.first);
        if (!site || site->protocol != address.protocol)
            continue;
        if (site->FTP.trimmed().compare(address.host, Qt::CaseInsensitive) != 0)
            continue;
        bool numeric = false;
        const uint port = site->Port.trimmed().toUInt(&numeric);
        if (!numeric || port != address.port)
            continue;
        if (!address.user.isEmpty() && site->UserName != address.user)
            continue;
        return site;
    }
    return std::nullopt;
}

QString localUserName()
{
    const QString name = qEnvironmentVariable("USER");
    return name.isEmpty() ? qEnvironmentVariable("LOGNAME") : name;
}

} // namespace

ConnectRequest SiteRequest(const cSiteRecord& site)
{
    ConnectRequest request;
    request.protocol = site.protocol;
    request.host = site.FTP;
    request.port = site.Port;
    request.user = site.UserName;
    request.password = site.PassWord;
    request.tls = site.tls;
    request.active = site.active;
    request.binary = site.binary;
    if (site.protocol == RemoteProtocol::Sftp)
        request.keyFile = site.keyFile.trimmed();
    request.caption = site.SiteName;
    request.folder = site.remoteDir.trimmed();
    request.localFolder = site.localDir.trimmed();
    request.charset = site.charset;
    request.timeOffsetMinutes = site.timeOffsetMinutes;
    request.proxy = site.proxy;
    request.limits = SiteLimits::make(site.downloadLimitKiB, site.uploadLimitKiB);
    return request;
}

ConnectRequest AddressRequest(const LaunchAddress& address)
{
    ConnectRequest request;
    request.protocol = address.protocol;
    request.host = address.host;
    request.port = QString::number(address.port);
    request.user = address.user;
    request.password = address.password;
    request.tls = address.tls;
    request.active = false;
    request.binary = true;
    request.caption = OutsideText::shown(address.host);
    request.folder = address.path.isEmpty() ? QStringLiteral("/") : address.path;
    return request;
}

ConnectRequest LaunchRequest(const LaunchAddress& address, int* siteId, bool* askPassword)
{
    const bool sftp = address.protocol == RemoteProtocol::Sftp;
    ConnectRequest request = AddressRequest(address);
    *siteId = 0;
    *askPassword = false;
    if (address.passwordGiven) {
        if (request.user.isEmpty())
            request.user = sftp ? localUserName() : QStringLiteral("anonymous");
        return request;
    }
    if (const auto site = findSite(address)) {
        *siteId = site->ID;
        const ConnectRequest kept = SiteRequest(*site);
        request.user = kept.user;
        request.password = kept.password;
        request.keyFile = site->keyFile;
        request.active = kept.active;
        request.binary = kept.binary;
    } else if (request.user.isEmpty() && !sftp) {
        // An address without a user is an anonymous login, as a link to public files means.
        request.user = QStringLiteral("anonymous");
        request.password = QStringLiteral("anonymous@");
    } else {
        if (request.user.isEmpty())
            request.user = localUserName();
        *askPassword = true;
    }
    return request;
}

} // namespace velquin
