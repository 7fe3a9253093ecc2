import QtQuick
import QtQuick.Controls

// One line of text cut with "…" when too long, with the whole text as a
// tooltip while it is cut.
Text {
    id: label
    elide: Text.ElideRight
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && label.truncated
    ToolTip.text: label.text
    ToolTip.delay: 500
}
