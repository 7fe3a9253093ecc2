import QtQuick
import QtTest

// Five wrong master passwords: the countdown, with the fields off.
KestruneTestCase {
    name: "Lockout"

    function initTestCase() {
        openApp()
        registerAccount("Edsger Dijkstra", "ewd@example.org", "goto considered")
        keyClick(Qt.Key_L, Qt.ControlModifier)
        screenIs("unlock")
    }

    function test_1_counts_then_locks_out() {
        for (var n = 1; n <= 4; ++n) {
            unlockWith("guess " + n)
            tryCompare(visibleItem("unlockError"), "text",
                       n === 1 ? "Wrong master password. 1 failed attempt."
                               : "Wrong master password. " + n + " failed attempts.", 15000)
        }
        unlockWith("guess 5")
        tryVerify(function () { return uiBridge.lockoutRemaining > 0 }, 15000)
        var error = visibleItem("unlockError")
        verify(/^Too many failed attempts\. Try again in (30|29) s\.$/.test(error.text), error.text)
        verify(!visibleItem("unlockPasswordField").enabled)
        verify(!visibleItem("unlockButton").enabled)
        shot("30-lockout")
        tryVerify(function () { return /in 2[0-7] s\.$/.test(error.text) }, 5000, "the countdown runs")
    }

    function test_2_switch_account_stays_reachable() {
        verify(visibleItem("switchAccountButton").enabled)
        click("switchAccountButton")
        screenIs("chooser")
    }
}
