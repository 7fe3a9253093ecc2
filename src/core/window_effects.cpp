/*
 * Under Windows, gives the window its backdrop, then keeps its capture exclusion in step with a
 * stored setting: a helper object hears the controller's change signal, asks for the value through
 * the meta-object and hands the result to the Win32 layer. Elsewhere the entry point does nothing.
 */
#include "core/window_effects.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#ifdef Q_OS_WIN
#include "core/win32_window.h"
#endif

namespace kestrune {

#ifdef Q_OS_WIN
namespace {

// Re-reads disable_screenshots whenever the bridge announces a settings
// change and sets the display affinity to match. A setting that cannot be
// read keeps the current affinity.
class CaptureProtection : public QObject {
    Q_OBJECT
public:
    CaptureProtection(void *hwnd, QObject *controller, QObject *parent)
        : QObject(parent), hwnd_(hwnd), controller_(controller) {}

public Q_SLOTS:
    void refresh()
    {
        if (!controller_)
            return;
        QString value;
        // The direct call has the value ready on return; a queued one could not deliver a return
        // value.
        if (!QMetaObject::invokeMethod(controller_, "getSetting", Qt::DirectConnection,
                                       Q_RETURN_ARG(QString, value),
                                       Q_ARG(QString, QStringLiteral("disable_screenshots"))))
            return;
        // Only the exact text "1" excludes the window; "0", "true" or an empty value lifts the
        // exclusion.
        win32::apply_protection(hwnd_, value == QLatin1String("1"));
    }

private:
    void *hwnd_;
    QPointer<QObject> controller_;
};

} // namespace
#endif

void apply_mica_effect(QObject *window, QObject *controller)
{
#ifndef Q_OS_WIN
    Q_UNUSED(window);
    Q_UNUSED(controller);
#else
    auto *qwindow = qobject_cast<QWindow *>(window);
    if (!qwindow || !controller)
        return;
    void *hwnd = reinterpret_cast<void *>(qwindow->winId());
    if (!hwnd || !win32::apply_backdrop(hwnd))
        return;
    // Owned by the window and deleted with it.
    auto *protection = new CaptureProtection(hwnd, controller, qwindow);
    if (!QObject::connect(controller, SIGNAL(settingsChanged()), protection, SLOT(refresh())))
        return;
    // The signal reports later changes only, so the current value is applied here.
    protection->refresh();
#endif
}

} // namespace kestrune

#ifdef Q_OS_WIN
#include "window_effects.moc"
#endif
