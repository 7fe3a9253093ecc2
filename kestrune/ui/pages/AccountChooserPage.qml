import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../components"

// Accounts exist but none is chosen: pick one, or add another.
FocusScope {
    id: page
    objectName: "accountChooserPage"

    Component.onCompleted: list.forceActiveFocus()

    Rectangle { anchors.fill: parent; color: Theme.bg }

    ColumnLayout {
        width: Math.min(460, page.width - 2 * Theme.xl)
        height: Math.min(implicitHeight, page.height - 2 * Theme.xl)
        anchors.centerIn: parent
        spacing: Theme.m

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: Theme.icon("kestrune.svg")
            sourceSize.width: 56
            sourceSize.height: 56
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Choose an account")
            color: Theme.text
            font.pixelSize: Theme.fontHeading
            font.weight: Font.DemiBold
        }
        Text {
            Layout.fillWidth: true
            Layout.bottomMargin: Theme.s
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Each account has its own vault and master password.")
            color: Theme.textMuted
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: Math.min(list.contentHeight + 2, 360)
            // One 64 px row and the 1 px border: the frame ends where the row does.
            Layout.minimumHeight: 66
            color: Theme.surface
            radius: Theme.radiusLarge
            border.color: Theme.border

            ListView {
                id: list
                objectName: "accountList"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                model: uiBridge.allUsers
                activeFocusOnTab: true
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Keys.onReturnPressed: if (currentItem) (currentItem as ItemDelegate).clicked()
                Keys.onEnterPressed: if (currentItem) (currentItem as ItemDelegate).clicked()
                Keys.onSpacePressed: if (currentItem) (currentItem as ItemDelegate).clicked()

                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "account_" + modelData.id
                    width: ListView.view.width
                    height: 64
                    focusPolicy: Qt.NoFocus
                    Accessible.name: (modelData.full_name || "") + " " + (modelData.email || "")
                    function choose() { uiBridge.selectUser(modelData.id) }
                    onClicked: choose()

                    background: Rectangle {
                        color: row.ListView.isCurrentItem && row.ListView.view.activeFocus ? Theme.selected
                             : row.hovered ? Theme.hover : "transparent"
                        radius: Theme.radiusLarge
                    }
                    contentItem: RowLayout {
                        spacing: Theme.m
                        Avatar {
                            name: row.modelData.full_name || row.modelData.email || ""
                            size: 38
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.full_name || qsTr("(no name)")
                                color: Theme.text
                                font.pixelSize: Theme.fontLarge
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.email || ""
                                visible: text.length > 0
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontBody
                                elide: Text.ElideRight
                            }
                        }
                        Image {
                            source: Theme.icon("chevron-right.svg")
                            sourceSize.width: Theme.iconSize
                            sourceSize.height: Theme.iconSize
                        }
                    }
                }
            }
        }
        KButton {
            objectName: "addAccountButton"
            Layout.fillWidth: true
            iconName: "plus.svg"
            text: qsTr("Add account")
            onClicked: uiBridge.enterRegistrationMode()
        }
    }
}
