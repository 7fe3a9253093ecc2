import QtQuick
import ".."

Text {
    color: Theme.textMuted
    font.pixelSize: Theme.fontSmall
    font.weight: Font.DemiBold
    font.letterSpacing: 0.4
    elide: Text.ElideRight
}
