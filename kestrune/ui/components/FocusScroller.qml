import QtQuick

// Scrolls `flickable` so that the item with keyboard focus is in view, so a
// form can be worked through with Tab alone.
QtObject {
    id: scroller
    property Flickable flickable: null
    property Item anchorItem: null

    function reveal(item) {
        var f = flickable
        if (!f || !item)
            return
        var p = item
        while (p && p !== f.contentItem)
            p = p.parent
        if (!p)
            return
        var pos = item.mapToItem(f.contentItem, 0, 0)
        var margin = 16
        if (pos.y - margin < f.contentY)
            f.contentY = Math.max(0, pos.y - margin)
        else if (pos.y + item.height + margin > f.contentY + f.height)
            f.contentY = Math.min(Math.max(0, f.contentHeight - f.height), pos.y + item.height + margin - f.height)
    }

    property Connections watcher: Connections {
        target: scroller.anchorItem ? scroller.anchorItem.Window.window : null
        function onActiveFocusItemChanged() {
            scroller.reveal(scroller.anchorItem.Window.activeFocusItem)
        }
    }
}
