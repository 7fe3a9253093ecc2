import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../helpers.js" as Helpers

// All / Favourites / Recycle bin, then the folder tree with its actions.
Rectangle {
    id: sidebar
    color: Theme.surface
    property var collapsed: ({})
    signal settingsRequested()
    signal lockRequested()
    // The health report: shown by the vault page in place of the list.
    property bool healthOpen: false
    signal healthRequested()
    signal listRequested()

    // The tree as rows with a depth, leaving out children of collapsed folders.
    readonly property var rows: Helpers.treeRows(uiBridge.folderTree || [], collapsed)
    function count(key) {
        var c = uiBridge.counts
        return c && c[key] !== undefined ? c[key] : 0
    }
    function setExpanded(id, open) {
        var copy = Object.assign({}, collapsed)
        if (open) delete copy[id]
        else copy[id] = true
        collapsed = copy
    }
    function openMenu(node, anchorItem) {
        folderMenu.node = node
        var at = anchorItem || folderList
        folderMenu.popup(at, 0, at.height)
    }
    function newFolder() { folderDialog.openFor("create", null, null) }
    // The folder the keys act on (F2, Shift+F10), by id: a reloaded tree
    // (after a folder dialog, an edit) puts the keys back on it.
    property var keyFolderId: null
    function keepKeysOn(i) {
        folderList.currentIndex = i
        keyFolderId = i >= 0 && i < rows.length ? rows[i].node.id : null
    }
    function restoreKeyFolder() {
        if (keyFolderId === null)
            return
        for (var i = 0; i < rows.length; ++i) {
            if (rows[i].node.id === keyFolderId) {
                folderList.currentIndex = i
                return
            }
        }
        // Gone (deleted, or inside a collapsed folder): the nearest row.
        folderList.currentIndex = Math.min(folderList.currentIndex, rows.length - 1)
    }
    onRowsChanged: keyRestore.restart()
    Timer { id: keyRestore; interval: 0; onTriggered: sidebar.restoreKeyFolder() }

    // All, Favourites or the recycle bin.
    component FilterEntry: SidebarEntry {
        property string key
        objectName: "filter_" + key
        Layout.fillWidth: true
        focusPolicy: Qt.StrongFocus
        keyboardCurrent: activeFocus
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.s
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.s
            Layout.bottomMargin: Theme.m
            spacing: Theme.s
            Image {
                source: Theme.icon("kestrune.svg")
                sourceSize.width: 22
                sourceSize.height: 22
            }
            Text {
                Layout.fillWidth: true
                text: "Kestrune"
                color: Theme.text
                font.pixelSize: Theme.fontLarge
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }

        FilterEntry {
            key: "All"
            label: qsTr("All items")
            iconName: "grid.svg"
            count: sidebar.count(key)
            current: !sidebar.healthOpen && uiBridge.currentFilter === key
            onClicked: { sidebar.listRequested(); uiBridge.setFilter(key) }
        }
        FilterEntry {
            key: "Favourites"
            label: qsTr("Favourites")
            iconName: "star.svg"
            count: sidebar.count(key)
            current: !sidebar.healthOpen && uiBridge.currentFilter === key
            onClicked: { sidebar.listRequested(); uiBridge.setFilter(key) }
        }
        FilterEntry {
            key: "Deleted"
            label: qsTr("Recycle bin")
            iconName: "trash.svg"
            count: sidebar.count(key)
            current: !sidebar.healthOpen && uiBridge.currentFilter === key
            onClicked: { sidebar.listRequested(); uiBridge.setFilter(key) }
        }
        SidebarEntry {
            objectName: "healthEntry"
            Layout.fillWidth: true
            label: qsTr("Health")
            iconName: "heart.svg"
            // The last report's score, out of 100 (so it does not read as a
            // count); none for an empty vault.
            countText: uiBridge.healthReport.score !== undefined && uiBridge.healthReport.checked > 0
                       ? qsTr("%1/100").arg(uiBridge.healthReport.score) : ""
            current: sidebar.healthOpen
            focusPolicy: Qt.StrongFocus
            keyboardCurrent: activeFocus
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: sidebar.healthRequested()
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.l
            Layout.leftMargin: Theme.s
            FieldLabel {
                Layout.fillWidth: true
                text: qsTr("FOLDERS")
            }
            KIconButton {
                objectName: "newFolderButton"
                iconName: "plus.svg"
                tip: qsTr("New folder")
                size: 24
                onClicked: sidebar.newFolder()
            }
        }

        FolderRows {
            id: folderList
            objectName: "folderList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebar.rows
            // Keeps it while focused, so emptying the list on lock is no focus change.
            activeFocusOnTab: count > 0 || activeFocus
            // Moved here, so the folder the keys act on is known by id.
            keyNavigationEnabled: false
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            healthOpen: sidebar.healthOpen
            collapsed: sidebar.collapsed
            onExpandRequested: (id, open) => sidebar.setExpanded(id, open)
            onMenuRequested: (node, anchorItem) => sidebar.openMenu(node, anchorItem)
            onFolderChosen: sidebar.listRequested()
            onKeyRowChosen: (i) => sidebar.keepKeysOn(i)

            readonly property var currentRow: currentIndex >= 0 && currentIndex < count ? sidebar.rows[currentIndex] : null
            Keys.onUpPressed: sidebar.keepKeysOn(Math.max(0, currentIndex - 1))
            Keys.onDownPressed: sidebar.keepKeysOn(Math.min(count - 1, currentIndex + 1))
            onActiveFocusChanged: if (activeFocus && currentIndex >= 0 && sidebar.keyFolderId === null) sidebar.keepKeysOn(currentIndex)
            Keys.onReturnPressed: if (currentRow) uiBridge.setFilterFolder(currentRow.node.id)
            Keys.onEnterPressed: if (currentRow) uiBridge.setFilterFolder(currentRow.node.id)
            Keys.onSpacePressed: if (currentRow) uiBridge.setFilterFolder(currentRow.node.id)
            Keys.onRightPressed: if (currentRow && currentRow.hasChildren) sidebar.setExpanded(currentRow.node.id, true)
            Keys.onLeftPressed: if (currentRow && currentRow.hasChildren) sidebar.setExpanded(currentRow.node.id, false)
            Keys.onMenuPressed: if (currentItem) sidebar.openMenu(currentRow.node, currentItem)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier) && currentItem) {
                    sidebar.openMenu(currentRow.node, currentItem)
                    event.accepted = true
                } else if (event.key === Qt.Key_F2 && currentRow) {
                    folderDialog.openFor("rename", currentRow.node)
                    event.accepted = true
                }
            }

            delegate: SidebarEntry {
                id: entry
                required property var modelData
                required property int index
                objectName: "folder_" + modelData.node.name
                width: ListView.view.width
                depth: modelData.depth
                readonly property int folderId: Number(modelData.node.id)
                readonly property FolderRows view: ListView.view as FolderRows
                label: Helpers.isolated(modelData.node.name)
                iconSource: Theme.folderIcon(modelData.node.icon)
                dotColor: modelData.node.color || Theme.defaultFolderColor
                // By id: two folders may share a name.
                count: modelData.node.item_count || 0
                current: !entry.view.healthOpen && uiBridge.currentFolderId === folderId
                keyboardCurrent: entry.view.activeFocus && ListView.isCurrentItem
                expandable: modelData.hasChildren
                expanded: !entry.view.collapsed[modelData.node.id]
                showMenuButton: true
                onToggleExpanded: entry.view.expandRequested(modelData.node.id, !expanded)
                onClicked: {
                    entry.view.keyRowChosen(index)
                    // F2 and Shift+F10 then act on this folder.
                    entry.view.forceActiveFocus()
                    entry.view.folderChosen()
                    uiBridge.setFilterFolder(modelData.node.id)
                }
                onMenuRequested: (anchorItem) => entry.view.menuRequested(modelData.node, anchorItem)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        entry.view.keyRowChosen(entry.index)
                        entry.ListView.view.forceActiveFocus()
                        entry.view.menuRequested(entry.modelData.node, entry)
                    }
                }
            }

            Text {
                anchors.fill: parent
                anchors.margins: Theme.s
                visible: folderList.count === 0
                text: qsTr("No folders yet — use + to make one.")
                color: Theme.textFaint
                font.pixelSize: Theme.fontSmall
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.s
            spacing: Theme.s
            Avatar {
                name: uiBridge.userName || uiBridge.userEmail
                size: 28
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                ElidedText {
                    Layout.fillWidth: true
                    text: uiBridge.userName || qsTr("(no name)")
                    color: Theme.text
                    font.pixelSize: Theme.fontBody
                }
                ElidedText {
                    Layout.fillWidth: true
                    text: uiBridge.userEmail
                    visible: text.length > 0
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                }
            }
            KIconButton {
                objectName: "settingsButton"
                iconName: "settings.svg"
                tip: qsTr("Settings")
                onClicked: sidebar.settingsRequested()
            }
            KIconButton {
                objectName: "lockButton"
                iconName: "lock.svg"
                tip: qsTr("Lock (Ctrl+L)")
                onClicked: sidebar.lockRequested()
            }
        }
    }

    Menu {
        id: folderMenu
        objectName: "folderMenu"
        title: qsTr("Folder")
        // The popup item around the content is what the bus shows (and focuses).
        Component.onCompleted: folderMenu.contentItem.parent.Accessible.name = title
        // The focus goes to the first entry, so a screen reader hears the menu open.
        onOpened: {
            var item = folderMenu.itemAt(0)
            if (item)
                item.forceActiveFocus(Qt.TabFocusReason)
        }
        property var node: null
        MenuItem { text: qsTr("New folder inside…"); onTriggered: folderDialog.openFor("create", null, folderMenu.node) }
        MenuItem { text: qsTr("Rename…"); onTriggered: folderDialog.openFor("rename", folderMenu.node) }
        MenuItem { text: qsTr("Colour…"); onTriggered: folderDialog.openFor("color", folderMenu.node) }
        MenuItem { text: qsTr("Icon…"); onTriggered: folderDialog.openFor("icon", folderMenu.node) }
        MenuItem { text: qsTr("Move…"); onTriggered: folderDialog.openFor("move", folderMenu.node) }
        MenuSeparator {}
        MenuItem {
            text: qsTr("Delete…")
            palette.windowText: Theme.danger
            onTriggered: {
                var node = folderMenu.node
                confirm.ask(qsTr("Delete folder"),
                            qsTr("Delete the folder “%1”? Its sub-folders go with it; its credentials stay, without a folder.").arg(Helpers.folderLabel(uiBridge.folders, node.id) || node.name),
                            qsTr("Delete folder"),
                            function () {
                                uiBridge.deleteFolder(node.id)
                                Shell.notify(qsTr("Folder deleted"), "success")
                            })
            }
        }
    }
    FolderDialog { id: folderDialog; objectName: "folderDialog" }
    ConfirmDialog { id: confirm; objectName: "folderConfirm" }
}
