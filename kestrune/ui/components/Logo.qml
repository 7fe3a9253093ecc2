import QtQuick
import ".."

// A credential's logo, or a coloured monogram while there is none. A logo that
// is downloaded later arrives through uiBridge.logoUpdated.
Item {
    id: logo
    property string name: ""
    property string website: ""
    property int size: 32
    property string url: ""

    width: size
    height: size

    function refresh() {
        url = name.length > 0 || website.length > 0 ? uiBridge.resolveLogo(name, website) : ""
    }
    onNameChanged: refresh()
    onWebsiteChanged: refresh()
    Component.onCompleted: refresh()

    Connections {
        target: uiBridge
        function onLogoUpdated(updatedName, path) {
            // Take the announced file directly: asking the bridge again would
            // count as a user action and hold off the auto-lock.
            if (updatedName === logo.name && path.length > 0)
                logo.url = "file:///" + path.replace(/\\/g, "/")
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: logo.size / 4
        color: Theme.monogramColor(logo.name)
        visible: image.status !== Image.Ready
        Text {
            anchors.centerIn: parent
            text: Theme.initial(logo.name)
            color: "white"
            font.pixelSize: logo.size * 0.46
            font.weight: Font.DemiBold
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: logo.size / 4
        color: "#F4F5F7"
        visible: image.status === Image.Ready
    }
    Image {
        id: image
        anchors.fill: parent
        anchors.margins: logo.size / 8
        source: logo.url
        sourceSize.width: logo.size * 2
        sourceSize.height: logo.size * 2
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        smooth: true
        mipmap: true
        cache: true
    }
}
