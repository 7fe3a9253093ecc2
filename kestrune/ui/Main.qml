import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    width: 1100
    height: 720
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: "Kestrune"

    Label {
        anchors.centerIn: parent
        text: uiBridge.isRegistered ? (uiBridge.isLocked ? "Locked" : "Unlocked") : "No account yet"
    }
}
