import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../helpers.js" as Helpers

// Create, rename, recolour, re-icon or move one folder.
// mode: "create", "rename", "color", "icon", "move".
Dialog {
    id: dialog
    property string mode: "create"
    property var folder: null          // the folder node acted on (none for create)
    property var parentFolder: null    // for create: the folder to create inside
    property string chosenColor: Theme.defaultFolderColor
    property string chosenIcon: "folder.svg"
    property var moveTargets: []       // [{ id, label }]

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (Overlay.overlay ? Overlay.overlay.width : 420) - 2 * Theme.xl)
    padding: Theme.xl
    closePolicy: Popup.CloseOnEscape

    title: mode === "create" ? (parentFolder ? qsTr("New folder in “%1”").arg(Helpers.folderLabel(uiBridge.folders, parentFolder.id) || parentFolder.name)
                                             : qsTr("New folder"))
         : mode === "rename" ? qsTr("Rename folder")
         : mode === "color" ? qsTr("Folder colour")
         : mode === "icon" ? qsTr("Folder icon")
         : folder ? qsTr("Move “%1”").arg(Helpers.isolated(Helpers.folderLabel(uiBridge.folders, folder.id) || folder.name)) : qsTr("Move folder")

    // Every folder except `node` and its descendants, so a move cannot make
    // a cycle: in tree order, with their paths.
    function targetsFor(node) {
        var out = [{ id: 0, label: qsTr("Top level") }]
        var list = uiBridge.folderChoices(node ? Number(node.id) : 0)
        for (var i = 0; i < list.length; ++i)
            out.push({ id: Number(list[i].id), label: list[i].label })
        return out
    }
    function openFor(mode, folder, parentFolder) {
        dialog.mode = mode
        dialog.folder = folder || null
        dialog.parentFolder = parentFolder || null
        nameField.text = mode === "rename" && folder ? folder.name : ""
        chosenColor = folder && folder.color ? folder.color : Theme.defaultFolderColor
        chosenIcon = folder && folder.icon ? folder.icon : "folder.svg"
        if (mode === "move") {
            moveTargets = targetsFor(folder)
            var current = folder && folder.parent_id > 0 ? folder.parent_id : 0
            var idx = 0
            for (var i = 0; i < moveTargets.length; ++i)
                if (moveTargets[i].id === current)
                    idx = i
            moveBox.currentIndex = idx
        }
        open()
    }
    function accept() {
        var f = folder
        var name = nameField.text.trim()
        if ((mode === "create" || mode === "rename") && name.length === 0) {
            nameField.forceActiveFocus()
            return
        }
        close()
        if (mode === "create") {
            uiBridge.createNewFolder(name, chosenColor, parentFolder ? parentFolder.id : null)
            Shell.notify(qsTr("Folder “%1” created").arg(name), "success")
        } else if (mode === "rename") {
            uiBridge.renameFolder(f.id, name)
            Shell.notify(qsTr("Folder renamed"), "success")
        } else if (mode === "color") {
            uiBridge.updateFolderColor(f.id, chosenColor)
            Shell.notify(qsTr("Colour of “%1” changed").arg(Helpers.isolated(f.name)), "success")
        } else if (mode === "icon") {
            uiBridge.updateFolderIcon(f.id, chosenIcon)
            Shell.notify(qsTr("Icon of “%1” changed").arg(Helpers.isolated(f.name)), "success")
        } else if (mode === "move") {
            var target = moveTargets[moveBox.currentIndex]
            uiBridge.moveFolder(f.id, target ? target.id : 0)
            Shell.notify(qsTr("Folder moved"), "success")
        }
    }
    onOpened: {
        if (mode === "create" || mode === "rename")
            nameField.forceActiveFocus()
        else if (mode === "move")
            moveBox.forceActiveFocus()
        else
            grid.forceActiveFocus()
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
    // Has ids, so it cannot be deferred: built with the control and handed over.
    readonly property ColumnLayout body: ColumnLayout {
        spacing: Theme.m
        KTextField {
            id: nameField
            objectName: "folderNameField"
            Layout.fillWidth: true
            visible: dialog.mode === "create" || dialog.mode === "rename"
            placeholderText: qsTr("Folder name")
            onAccepted: dialog.accept()
        }
        FieldLabel {
            visible: dialog.mode === "create" || dialog.mode === "color"
            text: qsTr("COLOUR")
        }
        ChoiceGrid {
            id: grid
            Layout.fillWidth: true
            visible: dialog.mode === "create" || dialog.mode === "color" || dialog.mode === "icon"
            icons: dialog.mode === "icon"
            chosen: icons ? dialog.chosenIcon : dialog.chosenColor
            onPicked: (i) => { currentIndex = i; choose(i) }
            onConfirmed: dialog.accept()
            Layout.preferredHeight: Math.ceil(count / Math.max(1, Math.floor(width / cellWidth))) * cellHeight
            cellWidth: 44
            cellHeight: 44
            interactive: false
            activeFocusOnTab: visible
            keyNavigationEnabled: true
            model: icons ? Theme.folderIcons : Theme.folderPalette
            currentIndex: Math.max(0, (icons ? Theme.folderIcons.indexOf(dialog.chosenIcon) : Theme.folderPalette.indexOf(dialog.chosenColor)))
            onCurrentIndexChanged: if (activeFocus) choose(currentIndex)
            Keys.onReturnPressed: dialog.accept()
            Keys.onEnterPressed: dialog.accept()
            function choose(i) {
                if (icons) dialog.chosenIcon = Theme.folderIcons[i]
                else dialog.chosenColor = Theme.folderPalette[i]
            }
            delegate: Item {
                id: cell
                required property var modelData
                required property int index
                readonly property ChoiceGrid view: GridView.view as ChoiceGrid
                width: 44
                height: 44
                readonly property bool chosen: cell.view.chosen === modelData
                Rectangle {
                    anchors.centerIn: parent
                    width: 36
                    height: 36
                    radius: cell.view.icons ? Theme.radius : 18
                    color: cell.view.icons ? (parent.chosen ? Theme.selected : Theme.raised) : parent.modelData
                    border.width: parent.chosen ? 2 : (cell.view.activeFocus && cell.view.currentIndex === parent.index ? 1 : 0)
                    border.color: parent.chosen ? Theme.text : Theme.focusRing
                    Image {
                        anchors.centerIn: parent
                        visible: cell.view.icons
                        source: cell.view.icons ? Theme.icon(cell.modelData) : ""
                        sourceSize.width: 20
                        sourceSize.height: 20
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: cell.view.picked(parent.index)
                    onDoubleClicked: cell.view.confirmed()
                }
            }
        }
        KComboBox {
            id: moveBox
            objectName: "moveTargetBox"
            Layout.fillWidth: true
            visible: dialog.mode === "move"
            model: dialog.moveTargets
            textRole: "label"
            Keys.onReturnPressed: if (!popup.visible) dialog.accept()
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
                objectName: "folderDialogOk"
                kind: "primary"
                text: dialog.mode === "create" ? qsTr("Create") : dialog.mode === "move" ? qsTr("Move") : qsTr("Save")
                onClicked: dialog.accept()
            }
        }
    }
    contentItem: body
}
