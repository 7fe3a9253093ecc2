import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import ".."

// The settings' import and export: the two buttons, the file dialog of the
// import and the two dialogs that follow.
Card {
    id: card
    title: qsTr("Import and export")
    subtitle: qsTr("Bring credentials in from a CSV export or a KeePass database, or write them all to either.")

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.s
        KButton {
            objectName: "importButton"
            iconName: "upload.svg"
            text: qsTr("Import…")
            onClicked: openDialog.open()
        }
        KButton {
            objectName: "exportButton"
            iconName: "download.svg"
            text: qsTr("Export…")
            onClicked: exportDialog.start()
        }
        Item { Layout.fillWidth: true }
    }

    FileDialog {
        id: openDialog
        title: qsTr("Import from")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("CSV files and KeePass databases (*.csv *.txt *.kdbx)"), qsTr("All files (*)")]
        onAccepted: importDialog.openFile(openDialog.selectedFile)
    }
    ImportDialog {
        id: importDialog
    }
    ExportDialog {
        id: exportDialog
    }
}
