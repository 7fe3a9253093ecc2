import QtQuick
import QtQuick.Controls
import ".."

// Single-line text entry in the app's look.
TextField {
    id: control
    property bool invalid: false
    // What a screen reader calls the field (the label beside it); the
    // placeholder when not set. Read by the app's accessible text inputs.
    property string accessibleName: placeholderText
    // What is wrong with the value, said with the field while it is invalid.
    property string errorText: ""
    property string accessibleDescription: invalid ? errorText : ""

    implicitHeight: Theme.controlHeight
    leftPadding: Theme.m
    rightPadding: Theme.m
    font.pixelSize: Theme.fontBody
    color: Theme.text
    placeholderTextColor: Theme.textFaint
    selectionColor: Theme.accent
    selectedTextColor: Theme.accentText
    selectByMouse: true
    Accessible.role: Accessible.EditableText
    Accessible.name: accessibleName
    Accessible.description: accessibleDescription
    onTextEdited: Shell.noteInput()

    background: Rectangle {
        implicitWidth: 200
        radius: Theme.radius
        color: control.enabled ? Theme.surfaceAlt : Theme.surface
        border.width: control.activeFocus ? 2 : 1
        border.color: control.invalid ? Theme.danger : control.activeFocus ? Theme.accent : Theme.border
    }
}
