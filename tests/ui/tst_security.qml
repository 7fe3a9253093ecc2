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
    // Pictures of the window at the two sizes the screens are checked at.
    function shots(label) {
        var w = win.width, h = win.height
        win.width = 900; win.height = 600
        shot(label + "-900x600")
        win.width = 1280; win.height = 800
        shot(label + "-1280x800")
        win.width = w; win.height = h
        waitForRendering(win.contentItem)
    }
    function confirmMaster(password) {
        typeInto("masterPromptField", password)
        pressEnter()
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
        // The master password first; a wrong one counts as a failed attempt.
        visibleItem("masterPasswordPrompt")
        shots("19-master-prompt")
        confirmMaster("not my password")
        tryCompare(visibleItem("masterPromptError"), "text", "Wrong master password.", 20000)
        compare(uiBridge.failedAttempts, 1)
        verify(!uiBridge.isPinSet)
        shots("19-master-prompt-wrong")
        confirmMaster(master)
        tryVerify(function () { return uiBridge.isPinSet }, 20000)
        compare(uiBridge.failedAttempts, 0)
        tryCompare(visibleItem("pinMessage"), "text", "PIN set. You can now unlock with it.", 20000)
        verify(!item("pinPersistSwitch").checked, "memory only by default")
        shots("20-settings")
        // Keeping the PIN in the file right after setting it asks nothing more:
        // the master password was just given.
        click("pinPersistSwitch")
        tryCompare(item("pinPersistSwitch"), "checked", true, 20000)
        verify(!item("masterPasswordPrompt").visible, "asked once")
        compare(uiBridge.getSetting("pin_salt").length, 32)
        click("pinPersistSwitch")
        tryCompare(item("pinPersistSwitch"), "checked", false, 20000)
        compare(uiBridge.getSetting("pin_salt"), "")
        verify(uiBridge.isPinSet)
        click("settingsLockButton")
        screenIs("unlock")
        // With a PIN the unlock screen opens on the PIN tab.
        verify(visibleItem("unlockTabs").visible)
        shot("21-unlock-pin")
        compare(visibleItem("pinTries").text, "")
        typeInto("unlockPinField", "000000")
        pressEnter()
        tryCompare(visibleItem("unlockError"), "text", "That PIN did not unlock the vault.", 30000)
        tryCompare(visibleItem("pinTries"), "text", "4 tries left before the PIN is removed.")
        compare(uiBridge.failedAttempts, 0)
        typeInto("unlockPinField", "246810")
        pressEnter()
        screenIs("vault")
        // A new session asks again before the PIN goes into the file.
        openSettings()
        click("pinPersistSwitch")
        visibleItem("masterPasswordPrompt")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !item("masterPasswordPrompt").visible }, 20000)
        verify(!item("pinPersistSwitch").checked)
        compare(uiBridge.settings.pin_persist, "0")
        click("settingsBackButton")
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
        // The keys are derived off the window's thread: the overlay shows and
        // the window keeps painting (the spinner turns) until the answer.
        var frames = 0
        var countFrame = function () { frames++ }
        win.frameSwapped.connect(countFrame)
        pressEnter()
        verify(item("busyOverlay").visible)
        shot("22-busy")
        tryCompare(visibleItem("masterMessage"), "text",
                   "Master password changed. The PIN was removed; set it again if you want it.", 30000)
        win.frameSwapped.disconnect(countFrame)
        verify(frames > 2, "the window stood still during the change: " + frames + " frames")
        verify(!item("busyOverlay").visible)
        verify(!uiBridge.isPinSet)
        shot("22-master-changed")
        keyClick(Qt.Key_L, Qt.ControlModifier)
        screenIs("unlock")
        verify(!item("unlockTabs").visible, "no PIN tab once the PIN is gone")
        verify(visibleItem("unlockPasswordField").activeFocus)
        unlockWith(master)
        tryCompare(visibleItem("unlockError"), "text", "Wrong master password. 1 failed attempt.", 30000)
        unlockWith("second master pass")
        screenIs("vault")
        master = "second master pass"
    }

    function test_3b_five_wrong_pins_and_a_restart_are_explained() {
        openSettings()
        typeInto("pinField", "135790")
        typeInto("pinConfirmField", "135790")
        click("savePinButton")
        confirmMaster(master)
        tryVerify(function () { return uiBridge.isPinSet }, 20000)
        click("settingsLockButton")
        screenIs("unlock")
        for (var i = 0; i < 5; ++i) {
            typeInto("unlockPinField", "000000")
            pressEnter()
            tryVerify(function () { return !uiBridge.operationRunning }, 20000)
            if (i === 3) {
                // Said before the last try.
                tryCompare(visibleItem("pinTries"), "text", "Last try: one more wrong PIN removes the PIN.")
                shots("24-unlock-pin-last-try")
            }
        }
        tryVerify(function () { return !uiBridge.isPinSet }, 20000)
        compare(visibleItem("pinNotice").text,
                "Five wrong PINs in a row removed the PIN. Unlock with your master password.")
        verify(!item("unlockTabs").visible)
        verify(visibleItem("unlockPasswordField").activeFocus)
        compare(uiBridge.failedAttempts, 0)
        shots("24-unlock-pin-removed")
        unlockWith(master)
        screenIs("vault")

        // What a restart leaves: no PIN, and the account's note that one was
        // held in memory by the last run.
        keyClick(Qt.Key_L, Qt.ControlModifier)
        screenIs("unlock")
        uiBridge.setSetting("pin_in_memory", "1")
        tryVerify(function () { return visibleItem("pinNotice").text.indexOf("only until Kestrune closed") >= 0 }, 20000)
        shots("25-unlock-after-restart")
        unlockWith(master)
        screenIs("vault")
    }

    function test_4_wipe_needs_the_typed_word() {
        openSettings()
        click("backupButton")
        compare(visibleItem("backupMessage").text, "Backup written.")
        click("wipeButton")
        confirmMaster(master)
        // The check runs off the window's thread; the question follows it.
        tryVerify(function () { return item("wipeDialog").opened }, 20000)
        var ok = inside("wipeDialog", "confirmButton")
        verify(!ok.enabled)
        // It says what happens to the backups.
        verify(item("wipeDialog").message.indexOf("in every backup copy") >= 0, item("wipeDialog").message)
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
        tryCompare(item("notice"), "shownText", "The account was wiped, from the vault and from its backups.")
        compare(uiBridge.isRegistered, false)
        compare(uiBridge.allUsers.length, 0)
        compare(maybe("settingsPage"), null)
    }
}
