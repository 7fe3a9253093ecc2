import QtQuick

// Says a message to assistive programs: an alert shown anew for each message,
// so that a screen reader hears every one (a renamed alert raises no event).
// It draws nothing.
Item {
    id: announcer
    property string message: ""
    property bool shown: false

    function say(text: string) {
        shown = false
        message = text
        shown = text.length > 0
    }

    width: 1
    height: 1
    visible: shown
    // Gone again once said, so no stale alert stays in the tree.
    Timer {
        interval: 6000
        running: announcer.shown
        onTriggered: announcer.shown = false
    }
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message
}
