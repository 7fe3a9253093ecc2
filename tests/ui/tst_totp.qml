import QtQuick
import QtTest

// The detail pane's one-time code: shown with its countdown for a credential
// whose notes carry an otpauth://totp/ line, copied by button and Ctrl+T.
KestruneTestCase {
    name: "Totp"
    readonly property string uri: "otpauth://totp/Example:ada?secret=JBSWY3DPEHPK3PXP&issuer=Example"

    function initTestCase() {
        openApp()
        registerAccount("Ada Lovelace", "ada@example.org", "difference engine 1843")
    }

    function addWithNotes(service, notes) {
        click("addButton")
        visibleItem("credentialForm")
        typeInto("serviceField", service)
        typeInto("passwordField", "pw-" + service)
        typeInto("notesField", notes)
        click("saveButton")
        tryCompare(uiBridge, "isAddingCredential", false)
        tryCompare(visibleItem("detailTitle"), "text", service)
    }
    function codeNow() {
        return uiBridge.totpCode(uiBridge.selectedId).code
    }

    function test_1_code_with_countdown_and_copy() {
        addWithNotes("Example", uri)
        var shown = visibleItem("totpCode")
        // The pane shows the code due now, in two halves, and the seconds left.
        tryVerify(function () { return shown.text.replace(" ", "") === codeNow() }, 3000)
        compare(shown.text.length, 7)
        compare(visibleItem("totpLabel").text, "Example (ada)")
        // The notes show the line without its secret.
        var notes = visibleItem("detailNotes").text
        verify(notes.indexOf("JBSWY3DPEHPK3PXP") < 0, notes)
        verify(notes.indexOf("otpauth://totp/Example:ada?secret=••••••••&issuer=Example") === 0, notes)
        var remaining = visibleItem("totpRemaining")
        var first = parseInt(remaining.text)
        verify(first >= 1 && first <= 30, remaining.text)
        // The countdown moves on by itself while the credential is shown.
        tryVerify(function () { return parseInt(remaining.text) !== first }, 3000, "the countdown refreshes")

        click("copy_totp")
        tryVerify(function () { return clipboardText() === codeNow() }, 2000)
        uiBridge.clearCopiedClipboard()
        compare(clipboardText(), "")
        visibleItem("credentialList").forceActiveFocus()
        keyClick(Qt.Key_T, Qt.ControlModifier)
        tryVerify(function () { return clipboardText() === codeNow() }, 2000, "Ctrl+T copies the code")
        uiBridge.clearCopiedClipboard()

        win.width = 1280
        win.height = 800
        waitForRendering(win.contentItem)
        shot("totp-1280x800")
        win.width = 900
        win.height = 600
        waitForRendering(win.contentItem)
        var copyButton = visibleItem("copy_totp")
        verify(copyButton.mapToItem(win.contentItem, 0, 0).x + copyButton.width <= win.width,
               "the copy button stays inside the window")
        shot("totp-900x600")
    }

    function test_2_malformed_line_and_none() {
        addWithNotes("Broken", "otpauth://totp/B?secret=JBSWY3DPEHPK3PXP&digits=12")
        compare(visibleItem("totpError").text, "One-time code unavailable: digits out of range (6 to 8)")
        verify(!maybe("totpCode").visible)
        shot("totp-malformed-900x600")
        addWithNotes("Plain", "nothing to see")
        tryVerify(function () { return !maybe("totpRow").visible }, 2000, "no code row without an otpauth line")
    }
}
