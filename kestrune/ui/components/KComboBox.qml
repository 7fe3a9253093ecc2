import QtQuick
import QtQuick.Controls
import ".."

// Drop-down choice in the app's look.
ComboBox {
    id: control
    implicitHeight: Theme.controlHeight
    font.pixelSize: Theme.fontBody
    focusPolicy: Qt.StrongFocus
    Accessible.name: displayText
    onActivated: Shell.noteInput()

    contentItem: Text {
        leftPadding: Theme.m
        rightPadding: control.indicator.width + Theme.s
        text: control.displayText
        font: control.font
        color: control.enabled ? Theme.text : Theme.textFaint
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: Image {
        x: control.width - width - Theme.s
        y: (control.height - height) / 2
        source: Theme.icon("chevron-down.svg")
        sourceSize: Qt.size(Theme.iconSize, Theme.iconSize)
        width: Theme.iconSize
        height: Theme.iconSize
    }
    background: Rectangle {
        implicitWidth: 160
        radius: Theme.radius
        color: control.down ? Theme.hover : Theme.surfaceAlt
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.focusRing : Theme.border
    }
    delegate: ItemDelegate {
        width: control.width
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: control.textRole ? (Array.isArray(control.model) ? modelData[control.textRole] : model[control.textRole]) : modelData
            color: Theme.text
            font: control.font
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: highlighted ? Theme.selected : "transparent"
        }
    }
    popup: Popup {
        y: control.height + 2
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + 2, 320)
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            color: Theme.surfaceAlt
            radius: Theme.radius
            border.color: Theme.borderStrong
        }
    }
}
