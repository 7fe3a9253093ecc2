import QtQuick
import QtQuick.Controls
import ".."

// Small square button showing one icon, with a tooltip.
ToolButton {
    id: control
    property string iconName: ""
    property string tip: ""
    property int size: 28

    implicitWidth: size
    implicitHeight: size
    padding: 0
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tip
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
    ToolTip.delay: 500

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            source: control.iconName.length > 0 ? Theme.icon(control.iconName) : ""
            sourceSize.width: Theme.iconSize
            sourceSize.height: Theme.iconSize
            width: Theme.iconSize
            height: Theme.iconSize
            opacity: control.enabled ? (control.hovered || control.checked ? 1 : 0.8) : 0.35
        }
    }
    background: Rectangle {
        radius: Theme.radius
        color: control.down || control.checked ? Theme.raised : control.hovered ? Theme.hover : "transparent"
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.focusRing
    }
}
