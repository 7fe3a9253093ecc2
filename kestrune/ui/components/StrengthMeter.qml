pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import ".."

// How hard a password is to guess, as the bridge estimates it (zxcvbn): five
// bars for the score 0-4, its words (with the time an offline attack would
// need once that is long), and one warning when it is weak; every text comes
// from the same estimate in C++. userInputs: the user's name, e-mail and the
// like, which count as easy guesses.
ColumnLayout {
    id: meter
    property string password: ""
    property var userInputs: []
    // The bridge's map: score, guesses_log10, crack_time, crack_text, label,
    // summary, warning.
    readonly property var estimate: password.length > 0 ? uiBridge.passwordStrength(password, userInputs) : null
    readonly property int score: estimate ? estimate.score : 0
    readonly property string crackTime: estimate ? estimate.crack_time : ""
    readonly property string warning: estimate ? estimate.warning : ""
    // Below this the registration and the master-password change ask again.
    readonly property bool weak: password.length > 0 && score < uiBridge.masterPasswordConfirmBelow
    readonly property var colors: ["#F06565", "#F08C4A", "#E8B341", "#8BC34A", "#46C17B"]
    spacing: Theme.xs

    // "cracked instantly", "cracked in 3 minutes": for the weak-password notices.
    function crackText() {
        return estimate ? estimate.crack_text : ""
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.xs
        Repeater {
            model: 5
            Rectangle {
                required property int index
                Layout.fillWidth: true
                implicitHeight: 4
                radius: 2
                color: meter.password.length > 0 && index <= meter.score ? meter.colors[meter.score] : Theme.raised
            }
        }
    }
    Text {
        objectName: "strengthLabel"
        Layout.fillWidth: true
        text: meter.estimate ? qsTr("Strength: %1").arg(meter.estimate.summary) : qsTr("Strength: —")
        color: meter.password.length === 0 ? Theme.textFaint : meter.colors[meter.score]
        font.pixelSize: Theme.fontSmall
        elide: Text.ElideRight
    }
    Text {
        objectName: "strengthWarning"
        Layout.fillWidth: true
        visible: meter.warning.length > 0
        text: meter.warning
        color: Theme.textMuted
        font.pixelSize: Theme.fontSmall
        wrapMode: Text.Wrap
    }
}
