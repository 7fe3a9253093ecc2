import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// Asks for the master password before a step that needs the account owner
// (setting a PIN, wiping, exporting). The bridge checks it against the stored
// hash; a wrong one counts toward the lockout as a wrong unlock does.
Dialog {
    id: dialog
    objectName: "masterPasswordPrompt"
    property string message: ""
    property string error: ""
    property var onVerified: null
    readonly property bool lockedOut: uiBridge.lockoutRemaining > 0

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 440) - 2 * Theme.xl)
    padding: Theme.xl
    closePolicy: Popup.CloseOnEscape

    // Opens the prompt; action runs once the right master password is given.
    function ask(title: string, message: string, action: var) {
        dialog.title = title
        dialog.message = message
        dialog.onVerified = action
        dialog.error = ""
        field.text = ""
        dialog.open()
    }
    function submit() {
        if (dialog.lockedOut || field.text.length === 0)
            return
        if (!uiBridge.verifyMasterPassword(field.text)) {
            field.text = ""
            dialog.error = dialog.lockedOut ? "" : qsTr("Wrong master password.")
            field.forceActiveFocus()
            return
        }
        field.text = ""
        var action = dialog.onVerified
        dialog.onVerified = null
        dialog.close()
        if (action)
            action()
    }
    onOpened: field.forceActiveFocus()
    onClosed: field.text = ""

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
            placeholderText: qsTr("Master password")
            enabled: !dialog.lockedOut
            invalid: dialog.error.length > 0
            onAccepted: dialog.submit()
            Keys.onEscapePressed: dialog.close()
        }
        Text {
            objectName: "masterPromptError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.lockedOut ? qsTr("Too many failed attempts. Try again in %1 s.").arg(uiBridge.lockoutRemaining)
                                   : dialog.error
            color: dialog.lockedOut ? Theme.warning : Theme.danger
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
                text: qsTr("Continue")
                kind: "primary"
                enabled: !dialog.lockedOut && field.text.length > 0
                onClicked: dialog.submit()
                Keys.onEscapePressed: dialog.close()
            }
        }
    }
}
