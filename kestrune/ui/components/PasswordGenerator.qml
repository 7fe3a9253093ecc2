import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// Length and character classes for a random password, and a regenerate button.
Rectangle {
    id: gen
    property int length: 20
    property bool caps: true
    property bool numbers: true
    property bool symbols: true
    signal generated(string password)

    function generate() {
        generated(uiBridge.generateSecurePassword(length, symbols, numbers, caps))
    }

    color: Theme.surfaceAlt
    radius: Theme.radius
    border.color: Theme.border
    implicitHeight: col.implicitHeight + 2 * Theme.m

    ColumnLayout {
        id: col
        anchors.fill: parent
        anchors.margins: Theme.m
        spacing: Theme.s
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.s
            Text {
                text: qsTr("Length %1").arg(gen.length)
                color: Theme.textMuted
                font.pixelSize: Theme.fontBody
                Layout.preferredWidth: 72
            }
            Slider {
                id: slider
                objectName: "lengthSlider"
                Layout.fillWidth: true
                from: 8
                to: 64
                stepSize: 1
                value: gen.length
                onMoved: { gen.length = value; gen.generate() }
                Accessible.name: qsTr("Password length")
                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 4
                    radius: 2
                    color: Theme.raised
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: Theme.accent
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 18
                    height: 18
                    radius: 9
                    color: slider.pressed ? Theme.accentHover : Theme.text
                    border.width: slider.visualFocus ? 2 : 0
                    border.color: Theme.focusRing
                }
            }
            KButton {
                objectName: "regenerateButton"
                iconName: "refresh.svg"
                text: qsTr("Generate")
                onClicked: gen.generate()
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: Theme.l
            Repeater {
                model: [
                    { key: "caps", label: qsTr("A–Z") },
                    { key: "numbers", label: qsTr("0–9") },
                    { key: "symbols", label: qsTr("!@#$") }
                ]
                CheckBox {
                    required property var modelData
                    text: modelData.label
                    checked: gen[modelData.key]
                    font.pixelSize: Theme.fontBody
                    palette.windowText: Theme.textMuted
                    onToggled: { gen[modelData.key] = checked; gen.generate() }
                }
            }
        }
    }
}
