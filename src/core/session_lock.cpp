#include "core/session_lock.h"

#include <QString>

namespace kestrune {
namespace {

const QString LOGIN1_SERVICE = QStringLiteral("org.freedesktop.login1");

} // namespace

SessionLock::SessionLock(const QDBusConnection &session_bus, const QDBusConnection &system_bus, QObject *parent)
    : QObject(parent)
{
    QDBusConnection session = session_bus;
    QDBusConnection system = system_bus;
    if (session.isConnected()) {
        // Any sender and any path: desktops publish the screen saver under
        // different names (KDE's is org.freedesktop.ScreenSaver at
        // /ScreenSaver, GNOME's org.gnome.ScreenSaver); a stray signal can
        // only lock the vault.
        for (const char *iface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
            listening_ += session.connect(QString(), QString(), QString::fromLatin1(iface),
                                          QStringLiteral("ActiveChanged"), this,
                                          SLOT(_on_screen_saver_active_changed(bool)));
    }
    if (system.isConnected()) {
        listening_ += system.connect(LOGIN1_SERVICE, QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                     QStringLiteral("PrepareForSleep"), this, SLOT(_on_prepare_for_sleep(bool)));
        // Every session's Lock: "loginctl lock-sessions" names them all, and
        // locking more often than asked is harmless.
        listening_ += system.connect(LOGIN1_SERVICE, QString(), QStringLiteral("org.freedesktop.login1.Session"),
                                     QStringLiteral("Lock"), this, SLOT(_on_session_lock()));
    }
}

SessionLock::SessionLock(QObject *parent)
    : SessionLock(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), parent)
{
}

void SessionLock::_on_screen_saver_active_changed(bool active)
{
    if (active)
        Q_EMIT lockRequested();
}

void SessionLock::_on_prepare_for_sleep(bool starting)
{
    if (starting)
        Q_EMIT lockRequested();
}

void SessionLock::_on_session_lock()
{
    Q_EMIT lockRequested();
}

} // namespace kestrune
