#pragma once

#include <QRandomGenerator>
#include <QTcpServer>

namespace velquin::test {

// The session takes ports from 0 to 32767 only, so test servers listen on a
// free port in that range (below the kernel's ephemeral ports).
constexpr int kLowPortMin = 10000;
constexpr int kLowPortMax = 32767;

inline bool listenOnLowPort(QTcpServer& server)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(kLowPortMin, kLowPortMax + 1));
        if (server.listen(QHostAddress::LocalHost, port))
            return true;
    }
    return false;
}

} // namespace velquin::test
