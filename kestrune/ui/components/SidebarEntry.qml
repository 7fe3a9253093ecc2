import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// One row of the sidebar: icon, label, count; indented for nested folders.
ItemDelegate {
    id: row
    property string label: ""
    property string iconName: "folder.svg"
    property url iconSource: Theme.icon(iconName)
    property int count: 0
    property string countText: String(count)
    property bool current: false
    property bool keyboardCurrent: false
    property int depth: 0
    property string dotColor: ""
    property bool expandable: false
    property bool expanded: true
    property bool showMenuButton: false
    signal toggleExpanded()
    signal menuRequested(Item anchorItem)

    implicitHeight: 32
    focusPolicy: Qt.NoFocus
    // Narrow steps: a third-level name still shows at 900 px.
    leftPadding: Theme.s + depth * 10
    rightPadding: Theme.s
    Accessible.role: Accessible.ListItem
    Accessible.name: label
    Accessible.description: (countText !== String(count) ? countText
                             : count === 1 ? qsTr("1 credential") : qsTr("%1 credentials").arg(count))
                            + (current ? ", " + qsTr("shown") : "")

    background: Rectangle {
        radius: Theme.radius
        color: row.current ? Theme.selected : row.hovered ? Theme.hover : "transparent"
        border.width: row.keyboardCurrent ? 1 : 0
        border.color: Theme.focusRing
    }
    contentItem: RowLayout {
        spacing: Theme.xs
        Item {
            implicitWidth: 14
            implicitHeight: 14
            visible: row.depth > 0 || row.expandable || row.dotColor.length > 0
            Image {
                anchors.centerIn: parent
                visible: row.expandable
                source: row.expanded ? Theme.icon("chevron-down.svg") : Theme.icon("chevron-right.svg")
                sourceSize.width: 12
                sourceSize.height: 12
                width: 12
                height: 12
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                enabled: row.expandable
                onClicked: row.toggleExpanded()
            }
        }
        Rectangle {
            visible: row.dotColor.length > 0
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: row.dotColor.length > 0 ? row.dotColor : "transparent"
        }
        Image {
            source: row.iconSource
            sourceSize.width: Theme.iconSize
            sourceSize.height: Theme.iconSize
            Layout.preferredWidth: Theme.iconSize
            Layout.preferredHeight: Theme.iconSize
        }
        ElidedText {
            Layout.fillWidth: true
            text: row.label
            color: row.current ? Theme.text : Theme.textMuted
            font.pixelSize: Theme.fontBody
            font.weight: row.current ? Font.DemiBold : Font.Normal
        }
        KIconButton {
            // Keeps its place while hidden, so the row does not shift on hover.
            visible: row.showMenuButton
            opacity: row.hovered || row.current || row.keyboardCurrent ? 1 : 0
            enabled: opacity > 0
            size: 22
            iconName: "more.svg"
            tip: qsTr("Folder actions")
            focusPolicy: Qt.NoFocus
            onClicked: row.menuRequested(this)
        }
        Text {
            text: row.countText
            color: Theme.textFaint
            font.pixelSize: Theme.fontSmall
        }
    }
}
