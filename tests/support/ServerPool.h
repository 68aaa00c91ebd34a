/*
 * Hands out shared FTP servers from a map kept for the whole process, so tests that ask for the
 * same kind and MLSD setting use one server and see each other's files. Failures are kept too.
 */
#pragma once

#include "support/FtpServerProcess.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace velquin::test {

// Real servers for a test binary: each kind starts once, on first use, and
// lives until the process ends.
struct ServerSpec {
    FtpServerProcess::Kind kind;
    bool noMlsd = false;
    // Not part of the key: specs that differ only here share a server.
    const char* name;
};

inline FtpServerProcess* pooledServer(const ServerSpec& wanted, QString* why)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<FtpServerProcess>> servers;
    static std::map<std::pair<int, bool>, QString> failures;
    const auto key = std::make_pair(int(wanted.kind), wanted.noMlsd);
    if (auto it = servers.find(key); it != servers.end())
        return it->second.get();
    // A failed start is not tried again; later callers get the first reason at once.
    if (auto it = failures.find(key); it != failures.end()) {
        *why = it->second;
        return nullptr;
    }
    if (!FtpServerProcess::available(wanted.kind, why)) {
        failures[key] = *why;
        return nullptr;
    }
    FtpServerProcess::Options options;
    options.noMlsd = wanted.noMlsd;
    options.readonlyDirs = QStringList{QStringLiteral("locked")};
    auto server = std::make_unique<FtpServerProcess>(wanted.kind, options);
    if (!server->start(why)) {
        failures[key] = *why;
        return nullptr;
    }
    // The map keeps ownership, so callers must not delete the pointer.
    return (servers[key] = std::move(server)).get();
}


} // namespace velquin::test
