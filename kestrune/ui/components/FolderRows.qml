import QtQuick

// The sidebar's folder list; its rows read it through ListView.view and ask
// the sidebar through its signals.
ListView {
    property bool healthOpen
    property var collapsed: ({})
    signal expandRequested(var id, bool open)
    signal menuRequested(var node, Item anchorItem)
    signal folderChosen()
    // A row clicked: the keys act on it from now on.
    signal keyRowChosen(int index)
}
