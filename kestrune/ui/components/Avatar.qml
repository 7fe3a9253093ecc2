import QtQuick
import ".."

// Round badge with the first letter of a name.
Rectangle {
    id: avatar
    property string name: ""
    property int size: 40
    width: size
    height: size
    radius: size / 2
    color: Theme.monogramColor(name)
    Text {
        anchors.centerIn: parent
        text: Theme.initial(avatar.name)
        color: "white"
        font.pixelSize: avatar.size * 0.45
        font.weight: Font.DemiBold
    }
}
