import QtQuick
import QtQuick.Layouts
import ".."

// One backup in the settings' restore list: its date, size and a restore button.
RowLayout {
    id: backupRow
    required property var modelData
    required property int index
    signal restoreRequested(var entry)
    Layout.fillWidth: true
    spacing: Theme.m
    ElidedText {
        Layout.fillWidth: true
        text: backupRow.modelData.created
        color: Theme.text
        font.pixelSize: Theme.fontBody
    }
    Text {
        text: qsTr("%1 KB").arg(Math.max(1, Math.round(backupRow.modelData.size / 1024)))
        color: Theme.textFaint
        font.pixelSize: Theme.fontSmall
    }
    KButton {
        objectName: "restoreBackupButton_" + backupRow.index
        text: qsTr("Restore…")
        Accessible.description: qsTr("Restores the backup of %1").arg(backupRow.modelData.created)
        onClicked: backupRow.restoreRequested(backupRow.modelData)
    }
}
