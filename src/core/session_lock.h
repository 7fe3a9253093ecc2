#pragma once
// Locks the vault with the desktop session: listens on D-Bus for the screen
// saver turning on (org.freedesktop.ScreenSaver and org.gnome.ScreenSaver
// ActiveChanged(true)) on the session bus, and for the login manager's
// PrepareForSleep(true) and session Lock on the system bus, and announces
// each as lockRequested(). A bus that is not there changes nothing.
#include <QDBusConnection>
#include <QObject>

namespace kestrune {

class SessionLock : public QObject {
    Q_OBJECT
public:
    // The buses are given, so that a test can put both on a private bus.
    SessionLock(const QDBusConnection &session_bus, const QDBusConnection &system_bus, QObject *parent = nullptr);
    // The user's session bus and the system bus.
    explicit SessionLock(QObject *parent = nullptr);

    // How many of the signals are being listened for (0: no bus at all).
    int listening() const { return listening_; }

Q_SIGNALS:
    void lockRequested();

private Q_SLOTS:
    void _on_screen_saver_active_changed(bool active);
    void _on_prepare_for_sleep(bool starting);
    void _on_session_lock();

private:
    int listening_ = 0;
};

} // namespace kestrune
