import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../components"

// The unlocked vault: sidebar, list, and the detail pane or the form.
FocusScope {
    id: page
    objectName: "vaultPage"
    signal settingsRequested()
    signal lockRequested()

    readonly property bool formOpen: uiBridge.isAddingCredential || uiBridge.isEditing
    readonly property var selected: uiBridge.selectedItem
    readonly property bool hasSelection: selected && selected.id !== undefined && String(selected.id).length > 0
    readonly property bool textFocus: {
        var input = Window.activeFocusItem as TextInput
        var edit = Window.activeFocusItem as TextEdit
        return (!!input && !input.readOnly) || (!!edit && !edit.readOnly)
    }
    readonly property bool dialogOpen: confirm.visible || unsaved.visible
    // The health report shows in place of the credential list.
    property bool healthOpen: false

    // Runs proceed once no form with unsaved changes is in the way: an
    // unchanged form closes, a changed one asks first (Save, Discard, Cancel).
    function leaveForm(proceed) {
        if (!formOpen) {
            proceed()
            return
        }
        var form = contentLoader.item
        if (!form || !form.dirty) {
            if (form)
                form.cancel()
            proceed()
            return
        }
        unsaved.ask(function () { if (form.save()) proceed(); else list.syncCurrent() },
                    function () { form.cancel(); proceed() })
    }
    // A lock the user asks for (Ctrl+L, the lock button) asks first about a
    // changed form, as a change of selection does.
    function lockWhenLeft() {
        leaveForm(function () { page.lockRequested() })
    }
    function choose(id) {
        leaveForm(function () {
            if (uiBridge.selectedId !== id)
                uiBridge.selectedId = id
            list.syncCurrent()
        })
    }

    // Copies a field of the selected credential straight from the vault, so
    // the page never needs the password itself.
    function copyField(what, field) {
        if (hasSelection && uiBridge.copyField(String(selected.id), field))
            notifyCopied(what)
    }
    // Ctrl+C: what is selected in the detail pane when there is a selection,
    // else the password. Either goes through the bridge's copy (secret hints,
    // clearing after the delay).
    function copyShortcut() {
        var detail = contentLoader.item as CredentialDetail
        var chosen = detail ? detail.selectedText : ""
        if (chosen.length > 0) {
            uiBridge.copyToClipboard(chosen)
            notifyCopied(qsTr("Selection"))
        } else {
            copyField(qsTr("Password"), "password")
        }
    }
    function notifyCopied(what) {
        var seconds = parseInt(uiBridge.settings["clipboard_clear_time"])
        if (isNaN(seconds))
            seconds = parseInt(uiBridge.settingDefaults["clipboard_clear_time"])
        if (seconds > 0)
            Shell.notify(qsTr("%1 copied — clears in %2 s").arg(what).arg("%1"), "info", seconds)
        else
            Shell.notify(qsTr("%1 copied").arg(what), "info", 0)
    }
    // A row's actions act on it as the selection: choosing it first (a form
    // with changes asks as a click would).
    function openRowMenu(id, anchorItem) {
        leaveForm(function () {
            if (uiBridge.selectedId !== id)
                uiBridge.selectedId = id
            list.syncCurrent()
            rowMenu.folders = uiBridge.folderChoices(0)
            rowMenu.popup(anchorItem, Theme.xl, anchorItem.height / 2)
        })
    }
    function startAdd() {
        if (uiBridge.isAddingCredential)
            return
        leaveForm(function () {
            uiBridge.isEditing = false
            uiBridge.isAddingCredential = true
        })
    }
    function startEdit() {
        if (!hasSelection || selected.is_deleted)
            return
        uiBridge.isAddingCredential = false
        uiBridge.isEditing = true
    }
    function askDelete() {
        if (!hasSelection)
            return
        var id = String(selected.id)
        var name = selected.service_name || ""
        if (selected.is_deleted) {
            askPurge()
            return
        }
        confirm.ask(qsTr("Move to recycle bin"),
                    qsTr("Move “%1” to the recycle bin? You can restore it from there.").arg(name),
                    qsTr("Move to bin"),
                    function () {
                        uiBridge.deleteCredential(id)
                        Shell.notifyAction(qsTr("“%1” moved to the recycle bin").arg(name), "success", qsTr("Undo"),
                                           function () {
                                               uiBridge.restoreCredential(id)
                                               Shell.notify(qsTr("“%1” restored").arg(name), "success")
                                           }, true)
                    })
    }
    function askPurge() {
        var id = String(selected.id)
        var name = selected.service_name || ""
        confirm.ask(qsTr("Delete for good"),
                    qsTr("Delete “%1” for good? This cannot be undone.").arg(name),
                    qsTr("Delete for good"),
                    function () {
                        uiBridge.permanentlyDeleteCredential(id)
                        Shell.notify(qsTr("“%1” deleted").arg(name), "success")
                    })
    }
    function askEmptyBin() {
        var n = uiBridge.counts ? uiBridge.counts["Deleted"] || 0 : 0
        confirm.ask(qsTr("Empty recycle bin"),
                    n === 1 ? qsTr("Delete the credential in the recycle bin for good? This cannot be undone.")
                            : qsTr("Delete the %1 credentials in the recycle bin for good? This cannot be undone.").arg(n),
                    qsTr("Empty bin"),
                    function () {
                        uiBridge.purgeDeletedItems()
                        Shell.notify(qsTr("Recycle bin emptied"), "success")
                    })
    }
    function restore() {
        if (!hasSelection)
            return
        var name = selected.service_name || ""
        uiBridge.restoreCredential(String(selected.id))
        Shell.notify(qsTr("“%1” restored").arg(name), "success")
    }

    // A filter that leaves the selected credential out of the list clears
    // the detail pane, which would otherwise show what the list says is not
    // there. The health report shows its own picks, so it keeps them.
    function dropHiddenSelection() {
        if (!page.formOpen && !page.healthOpen && uiBridge.selectedId.length > 0
                && uiBridge.filteredIndexOf(uiBridge.selectedId) < 0)
            uiBridge.selectedId = ""
    }
    // The list is filtered again after these fire: look once it has been.
    Timer {
        id: hiddenSelectionCheck
        interval: 0
        onTriggered: page.dropHiddenSelection()
    }
    Connections {
        target: uiBridge
        function onCurrentFilterChanged() { hiddenSelectionCheck.restart() }
        function onCurrentFolderIdChanged() { hiddenSelectionCheck.restart() }
    }

    Component.onCompleted: {
        list.listView.forceActiveFocus()
        // A form that an automatic lock took away comes back as it was.
        if (!uiBridge.hasFormDraft())
            return
        var draft = uiBridge.takeFormDraft()
        if (draft.adding) {
            uiBridge.isAddingCredential = true
        } else {
            uiBridge.selectedId = draft.edit_id
            if (uiBridge.selectedId !== draft.edit_id)
                return
            uiBridge.isEditing = true
        }
        Qt.callLater(function () {
            var form = contentLoader.item as CredentialForm
            if (form) {
                form.restoreDraft(draft)
                Shell.notify(qsTr("Your unsaved changes are back."), "info")
            }
        })
    }
    Component.onDestruction: {
        // Leave no form flag behind for the next unlock.
        uiBridge.isAddingCredential = false
        uiBridge.isEditing = false
    }

    Shortcut {
        sequence: "Ctrl+F" // StandardKey.Find on every platform; the linter cannot see StandardKey
        enabled: !page.dialogOpen
        onActivated: page.leaveForm(function () { list.focusSearch() })
    }
    Shortcut {
        sequence: "Ctrl+N"
        enabled: !page.dialogOpen
        onActivated: page.startAdd()
    }
    Shortcut {
        sequence: "Ctrl+B"
        enabled: !page.formOpen && !page.dialogOpen && page.hasSelection
        onActivated: page.copyField(qsTr("User name"), "username")
    }
    Shortcut {
        sequence: "Ctrl+C"
        enabled: !page.textFocus && !page.formOpen && !page.dialogOpen && page.hasSelection
        onActivated: page.copyShortcut()
    }
    Shortcut {
        sequence: "Ctrl+E"
        enabled: !page.formOpen && !page.dialogOpen && page.hasSelection
        onActivated: page.startEdit()
    }
    Shortcut {
        sequence: "Ctrl+S" // StandardKey.Save
        enabled: page.formOpen && !page.dialogOpen
        onActivated: {
            const form = contentLoader.item as CredentialForm
            if (form)
                form.save()
        }
    }
    Shortcut {
        sequence: "Delete"
        enabled: !page.textFocus && !page.formOpen && !page.dialogOpen && page.hasSelection
        onActivated: page.askDelete()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Sidebar {
            id: sidebar
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: Theme.sidebarWidth(page.width)
            onSettingsRequested: page.settingsRequested()
            onLockRequested: page.lockWhenLeft()
            healthOpen: page.healthOpen
            onHealthRequested: page.healthOpen = true
            onListRequested: page.healthOpen = false
        }
        Rectangle { Layout.fillHeight: true; Layout.preferredWidth: 1; color: Theme.border }
        CredentialList {
            id: list
            objectName: "credentialPanel"
            visible: !page.healthOpen
            Layout.fillHeight: true
            Layout.preferredWidth: Math.max(280, Math.min(380, page.width * 0.3))
            guardSelection: page.formOpen
            onAddRequested: page.startAdd()
            onEmptyBinRequested: page.askEmptyBin()
            onSelectionRequested: (id) => page.choose(id)
            onRowMenuRequested: (id, anchorItem) => page.openRowMenu(id, anchorItem)
        }
        Loader {
            id: healthLoader
            objectName: "healthPanel"
            active: page.healthOpen
            visible: active
            Layout.fillHeight: true
            Layout.preferredWidth: Math.max(300, Math.min(420, page.width * 0.34))
            sourceComponent: HealthReport {}
            onLoaded: (item as Item).forceActiveFocus()
        }
        Rectangle { Layout.fillHeight: true; Layout.preferredWidth: 1; color: Theme.border }
        Loader {
            id: contentLoader
            Layout.fillHeight: true
            Layout.fillWidth: true
            sourceComponent: page.formOpen ? formComponent : detailComponent
            onLoaded: {
                // Connected on the form itself: it signals done after the
                // flags that unload it are cleared, when this loader already
                // holds the detail pane.
                const form = item as CredentialForm
                if (form)
                    form.done.connect(() => list.listView.forceActiveFocus())
            }
        }
    }

    // The loaded panes are wired here: components see nothing of this file
    // but their own objects.
    Connections {
        target: healthLoader.item as HealthReport
        function onCloseRequested() {
            page.healthOpen = false
            list.listView.forceActiveFocus()
        }
    }
    Connections {
        target: contentLoader.item as CredentialForm
        function onCancelRequested() { page.leaveForm(function () { list.listView.forceActiveFocus() }) }
    }
    Connections {
        target: contentLoader.item as CredentialDetail
        function onEditRequested() { page.startEdit() }
        function onDeleteRequested() { page.askDelete() }
        function onRestoreRequested() { page.restore() }
        function onPurgeRequested() { page.askPurge() }
        function onCopyRequested(what, field) { page.copyField(what, field) }
    }
    Component {
        id: detailComponent
        CredentialDetail { objectName: "detailPane" }
    }
    Component {
        id: formComponent
        CredentialForm {
            objectName: "credentialForm"
            editing: uiBridge.isEditing
        }
    }
    ConfirmDialog { id: confirm; objectName: "vaultConfirm" }
    Menu {
        id: rowMenu
        objectName: "rowMenu"
        property var folders: []
        readonly property bool inBin: page.hasSelection && !!page.selected.is_deleted
        MenuItem {
            objectName: "rowCopyUser"
            text: qsTr("Copy user name")
            enabled: page.hasSelection && !!page.selected.username
            onTriggered: page.copyField(qsTr("User name"), "username")
        }
        MenuItem {
            objectName: "rowCopyPassword"
            text: qsTr("Copy password")
            onTriggered: page.copyField(qsTr("Password"), "password")
        }
        MenuSeparator {}
        MenuItem {
            objectName: "rowEdit"
            text: qsTr("Edit")
            enabled: !rowMenu.inBin
            onTriggered: page.startEdit()
        }
        Menu {
            id: moveMenu
            title: qsTr("Move to folder")
            enabled: !rowMenu.inBin
            MenuItem {
                text: qsTr("No Folder")
                onTriggered: uiBridge.updateCredential({ id: String(page.selected.id), folder_id: 0 })
            }
            Instantiator {
                model: rowMenu.folders
                delegate: MenuItem {
                    required property var modelData
                    text: modelData.label
                    onTriggered: uiBridge.updateCredential({ id: String(page.selected.id), folder_id: Number(modelData.id) })
                }
                onObjectAdded: (index, object) => moveMenu.insertItem(index + 1, object as MenuItem)
                onObjectRemoved: (index, object) => moveMenu.removeItem(object as MenuItem)
            }
        }
        MenuItem {
            objectName: "rowFavourite"
            text: page.hasSelection && page.selected.favourite ? qsTr("Remove from favourites") : qsTr("Add to favourites")
            enabled: !rowMenu.inBin
            onTriggered: uiBridge.toggleFavourite(String(page.selected.id))
        }
        MenuSeparator {}
        MenuItem {
            objectName: "rowDelete"
            text: rowMenu.inBin ? qsTr("Delete for good…") : qsTr("Move to bin…")
            onTriggered: page.askDelete()
            palette.windowText: Theme.danger
        }
    }
    UnsavedChangesDialog {
        id: unsaved
        objectName: "unsavedDialog"
        onClosed: list.syncCurrent()
    }
}
