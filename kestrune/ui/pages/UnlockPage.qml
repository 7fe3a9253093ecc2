import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../components"

// The chosen account is locked: master password, or PIN when one is set.
FocusScope {
    id: page
    objectName: "unlockPage"
    property string error: ""
    readonly property bool lockedOut: uiBridge.lockoutRemaining > 0
    property bool usePin: false
    onErrorChanged: Shell.announce(error)

    function focusField() {
        if (usePin && uiBridge.isPinSet)
            pinField.forceActiveFocus()
        else
            passwordField.forceActiveFocus()
    }
    function failureText() {
        var n = uiBridge.failedAttempts
        return n === 1 ? qsTr("Wrong master password. 1 failed attempt.")
                       : qsTr("Wrong master password. %1 failed attempts.").arg(n)
    }
    function submit() {
        if (page.lockedOut || Shell.busy)
            return
        page.error = ""
        if (page.usePin && uiBridge.isPinSet) {
            var pin = pinField.text
            if (pin.length === 0) {
                error = qsTr("Enter your PIN.")
                focusField()
                return
            }
            Shell.runBusy(qsTr("Unlocking…"), function () { uiBridge.unlockWithPinAsync(pin) })
        } else {
            var secret = passwordField.text
            if (secret.length === 0) {
                error = qsTr("Enter your master password.")
                focusField()
                return
            }
            Shell.runBusy(qsTr("Unlocking…"), function () { uiBridge.unlockVaultAsync(secret) })
        }
    }
    // The answer of an unlock that failed (a success changes the screen).
    function unlockFailed(operation: string, message: string) {
        if (operation === "unlockWithPin") {
            pinField.text = ""
            if (message === "PIN removed") {
                page.usePin = false   // the notice above says why
                page.error = ""
            } else {
                page.error = page.lockedOut ? ""
                           : message === "wrong password" ? page.failureText()
                           : qsTr("That PIN did not unlock the vault.")
            }
        } else {
            passwordField.text = ""
            page.error = page.lockedOut ? ""
                       : message === "wrong password" ? page.failureText()
                       : qsTr("The vault could not be unlocked. Try again.")
        }
        page.focusField()
    }

    Connections {
        target: uiBridge
        function onOperationFinished(operation: string, ok: bool, message: string) {
            if (!ok && (operation === "unlockVault" || operation === "unlockWithPin"))
                page.unlockFailed(operation, message)
        }
    }

    Component.onCompleted: {
        usePin = uiBridge.isPinSet
        focusField()
    }
    onLockedOutChanged: if (!lockedOut) { error = ""; focusField() } else Shell.announce(qsTr("Too many failed attempts. Try again in %1 s.").arg(uiBridge.lockoutRemaining))
    Keys.onEscapePressed: uiBridge.signInBack()

    Rectangle { anchors.fill: parent; color: Theme.bg }

    ColumnLayout {
        width: Math.min(400, page.width - 2 * Theme.xl)
        anchors.centerIn: parent
        spacing: Theme.m

        Avatar {
            Layout.alignment: Qt.AlignHCenter
            name: uiBridge.userName || uiBridge.userEmail
            size: 64
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: uiBridge.userName || qsTr("(no name)")
            color: Theme.text
            font.pixelSize: Theme.fontHeading
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Text {
            Layout.fillWidth: true
            Layout.bottomMargin: Theme.s
            horizontalAlignment: Text.AlignHCenter
            text: uiBridge.userEmail
            visible: text.length > 0
            color: Theme.textMuted
            font.pixelSize: Theme.fontBody
            elide: Text.ElideRight
        }
        Text {
            objectName: "pinNotice"
            Layout.fillWidth: true
            visible: text.length > 0
            text: uiBridge.pinNotice
            color: Theme.warning
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        TabBar {
            id: tabs
            objectName: "unlockTabs"
            Layout.fillWidth: true
            visible: uiBridge.isPinSet
            currentIndex: page.usePin ? 1 : 0
            onCurrentIndexChanged: { page.usePin = currentIndex === 1; page.error = ""; page.focusField() }
            background: Rectangle { color: Theme.surface; radius: Theme.radius }
            Repeater {
                model: [qsTr("Master password"), qsTr("PIN")]
                TabButton {
                    id: tab
                    required property string modelData
                    text: modelData
                    font.pixelSize: Theme.fontBody
                    contentItem: Text {
                        text: tab.text
                        font: tab.font
                        color: tab.checked ? Theme.text : Theme.textMuted
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: Theme.radius
                        color: tab.checked ? Theme.raised : "transparent"
                        border.width: tab.visualFocus ? 2 : 0
                        border.color: Theme.focusRing
                    }
                }
            }
        }
        PasswordField {
            id: passwordField
            objectName: "unlockPasswordField"
            Layout.fillWidth: true
            visible: !(page.usePin && uiBridge.isPinSet)
            enabled: !page.lockedOut && !Shell.busy
            placeholderText: qsTr("Master password")
            invalid: page.error.length > 0
            errorText: page.error
            onAccepted: page.submit()
        }
        PasswordField {
            id: pinField
            objectName: "unlockPinField"
            Layout.fillWidth: true
            visible: page.usePin && uiBridge.isPinSet
            enabled: !page.lockedOut && !Shell.busy
            placeholderText: qsTr("PIN")
            invalid: page.error.length > 0
            errorText: page.error
            onAccepted: page.submit()
        }
        Text {
            // The tries left, and before the last one that it removes the PIN.
            objectName: "pinTries"
            Layout.fillWidth: true
            visible: page.usePin && uiBridge.isPinSet
            Layout.minimumHeight: fontMetrics.height
            text: uiBridge.pinTriesText
            color: uiBridge.pinTriesLeft === 1 ? Theme.danger : Theme.warning
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "unlockError"
            Layout.fillWidth: true
            // Holds two lines while empty, so nothing below moves when it fills.
            Layout.minimumHeight: 2 * fontMetrics.height
            FontMetrics { id: fontMetrics; font.pixelSize: Theme.fontBody }
            text: page.lockedOut
                  ? qsTr("Too many failed attempts. Try again in %1 s.").arg(uiBridge.lockoutRemaining)
                  : page.error
            color: page.lockedOut ? Theme.warning : Theme.danger
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        KButton {
            objectName: "unlockButton"
            Layout.fillWidth: true
            kind: "primary"
            text: qsTr("Unlock")
            enabled: !page.lockedOut && !Shell.busy
            onClicked: page.submit()
        }
        KButton {
            objectName: "switchAccountButton"
            Layout.fillWidth: true
            kind: "ghost"
            text: qsTr("Switch account")
            onClicked: uiBridge.signInBack()
        }
    }
}
