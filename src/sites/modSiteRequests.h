#pragma once

#include "session/ConnectRequest.h"

namespace velquin {

struct cSiteRecord;
struct LaunchAddress;

// The connect request of an address book entry: its server, login, modes,
// TLS mode and (for SFTP) key file, named by the site's name.
ConnectRequest SiteRequest(const cSiteRecord& site);
// The connect request of an address given at start: its server, login and
// folder, passive and binary, named by its host as it may be shown.
ConnectRequest AddressRequest(const LaunchAddress& address);
// The same with the login the address book keeps for that server (a site of
// the same protocol, server, port and, where the address names one, user),
// unless the address gives a password: *siteId the site's ID (0: none). An
// address without a user and without a site is an anonymous FTP login (SFTP:
// the local user). *askPassword: no site and no password, but a user: the
// caller asks for the password.
ConnectRequest LaunchRequest(const LaunchAddress& address, int* siteId, bool* askPassword);

} // namespace velquin
