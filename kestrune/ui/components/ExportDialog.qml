import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import ".."

// Export to CSV: a plain warning, the master password (checked before the
// save dialog opens, so a typo costs no choice), the save dialog starting at
// kestrune-export-DATE.csv, and "Replace?" before an existing file is
// overwritten. exportTo() takes a path or a file:// URL (what the save
// dialog gives), so it can also be called directly.
Dialog {
    id: dialog
    objectName: "exportDialog"
    property string message: ""
    property var lastResult: null      // the bridge's answer to the last export
    property bool checking: false      // the master password is being checked

    function start() {
        passwordField.text = ""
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
        saveDialog.selectedFile = saveDialog.currentFolder + "/" + uiBridge.suggestedExportName()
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
        dialog.message = ""
        Shell.runBusy(qsTr("Exporting…"), function () {
            var r = uiBridge.exportCredentials(target, pw)
            dialog.lastResult = r
            passwordField.text = ""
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
        defaultSuffix: "csv"
        nameFilters: [qsTr("CSV files (*.csv)")]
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
        Rectangle {
            Layout.fillWidth: true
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
                           + "Anyone who can read the file can read them all. Keep it safe and delete it when you are done.")
                color: Theme.text
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Credentials in the recycle bin are not exported.")
            color: Theme.textFaint
            font.pixelSize: Theme.fontSmall
            wrapMode: Text.Wrap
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
                kind: "danger"
                text: dialog.checking ? qsTr("Checking…") : qsTr("Choose file and export…")
                enabled: !Shell.busy && !dialog.checking
                onClicked: dialog.chooseFile()
            }
        }
    }
}
