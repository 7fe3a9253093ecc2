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
            Layout.fillWidth: true
            text: field.shownValue
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: false
            color: Theme.text
            selectionColor: Theme.accent
            font.pixelSize: Theme.fontLarge
            font.family: field.monospace ? "monospace" : Qt.application.font.family
            wrapMode: TextEdit.WrapAnywhere
        }
        Row { id: extraSlot; spacing: Theme.xs }
        KIconButton {
            visible: field.copyable
            objectName: "copy_" + field.copyName
            iconName: "copy.svg"
            tip: qsTr("Copy %1").arg(field.label.toLowerCase())
            onClicked: field.copyRequested()
        }
    }
}
