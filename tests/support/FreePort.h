#pragma once

#include <QTcpServer>

namespace velquin::test {

// Test servers listen on any free loopback port the kernel hands out.
inline bool listenOnFreePort(QTcpServer& server) { return server.listen(QHostAddress::LocalHost, 0); }

} // namespace velquin::test
