import QtQuick

// Stand-in for the credential list of the views while they are not there:
// a ListView bound to the bridge's filtered list like the real one.
ListView {
    objectName: "credentialList"
    width: 420
    height: 640
    clip: true
    model: uiBridge.filteredCredentials
    delegate: Item {
        required property var modelData
        width: ListView.view.width
        height: 56
        Text { text: modelData.service_name; y: 8 }
        Text { text: modelData.username || ""; y: 30; color: "gray" }
    }
}
