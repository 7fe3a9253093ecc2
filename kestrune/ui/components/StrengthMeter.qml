import QtQuick
import QtQuick.Layouts
import ".."

// A rough strength reading of a password: length and variety of characters.
ColumnLayout {
    id: meter
    property string password: ""
    readonly property int score: scoreOf(password)
    readonly property var labels: [qsTr("Very weak"), qsTr("Weak"), qsTr("Fair"), qsTr("Good"), qsTr("Strong")]
    readonly property var colors: ["#F06565", "#F08C4A", "#E8B341", "#8BC34A", "#46C17B"]
    spacing: Theme.xs

    function scoreOf(p) {
        if (!p || p.length === 0)
            return 0
        var classes = 0
        if (/[a-z]/.test(p)) classes++
        if (/[A-Z]/.test(p)) classes++
        if (/[0-9]/.test(p)) classes++
        if (/[^A-Za-z0-9]/.test(p)) classes++
        var pool = 0
        if (/[a-z]/.test(p)) pool += 26
        if (/[A-Z]/.test(p)) pool += 26
        if (/[0-9]/.test(p)) pool += 10
        if (/[^A-Za-z0-9]/.test(p)) pool += 33
        var bits = p.length * Math.log(Math.max(pool, 2)) / Math.LN2
        if (/^(.)\1*$/.test(p))
            bits = Math.min(bits, 10)
        if (bits < 28) return 0
        if (bits < 40) return 1
        if (bits < 60) return 2
        if (bits < 80) return 3
        return 4
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.xs
        Repeater {
            model: 5
            Rectangle {
                Layout.fillWidth: true
                height: 4
                radius: 2
                color: meter.password.length > 0 && index <= meter.score ? meter.colors[meter.score] : Theme.raised
            }
        }
    }
    Text {
        Layout.fillWidth: true
        text: meter.password.length === 0 ? qsTr("Strength: —") : qsTr("Strength: %1").arg(meter.labels[meter.score])
        color: meter.password.length === 0 ? Theme.textFaint : meter.colors[meter.score]
        font.pixelSize: Theme.fontSmall
        elide: Text.ElideRight
    }
}
