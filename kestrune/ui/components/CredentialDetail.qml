import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../helpers.js" as Helpers

// Every field of the selected credential, with copy, reveal and actions.
Rectangle {
    id: pane
    color: Theme.bg
    readonly property var item: uiBridge.selectedItem
    readonly property bool hasItem: item && item.id !== undefined && String(item.id).length > 0
    readonly property bool deleted: hasItem && !!item.is_deleted && Number(item.is_deleted) !== 0
    property bool revealed: !uiBridge.hidePasswordsDefault
    // Text the user selected in the pane (the notes): what Ctrl+C copies then.
    readonly property string selectedText: notesEdit.selectedText
    signal editRequested()
    signal deleteRequested()
    signal restoreRequested()
    signal purgeRequested()
    // field: the name copyField takes ("username", "password"...).
    signal copyRequested(string what, string field)

    // A new selection starts masked or shown as the setting says.
    onItemChanged: {
        revealed = !uiBridge.hidePasswordsDefault
        if (revealed)
            hideTimer.restart()
    }
    // A shown password hides itself again after half a minute.
    onRevealedChanged: revealed ? hideTimer.restart() : hideTimer.stop()
    Component.onCompleted: if (revealed) hideTimer.restart()
    Timer {
        id: hideTimer
        objectName: "revealTimer"
        interval: 30000
        onTriggered: pane.revealed = false
    }
    Connections {
        target: uiBridge
        function onSettingsChanged() { pane.revealed = !uiBridge.hidePasswordsDefault }
    }

    function text(key) {
        return hasItem && item[key] !== undefined && item[key] !== null ? String(item[key]) : ""
    }
    // The credential's folder by id, with its path where the name is shared.
    readonly property var folderRecord: hasItem ? Helpers.folderById(uiBridge.folders, item.folder_id) : null
    readonly property string folderText: folderRecord ? Helpers.folderLabel(uiBridge.folders, folderRecord.id) : text("folder")
    function emptyText() {
        if (uiBridge.currentFilter === "Deleted")
            return qsTr("Deleted credentials stay here until you empty the bin.")
        if (uiBridge.credentialModel.count > 0)
            return qsTr("Select a credential to see its details.")
        if (uiBridge.currentFolderId >= 0 && Helpers.subFoldersHoldItems(uiBridge.folderTree, uiBridge.currentFolderId))
            return qsTr("Choose one of its sub-folders in the sidebar.")
        // Other lists hold credentials: this one is merely empty.
        if (uiBridge.counts && uiBridge.counts["All"] > 0)
            return qsTr("No credential in this list to show.")
        return qsTr("Credentials you add show up here.")
    }

    Text {
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.xl
        visible: !pane.hasItem
        objectName: "detailEmptyText"
        text: pane.emptyText()
        color: Theme.textFaint
        font.pixelSize: Theme.fontBody
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        visible: pane.hasItem
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            width: scroll.availableWidth
            spacing: Theme.l

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: Theme.xl
                Layout.bottomMargin: 0
                spacing: Theme.m
                Logo {
                    name: pane.text("service_name")
                    website: pane.text("website")
                    size: 48
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    ElidedText {
                        objectName: "detailTitle"
                        Layout.fillWidth: true
                        text: Helpers.isolated(pane.text("service_name"))
                        color: Theme.text
                        font.pixelSize: Theme.fontHeading
                        font.weight: Font.DemiBold
                    }
                    RowLayout {
                        spacing: Theme.s
                        Rectangle {
                            width: 8; height: 8; radius: 4
                            color: pane.folderRecord && pane.folderRecord.color ? pane.folderRecord.color : Theme.defaultFolderColor
                        }
                        ElidedText {
                            objectName: "detailFolder"
                            Layout.fillWidth: true
                            text: pane.deleted ? qsTr("%1 · in the recycle bin").arg(pane.folderText) : pane.folderText
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontBody
                        }
                    }
                }
                KIconButton {
                    objectName: "favouriteButton"
                    visible: !pane.deleted
                    iconName: pane.hasItem && pane.item.favourite ? "star-filled.svg" : "star.svg"
                    tip: pane.hasItem && pane.item.favourite ? qsTr("Remove from favourites") : qsTr("Add to favourites")
                    onClicked: uiBridge.toggleFavourite(String(pane.item.id))
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.xl
                Layout.rightMargin: Theme.xl
                spacing: Theme.s
                KButton {
                    objectName: "editButton"
                    visible: !pane.deleted
                    iconName: "edit.svg"
                    text: qsTr("Edit")
                    onClicked: pane.editRequested()
                }
                KButton {
                    objectName: "deleteButton"
                    visible: !pane.deleted
                    kind: "danger"
                    iconName: "trash.svg"
                    text: qsTr("Move to bin")
                    onClicked: pane.deleteRequested()
                }
                KButton {
                    objectName: "restoreButton"
                    visible: pane.deleted
                    iconName: "restore.svg"
                    text: qsTr("Restore")
                    onClicked: pane.restoreRequested()
                }
                KButton {
                    objectName: "purgeButton"
                    visible: pane.deleted
                    kind: "danger"
                    iconName: "trash.svg"
                    text: qsTr("Delete for good")
                    onClicked: pane.purgeRequested()
                }
                Item { Layout.fillWidth: true }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.xl
                Layout.rightMargin: Theme.xl
                implicitHeight: fields.implicitHeight + 2 * Theme.l
                color: Theme.surface
                radius: Theme.radiusLarge
                border.color: Theme.border

                ColumnLayout {
                    id: fields
                    anchors.fill: parent
                    anchors.margins: Theme.l
                    spacing: Theme.l

                    DetailField {
                        label: qsTr("User name")
                        copyName: "username"
                        value: pane.text("username")
                        copyable: true
                        onCopyRequested: pane.copyRequested(qsTr("User name"), copyName)
                    }
                    DetailField {
                        label: qsTr("E-mail")
                        copyName: "email"
                        value: pane.text("email")
                        copyable: true
                        onCopyRequested: pane.copyRequested(qsTr("E-mail"), copyName)
                    }
                    DetailField {
                        objectName: "passwordDetail"
                        label: qsTr("Password")
                        copyName: "password"
                        value: pane.text("password")
                        shownValue: pane.revealed ? value : "••••••••"
                        monospace: true
                        protectedValue: true
                        copyable: true
                        onCopyRequested: pane.copyRequested(qsTr("Password"), copyName)
                        extra: KIconButton {
                            objectName: "revealButton"
                            iconName: pane.revealed ? "eye-off.svg" : "eye.svg"
                            tip: pane.revealed ? qsTr("Hide password") : qsTr("Show password")
                            onClicked: pane.revealed = !pane.revealed
                        }
                    }
                    TotpRow {
                        credentialId: pane.hasItem ? String(pane.item.id) : ""
                    }
                    DetailField {
                        label: qsTr("Website")
                        copyName: "website"
                        value: pane.text("website")
                        copyable: true
                        onCopyRequested: pane.copyRequested(qsTr("Website"), copyName)
                        extra: KIconButton {
                            objectName: "openWebsiteButton"
                            // Only http and https addresses are opened.
                            readonly property string url: Helpers.webUrl(pane.text("website"))
                            visible: url.length > 0
                            iconName: "external.svg"
                            tip: qsTr("Open in the browser")
                            // Says so when no browser opens it.
                            onClicked: uiBridge.openExternal(url)
                        }
                    }
                    Text {
                        visible: pane.text("username") + pane.text("email") + pane.text("password") + pane.text("website") === ""
                        text: qsTr("No sign-in details stored.")
                        color: Theme.textFaint
                        font.pixelSize: Theme.fontBody
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.xl
                Layout.rightMargin: Theme.xl
                visible: pane.text("notes").length > 0
                implicitHeight: notesCol.implicitHeight + 2 * Theme.l
                color: Theme.surface
                radius: Theme.radiusLarge
                border.color: Theme.border
                ColumnLayout {
                    id: notesCol
                    anchors.fill: parent
                    anchors.margins: Theme.l
                    spacing: Theme.xs
                    FieldLabel { text: qsTr("NOTES") }
                    TextEdit {
                        id: notesEdit
                        objectName: "detailNotes"
                        Layout.fillWidth: true
                        text: Helpers.maskOtpSecrets(pane.text("notes"))
                        readOnly: true
                        selectByMouse: true
                        activeFocusOnPress: false
                        color: Theme.text
                        selectionColor: Theme.accent
                        font.pixelSize: Theme.fontBody
                        wrapMode: TextEdit.Wrap
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.xl
                Layout.rightMargin: Theme.xl
                Layout.bottomMargin: Theme.xl
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Created %1").arg(pane.text("created_at"))
                    visible: pane.text("created_at").length > 0
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Updated %1").arg(pane.text("updated_at"))
                    visible: pane.text("updated_at").length > 0
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideRight
                }
            }
        }
    }
}
