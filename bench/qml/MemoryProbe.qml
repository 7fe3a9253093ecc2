import QtQuick

// A main view that unlocks the benchmark account, lets a list take the
// credentials as the views do, and quits.
Window {
    width: 420
    height: 640
    visible: true

    ListView {
        id: list
        anchors.fill: parent
        model: uiBridge.credentialModel
        delegate: Text {
            required property var model
            text: model.service_name
        }
    }

    Component.onCompleted: {
        uiBridge.selectUser(probeUserId)
        probeResult.unlocked = uiBridge.unlockVault(probePassword)
        probeResult.listed = list.count
        Qt.callLater(Qt.quit)
    }
}
