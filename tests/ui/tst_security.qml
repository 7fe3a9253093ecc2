import QtQuick
import QtTest

// PIN, master-password change and wiping, through the settings screen.
KestruneTestCase {
    name: "Security"
    property string master: "first master pass"

    function initTestCase() {
        openApp()
        registerAccount("Alan Turing", "alan@example.org", master)
    }
    function openSettings() {
        if (win.screen === "vault" && !win.settingsOpen)
            click("settingsButton")
        visibleItem("settingsPage")
    }

    function test_1_pin_form_refusals_data() {
        return [
            { tag: "too short", pin: "12345", confirm: "12345", message: "The PIN needs at least 6 characters." },
            { tag: "confirmation differs", pin: "123456", confirm: "123465", message: "The two PINs do not match." },
        ]
    }
    function test_1_pin_form_refusals(data) {
        openSettings()
        typeInto("pinField", data.pin)
        typeInto("pinConfirmField", data.confirm)
        pressEnter()
        compare(visibleItem("pinMessage").text, data.message)
        verify(!uiBridge.isPinSet)
    }

    function test_2_set_pin_and_unlock_with_it() {
        openSettings()
        typeInto("pinField", "246810")
        typeInto("pinConfirmField", "246810")
        click("savePinButton")
        tryVerify(function () { return uiBridge.isPinSet }, 20000)
        compare(visibleItem("pinMessage").text, "PIN set. You can now unlock with it.")
        shot("20-settings")
        click("settingsLockButton")
        screenIs("unlock")
        // With a PIN the unlock screen opens on the PIN tab.
        verify(visibleItem("unlockTabs").visible)
        shot("21-unlock-pin")
        typeInto("unlockPinField", "000000")
        pressEnter()
        tryCompare(visibleItem("unlockError"), "text", "That PIN did not unlock the vault.", 15000)
        compare(uiBridge.failedAttempts, 0)
        typeInto("unlockPinField", "246810")
        pressEnter()
        screenIs("vault")
    }

    function test_3_change_master_password() {
        openSettings()
        typeInto("oldMasterField", "wrong old one")
        typeInto("newMasterField", "second master pass")
        typeInto("confirmMasterField", "second master pass")
        click("changeMasterButton")
        tryCompare(visibleItem("masterMessage"), "text",
                   "The master password was not changed. Check the current password.", 20000)
        typeInto("oldMasterField", master)
        typeInto("newMasterField", "second master pass")
        typeInto("confirmMasterField", "second master pass")
        pressEnter()
        tryCompare(visibleItem("masterMessage"), "text",
                   "Master password changed. The PIN was removed; set it again if you want it.", 30000)
        verify(!uiBridge.isPinSet)
        shot("22-master-changed")
        keyClick(Qt.Key_L, Qt.ControlModifier)
        screenIs("unlock")
        verify(!item("unlockTabs").visible, "no PIN tab once the PIN is gone")
        verify(visibleItem("unlockPasswordField").activeFocus)
        unlockWith(master)
        tryCompare(visibleItem("unlockError"), "text", "Wrong master password. 1 failed attempt.", 15000)
        unlockWith("second master pass")
        screenIs("vault")
        master = "second master pass"
    }

    function test_4_wipe_needs_the_typed_word() {
        openSettings()
        click("wipeButton")
        var ok = inside("wipeDialog", "confirmButton")
        verify(!ok.enabled)
        var typed = inside("wipeDialog", "confirmTypedField")
        typed.forceActiveFocus()
        for (var i = 0; i < 3; ++i)
            keyClick("WIP".charAt(i))
        verify(!ok.enabled, "a partial word does not wipe")
        keyClick("E")
        verify(ok.enabled)
        shot("23-wipe-confirm")
        pressEnter()
        screenIs("register")
        compare(uiBridge.isRegistered, false)
        compare(uiBridge.allUsers.length, 0)
        compare(maybe("settingsPage"), null)
    }
}
