pragma Singleton
import QtQuick

// What the views share across screens: the time of the last user input (for
// the auto-lock), brief notices and the busy indicator. The main window
// listens to the requests and shows them.
QtObject {
    property double lastInput: Date.now()
    // True while the bridge runs an asynchronous operation (bound by the
    // main window); the overlay then shows busyLabel.
    property bool busy: false
    property string busyLabel: ""

    signal noticeRequested(string text, string kind, int seconds)
    signal actionNoticeRequested(string text, string kind, string actionLabel, var action, bool undo)
    signal announceRequested(string text)

    function noteInput() {
        lastInput = Date.now()
    }
    // kind: "info", "success" or "error"; seconds > 0 shows a countdown.
    function notify(text, kind, seconds) {
        noticeRequested(text, kind || "info", seconds || 0)
    }
    // Says a message shown in a view (an error beside a field) to assistive
    // programs; notices say theirs themselves.
    function announce(text) {
        if (text && text.length > 0)
            announceRequested(text)
    }
    // A notice with one button (e.g. "Undo") that runs action(); with undo,
    // Ctrl+Z runs it too.
    function notifyAction(text, kind, actionLabel, action, undo) {
        actionNoticeRequested(text, kind || "info", actionLabel, action, !!undo)
    }
    // Names the busy indicator, then runs work(), which starts one of the
    // bridge's asynchronous operations; the indicator shows until it answers.
    function runBusy(label: string, work: var) {
        busyLabel = label
        work()
    }
}
