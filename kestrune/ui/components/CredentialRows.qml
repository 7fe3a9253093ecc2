import QtQuick

// The credential list's view; its rows read it through ListView.view.
ListView {
    signal rowClicked(var id)
    signal rowMenuRequested(var id, Item anchorItem)
}
