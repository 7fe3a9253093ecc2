import QtQuick
import QtQuick.Controls
import ".."

// Push button in the app's look. kind: "primary", "secondary", "danger", "ghost".
Button {
    id: control
    property string kind: "secondary"
    property string iconName: ""

    implicitHeight: Theme.controlHeight
    leftPadding: Theme.m
    rightPadding: Theme.m
    font.pixelSize: Theme.fontBody
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text

    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    // Has ids, so it cannot be deferred: built with the control and handed over.
    readonly property Item body: Item {
        implicitWidth: (control.iconName.length > 0 ? Theme.iconSize : 0)
                       + (control.iconName.length > 0 && control.text.length > 0 ? Theme.s : 0)
                       + label.implicitWidth
        implicitHeight: Math.max(Theme.iconSize, label.implicitHeight)
        Row {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: control.iconName.length > 0 && control.text.length > 0 ? Theme.s : 0
            Image {
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName.length > 0
                source: visible ? Theme.icon(control.iconName) : ""
                sourceSize.width: Theme.iconSize
                sourceSize.height: Theme.iconSize
                width: visible ? Theme.iconSize : 0
                height: Theme.iconSize
                opacity: control.enabled ? 1 : 0.5
            }
            Text {
                id: label
                objectName: "buttonLabel"
                anchors.verticalCenter: parent.verticalCenter
                // From the button's own width, so a text set just before the
                // first show is measured against the width that fits it.
                width: Math.min(implicitWidth, Math.max(0, control.availableWidth - (control.iconName.length > 0 ? Theme.iconSize + row.spacing : 0)))
                text: control.text
                font: control.font
                elide: Text.ElideRight
                color: !control.enabled ? Theme.textFaint
                     : control.kind === "primary" ? Theme.accentText
                     : control.kind === "danger" ? Theme.danger : Theme.text
            }
        }
    }
    contentItem: body
    background: Rectangle {
        implicitWidth: 80
        radius: Theme.radius
        color: {
            if (control.kind === "primary")
                return !control.enabled ? Qt.darker(Theme.accent, 1.8)
                     : control.down ? Qt.darker(Theme.accent, 1.2)
                     : control.hovered ? Theme.accentHover : Theme.accent
            if (control.kind === "ghost")
                return control.down ? Theme.raised : control.hovered ? Theme.hover : "transparent"
            if (control.kind === "danger")
                return control.down ? Qt.darker(Theme.dangerBg, 1.2) : control.hovered ? "#4A232A" : Theme.dangerBg
            return control.down ? Theme.hover : control.hovered ? Theme.hover : Theme.raised
        }
        border.width: control.visualFocus ? 2 : (control.kind === "secondary" ? 1 : 0)
        border.color: control.visualFocus ? Theme.focusRing : Theme.border
    }
}
