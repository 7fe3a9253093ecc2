import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// "Discard changes?" before leaving a form that holds unsaved changes:
// Save, Discard or Cancel (stay in the form).
Dialog {
    id: dialog
    property var onSave: null
    property var onDiscard: null

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 440) - 2 * Theme.xl)
    padding: Theme.xl
    closePolicy: Popup.CloseOnEscape
    title: qsTr("Discard changes?")

    function ask(save, discard) {
        onSave = save
        onDiscard = discard
        open()
    }
    function finish(action) {
        onSave = null
        onDiscard = null
        close()
        if (action)
            action()
    }
    onOpened: saveButton.forceActiveFocus()

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusLarge
        border.color: Theme.borderStrong
    }
    header: Text {
        text: dialog.title
        color: Theme.text
        font.pixelSize: Theme.fontTitle
        font.weight: Font.DemiBold
        leftPadding: Theme.xl
        rightPadding: Theme.xl
        topPadding: Theme.xl
        elide: Text.ElideRight
    }
    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.m
        Text {
            Layout.fillWidth: true
            text: qsTr("The form has changes that are not saved yet.")
            color: Theme.textMuted
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.topMargin: Theme.s
            Layout.fillWidth: true
            spacing: Theme.s
            Item { Layout.fillWidth: true }
            KButton {
                objectName: "unsavedCancelButton"
                text: qsTr("Cancel")
                Accessible.description: qsTr("Stays in the form")
                onClicked: dialog.finish(null)
                Keys.onEscapePressed: dialog.finish(null)
            }
            KButton {
                objectName: "discardButton"
                kind: "danger"
                text: qsTr("Discard")
                onClicked: dialog.finish(dialog.onDiscard)
                Keys.onEscapePressed: dialog.finish(null)
            }
            KButton {
                id: saveButton
                objectName: "unsavedSaveButton"
                kind: "primary"
                text: qsTr("Save")
                onClicked: dialog.finish(dialog.onSave)
                Keys.onEscapePressed: dialog.finish(null)
            }
        }
    }
}
