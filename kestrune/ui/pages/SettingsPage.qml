import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../components"

// The account's settings, PIN, master password, backup, wipe, lock and log out.
FocusScope {
    id: page
    objectName: "settingsPage"
    signal closeRequested()
    signal lockRequested()
    signal logoutRequested()
    signal wipeRequested()
    property bool trayAvailable: false
    property string pinMessage: ""
    property bool pinOk: false
    property bool pinWasSet: false
    property string masterMessage: ""
    property bool masterHadPin: false
    property bool masterOk: false
    property bool masterWeakAsked: false   // a weak new master password was shown once
    property string backupMessage: ""
    property bool backupOk: false
    property string backupPath: ""
    property var backups: []
    property string restoreMessage: ""
    // The messages beside the PIN, master-password and restore cards are said too.
    onPinMessageChanged: Shell.announce(pinMessage)
    onMasterMessageChanged: Shell.announce(masterMessage)
    onRestoreMessageChanged: Shell.announce(restoreMessage)

    function refreshBackups() { backups = uiBridge.listBackups() }
    function folderOf(path) { return path.substring(0, path.lastIndexOf("/")) }
    function fileName(path) { return path.substring(path.lastIndexOf("/") + 1) }
    function askRestore(entry) {
        restoreDialog.ask(qsTr("Restore from a backup"),
                          qsTr("Put this account’s folders, credentials and settings back as they were in the backup of %1? Other accounts are not touched and your master password stays. The account as it is now is backed up first.").arg(entry.created),
                          qsTr("Restore"),
                          function () {
                              masterPrompt.ask(qsTr("Restore from a backup"),
                                               qsTr("Enter your master password to restore the backup."),
                                               function (password) { page.restore(entry, password, "") })
                          })
    }
    function restore(entry, password, copyPassword) {
        page.restoreMessage = ""
        var result = uiBridge.restoreBackup(entry.file, password, copyPassword)
        if (result.ok) {
            Shell.notify(qsTr("Backup restored. The account as it was is kept as %1.").arg(page.fileName(result.safety_copy)), "success", 0)
        } else if (result.error === "other_password") {
            masterPrompt.askOnly(qsTr("Restore from a backup"),
                                 qsTr("This backup was made under an earlier master password. Enter that password to open it; your current master password stays."),
                                 qsTr("Master password of the backup"),
                                 function (earlier) { page.restore(entry, password, earlier) })
        } else {
            page.restoreMessage = result.error
        }
    }

    readonly property var autoLockChoices: ["Immediately", "1 minute", "5 minutes", "15 minutes", "30 minutes", "1 hour", "Never"]
    readonly property var clipboardChoices: [
        { value: "0", label: qsTr("Never") }, { value: "10", label: qsTr("10 seconds") },
        { value: "15", label: qsTr("15 seconds") }, { value: "30", label: qsTr("30 seconds") },
        { value: "60", label: qsTr("1 minute") }, { value: "120", label: qsTr("2 minutes") },
        { value: "300", label: qsTr("5 minutes") }
    ]

    // The bridge serves the values (defaults where unset) and notifies on
    // settingsChanged, so every binding below reads again by itself.
    function setting(key: string): string { return String(uiBridge.settings[key]) }
    function on(key: string): bool { return page.setting(key) === "1" }
    function put(key, value) {
        uiBridge.setSetting(key, value)
        Shell.notify(qsTr("Setting saved"), "success")
    }
    function clipboardIndex() {
        var v = setting("clipboard_clear_time")
        for (var i = 0; i < clipboardChoices.length; ++i)
            if (clipboardChoices[i].value === v)
                return i
        return 3
    }
    function autoLockIndex() {
        var i = autoLockChoices.indexOf(setting("auto_lock_timer"))
        return i < 0 ? 0 : i
    }

    // The PIN settings ask for the master password once: a confirmation of
    // the last two minutes counts (the bridge keeps that rule).
    function askForPin(title: string, message: string, action: var) {
        if (uiBridge.masterPasswordConfirmedRecently())
            action()
        else
            masterPrompt.ask(title, message, action)
    }
    function savePin() {
        page.pinOk = false
        if (pin.text.length < uiBridge.pinMinimumLength) {
            page.pinMessage = qsTr("The PIN needs at least %1 characters.").arg(uiBridge.pinMinimumLength)
            pin.forceActiveFocus()
            return
        }
        if (pin.text !== pinConfirm.text) {
            page.pinMessage = qsTr("The two PINs do not match.")
            pinConfirm.forceActiveFocus()
            return
        }
        page.pinMessage = ""
        page.askForPin(uiBridge.isPinSet ? qsTr("Change the PIN") : qsTr("Set a PIN"),
                         qsTr("Enter your master password to let a PIN unlock this account."),
                         function () {
                             var value = pin.text
                             page.pinWasSet = uiBridge.isPinSet
                             Shell.runBusy(qsTr("Setting the PIN…"), function () { uiBridge.setPinAsync(value) })
                         })
    }
    function pinFinished(ok: bool) {
        pin.text = ""
        pinConfirm.text = ""
        page.pinOk = ok && uiBridge.isPinSet
        page.pinMessage = page.pinOk ? (page.pinWasSet ? qsTr("PIN changed.") : qsTr("PIN set. You can now unlock with it."))
                                     : qsTr("The PIN could not be set.")
    }
    // deliberate: the change button itself; Enter in a field never takes a
    // weak password that was already asked about.
    function changeMaster(deliberate: bool) {
        masterOk = false
        if (oldMaster.text.length === 0) {
            masterMessage = qsTr("Enter your current master password.")
            oldMaster.forceActiveFocus()
            return
        }
        if (newMaster.text.length === 0) {
            masterMessage = qsTr("Choose a new master password.")
            newMaster.forceActiveFocus()
            return
        }
        if (newMaster.text !== confirmMaster.text) {
            masterMessage = qsTr("The new passwords do not match.")
            confirmMaster.forceActiveFocus()
            return
        }
        if (newStrength.weak && masterWeakAsked && !deliberate)
            return
        if (newStrength.weak && !masterWeakAsked) {
            masterWeakAsked = true
            masterMessage = qsTr("This password is weak: an attacker with a copy of the vault would have it %1.").arg(newStrength.crackText())
                            + (newStrength.warning.length > 0 ? " " + newStrength.warning + "." : "")
                            + " " + qsTr("Choose a stronger one, or change it anyway.")
            return
        }
        var oldValue = oldMaster.text
        var newValue = newMaster.text
        page.masterHadPin = uiBridge.isPinSet
        masterMessage = ""
        Shell.runBusy(qsTr("Re-encrypting the vault…"), function () {
            uiBridge.changeMasterPasswordAsync(oldValue, newValue)
        })
    }
    function masterFinished(ok: bool) {
        page.masterOk = ok
        if (ok) {
            oldMaster.text = ""
            newMaster.text = ""
            confirmMaster.text = ""
            page.masterMessage = page.masterHadPin ? qsTr("Master password changed. The PIN was removed; set it again if you want it.")
                                                   : qsTr("Master password changed.")
        } else {
            page.masterMessage = qsTr("The master password was not changed. Check the current password.")
        }
    }

    Connections {
        target: uiBridge
        function onOperationFinished(operation: string, ok: bool, message: string) {
            if (message === "busy")
                return
            if (operation === "setPin")
                page.pinFinished(ok)
            else if (operation === "changeMasterPassword")
                page.masterFinished(ok)
        }
    }
    FocusScroller {
        anchorItem: page
        flickable: scroll.contentItem as Flickable
    }
    Component.onCompleted: { refreshBackups(); backButton.forceActiveFocus() }
    Connections {
        target: uiBridge
        function onBackupsChanged() { page.refreshBackups() }
    }
    Keys.onEscapePressed: closeRequested()

    Rectangle { anchors.fill: parent; color: Theme.bg }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.l
            spacing: Theme.m
            KButton {
                id: backButton
                objectName: "settingsBackButton"
                kind: "ghost"
                iconName: "arrow-left.svg"
                text: qsTr("Back to vault")
                onClicked: page.closeRequested()
            }
            Text {
                Layout.fillWidth: true
                text: qsTr("Settings")
                color: Theme.text
                font.pixelSize: Theme.fontHeading
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            KButton {
                objectName: "settingsLockButton"
                iconName: "lock.svg"
                text: qsTr("Lock")
                onClicked: page.lockRequested()
            }
            KButton {
                objectName: "logoutButton"
                iconName: "logout.svg"
                text: qsTr("Log out")
                onClicked: page.logoutRequested()
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: Math.min(scroll.availableWidth - 2 * Theme.xl, 640)
                x: Math.max(Theme.xl, (scroll.availableWidth - width) / 2)
                spacing: Theme.l

                Item { Layout.preferredHeight: Theme.s }

                Card {
                    Layout.fillWidth: true
                    title: qsTr("Privacy")
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("Clear the clipboard after copying")
                            color: Theme.text
                            font.pixelSize: Theme.fontBody
                            elide: Text.ElideRight
                        }
                        KComboBox {
                            objectName: "clipboardTimeBox"
                            label: qsTr("Clear the clipboard after copying")
                            Layout.preferredWidth: 170
                            model: page.clipboardChoices
                            textRole: "label"
                            currentIndex: page.clipboardIndex()
                            onActivated: (i) => page.put("clipboard_clear_time", page.clipboardChoices[i].value)
                        }
                    }
                    KSwitch {
                        objectName: "hidePasswordsSwitch"
                        Layout.fillWidth: true
                        text: qsTr("Hide passwords by default")
                        checked: page.on("hide_passwords_default")
                        onToggled: page.put("hide_passwords_default", checked ? "1" : "0")
                    }
                    KSwitch {
                        objectName: "clearOnExitSwitch"
                        Layout.fillWidth: true
                        text: qsTr("Clear the clipboard on exit")
                        help: qsTr("Only text that Kestrune copied is cleared.")
                        checked: page.on("clear_clipboard_on_exit")
                        onToggled: page.put("clear_clipboard_on_exit", checked ? "1" : "0")
                    }
                    KSwitch {
                        objectName: "screenshotsSwitch"
                        Layout.fillWidth: true
                        text: qsTr("Protect the window from screen capture")
                        help: Qt.platform.os === "windows" ? qsTr("Screenshots and screen sharing show an empty window.")
                                                           : qsTr("Applies on Windows only; this system ignores it.")
                        checked: page.on("disable_screenshots")
                        onToggled: page.put("disable_screenshots", checked ? "1" : "0")
                    }
                    KSwitch {
                        objectName: "logoSwitch"
                        Layout.fillWidth: true
                        text: qsTr("Download service logos")
                        help: qsTr("Only the site’s domain is sent to public icon services.")
                        checked: page.setting("logo_downloads") !== "0"
                        onToggled: page.put("logo_downloads", checked ? "1" : "0")
                    }
                }

                Card {
                    Layout.fillWidth: true
                    title: qsTr("Locking and window")
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("Lock automatically")
                            color: Theme.text
                            font.pixelSize: Theme.fontBody
                            elide: Text.ElideRight
                        }
                        KComboBox {
                            objectName: "autoLockBox"
                            label: qsTr("Lock automatically")
                            Layout.preferredWidth: 170
                            model: page.autoLockChoices
                            currentIndex: page.autoLockIndex()
                            onActivated: (i) => page.put("auto_lock_timer", page.autoLockChoices[i])
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        objectName: "autoLockHelp"
                        text: page.autoLockIndex() === 0 ? qsTr("“Immediately” locks as soon as the window is minimised or hidden, and after %1 seconds without input.").arg(uiBridge.autoLockPolicy.immediate_idle_seconds)
                             : page.autoLockIndex() === 6 ? qsTr("The vault stays open until you lock it.")
                             : qsTr("Locks after this long without input.")
                        color: Theme.textFaint
                        font.pixelSize: Theme.fontSmall
                        wrapMode: Text.Wrap
                    }
                    KSwitch {
                        objectName: "lockOnMinimizeSwitch"
                        Layout.fillWidth: true
                        // "Immediately" already locks on minimising: the switch
                        // then shows on and cannot be turned off.
                        readonly property bool immediate: page.autoLockIndex() === 0
                        enabled: !immediate
                        text: qsTr("Also lock when minimised")
                        help: immediate ? qsTr("Always on with “Immediately”.")
                                        : qsTr("Locks as soon as the window is minimised, before the timer runs out.")
                        checked: immediate || page.on("lock_on_minimize")
                        onToggled: page.put("lock_on_minimize", checked ? "1" : "0")
                    }
                    KSwitch {
                        objectName: "trayMinimizeSwitch"
                        Layout.fillWidth: true
                        enabled: page.trayAvailable
                        text: qsTr("Minimise to the system tray")
                        // Without a tray the setting does nothing: show it off.
                        checked: page.trayAvailable && page.on("minimize_to_tray")
                        onToggled: page.put("minimize_to_tray", checked ? "1" : "0")
                    }
                    KSwitch {
                        objectName: "closeToMinimizeSwitch"
                        Layout.fillWidth: true
                        enabled: page.trayAvailable
                        text: qsTr("Closing the window keeps Kestrune in the tray")
                        checked: page.trayAvailable && page.on("close_to_minimize")
                        onToggled: page.put("close_to_minimize", checked ? "1" : "0")
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: !page.trayAvailable
                        text: qsTr("This desktop has no system tray: minimising works as usual and closing quits.")
                        color: Theme.warning
                        font.pixelSize: Theme.fontSmall
                        wrapMode: Text.Wrap
                    }
                }

                Card {
                    Layout.fillWidth: true
                    title: uiBridge.isPinSet ? qsTr("PIN (set)") : qsTr("PIN")
                    subtitle: page.on("pin_persist")
                              ? qsTr("A PIN unlocks this account, also after Kestrune restarts. Five wrong PINs remove it.")
                              : qsTr("A PIN unlocks this account until Kestrune closes. Five wrong PINs remove it.")
                    PasswordField {
                        id: pin
                        objectName: "pinField"
                        Layout.fillWidth: true
                        placeholderText: (uiBridge.isPinSet ? qsTr("New PIN (at least %1 characters)") : qsTr("PIN (at least %1 characters)"))
                                         .arg(uiBridge.pinMinimumLength)
                        onAccepted: pinConfirm.forceActiveFocus()
                    }
                    PasswordField {
                        id: pinConfirm
                        objectName: "pinConfirmField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Repeat the PIN")
                        onAccepted: page.savePin()
                    }
                    KSwitch {
                        objectName: "pinPersistSwitch"
                        Layout.fillWidth: true
                        text: qsTr("Keep the PIN after Kestrune closes")
                        help: qsTr("Risk: a copy of the vault file can then be opened by trying every PIN.")
                        checked: page.on("pin_persist")
                        onToggled: {
                            if (!checked) {
                                page.put("pin_persist", "0")
                                return
                            }
                            // Writing the wrapped master password into the file is the owner's call.
                            checked = Qt.binding(function () { return page.on("pin_persist") })
                            page.askForPin(qsTr("Keep the PIN"),
                                           qsTr("Enter your master password to keep the PIN in the vault file."),
                                           function () { page.put("pin_persist", "1") })
                        }
                    }
                    Text {
                        objectName: "pinMessage"
                        Layout.fillWidth: true
                        // Holds its line while empty, so the buttons below stay put.
                        Layout.minimumHeight: pinMetrics.height
                        FontMetrics { id: pinMetrics; font.pixelSize: Theme.fontBody }
                        text: page.pinMessage
                        color: page.pinOk ? Theme.success : Theme.danger
                        font.pixelSize: Theme.fontBody
                        wrapMode: Text.Wrap
                    }
                    RowLayout {
                        spacing: Theme.s
                        KButton {
                            objectName: "savePinButton"
                            kind: "primary"
                            text: uiBridge.isPinSet ? qsTr("Change PIN") : qsTr("Set PIN")
                            enabled: !Shell.busy
                            onClicked: page.savePin()
                        }
                        KButton {
                            objectName: "removePinButton"
                            visible: uiBridge.isPinSet
                            kind: "danger"
                            text: qsTr("Remove PIN")
                            onClicked: {
                                uiBridge.removePin()
                                page.pinOk = !uiBridge.isPinSet
                                page.pinMessage = page.pinOk ? qsTr("PIN removed.") : qsTr("The PIN could not be removed.")
                            }
                        }
                    }
                }

                Card {
                    Layout.fillWidth: true
                    title: qsTr("Master password")
                    subtitle: qsTr("Every credential is encrypted again under the new password. A PIN is removed.")
                    PasswordField {
                        id: oldMaster
                        objectName: "oldMasterField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Current master password")
                        onAccepted: newMaster.forceActiveFocus()
                    }
                    PasswordField {
                        id: newMaster
                        objectName: "newMasterField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("New master password")
                        onAccepted: confirmMaster.forceActiveFocus()
                        onTextChanged: page.masterWeakAsked = false
                    }
                    StrengthMeter {
                        id: newStrength
                        objectName: "newMasterStrength"
                        Layout.fillWidth: true
                        password: newMaster.text
                        userInputs: [uiBridge.userName, uiBridge.userEmail]
                    }
                    PasswordField {
                        id: confirmMaster
                        objectName: "confirmMasterField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Repeat the new master password")
                        onAccepted: page.changeMaster(false)
                    }
                    Text {
                        objectName: "masterMessage"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: page.masterMessage
                        color: page.masterOk ? Theme.success : Theme.danger
                        font.pixelSize: Theme.fontBody
                        wrapMode: Text.Wrap
                    }
                    KButton {
                        objectName: "changeMasterButton"
                        kind: page.masterWeakAsked ? "danger" : "primary"
                        text: page.masterWeakAsked ? qsTr("Use this weak password") : qsTr("Change master password")
                        enabled: !Shell.busy
                        onClicked: page.changeMaster(true)
                    }
                }

                Card {
                    Layout.fillWidth: true
                    title: qsTr("Backup")
                    subtitle: qsTr("Writes a copy of the whole vault file into the backups folder beside it.")
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.m
                        KButton {
                            objectName: "backupButton"
                            iconName: "archive.svg"
                            text: qsTr("Back up now")
                            onClicked: {
                                page.backupOk = uiBridge.backupVault()
                                page.refreshBackups()
                                page.backupPath = page.backupOk && page.backups.length > 0 ? page.backups[0].file : ""
                                page.backupMessage = page.backupOk ? qsTr("Backup written.") : qsTr("The backup failed.")
                            }
                        }
                        Text {
                            objectName: "backupMessage"
                            Layout.fillWidth: true
                            text: page.backupMessage
                            color: page.backupOk ? Theme.success : Theme.danger
                            font.pixelSize: Theme.fontBody
                            elide: Text.ElideRight
                        }
                        KButton {
                            objectName: "openBackupFolderButton"
                            visible: page.backupOk && page.backupPath.length > 0
                            kind: "ghost"
                            iconName: "folder.svg"
                            text: qsTr("Open folder")
                            // Says so when no file manager opens it.
                            onClicked: uiBridge.openExternal(page.folderOf(page.backupPath))
                        }
                    }
                    TextEdit {
                        objectName: "backupPath"
                        Layout.fillWidth: true
                        visible: page.backupOk && page.backupPath.length > 0
                        text: page.backupPath
                        readOnly: true
                        selectByMouse: true
                        color: Theme.textMuted
                        selectionColor: Theme.accent
                        font.pixelSize: Theme.fontSmall
                        wrapMode: TextEdit.WrapAnywhere
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("Backup file")
                    }
                    FieldLabel {
                        Layout.topMargin: Theme.s
                        text: qsTr("RESTORE FROM A BACKUP")
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: page.backups.length === 0
                        text: qsTr("No backups yet.")
                        color: Theme.textFaint
                        font.pixelSize: Theme.fontBody
                    }
                    Repeater {
                        model: page.backups.slice(0, 8)
                        BackupRow {}
                        onItemAdded: (index, item) => (item as BackupRow).restoreRequested.connect(page.askRestore)
                    }
                    Text {
                        objectName: "restoreMessage"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: page.restoreMessage
                        color: Theme.danger
                        font.pixelSize: Theme.fontBody
                        wrapMode: Text.Wrap
                    }
                }

                TransferCard {
                    Layout.fillWidth: true
                }

                Card {
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.xl
                    title: qsTr("Wipe this account")
                    subtitle: qsTr("Deletes this account with every credential, folder and setting, from the vault and from its backups. This cannot be undone.")
                    KButton {
                        objectName: "wipeButton"
                        kind: "danger"
                        text: qsTr("Wipe account…")
                        onClicked: masterPrompt.ask(qsTr("Wipe account"),
                                                    qsTr("Enter your master password to wipe this account."),
                                                    function () {
                                                        wipeDialog.ask(qsTr("Wipe account"),
                                                                       qsTr("Everything stored for %1 is deleted for good, in the vault and in every backup copy (copies that held only this account are removed). Other accounts’ data in the copies stays.").arg(uiBridge.userEmail || uiBridge.userName || qsTr("this account")),
                                                                       qsTr("Wipe"), function () { page.wipeRequested() })
                                                    })
                    }
                }
            }
        }
    }

    MasterPasswordPrompt {
        id: masterPrompt
    }
    ConfirmDialog {
        id: restoreDialog
        objectName: "restoreDialog"
    }
    ConfirmDialog {
        id: wipeDialog
        objectName: "wipeDialog"
        requiredText: "WIPE"
    }
}
