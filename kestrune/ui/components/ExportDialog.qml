import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import ".."

// Export to CSV (a plain warning) or to a KeePass database (its new
// password twice, with the strength meter), then the master password
// (checked before the save dialog opens, so a typo costs no choice), the save dialog starting at
// kestrune-export-DATE.csv, and "Replace?" before an existing file is
// overwritten. exportTo() takes a path or a file:// URL (what the save
// dialog gives), so it can also be called directly.
Dialog {
    id: dialog
    objectName: "exportDialog"
    property string message: ""
    property var lastResult: null      // the bridge's answer to the last export
    property bool checking: false      // the master password is being checked
    property bool keepass: false       // a KeePass database rather than CSV

    function start() {
        passwordField.text = ""
        newPassword.text = ""
        newPasswordAgain.text = ""
        dialog.message = ""
        open()
    }
    function chooseFile() {
        if (dialog.checking)
            return
        if (passwordField.text.length === 0) {
            dialog.message = qsTr("Enter your master password.")
            passwordField.forceActiveFocus()
            return
        }
        if (dialog.keepass && newPassword.text.length === 0) {
            dialog.message = qsTr("Choose a password for the KeePass database.")
            newPassword.forceActiveFocus()
            return
        }
        if (dialog.keepass && newPassword.text !== newPasswordAgain.text) {
            dialog.message = qsTr("The two passwords for the KeePass database differ.")
            newPasswordAgain.forceActiveFocus()
            return
        }
        dialog.message = ""
        dialog.checking = true
        uiBridge.verifyMasterPasswordAsync(passwordField.text)
    }
    function passwordChecked(ok: bool, message: string) {
        dialog.checking = false
        if (!ok) {
            dialog.message = message === "wrong password" ? qsTr("Wrong master password.")
                           : uiBridge.lockoutRemaining > 0 ? qsTr("Too many failed attempts. Try again in %1 s.").arg(uiBridge.lockoutRemaining)
                           : qsTr("The master password could not be checked. Try again.")
            passwordField.forceActiveFocus()
            return
        }
        // The name starts as the export's own, never as a file of the folder.
        var name = uiBridge.suggestedExportName()
        if (dialog.keepass)
            name = name.replace(/\.csv$/, ".kdbx")
        saveDialog.selectedFile = saveDialog.currentFolder + "/" + name
        saveDialog.open()
    }
    // The file chosen: an existing one is replaced only when the user says so.
    function targetChosen(file) {
        saveDialog.close()
        var target = String(file)
        if (uiBridge.exportTargetExists(target)) {
            var name = decodeURIComponent(target.substring(target.lastIndexOf("/") + 1))
            replaceDialog.ask(qsTr("Replace the file?"),
                              qsTr("“%1” already exists. Replace it with the export?").arg(name),
                              qsTr("Replace"),
                              function () { dialog.exportTo(target) })
            return
        }
        dialog.exportTo(target)
    }
    function exportTo(file) {
        var pw = passwordField.text
        var target = String(file)
        var options = dialog.keepass ? { "format": "kdbx", "password": newPassword.text } : { "format": "csv" }
        dialog.message = ""
        Shell.runBusy(qsTr("Exporting…"), function () {
            var r = uiBridge.exportCredentials(target, pw, options)
            dialog.lastResult = r
            passwordField.text = ""
            if (r.ok) {
                newPassword.text = ""
                newPasswordAgain.text = ""
            }
            if (r.ok) {
                dialog.close()
                var text = (r.exported === 1 ? qsTr("Exported 1 credential to %1").arg(r.path)
                                             : qsTr("Exported %1 credentials to %2").arg(r.exported).arg(r.path))
                Shell.notify(r.error ? text + " · " + r.error : text, r.error ? "error" : "success")
            } else {
                dialog.message = r.error
                passwordField.forceActiveFocus()
            }
        })
    }

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(460, (Overlay.overlay ? Overlay.overlay.width : 460) - 2 * Theme.xl)
    padding: Theme.xl
    closePolicy: Popup.CloseOnEscape
    title: qsTr("Export credentials")
    onOpened: passwordField.forceActiveFocus()

    FileDialog {
        id: saveDialog
        title: qsTr("Export to")
        fileMode: FileDialog.SaveFile
        defaultSuffix: dialog.keepass ? "kdbx" : "csv"
        nameFilters: dialog.keepass ? [qsTr("KeePass databases (*.kdbx)")] : [qsTr("CSV files (*.csv)")]
        onAccepted: dialog.targetChosen(saveDialog.selectedFile)
    }
    ConfirmDialog {
        id: replaceDialog
        objectName: "replaceDialog"
    }
    Connections {
        target: uiBridge
        enabled: dialog.checking
        function onOperationFinished(operation: string, ok: bool, message: string) {
            if (operation === "verifyMasterPassword")
                dialog.passwordChecked(ok, message)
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
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.s
            KButton {
                objectName: "exportCsvChoice"
                Layout.fillWidth: true
                text: qsTr("CSV file")
                kind: dialog.keepass ? "secondary" : "primary"
                onClicked: { dialog.keepass = false; dialog.message = "" }
            }
            KButton {
                objectName: "exportKeePassChoice"
                Layout.fillWidth: true
                text: qsTr("KeePass database")
                kind: dialog.keepass ? "primary" : "secondary"
                onClicked: { dialog.keepass = true; dialog.message = "" }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            visible: !dialog.keepass
            implicitHeight: warning.implicitHeight + 2 * Theme.m
            radius: Theme.radius
            color: Theme.dangerBg
            border.color: Theme.danger
            Text {
                id: warning
                objectName: "exportWarning"
                anchors.fill: parent
                anchors.margins: Theme.m
                text: qsTr("The file will hold every password and note of this account unencrypted. "
                           + "Anyone who can read the file can read them all. Keep it safe and delete it when you are done. "
                           + "Fields are written exactly as stored: a spreadsheet may run one that starts with =, +, - or @ as a formula, "
                           + "so open the file in a password manager or a text editor rather than a spreadsheet.")
                color: Theme.text
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
        }
        Text {
            objectName: "exportKeePassNote"
            Layout.fillWidth: true
            visible: dialog.keepass
            text: qsTr("A KDBX 4 database that KeePass, KeePassXC and others open, encrypted with the password you choose here. "
                       + "Folders become groups; favourites are tagged \"Favorite\".")
            color: Theme.text
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        FieldLabel {
            visible: dialog.keepass
            text: qsTr("THE NEW DATABASE'S PASSWORD")
        }
        PasswordField {
            id: newPassword
            objectName: "exportKeePassPassword"
            Layout.fillWidth: true
            visible: dialog.keepass
            placeholderText: qsTr("New database's password")
            onTextChanged: dialog.message = ""
            Keys.onEscapePressed: dialog.close()
        }
        StrengthMeter {
            objectName: "exportKeePassStrength"
            Layout.fillWidth: true
            visible: dialog.keepass && newPassword.text.length > 0
            password: newPassword.text
        }
        PasswordField {
            id: newPasswordAgain
            objectName: "exportKeePassPasswordAgain"
            Layout.fillWidth: true
            visible: dialog.keepass
            placeholderText: qsTr("The same password again")
            onTextChanged: dialog.message = ""
            onAccepted: passwordField.forceActiveFocus()
            Keys.onEscapePressed: dialog.close()
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Credentials in the recycle bin are not exported.")
            color: Theme.textFaint
            font.pixelSize: Theme.fontSmall
            wrapMode: Text.Wrap
        }
        FieldLabel {
            visible: dialog.keepass
            text: qsTr("YOUR MASTER PASSWORD")
        }
        PasswordField {
            id: passwordField
            objectName: "exportPasswordField"
            Layout.fillWidth: true
            placeholderText: qsTr("Master password")
            onAccepted: dialog.chooseFile()
            Keys.onEscapePressed: dialog.close()
        }
        Text {
            objectName: "exportMessage"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.message
            color: Theme.danger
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
            }
            KButton {
                objectName: "exportChooseButton"
                kind: dialog.keepass ? "primary" : "danger"
                text: dialog.checking ? qsTr("Checking…") : qsTr("Choose file and export…")
                enabled: !Shell.busy && !dialog.checking
                onClicked: dialog.chooseFile()
            }
        }
    }
}
