pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import ".."

// The health report of the unlocked account, in place of the credential
// list: the check runs when the report opens, a bar shows its progress, then
// each kind of finding is a list whose entries open the credential in the
// detail pane. The breach list file is chosen here too.
Rectangle {
    id: panel
    objectName: "healthReport"
    color: Theme.surface
    signal closeRequested()

    readonly property var report: uiBridge.healthReport
    readonly property bool running: uiBridge.healthCheckRunning
    readonly property bool hasReport: report && report.checked !== undefined
    property int done: 0
    property int total: 0
    property var collapsed: ({ old: true })
    readonly property string breachPath: String(uiBridge.settings["breach_list_path"])
    readonly property var kinds: [
        { key: "breached", title: qsTr("Found in breaches") },
        { key: "weak", title: qsTr("Weak passwords") },
        { key: "reused", title: qsTr("Reused passwords") },
        { key: "unreadable", title: qsTr("Unreadable") },
        { key: "old", title: qsTr("Not changed for a year") }
    ]

    function ids(key) {
        if (!hasReport)
            return []
        if (key === "breached")
            return Object.keys(report.breached || {}).sort(function (a, b) { return Number(a) - Number(b) })
        return report[key] || []
    }
    function countOf(key) {
        if (key !== "reused")
            return ids(key).length
        var n = 0
        var groups = ids(key)
        for (var i = 0; i < groups.length; ++i)
            n += groups[i].length
        return n
    }
    function item(id) {
        return (report.items || {})[id] || {}
    }
    function detailOf(key, id) {
        var it = item(id)
        if (key === "breached")
            return qsTr("Seen %1 times in breaches").arg(Number(report.breached[id]).toLocaleString(Qt.locale(), "f", 0))
        if (key === "weak") {
            var crack = it.crack_time === "instantly" ? qsTr("Cracked instantly") : qsTr("Cracked in %1").arg(it.crack_time)
            return it.warning ? crack + " · " + it.warning : crack
        }
        if (key === "unreadable")
            return qsTr("Its password or notes do not decrypt")
        if (key === "old")
            return qsTr("Last changed %1").arg(String(it.updated_at || "").substring(0, 10))
        return it.username || it.website || qsTr("No user name")
    }
    // The report as rows: a header per kind, then (when open) its entries;
    // reused passwords come in groups.
    readonly property var rows: {
        var out = []
        if (!hasReport)
            return out
        for (var k = 0; k < kinds.length; ++k) {
            var kind = kinds[k]
            var n = countOf(kind.key)
            var open = !collapsed[kind.key]
            out.push({ type: "header", key: kind.key, title: kind.title, count: n, open: open })
            if (!open)
                continue
            var list = ids(kind.key)
            for (var i = 0; i < list.length; ++i) {
                if (kind.key === "reused") {
                    out.push({ type: "group", key: kind.key, title: qsTr("The same password in %1 credentials").arg(list[i].length) })
                    for (var j = 0; j < list[i].length; ++j)
                        out.push({ type: "entry", key: kind.key, id: list[i][j] })
                } else {
                    out.push({ type: "entry", key: kind.key, id: list[i] })
                }
            }
        }
        return out
    }
    function toggle(key) {
        var copy = Object.assign({}, collapsed)
        copy[key] = !copy[key]
        collapsed = copy
    }
    function check() {
        done = 0
        total = 0
        uiBridge.startHealthCheck()
    }
    function localPath(url) {
        var s = url.toString()
        if (/^file:\/\/\/[A-Za-z]:/.test(s))
            return decodeURIComponent(s.substring(8))
        return decodeURIComponent(s.replace(/^file:\/\//, ""))
    }
    function useBreachList(path) {
        uiBridge.setSetting("breach_list_path", path)
        check()
    }

    // What a row says to a screen reader: a kind of finding with its count,
    // a group's title, or a credential with what was found.
    function rowText(row) {
        if (!row)
            return ""
        if (row.type === "header")
            return qsTr("%1, %2").arg(row.title || "").arg(row.count !== undefined ? row.count : 0)
        if (row.type === "entry")
            return (item(row.id).service_name || "") + ", " + detailOf(row.key, row.id)
        return row.title || ""
    }

    Component.onCompleted: check()
    Keys.onEscapePressed: closeRequested()
    // Opened, the report's focus is on its findings, which a screen reader names.
    onActiveFocusChanged: if (activeFocus) findings.forceActiveFocus()

    Connections {
        target: uiBridge
        function onHealthProgress(done, total) {
            panel.done = done
            panel.total = total
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.l
            spacing: Theme.s

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.s
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Password health")
                    color: Theme.text
                    font.pixelSize: Theme.fontTitle
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                KIconButton {
                    objectName: "healthRefreshButton"
                    iconName: "refresh.svg"
                    tip: qsTr("Check again")
                    enabled: !panel.running
                    onClicked: panel.check()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: panel.hasReport && !panel.running
                spacing: Theme.m
                Text {
                    objectName: "healthScore"
                    // A green 100 over nothing checked would read as a clean bill.
                    visible: panel.hasReport && panel.report.checked > 0
                    text: panel.hasReport ? String(panel.report.score) : ""
                    color: !panel.hasReport ? Theme.text : panel.report.score >= 90 ? Theme.success
                         : panel.report.score >= 60 ? Theme.warning : Theme.danger
                    font.pixelSize: 36
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: !panel.hasReport ? "" : panel.report.error ? panel.report.error
                        : panel.report.checked === 0 ? qsTr("No credentials to check yet.")
                        : panel.report.checked === 1 ? qsTr("of 100 for your one credential: 100 means no finding.")
                        : qsTr("of 100: the share of your %1 credentials without a finding.").arg(panel.report.checked)
                    color: panel.hasReport && panel.report.error ? Theme.danger : Theme.textMuted
                    font.pixelSize: Theme.fontBody
                    wrapMode: Text.Wrap
                }
            }
            RowLayout {
                // A credential changed since this check: say so, and offer the check.
                objectName: "healthOutdated"
                Layout.fillWidth: true
                visible: uiBridge.healthReportOutdated && !panel.running
                spacing: Theme.s
                Text {
                    Layout.fillWidth: true
                    text: qsTr("Credentials changed since this check; the findings may be out of date.")
                    color: Theme.warning
                    font.pixelSize: Theme.fontBody
                    wrapMode: Text.Wrap
                }
                KButton {
                    objectName: "healthCheckAgainButton"
                    text: qsTr("Check again")
                    onClicked: panel.check()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                visible: panel.running
                spacing: Theme.xs
                Text {
                    text: panel.total > 0 ? qsTr("Checking %1 of %2…").arg(panel.done).arg(panel.total) : qsTr("Checking…")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontBody
                }
                ProgressBar {
                    id: progressBar
                    objectName: "healthProgress"
                    Layout.fillWidth: true
                    from: 0
                    to: Math.max(1, panel.total)
                    value: panel.done
                    indeterminate: panel.total === 0
                    background: Rectangle {
                        implicitHeight: 6
                        radius: 3
                        color: Theme.raised
                    }
                    contentItem: Item {
                        implicitHeight: 6
                        Rectangle {
                            width: progressBar.visualPosition * parent.width
                            height: parent.height
                            radius: 3
                            color: Theme.accent
                        }
                    }
                }
            }

            // The local copy of the breached-password list (nothing leaves the machine).
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.s
                Text {
                    objectName: "breachListText"
                    Layout.fillWidth: true
                    text: panel.breachPath.length > 0
                          ? qsTr("Breach list: %1").arg(panel.breachPath.split(/[\\/]/).pop())
                          : qsTr("No breach list. Choose a local copy of the SHA-1 list (ordered by hash) to find breached passwords; nothing leaves this computer.")
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideMiddle
                    wrapMode: panel.breachPath.length > 0 ? Text.NoWrap : Text.Wrap
                    ToolTip.visible: breachHover.hovered && panel.breachPath.length > 0
                    ToolTip.text: panel.breachPath
                    HoverHandler { id: breachHover }
                }
                KButton {
                    objectName: "chooseBreachListButton"
                    text: qsTr("Choose…")
                    implicitHeight: 26
                    onClicked: breachDialog.open()
                }
                KIconButton {
                    objectName: "clearBreachListButton"
                    visible: panel.breachPath.length > 0
                    iconName: "trash.svg"
                    tip: qsTr("Stop using the breach list")
                    size: 26
                    onClicked: panel.useBreachList("")
                }
            }
            Text {
                objectName: "breachListError"
                Layout.fillWidth: true
                visible: panel.hasReport && !!panel.report.breach_error
                text: panel.hasReport ? (panel.report.breach_error || "") : ""
                color: Theme.danger
                font.pixelSize: Theme.fontSmall
                wrapMode: Text.Wrap
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

        ListView {
            id: findings
            objectName: "healthFindings"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.rows
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            // Up and Down move through the rows; the list's name says the row
            // the keys are on, and Return opens it (a kind of finding, a credential).
            Accessible.role: Accessible.List
            Accessible.name: currentIndex >= 0 ? qsTr("Health findings: %1").arg(panel.rowText(panel.rows[currentIndex]))
                                               : qsTr("Health findings")
            Keys.onReturnPressed: {
                var row = panel.rows[currentIndex]
                if (!row)
                    return
                if (row.type === "header" && row.count > 0)
                    panel.toggle(row.key)
                else if (row.type === "entry")
                    uiBridge.selectedId = row.id
            }

            // One row of three kinds; only the one for its type is shown.
            delegate: Item {
                id: rowItem
                required property var modelData
                readonly property string type: modelData.type
                width: ListView.view.width
                implicitHeight: type === "header" ? 36 : type === "group" ? 26 : 48

                ItemDelegate {
                    id: header
                    objectName: "healthSection_" + rowItem.modelData.key
                    anchors.fill: parent
                    visible: rowItem.type === "header"
                    leftPadding: Theme.l
                    rightPadding: Theme.l
                    enabled: visible && rowItem.modelData.count > 0
                    focusPolicy: Qt.NoFocus
                    Accessible.name: panel.rowText(rowItem.modelData)
                    onClicked: panel.toggle(rowItem.modelData.key)
                    background: Rectangle { color: header.hovered ? Theme.hover : "transparent" }
                    contentItem: RowLayout {
                        spacing: Theme.s
                        Image {
                            source: Theme.icon(rowItem.modelData.open ? "chevron-down.svg" : "chevron-right.svg")
                            sourceSize.width: 12
                            sourceSize.height: 12
                            opacity: rowItem.modelData.count > 0 ? 1 : 0
                        }
                        Text {
                            Layout.fillWidth: true
                            text: rowItem.modelData.title || ""
                            color: rowItem.modelData.count > 0 ? Theme.text : Theme.textFaint
                            font.pixelSize: Theme.fontBody
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Label {
                            readonly property bool alarming: rowItem.modelData.count > 0 && rowItem.modelData.key !== "old"
                            text: rowItem.modelData.count !== undefined ? rowItem.modelData.count : ""
                            leftPadding: Theme.s
                            rightPadding: Theme.s
                            topPadding: 2
                            bottomPadding: 2
                            color: alarming ? Theme.danger : Theme.textFaint
                            font.pixelSize: Theme.fontSmall
                            font.weight: Font.DemiBold
                            background: Rectangle {
                                radius: 9
                                color: rowItem.modelData.count > 0 && rowItem.modelData.key !== "old" ? Theme.dangerBg : Theme.raised
                            }
                        }
                    }
                }
                Text {
                    anchors.fill: parent
                    visible: rowItem.type === "group"
                    text: rowItem.modelData.title || ""
                    leftPadding: Theme.xl + Theme.s
                    topPadding: Theme.s
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideRight
                }
                ItemDelegate {
                    id: entry
                    readonly property bool shown: rowItem.type === "entry"
                    readonly property var info: shown ? panel.item(rowItem.modelData.id) : ({})
                    readonly property string detail: shown ? panel.detailOf(rowItem.modelData.key, rowItem.modelData.id) : ""
                    readonly property bool current: shown && uiBridge.selectedId === rowItem.modelData.id
                    objectName: shown ? "healthEntry_" + rowItem.modelData.key + "_" + rowItem.modelData.id : ""
                    anchors.fill: parent
                    visible: shown
                    enabled: shown
                    leftPadding: Theme.xl + Theme.s
                    rightPadding: Theme.l
                    focusPolicy: Qt.NoFocus
                    Accessible.name: (info.service_name || "") + ", " + detail
                    onClicked: uiBridge.selectedId = rowItem.modelData.id
                    background: Rectangle {
                        color: entry.current ? Theme.selected : entry.hovered ? Theme.hover : "transparent"
                    }
                    contentItem: ColumnLayout {
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: entry.info.service_name || qsTr("(no name)")
                            color: Theme.text
                            font.pixelSize: Theme.fontBody
                            elide: Text.ElideRight
                        }
                        Text {
                            Layout.fillWidth: true
                            text: entry.detail
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSmall
                            elide: Text.ElideRight
                        }
                    }
                }
            }

            Text {
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.xl
                visible: panel.hasReport && !panel.running && !panel.report.error && panel.report.score === 100
                         && panel.report.checked > 0
                text: qsTr("No findings: every password is strong, unique and readable.")
                horizontalAlignment: Text.AlignHCenter
                color: Theme.success
                font.pixelSize: Theme.fontBody
                wrapMode: Text.Wrap
            }
        }
    }

    FileDialog {
        id: breachDialog
        title: qsTr("Choose the breached-password list")
        nameFilters: [qsTr("Text files (*.txt)"), qsTr("All files (*)")]
        onAccepted: panel.useBreachList(panel.localPath(selectedFile))
    }
}
