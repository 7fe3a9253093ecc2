import QtQuick
import QtQuick.Controls
import ".."

// Drop-down choice in the app's look.
ComboBox {
    id: control
    implicitHeight: Theme.controlHeight
    font.pixelSize: Theme.fontBody
    focusPolicy: Qt.StrongFocus
    // The label beside the box, said with the choice it shows.
    property string label: ""
    Accessible.name: label.length > 0 ? qsTr("%1: %2").arg(label).arg(displayText) : displayText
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
        sourceSize.width: Theme.iconSize
        sourceSize.height: Theme.iconSize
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
        id: option
        required property var model
        required property var modelData
        required property int index
        readonly property OptionList view: ListView.view as OptionList
        width: option.view.rowWidth
        highlighted: option.view.highlightedIndex === index
        contentItem: Text {
            text: option.view.textRole ? (option.view.arrayModel ? option.modelData[option.view.textRole] : option.model[option.view.textRole])
                                       : option.modelData
            color: Theme.text
            font: option.view.rowFont
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: option.highlighted ? Theme.selected : "transparent"
        }
    }
    popup: Popup {
        y: control.height + 2
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + 2, 320)
        padding: 1
        contentItem: OptionList {
            rowWidth: control.width
            highlightedIndex: control.highlightedIndex
            textRole: control.textRole
            arrayModel: Array.isArray(control.model)
            rowFont: control.font
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            // Always shown when entries are hidden below, not only while scrolling.
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
                visible: size < 1.0
            }
        }
        background: Rectangle {
            color: Theme.surfaceAlt
            radius: Theme.radius
            border.color: Theme.borderStrong
        }
    }
}
