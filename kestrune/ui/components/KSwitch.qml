import QtQuick
import QtQuick.Controls
import ".."

// On/off switch with its label on the left and an optional line of help.
Switch {
    id: control
    property string help: ""

    padding: 0
    spacing: Theme.m
    font.pixelSize: Theme.fontBody
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.description: help
    Accessible.checkable: true
    Accessible.checked: checked
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }

    indicator: Rectangle {
        x: control.width - width
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 38
        implicitHeight: 22
        radius: 11
        color: control.checked ? Theme.accent : Theme.raised
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.focusRing : Theme.borderStrong
        opacity: control.enabled ? 1 : 0.5
        Rectangle {
            x: control.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: "white"
            Behavior on x { NumberAnimation { duration: 90 } }
        }
    }
    contentItem: Column {
        rightPadding: control.indicator.width + control.spacing
        spacing: 2
        Text {
            width: parent.width - parent.rightPadding
            text: control.text
            font: control.font
            color: control.enabled ? Theme.text : Theme.textFaint
            elide: Text.ElideRight
        }
        Text {
            width: parent.width - parent.rightPadding
            visible: control.help.length > 0
            text: control.help
            font.pixelSize: Theme.fontSmall
            color: Theme.textFaint
            wrapMode: Text.Wrap
        }
    }
}
