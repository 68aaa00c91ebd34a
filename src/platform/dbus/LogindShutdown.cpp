#include "platform/dbus/LogindShutdown.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace velquin {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kConnection = QStringLiteral("velquin-shutdown");
} // namespace

LogindShutdown::LogindShutdown(QObject* parent)
    : QObject(parent), m_bus(kConnection), m_systemBus(true)
{
}

LogindShutdown::LogindShutdown(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus), m_systemBus(false)
{
}

void LogindShutdown::enableShutdownPrivilege()
{
    // There is no privilege to switch on here: polkit grants or refuses the
    // shut-down with each call. What the call needs is a connection to the
    // system bus, made now and made again if it was lost.
    if (m_systemBus && !m_bus.isConnected()) {
        QDBusConnection::disconnectFromBus(kConnection);
        // The address as the environment gives it now; the D-Bus library
        // would keep the one it saw first.
        const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
        m_bus = address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, kConnection)
                                  : QDBusConnection::connectToBus(address, kConnection);
    }
}

void LogindShutdown::requestShutdown()
{
    enableShutdownPrivilege();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Halt"));
    call << false; // interactive: never wait for a password prompt
    m_lastError.clear();
    if (!m_bus.isConnected()) {
        m_lastError = QStringLiteral("No connection to the system bus.");
        Q_EMIT answered(false, m_lastError);
        return;
    }
    // The answer may take a while (polkit, inhibitors): the clock keeps running meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError())
            m_lastError = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        Q_EMIT answered(!reply.isError(), m_lastError);
    });
}

} // namespace velquin
