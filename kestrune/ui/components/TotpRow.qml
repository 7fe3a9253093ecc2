import QtQuick
import QtQuick.Layouts
import ".."

// The current one-time code of a credential whose notes carry an
// otpauth://totp/ line, with the seconds it has left and a copy button
// (also Ctrl+T). Asks the bridge again every second while a code is shown.
ColumnLayout {
    id: row
    objectName: "totpRow"
    property string credentialId: ""
    property var current: ({})
    readonly property bool hasCode: current.ok === true
    readonly property bool broken: !hasCode && typeof current.error === "string" && current.error.length > 0
    readonly property string code: hasCode ? String(current.code) : ""
    readonly property int remaining: hasCode ? Number(current.remaining) : 0
    readonly property int period: hasCode ? Number(current.period) : 0

    visible: hasCode || broken
    spacing: 2
    Layout.fillWidth: true

    function refresh() {
        current = credentialId.length > 0 ? uiBridge.totpCode(credentialId) : ({})
    }
    // "123 456", "1234 5678": two halves are easier to read out and type.
    function grouped(text) {
        var half = Math.floor(text.length / 2)
        return text.length < 6 ? text : text.slice(0, half) + " " + text.slice(half)
    }
    function copy() {
        if (!hasCode || !uiBridge.copyTotp(credentialId))
            return
        var seconds = parseInt(uiBridge.settings["clipboard_clear_time"])
        if (isNaN(seconds))
            seconds = parseInt(uiBridge.settingDefaults["clipboard_clear_time"])
        if (seconds > 0)
            Shell.notify(qsTr("One-time code copied — clears in %1 s").arg("%1"), "info", seconds)
        else
            Shell.notify(qsTr("One-time code copied"), "info", 0)
    }

    onCredentialIdChanged: refresh()
    Component.onCompleted: refresh()
    // Edited notes may add, change or remove the line.
    Connections {
        target: uiBridge
        function onSelectedItemChanged() { row.refresh() }
    }
    Timer {
        interval: 1000
        repeat: true
        running: row.hasCode
        onTriggered: row.refresh()
    }
    Shortcut {
        sequence: "Ctrl+T"
        enabled: row.hasCode
        onActivated: row.copy()
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.s
        FieldLabel { text: qsTr("ONE-TIME CODE") }
        Text {
            objectName: "totpLabel"
            Layout.fillWidth: true
            text: row.current.label || ""
            color: Theme.textFaint
            font.pixelSize: Theme.fontSmall
            elide: Text.ElideRight
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: row.hasCode
        spacing: Theme.m
        Text {
            objectName: "totpCode"
            text: row.grouped(row.code)
            // Digit by digit, as a screen reader should say a code.
            Accessible.name: qsTr("One-time code %1").arg(row.code.split("").join(" "))
            color: row.remaining <= 5 ? Theme.warning : Theme.text
            font.pixelSize: Theme.fontTitle
            font.family: "monospace"
            font.weight: Font.DemiBold
            font.letterSpacing: 1
        }
        // The part of the period that is left, and the seconds in words.
        Rectangle {
            Layout.preferredWidth: 48
            Layout.alignment: Qt.AlignVCenter
            implicitHeight: 4
            radius: 2
            color: Theme.raised
            Rectangle {
                width: row.period > 0 ? parent.width * row.remaining / row.period : 0
                height: parent.height
                radius: parent.radius
                color: row.remaining <= 5 ? Theme.warning : Theme.accent
            }
        }
        Text {
            objectName: "totpRemaining"
            text: qsTr("%1 s").arg(row.remaining)
            color: Theme.textMuted
            font.pixelSize: Theme.fontSmall
        }
        Item { Layout.fillWidth: true }
        KIconButton {
            objectName: "copy_totp"
            iconName: "copy.svg"
            tip: qsTr("Copy one-time code (Ctrl+T)")
            onClicked: row.copy()
        }
    }
    Text {
        objectName: "totpError"
        Layout.fillWidth: true
        visible: row.broken
        text: qsTr("One-time code unavailable: %1").arg(row.current.error || "")
        color: Theme.danger
        font.pixelSize: Theme.fontBody
        wrapMode: Text.Wrap
    }
}
