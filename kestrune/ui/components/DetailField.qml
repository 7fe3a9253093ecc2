import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// One labelled value of the detail pane, with an optional copy button.
Column {
    id: field
    property string label: ""
    property string value: ""
    property string shownValue: value
    property bool copyable: false
    property bool monospace: false
    property string copyName: label
    // A secret: a screen reader is never given the value.
    property bool protectedValue: false
    property alias extra: extraSlot.data
    signal copyRequested()
    FontMetrics { id: defaultFont }

    visible: value.length > 0
    spacing: 2
    Layout.fillWidth: true

    FieldLabel { width: field.width; text: field.label.toUpperCase() }
    // A positioner and anchors, not layouts: a wrapping value inside nested
    // layouts kept the height it had at another width, which left the
    // buttons floating below the card after the pane was rebuilt.
    Item {
        width: field.width
        height: implicitHeight
        implicitHeight: Math.max(valueText.implicitHeight, buttons.implicitHeight)
        Text {
            id: valueText
            anchors.left: parent.left
            anchors.right: buttons.left
            anchors.rightMargin: Theme.xs
            anchors.verticalCenter: parent.verticalCenter
            text: field.shownValue
            color: Theme.text
            font.pixelSize: Theme.fontLarge
            font.family: field.monospace ? Theme.monoFamily : defaultFont.font.family
            wrapMode: Text.WrapAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: field.label
            Accessible.description: field.protectedValue ? qsTr("hidden") : field.shownValue
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: Theme.xs
            Row {
                id: extraSlot
                spacing: Theme.xs
            }
            KIconButton {
                visible: field.copyable
                objectName: "copy_" + field.copyName
                iconName: "copy.svg"
                tip: qsTr("Copy %1").arg(field.label.toLowerCase())
                onClicked: field.copyRequested()
            }
        }
    }
}
