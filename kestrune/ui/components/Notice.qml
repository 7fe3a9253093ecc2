import QtQuick
import QtQuick.Layouts
import ".."

// A brief, non-blocking notice at the bottom of the window. With a countdown,
// "%1" in the text is replaced by the seconds left.
Rectangle {
    id: notice
    property string template: ""
    property string kind: "info"
    property int remaining: 0
    readonly property string shownText: template.indexOf("%1") >= 0 ? template.arg(remaining) : template

    property string actionLabel: ""
    property var action: null
    // The action undoes what the notice reports (Ctrl+Z runs it).
    property bool undoable: false
    // What the notice says now, apart from its fade: true from show() until
    // it hides (the opacity animation runs behind it).
    property bool showing: false

    function show(text, kind, seconds) {
        // Hidden and shown again: the alert's new message raises an event.
        rearming = true
        actionLabel = ""
        action = null
        undoable = false
        template = text
        notice.kind = kind
        remaining = seconds
        countdown.running = seconds > 0
        hideTimer.interval = seconds > 0 ? seconds * 1000 + 400 : (kind === "error" ? 6000 : 2800)
        hideTimer.restart()
        showing = true
        opacity = 1
        rearming = false
    }
    function hide() {
        showing = false
        opacity = 0
    }
    // With a button such as "Undo"; stays a little longer to be reachable,
    // and until its own timeout whatever is clicked meanwhile.
    function showAction(text, kind, label, work, undo) {
        show(text, kind, 0)
        actionLabel = label
        action = work
        undoable = !!undo
        hideTimer.interval = 8000
        hideTimer.restart()
    }
    function runAction() {
        var work = action
        action = null
        actionLabel = ""
        undoable = false
        hide()
        if (work)
            work()
    }

    objectName: "notice"
    Accessible.role: Accessible.AlertMessage
    Accessible.name: shownText
    property bool rearming: false
    visible: opacity > 0 && !rearming
    opacity: 0
    Behavior on opacity { NumberAnimation { duration: 160 } }
    // At most the width it is given (maxWidth), so it never covers what lies beside.
    property real maxWidth: parent ? parent.width - 2 * Theme.xl : 480
    implicitWidth: Math.min(row.implicitWidth + 2 * Theme.l, maxWidth)
    // A second line rather than an elided one: the notice says what happened.
    implicitHeight: Math.max(40, noticeText.implicitHeight + 2 * Theme.s)
    radius: Theme.radiusLarge
    color: kind === "error" ? Theme.dangerBg : Theme.raised
    border.color: kind === "error" ? Theme.danger : kind === "success" ? Theme.success : Theme.borderStrong

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.l
        anchors.rightMargin: Theme.l
        spacing: Theme.s
        Rectangle {
            width: 8
            height: 8
            radius: 4
            color: notice.kind === "error" ? Theme.danger : notice.kind === "success" ? Theme.success : Theme.accent
        }
        Text {
            id: noticeText
            Layout.fillWidth: true
            text: notice.shownText
            color: Theme.text
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        KButton {
            objectName: "noticeAction"
            visible: notice.actionLabel.length > 0
            kind: "ghost"
            implicitHeight: 28
            text: notice.actionLabel
            onClicked: notice.runAction()
        }
    }

    Timer {
        id: countdown
        interval: 1000
        repeat: true
        onTriggered: {
            notice.remaining = Math.max(0, notice.remaining - 1)
            if (notice.remaining === 0)
                running = false
        }
    }
    Timer {
        id: hideTimer
        onTriggered: notice.hide()
    }
}
