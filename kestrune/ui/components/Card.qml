import QtQuick
import QtQuick.Layouts
import ".."

// A titled panel that groups related controls.
Rectangle {
    id: card
    property string title: ""
    property string subtitle: ""
    default property alias content: body.data

    color: Theme.surface
    radius: Theme.radiusLarge
    border.color: Theme.border
    implicitHeight: column.implicitHeight + 2 * Theme.l
    implicitWidth: 480

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.l
        spacing: Theme.m
        ColumnLayout {
            spacing: 2
            visible: card.title.length > 0
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: card.title
                color: Theme.text
                font.pixelSize: Theme.fontLarge
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: card.subtitle.length > 0
                text: card.subtitle
                color: Theme.textFaint
                font.pixelSize: Theme.fontSmall
                wrapMode: Text.Wrap
            }
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: Theme.m
        }
    }
}
