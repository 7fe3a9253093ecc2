import QtQuick

// Stand-in for the credential list of the views while they are not there:
// a ListView bound to the bridge's list model like the real one.
ListView {
    objectName: "credentialList"
    width: 420
    height: 640
    clip: true
    model: uiBridge.credentialModel
    delegate: Item {
        required property var model
        width: ListView.view.width
        height: 56
        Text { text: model.service_name; y: 8 }
        Text { text: model.username || ""; y: 30; color: "gray" }
    }
}
