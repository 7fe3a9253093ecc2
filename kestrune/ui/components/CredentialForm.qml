import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../helpers.js" as Helpers

// Add or edit a credential. With `editing` it starts from the selected one,
// and saves to that one whatever is selected later.
FocusScope {
    id: form
    property bool editing: false
    property string error: ""
    onErrorChanged: Shell.announce(error)
    // The credential being edited, fixed when the form opens.
    property string editId: ""
    // What the fields held when the form opened, to tell what changed.
    property var original: ({})
    // "No Folder", then every folder by id; a name shared by two folders is
    // shown with its path.
    readonly property var folderChoices: {
        // In tree order, each with its path; read again when the folders change.
        var out = [{ id: -1, label: qsTr("No Folder") }]
        var list = uiBridge.sidebarFolders ? uiBridge.folderChoices(0) : []
        for (var i = 0; i < list.length; ++i)
            out.push({ id: Number(list[i].id), label: list[i].label })
        return out
    }
    readonly property int chosenFolderId: {
        var c = folderChoices[folder.currentIndex]
        return c ? c.id : -1
    }
    readonly property var current: ({
        service_name: service.text, username: username.text, email: email.text, website: website.text,
        password: password.text, notes: notes.text, favourite: favourite.checked, folder_id: chosenFolderId
    })
    // Whether a field differs from what the form opened with.
    readonly property bool dirty: Object.keys(changedKeys()).length > 0
    signal done()
    // Escape or Cancel: the page decides, as for a change of selection
    // (a changed form asks first).
    signal cancelRequested()

    // What was typed before an automatic lock, put back after the unlock.
    function restoreDraft(d) {
        service.text = d.service_name || ""
        username.text = d.username || ""
        email.text = d.email || ""
        website.text = d.website || ""
        password.text = d.password || ""
        notes.text = d.notes || ""
        favourite.checked = !!d.favourite
        folder.currentIndex = folderIndexOf(Number(d.folder_id))
    }
    // A lock that takes the form away keeps what was typed in the bridge's
    // memory until the unlock (a lock the user asks for asks first).
    Component.onDestruction: {
        if (dirty && uiBridge.isLocked) {
            var d = current
            d.adding = !editing
            d.edit_id = editId
            uiBridge.keepFormDraft(d)
        }
    }

    function folderIndexOf(id) {
        for (var i = 0; i < folderChoices.length; ++i)
            if (folderChoices[i].id === id)
                return i
        return 0
    }
    function load() {
        error = ""
        var it = editing ? uiBridge.selectedItem : null
        editId = it && it.id !== undefined ? String(it.id) : ""
        var fid = -1
        if (it)
            fid = it.folder_id !== undefined && it.folder_id !== null && Number(it.folder_id) > 0 ? Number(it.folder_id) : -1
        else if (uiBridge.currentFolderId >= 0)
            fid = uiBridge.currentFolderId
        else if (["All", "Favourites", "Deleted"].indexOf(uiBridge.currentFilter) < 0) {
            var list = uiBridge.sidebarFolders || []
            for (var i = 0; i < list.length && fid < 0; ++i)
                if (list[i].name === uiBridge.currentFilter)
                    fid = Number(list[i].id)
        }
        service.text = it ? (it.service_name || "") : ""
        username.text = it ? (it.username || "") : ""
        email.text = it ? (it.email || "") : ""
        website.text = it ? (it.website || "") : ""
        password.text = it ? (it.password || "") : ""
        password.revealed = !uiBridge.hidePasswordsDefault
        notes.text = it ? (it.notes || "") : ""
        favourite.checked = it ? !!it.favourite : false
        folder.currentIndex = folderIndexOf(fid)
        original = {
            service_name: service.text, username: username.text, email: email.text, website: website.text,
            password: password.text, notes: notes.text, favourite: favourite.checked, folder_id: folderChoices[folder.currentIndex].id
        }
        generator.currentLength = password.text.length
        service.forceActiveFocus()
    }
    // The keys whose field differs from the opening value.
    function changedKeys() {
        var out = {}
        var now = current
        for (var k in now)
            if (now[k] !== original[k])
                out[k] = true
        return out
    }
    // Saves; false when the form stays open (a missing name, a failure).
    function save() {
        if (service.text.trim().length === 0) {
            error = qsTr("Give the credential a name.")
            service.forceActiveFocus()
            return false
        }
        var values = {
            service_name: service.text.trim(),
            username: username.text,
            email: email.text.trim(),
            website: website.text.trim(),
            password: password.text,
            notes: notes.text,
            favourite: favourite.checked,
            folder_id: chosenFolderId > 0 ? chosenFolderId : null
        }
        if (editing) {
            // Only what changed is sent, to the credential the form opened for.
            var changed = changedKeys()
            var data = { id: editId }
            for (var k in changed)
                data[k] = values[k]
            if (Object.keys(changed).length === 0) {
                Shell.notify(qsTr("No changes"), "info")
            } else if (uiBridge.updateCredential(data)) {
                Shell.notify(qsTr("Changes saved"), "success")
            } else {
                // The form stays with what was typed; the bridge's own notice
                // (a storage fault) is left on screen.
                error = qsTr("The changes could not be saved.")
                return false
            }
            form.done()
            uiBridge.isEditing = false
        } else {
            uiBridge.addCredential(values)
            if (uiBridge.isAddingCredential) {
                error = qsTr("The credential could not be saved.")
                return false
            }
            Shell.notify(qsTr("Credential saved"), "success")
            form.done()
        }
        return true
    }
    function cancel() {
        uiBridge.isAddingCredential = false
        uiBridge.isEditing = false
        form.done()
    }

    Component.onCompleted: load()
    FocusScroller {
        anchorItem: form
        flickable: scroll.contentItem as Flickable
    }
    Keys.onEscapePressed: form.cancelRequested()

    Rectangle { anchors.fill: parent; color: Theme.bg }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title and the form's buttons stay in view while the fields scroll.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.xl
            Layout.bottomMargin: Theme.m
            spacing: Theme.s
            ElidedText {
                objectName: "formTitle"
                Layout.fillWidth: true
                text: form.editing ? qsTr("Edit credential") : qsTr("New credential")
                color: Theme.text
                font.pixelSize: Theme.fontHeading
                font.weight: Font.DemiBold
                // Shrinks before it is cut when the pane is narrow.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Theme.fontTitle
            }
            KButton {
                id: cancelButton
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: form.cancelRequested()
            }
            KButton {
                objectName: "saveButton"
                kind: "primary"
                text: qsTr("Save")
                onClicked: form.save()
            }
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            GridLayout {
                width: scroll.availableWidth - 2 * Theme.xl
                x: Theme.xl
                columns: 2
                columnSpacing: Theme.m
                rowSpacing: Theme.xs

                FieldLabel { text: qsTr("NAME"); Layout.columnSpan: 2 }
                KTextField {
                    id: service
                    objectName: "serviceField"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.bottomMargin: form.error.length > 0 ? 0 : Theme.s
                    placeholderText: qsTr("Service, e.g. GitHub")
                    accessibleName: qsTr("Name")
                    errorText: form.error
                    invalid: form.error.length > 0 && text.trim().length === 0
                    onAccepted: form.save()
                    onTextChanged: if (text.trim().length > 0) form.error = ""
                }
                Text {
                    objectName: "formError"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.s
                    visible: form.error.length > 0
                    text: form.error
                    color: Theme.danger
                    font.pixelSize: Theme.fontBody
                    wrapMode: Text.Wrap
                }
                FieldLabel { text: qsTr("USER NAME"); Layout.fillWidth: true; Layout.preferredWidth: 1 }
                FieldLabel { text: qsTr("E-MAIL"); Layout.fillWidth: true; Layout.preferredWidth: 1 }
                KTextField {
                    id: username
                    objectName: "usernameField"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.bottomMargin: Theme.s
                    placeholderText: qsTr("User name")
                    onAccepted: form.save()
                }
                KTextField {
                    id: email
                    objectName: "emailField"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.bottomMargin: Theme.s
                    placeholderText: qsTr("E-mail address")
                    onAccepted: form.save()
                }
                FieldLabel { text: qsTr("PASSWORD"); Layout.columnSpan: 2 }
                PasswordField {
                    id: password
                    objectName: "passwordField"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    placeholderText: qsTr("Password")
                    onAccepted: form.save()
                }
                StrengthMeter {
                    objectName: "credentialStrength"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.s
                    password: password.text
                    userInputs: [service.text, username.text, email.text, website.text, uiBridge.userName, uiBridge.userEmail]
                }
                PasswordGenerator {
                    id: generator
                    objectName: "generator"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.s
                    // A saved password is replaced only by an explicit "Use".
                    confirmFirst: form.editing
                    onGenerated: (value) => { password.text = value; password.revealed = true }
                }
                FieldLabel { text: qsTr("WEBSITE"); Layout.fillWidth: true; Layout.preferredWidth: 1 }
                FieldLabel { text: qsTr("FOLDER"); Layout.fillWidth: true; Layout.preferredWidth: 1 }
                KTextField {
                    id: website
                    objectName: "websiteField"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.bottomMargin: Theme.s
                    placeholderText: qsTr("https://example.com")
                    accessibleName: qsTr("Website")
                    inputMethodHints: Qt.ImhUrlCharactersOnly
                    onAccepted: form.save()
                }
                KComboBox {
                    id: folder
                    objectName: "folderBox"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.bottomMargin: Theme.s
                    model: form.folderChoices
                    textRole: "label"
                    label: qsTr("Folder")
                }
                CheckBox {
                    id: favourite
                    objectName: "favouriteCheck"
                    Layout.columnSpan: 2
                    text: qsTr("Favourite")
                    // The box lines up with the fields' left edge.
                    leftPadding: 0
                    font.pixelSize: Theme.fontBody
                    palette.windowText: Theme.text
                    Keys.onReturnPressed: form.save()
                }
                FieldLabel { text: qsTr("NOTES"); Layout.columnSpan: 2 }
                TextArea {
                    id: notes
                    objectName: "notesField"
                    Accessible.name: qsTr("Notes")
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(80, implicitHeight)
                    wrapMode: TextEdit.Wrap
                    placeholderText: qsTr("Notes (stored encrypted)")
                    placeholderTextColor: Theme.textFaint
                    color: Theme.text
                    font.pixelSize: Theme.fontBody
                    selectByMouse: true
                    // Tab leaves the notes instead of typing a tab character.
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    KeyNavigation.tab: cancelButton
                    background: Rectangle {
                        radius: Theme.radius
                        color: Theme.surfaceAlt
                        border.width: notes.activeFocus ? 2 : 1
                        border.color: notes.activeFocus ? Theme.accent : Theme.border
                    }
                }
                Item { Layout.columnSpan: 2; Layout.preferredHeight: Theme.l }
            }
        }
    }
}
