import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../components"

// First run, or "add account" from the chooser: a new account with its
// master password.
FocusScope {
    id: page
    objectName: "registerPage"
    property string error: ""
    // A weak master password was shown with its crack time and warning;
    // only a deliberate press of "Use this weak password" then uses it (Enter
    // in a field does not). Typing resets the question.
    property bool weakAsked: false
    onErrorChanged: Shell.announce(error)
    onWeakAskedChanged: if (weakAsked) Shell.announce(weakText.text)

    // deliberate: the create button itself, not Enter in a field.
    function submit(deliberate: bool) {
        error = ""
        if (password.text.length === 0) {
            error = qsTr("Choose a master password.")
            password.forceActiveFocus()
            return
        }
        if (confirm.text !== password.text) {
            error = qsTr("The two passwords do not match.")
            confirm.forceActiveFocus()
            return
        }
        // Name and e-mail too, before anything slow starts.
        var problem = uiBridge.registrationProblem(fullName.text, email.text)
        if (problem.length > 0) {
            error = problem
            if (fullName.text.trim().length === 0)
                fullName.forceActiveFocus()
            else
                email.forceActiveFocus()
            return
        }
        if (strength.weak && !weakAsked) {
            weakAsked = true
            chooseAnotherButton.forceActiveFocus()
            return
        }
        if (strength.weak && !deliberate)
            return

        var name = fullName.text.trim()
        var mail = email.text.trim()
        var secret = password.text
        Shell.runBusy(qsTr("Creating your vault…"), function () { uiBridge.registerVaultAsync(name, mail, secret) })
    }

    Connections {
        target: uiBridge
        function onOperationFinished(operation: string, ok: bool, message: string) {
            if (operation === "registerVault" && !ok && message !== "busy" && message !== "cancelled")
                page.error = message !== "failed" && message.length > 0 ? message
                                                                        : qsTr("The account could not be created.")
        }
    }

    Component.onCompleted: fullName.forceActiveFocus()
    Keys.onEscapePressed: if (uiBridge.isRegistered) uiBridge.signInBack()

    Rectangle { anchors.fill: parent; color: Theme.bg }

    Flickable {
        id: flick
        anchors.fill: parent
        // The weak-password question and its answers come into view, also
        // at 900×600, once the layout has grown to hold them.
        onContentHeightChanged: if (page.weakAsked) contentY = Math.max(0, contentHeight - height)
        contentHeight: Math.max(height, box.y + box.implicitHeight + Theme.xl)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: box
            width: Math.min(420, page.width - 2 * Theme.xl)
            anchors.horizontalCenter: parent.horizontalCenter
            // Centred on the form as it first shows: an error or the weak
            // password's note below grows it downwards, nothing above moves.
            property real settledHeight: 0
            Component.onCompleted: settledHeight = implicitHeight
            y: Math.max(Theme.xl, (flick.height - (settledHeight > 0 ? settledHeight : implicitHeight)) / 2)
            spacing: Theme.m

            Image {
                Layout.alignment: Qt.AlignHCenter
                source: Theme.icon("kestrune.svg")
                sourceSize.width: 56
                sourceSize.height: 56
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: uiBridge.isRegistered ? qsTr("Add an account") : qsTr("Welcome to Kestrune")
                color: Theme.text
                font.pixelSize: Theme.fontHeading
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                Layout.bottomMargin: Theme.s
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Your master password unlocks the vault. It cannot be recovered, so choose one you will remember.")
                color: Theme.textMuted
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
            FieldLabel { text: qsTr("FULL NAME") }
            KTextField {
                id: fullName
                objectName: "fullNameField"
                Layout.fillWidth: true
                placeholderText: qsTr("Full name")
                onAccepted: email.forceActiveFocus()
            }
            FieldLabel { text: qsTr("E-MAIL") }
            KTextField {
                id: email
                objectName: "emailField"
                Layout.fillWidth: true
                placeholderText: qsTr("E-mail address")
                accessibleName: qsTr("E-mail")
                inputMethodHints: Qt.ImhEmailCharactersOnly
                onAccepted: password.forceActiveFocus()
            }
            FieldLabel { text: qsTr("MASTER PASSWORD") }
            PasswordField {
                id: password
                objectName: "passwordField"
                onTextChanged: {
                    page.weakAsked = false
                    if (page.error === qsTr("Choose a master password.") && text.length > 0)
                        page.error = ""
                }
                Layout.fillWidth: true
                placeholderText: qsTr("Master password")
                revealed: reveal.checked
                invalid: page.error.length > 0 && text.length === 0
                errorText: page.error
                onAccepted: confirm.forceActiveFocus()
                onRevealedChanged: reveal.checked = revealed
            }
            StrengthMeter {
                id: strength
                objectName: "strengthMeter"
                Layout.fillWidth: true
                password: password.text
                userInputs: [fullName.text, email.text]
            }
            FieldLabel { text: qsTr("CONFIRM MASTER PASSWORD") }
            PasswordField {
                id: confirm
                objectName: "confirmField"
                Layout.fillWidth: true
                placeholderText: qsTr("Repeat the master password")
                accessibleName: qsTr("Confirm master password")
                errorText: qsTr("The two passwords do not match.")
                revealed: reveal.checked
                invalid: confirm.text.length > 0 && confirm.text !== password.text
                onAccepted: page.submit(false)
                onRevealedChanged: reveal.checked = revealed
            }
            CheckBox {
                id: reveal
                objectName: "revealCheck"
                text: qsTr("Show passwords")
                // The box lines up with the fields' left edge.
                leftPadding: 0
                palette.windowText: Theme.textMuted
                font.pixelSize: Theme.fontBody
            }
            Text {
                objectName: "registerError"
                Layout.fillWidth: true
                visible: page.error.length > 0
                text: page.error
                color: Theme.danger
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
            Rectangle {
                objectName: "weakPasswordNotice"
                Layout.fillWidth: true
                // Gives way to a later error (the password stays accepted).
                visible: page.weakAsked && page.error.length === 0
                implicitHeight: weakText.implicitHeight + 2 * Theme.m
                radius: Theme.radius
                color: Theme.dangerBg
                border.color: Theme.danger
                Text {
                    id: weakText
                    anchors.fill: parent
                    anchors.margins: Theme.m
                    text: qsTr("This master password is weak: an attacker with a copy of the vault would have it %1.").arg(strength.crackText())
                          + (strength.warning.length > 0 ? " " + strength.warning + "." : "")
                          + " " + qsTr("Choose a stronger one, or create the vault with it anyway.")
                    color: Theme.text
                    font.pixelSize: Theme.fontBody
                    wrapMode: Text.Wrap
                }
            }
            KButton {
                objectName: "createButton"
                Layout.fillWidth: true
                Layout.topMargin: Theme.s
                kind: page.weakAsked ? "danger" : "primary"
                text: page.weakAsked ? qsTr("Use this weak password") : qsTr("Create vault")
                enabled: !Shell.busy
                onClicked: page.submit(true)
            }
            RowLayout {
                Layout.fillWidth: true
                visible: page.weakAsked && page.error.length === 0
                spacing: Theme.s
                KButton {
                    id: chooseAnotherButton
                    objectName: "chooseAnotherButton"
                    Layout.fillWidth: true
                    kind: "primary"
                    text: qsTr("Choose another")
                    onClicked: {
                        password.text = ""
                        confirm.text = ""
                        password.forceActiveFocus()
                    }
                }
                KButton {
                    objectName: "generateMasterButton"
                    Layout.fillWidth: true
                    text: qsTr("Generate one")
                    Accessible.description: qsTr("Fills in a long random passphrase and shows it")
                    onClicked: {
                        var phrase = uiBridge.generatePassphrase(6, "-")
                        password.text = phrase
                        confirm.text = phrase
                        reveal.checked = true
                        confirm.forceActiveFocus()
                    }
                }
            }
            KButton {
                objectName: "backButton"
                Layout.fillWidth: true
                visible: uiBridge.isRegistered
                kind: "ghost"
                text: qsTr("Back to accounts")
                onClicked: uiBridge.signInBack()
            }
        }
    }
}
