import QtQuick
import QtQuick.Window
import QtTest

// What the window settings do when the window is minimised.
KestruneTestCase {
    name: "WindowSettings"

    function initTestCase() {
        openApp()
        registerAccount("Barbara Liskov", "barbara@example.org", "substitution")
    }
    function restore() {
        win.showNormal()
        win.requestActivate()
        tryVerify(function () { return win.visibility !== Window.Minimized && win.visibility !== Window.Hidden })
    }

    function test_minimise_data() {
        return [
            { tag: "Immediately locks", timer: "Immediately", lockOnMinimize: "0", locks: true },
            { tag: "unknown text counts as Immediately", timer: "2 minutes", lockOnMinimize: "0", locks: true },
            { tag: "Never keeps it open", timer: "Never", lockOnMinimize: "0", locks: false },
            { tag: "5 minutes keeps it open", timer: "5 minutes", lockOnMinimize: "0", locks: false },
            { tag: "lock on minimise wins over Never", timer: "Never", lockOnMinimize: "1", locks: true },
        ]
    }
    function test_minimise(data) {
        if (win.screen === "unlock")
            unlockWith("substitution")
        screenIs("vault")
        uiBridge.setSetting("auto_lock_timer", data.timer)
        uiBridge.setSetting("lock_on_minimize", data.lockOnMinimize)
        win.showMinimized()
        tryCompare(win, "visibility", Window.Minimized)
        if (data.locks)
            tryCompare(win, "screen", "unlock")
        else
            compare(win.screen, "vault", "the lock decision runs as the window leaves the screen")
        restore()
    }
}
