import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// Asks for the master password before a step that needs the account owner
// (setting a PIN, wiping, exporting, restoring). The bridge checks it against
// the stored hash off the window's thread; a wrong one counts toward the
// lockout as a wrong unlock does. The action is given the password, for the
// steps that hand it on. With checkedHere false the prompt only asks (for a
// password the step itself checks, such as a backup's earlier one).
Dialog {
    id: dialog
    objectName: "masterPasswordPrompt"
    property string message: ""
    property string error: ""
    onErrorChanged: Shell.announce(error)
    property var onVerified: null
    property bool checking: false
    property bool checkedHere: true
    property string placeholder: qsTr("Master password")
    readonly property bool lockedOut: uiBridge.lockoutRemaining > 0

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 440) - 2 * Theme.xl)
    padding: Theme.xl
    closePolicy: Popup.CloseOnEscape

    // Opens the prompt; action runs once the right master password is given.
    function ask(title: string, message: string, action: var) {
        dialog.checkedHere = true
        dialog.placeholder = qsTr("Master password")
        dialog.title = title
        dialog.message = message
        dialog.onVerified = action
        dialog.error = ""
        field.text = ""
        dialog.open()
    }
    // Asks for a password that the action checks itself.
    function askOnly(title: string, message: string, placeholder: string, action: var) {
        dialog.ask(title, message, action)
        dialog.checkedHere = false
        dialog.placeholder = placeholder
    }
    function submit() {
        if ((dialog.lockedOut && dialog.checkedHere) || dialog.checking || field.text.length === 0)
            return
        if (!dialog.checkedHere) {
            var given = field.text
            var step = dialog.onVerified
            dialog.onVerified = null
            dialog.close()
            if (step)
                step(given)
            return
        }
        dialog.error = ""
        dialog.checking = true
        uiBridge.verifyMasterPasswordAsync(field.text)
    }
    function answered(ok: bool, message: string) {
        dialog.checking = false
        var password = field.text
        field.text = ""
        if (!ok) {
            dialog.error = dialog.lockedOut || message === "locked out" ? ""
                         : message === "wrong password" ? qsTr("Wrong master password.")
                         : qsTr("The master password could not be checked. Try again.")
            field.forceActiveFocus()
            return
        }
        var action = dialog.onVerified
        dialog.onVerified = null
        dialog.close()
        if (action)
            action(password)
    }
    onOpened: field.forceActiveFocus()
    onClosed: field.text = ""

    Connections {
        target: uiBridge
        enabled: dialog.checking
        function onOperationFinished(operation: string, ok: bool, message: string) {
            if (operation === "verifyMasterPassword")
                dialog.answered(ok, message)
        }
    }

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusLarge
        border.color: Theme.borderStrong
    }
    header: Text {
        text: dialog.title
        color: Theme.text
        font.pixelSize: Theme.fontTitle
        font.weight: Font.DemiBold
        leftPadding: Theme.xl
        rightPadding: Theme.xl
        topPadding: Theme.xl
        elide: Text.ElideRight
    }
    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.m
        Text {
            Layout.fillWidth: true
            text: dialog.message
            color: Theme.textMuted
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        PasswordField {
            id: field
            objectName: "masterPromptField"
            Layout.fillWidth: true
            placeholderText: dialog.placeholder
            enabled: (!dialog.lockedOut || !dialog.checkedHere) && !dialog.checking
            invalid: dialog.error.length > 0
            errorText: dialog.error
            onAccepted: dialog.submit()
            Keys.onEscapePressed: dialog.close()
        }
        Text {
            objectName: "masterPromptError"
            Layout.fillWidth: true
            // Holds its line while empty: the prompt neither grows nor
            // re-centres when an error appears.
            Layout.minimumHeight: promptMetrics.height
            FontMetrics { id: promptMetrics; font.pixelSize: Theme.fontBody }
            text: dialog.lockedOut && dialog.checkedHere ? qsTr("Too many failed attempts. Try again in %1 s.").arg(uiBridge.lockoutRemaining)
                                   : dialog.error
            color: dialog.lockedOut && dialog.checkedHere ? Theme.warning : Theme.danger
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.topMargin: Theme.s
            Layout.fillWidth: true
            spacing: Theme.s
            Item { Layout.fillWidth: true }
            KButton {
                text: qsTr("Cancel")
                onClicked: dialog.close()
                Keys.onEscapePressed: dialog.close()
            }
            KButton {
                objectName: "masterPromptButton"
                text: dialog.checking ? qsTr("Checking…") : qsTr("Continue")
                kind: "primary"
                enabled: (!dialog.lockedOut || !dialog.checkedHere) && !dialog.checking && field.text.length > 0
                onClicked: dialog.submit()
                Keys.onEscapePressed: dialog.close()
            }
        }
    }
}
