import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../helpers.js" as Helpers

// Search, sort and the list of credentials of the current filter.
Rectangle {
    id: panel
    color: Theme.bg
    property alias searchField: search
    property alias listView: list
    signal addRequested()
    // With guardSelection, a click or key asks through selectionRequested
    // instead of selecting (an open form may hold unsaved changes).
    property bool guardSelection: false
    signal selectionRequested(string id)
    // Right click or Shift+F10 / the Menu key on a row: its actions.
    signal rowMenuRequested(string id, Item anchorItem)
    // The bridge sorts: by name in the user's language, either way, or most
    // recently updated first.
    readonly property bool recent: uiBridge.sortCriteria === "updated_desc"
    readonly property bool descending: uiBridge.sortCriteria === "locale_desc" || (uiBridge.sortCriteria !== "locale_asc" && uiBridge.sortOrder === "ZA")

    function focusSearch() { search.forceActiveFocus(); search.selectAll() }
    function filterTitle() {
        var f = uiBridge.currentFilter
        if (f === "All") return qsTr("All items")
        if (f === "Favourites") return qsTr("Favourites")
        if (f === "Deleted") return qsTr("Recycle bin")
        // One folder by id: with its path when another folder shares the name.
        if (uiBridge.currentFolderId >= 0)
            return Helpers.folderLabel(uiBridge.folders, uiBridge.currentFolderId) || f
        return f
    }
    function emptyText() {
        if (uiBridge.searchQuery.length > 0)
            return qsTr("Nothing matches “%1”.").arg(uiBridge.searchQuery)
        var f = uiBridge.currentFilter
        if (f === "Deleted") return qsTr("The recycle bin is empty.")
        if (f === "Favourites") return qsTr("No favourites yet — mark one with the star.")
        if (f === "All") return qsTr("No credentials yet — add one with + or Ctrl+N.")
        if (uiBridge.currentFolderId >= 0 && Helpers.subFoldersHoldItems(uiBridge.folderTree, uiBridge.currentFolderId))
            return qsTr("The credentials of this folder are in its sub-folders.")
        return qsTr("This folder is empty.")
    }
    function select(id) {
        if (guardSelection)
            selectionRequested(id)
        else if (uiBridge.selectedId !== id)
            uiBridge.selectedId = id
    }
    function idAt(i) {
        return uiBridge.credentialModel.idAt(i)
    }
    function indexOfId(id) {
        return uiBridge.filteredIndexOf(id)
    }
    function setSort(criteria) {
        uiBridge.sortCriteria = criteria
        syncCurrent()
    }
    // Keep the list's current row on the selected credential.
    // Asks the bridge for the row: walking the list here would turn every
    // record into a JavaScript object on each keystroke.
    function syncCurrent() {
        list.currentIndex = panel.indexOfId(uiBridge.selectedId)
    }
    Connections {
        target: uiBridge
        function onFilteredCredentialsChanged() { panel.syncCurrent() }
        function onSelectedIdChanged() { panel.syncCurrent() }
    }
    Component.onCompleted: syncCurrent()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.m
            spacing: Theme.s
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.s
                ElidedText {
                    objectName: "listTitle"
                    Layout.fillWidth: true
                    text: panel.filterTitle()
                    color: Theme.text
                    font.pixelSize: Theme.fontTitle
                    font.weight: Font.DemiBold
                }
                KIconButton {
                    id: sortButton
                    objectName: "sortButton"
                    iconName: panel.recent ? "clock.svg" : panel.descending ? "sort-desc.svg" : "sort-asc.svg"
                    // No tip over the open menu's first entry.
                    readonly property string sortText: panel.recent ? qsTr("Sorted by last update") : panel.descending ? qsTr("Sorted Z to A") : qsTr("Sorted A to Z")
                    tip: sortMenu.visible ? "" : sortText
                    Accessible.name: sortText
                    Accessible.description: qsTr("Opens the choice of order")
                    onClicked: sortMenu.popup(sortButton, 0, sortButton.height)
                    Menu {
                        id: sortMenu
                        objectName: "sortMenu"
                        title: qsTr("Sort order")
                        // The popup item around the content is what the bus shows (and focuses).
                        Component.onCompleted: sortMenu.contentItem.parent.Accessible.name = title
                        // The focus goes to the order in use, so a screen reader hears the menu open.
                        onOpened: {
                            var item = sortMenu.itemAt(panel.recent ? 2 : uiBridge.sortOrder === "ZA" ? 1 : 0)
                            if (item)
                                item.forceActiveFocus(Qt.TabFocusReason)
                        }
                        MenuItem {
                            objectName: "sortNameAsc"
                            text: qsTr("Name, A to Z")
                            checkable: true
                            checked: !panel.recent && !panel.descending
                            onTriggered: panel.setSort("locale_asc")
                        }
                        MenuItem {
                            objectName: "sortNameDesc"
                            text: qsTr("Name, Z to A")
                            checkable: true
                            checked: !panel.recent && panel.descending
                            onTriggered: panel.setSort("locale_desc")
                        }
                        MenuItem {
                            objectName: "sortRecent"
                            text: qsTr("Recently updated")
                            checkable: true
                            checked: panel.recent
                            onTriggered: panel.setSort("updated_desc")
                        }
                    }
                }
                KIconButton {
                    objectName: "addButton"
                    // Nothing is added into the recycle bin.
                    visible: uiBridge.currentFilter !== "Deleted"
                    iconName: "plus.svg"
                    tip: qsTr("New credential (Ctrl+N)")
                    onClicked: panel.addRequested()
                }
            }
            KTextField {
                id: search
                objectName: "searchField"
                Layout.fillWidth: true
                // Plain text finds names and user names; a prefix searches one
                // field (never notes or passwords).
                placeholderText: qsTr("Name or user · url: email: user:")
                Accessible.name: qsTr("Search")
                Accessible.description: qsTr("Searches names and user names (Ctrl+F); url:, email:, user: or name: before the text searches that field only")
                leftPadding: 32
                text: uiBridge.searchQuery
                onTextChanged: if (text !== uiBridge.searchQuery) uiBridge.searchQuery = text
                Keys.onEscapePressed: (event) => {
                    if (text.length > 0) { text = ""; event.accepted = true }
                    else event.accepted = false
                }
                Keys.onDownPressed: list.forceActiveFocus()
                // Enter, then Down, selects the first result.
                onAccepted: { list.currentIndex = -1; list.forceActiveFocus() }
                Image {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    source: Theme.icon("search.svg")
                    sourceSize.width: Theme.iconSize
                    sourceSize.height: Theme.iconSize
                    opacity: 0.7
                }
            }
        }

        CredentialRows {
            id: list
            objectName: "credentialList"
            // Focused after unlocking and after a form closes: says the filter and how many.
            Accessible.role: Accessible.List
            Accessible.name: count === 1 ? qsTr("%1, 1 credential").arg(panel.filterTitle())
                                         : qsTr("%1, %2 credentials").arg(panel.filterTitle()).arg(count)
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // A list model: a delegate reads only the roles it shows, for the
            // rows on screen.
            model: uiBridge.credentialModel
            activeFocusOnTab: true
            // Moving with the keys selects; a reloaded model never selects by itself.
            keyNavigationEnabled: false
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            ScrollBar.vertical: ScrollBar {}
            onRowClicked: (id) => panel.select(id)
            onRowMenuRequested: (id, anchorItem) => panel.rowMenuRequested(id, anchorItem)
            function selectRow(i) {
                if (count === 0)
                    return
                i = Math.max(0, Math.min(count - 1, i))
                currentIndex = i
                positionViewAtIndex(i, ListView.Contain)
                panel.select(panel.idAt(i))
            }
            readonly property int pageRows: Math.max(1, Math.floor(height / 56) - 1)
            Keys.onUpPressed: selectRow(currentIndex < 0 ? 0 : currentIndex - 1)
            Keys.onDownPressed: selectRow(currentIndex < 0 ? 0 : currentIndex + 1)
            Keys.onMenuPressed: if (currentItem) panel.rowMenuRequested(panel.idAt(currentIndex), currentItem)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
                    if (currentItem)
                        panel.rowMenuRequested(panel.idAt(currentIndex), currentItem)
                    event.accepted = true
                    return
                }
                if (event.key === Qt.Key_Home) selectRow(0)
                else if (event.key === Qt.Key_End) selectRow(count - 1)
                else if (event.key === Qt.Key_PageUp) selectRow(currentIndex - pageRows)
                else if (event.key === Qt.Key_PageDown) selectRow(currentIndex + pageRows)
                else return
                event.accepted = true
            }

            delegate: ItemDelegate {
                id: row
                required property var model
                required property int index
                objectName: "credential_" + (model.service_name || "")
                width: ListView.view.width
                height: 56
                focusPolicy: Qt.NoFocus
                readonly property bool selected: model.id === uiBridge.selectedId
                Accessible.role: Accessible.ListItem
                Accessible.name: (model.service_name || qsTr("(unnamed)")) + (model.username ? ", " + model.username : "")
                Accessible.description: row.selected ? qsTr("selected") : ""
                readonly property CredentialRows view: ListView.view as CredentialRows
                onClicked: {
                    row.view.forceActiveFocus()
                    row.view.currentIndex = index
                    row.view.rowClicked(model.id)
                }
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: {
                        row.view.forceActiveFocus()
                        row.view.currentIndex = row.index
                        row.view.rowMenuRequested(row.model.id, row)
                    }
                }
                background: Rectangle {
                    color: row.selected ? Theme.selected : row.hovered ? Theme.hover : "transparent"
                    Rectangle {
                        visible: row.selected
                        width: 3
                        height: parent.height
                        color: Theme.accent
                    }
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.width: row.view.activeFocus && row.ListView.isCurrentItem ? 1 : 0
                        border.color: Theme.focusRing
                    }
                }
                contentItem: RowLayout {
                    spacing: Theme.m
                    Logo {
                        name: row.model.service_name || ""
                        website: row.model.website || ""
                        size: 32
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        ElidedText {
                            Layout.fillWidth: true
                            text: Helpers.isolated(row.model.service_name) || qsTr("(unnamed)")
                            color: Theme.text
                            font.pixelSize: Theme.fontBody
                            font.weight: Font.DemiBold
                        }
                        ElidedText {
                            Layout.fillWidth: true
                            text: row.model.username || row.model.email || ""
                            visible: text.length > 0
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSmall
                        }
                    }
                    Image {
                        visible: !!row.model.favourite
                        source: Theme.icon("star-filled.svg")
                        sourceSize.width: 14
                        sourceSize.height: 14
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                    }
                }
            }

            Text {
                objectName: "emptyListText"
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.xl
                visible: list.count === 0
                text: panel.emptyText()
                color: Theme.textFaint
                font.pixelSize: Theme.fontBody
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            color: Theme.surface
            visible: uiBridge.currentFilter === "Deleted" && list.count > 0
            KButton {
                anchors.fill: parent
                objectName: "emptyBinButton"
                kind: "ghost"
                text: qsTr("Empty recycle bin")
                iconName: "trash.svg"
                onClicked: panel.emptyBinRequested()
            }
        }
    }
    signal emptyBinRequested()
}
