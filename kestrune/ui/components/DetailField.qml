import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// One labelled value of the detail pane, with an optional copy button.
ColumnLayout {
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

    visible: value.length > 0
    spacing: 2
    Layout.fillWidth: true

    FieldLabel { text: field.label.toUpperCase() }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.xs
        TextEdit {
            // A preferred width of its own would let a long value push the
            // buttons out of the row; the row's spare width is all it gets.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            Layout.alignment: Qt.AlignVCenter
            text: field.shownValue
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            color: Theme.text
            selectionColor: Theme.accent
            font.pixelSize: Theme.fontLarge
            font.family: field.monospace ? Theme.monoFamily : Qt.application.font.family
            wrapMode: TextEdit.WrapAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: field.label
            Accessible.description: field.protectedValue ? qsTr("hidden") : field.shownValue
        }
        Row {
            id: extraSlot
            Layout.alignment: Qt.AlignVCenter
            spacing: Theme.xs
        }
        KIconButton {
            Layout.alignment: Qt.AlignVCenter
            visible: field.copyable
            objectName: "copy_" + field.copyName
            iconName: "copy.svg"
            tip: qsTr("Copy %1").arg(field.label.toLowerCase())
            onClicked: field.copyRequested()
        }
    }
}
