import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// Modal question before a destructive step. With requiredText set, the
// confirm button stays off until exactly that text is typed.
Dialog {
    id: dialog
    property string message: ""
    property string confirmText: qsTr("Delete")
    property bool destructive: true
    property string requiredText: ""
    property var onConfirmed: null

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (Overlay.overlay ? Overlay.overlay.width : 440) - 2 * Theme.xl)
    padding: Theme.xl
    closePolicy: Popup.CloseOnEscape

    function ask(title, message, confirmText, action) {
        dialog.title = title
        dialog.message = message
        dialog.confirmText = confirmText || qsTr("Delete")
        dialog.onConfirmed = action
        typed.text = ""
        open()
    }
    function confirm() {
        if (!okButton.enabled)
            return
        var action = onConfirmed
        onConfirmed = null
        close()
        if (action)
            action()
    }
    onOpened: {
        if (requiredText.length > 0)
            typed.forceActiveFocus()
        else
            cancelButton.forceActiveFocus()
    }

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
    // Has ids, so it cannot be deferred: built with the control and handed over.
    readonly property ColumnLayout body: ColumnLayout {
        spacing: Theme.m
        Text {
            Layout.fillWidth: true
            text: dialog.message
            color: Theme.textMuted
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        KTextField {
            id: typed
            objectName: "confirmTypedField"
            Layout.fillWidth: true
            visible: dialog.requiredText.length > 0
            placeholderText: qsTr("Type %1 to confirm").arg(dialog.requiredText)
            onAccepted: dialog.confirm()
            Keys.onEscapePressed: dialog.close()
        }
        // A plain row: each button keeps its own (text) width, whatever was
        // laid out while the dialog was hidden.
        Row {
            id: buttonRow
            Layout.topMargin: Theme.s
            Layout.alignment: Qt.AlignRight
            spacing: Theme.s
            KButton {
                id: cancelButton
                text: qsTr("Cancel")
                onClicked: dialog.close()
                Keys.onEscapePressed: dialog.close()
            }
            KButton {
                id: okButton
                objectName: "confirmButton"
                text: dialog.confirmText
                kind: dialog.destructive ? "danger" : "primary"
                enabled: dialog.requiredText.length === 0 || typed.text === dialog.requiredText
                onClicked: dialog.confirm()
                Keys.onEscapePressed: dialog.close()
            }
        }
    }
    contentItem: body
}
