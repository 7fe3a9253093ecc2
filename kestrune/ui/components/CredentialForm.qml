import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// Add or edit a credential. With `editing` it starts from the selected one.
FocusScope {
    id: form
    property bool editing: false
    property string error: ""
    readonly property var folderNames: {
        var names = ["No Folder"]
        var list = uiBridge.sidebarFolders || []
        for (var i = 0; i < list.length; ++i)
            if (names.indexOf(list[i].name) < 0)
                names.push(list[i].name)
        return names
    }
    signal done()

    function load() {
        error = ""
        var it = editing ? uiBridge.selectedItem : null
        service.text = it ? (it.service_name || "") : ""
        username.text = it ? (it.username || "") : ""
        email.text = it ? (it.email || "") : ""
        website.text = it ? (it.website || "") : ""
        password.text = it ? (it.password || "") : ""
        password.revealed = !uiBridge.hidePasswordsDefault
        notes.text = it ? (it.notes || "") : ""
        favourite.checked = it ? !!it.favourite : false
        var f = it ? (it.folder || "No Folder")
              : (["All", "Favourites", "Deleted"].indexOf(uiBridge.currentFilter) < 0 ? uiBridge.currentFilter : "No Folder")
        folder.currentIndex = Math.max(0, folderNames.indexOf(f))
        service.forceActiveFocus()
    }
    function save() {
        if (service.text.trim().length === 0) {
            error = qsTr("Give the credential a name.")
            service.forceActiveFocus()
            return
        }
        var data = {
            service_name: service.text.trim(),
            username: username.text,
            email: email.text.trim(),
            website: website.text.trim(),
            password: password.text,
            notes: notes.text,
            folder: folderNames[folder.currentIndex] || "No Folder",
            favourite: favourite.checked
        }
        if (editing) {
            data.id = String(uiBridge.selectedItem.id)
            uiBridge.updateCredential(data)
            Shell.notify(qsTr("Changes saved"), "success")
            form.done()
            uiBridge.isEditing = false
        } else {
            uiBridge.addCredential(data)
            if (uiBridge.isAddingCredential) {
                error = qsTr("The credential could not be saved.")
                return
            }
            Shell.notify(qsTr("Credential saved"), "success")
            form.done()
        }
    }
    function cancel() {
        uiBridge.isAddingCredential = false
        uiBridge.isEditing = false
        form.done()
    }

    Component.onCompleted: load()
    FocusScroller {
        anchorItem: form
        flickable: scroll.contentItem
    }
    Keys.onEscapePressed: cancel()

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
            Text {
                Layout.fillWidth: true
                text: form.editing ? qsTr("Edit credential") : qsTr("New credential")
                color: Theme.text
                font.pixelSize: Theme.fontHeading
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            KButton {
                id: cancelButton
                objectName: "cancelButton"
                text: qsTr("Cancel")
                onClicked: form.cancel()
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
                    Layout.bottomMargin: Theme.s
                    placeholderText: qsTr("Service, e.g. GitHub")
                    invalid: form.error.length > 0 && text.trim().length === 0
                    onAccepted: form.save()
                }
                FieldLabel { text: qsTr("USER NAME") }
                FieldLabel { text: qsTr("E-MAIL") }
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
                    password: password.text
                    userInputs: [service.text, username.text, email.text, website.text, uiBridge.userName, uiBridge.userEmail]
                }
                PasswordGenerator {
                    objectName: "generator"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.s
                    onGenerated: (value) => { password.text = value; password.revealed = true }
                }
                FieldLabel { text: qsTr("WEBSITE") }
                FieldLabel { text: qsTr("FOLDER") }
                KTextField {
                    id: website
                    objectName: "websiteField"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.bottomMargin: Theme.s
                    placeholderText: qsTr("https://example.com")
                    inputMethodHints: Qt.ImhUrlCharactersOnly
                    onAccepted: form.save()
                }
                KComboBox {
                    id: folder
                    objectName: "folderBox"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.bottomMargin: Theme.s
                    model: form.folderNames
                }
                CheckBox {
                    id: favourite
                    objectName: "favouriteCheck"
                    Layout.columnSpan: 2
                    text: qsTr("Favourite")
                    font.pixelSize: Theme.fontBody
                    palette.windowText: Theme.text
                    Keys.onReturnPressed: form.save()
                }
                FieldLabel { text: qsTr("NOTES"); Layout.columnSpan: 2 }
                TextArea {
                    id: notes
                    objectName: "notesField"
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
                Text {
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    Layout.bottomMargin: Theme.xl
                    visible: form.error.length > 0
                    text: form.error
                    color: Theme.danger
                    font.pixelSize: Theme.fontBody
                    wrapMode: Text.Wrap
                }
                Item { Layout.columnSpan: 2; Layout.preferredHeight: Theme.l }
            }
        }
    }
}
