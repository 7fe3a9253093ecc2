import QtQuick
import QtQuick.Controls
import ".."

// Password entry with a show/hide toggle at its right end.
KTextField {
    id: control
    property bool revealed: false

    echoMode: revealed ? TextInput.Normal : TextInput.Password
    font.family: revealed ? Theme.monoFamily : defaultFont.font.family
    FontMetrics { id: defaultFont }
    rightPadding: toggle.width + Theme.s
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase

    KIconButton {
        id: toggle
        objectName: "revealToggle"
        anchors.right: parent.right
        anchors.rightMargin: 3
        anchors.verticalCenter: parent.verticalCenter
        size: parent.height - 6
        iconName: control.revealed ? "eye-off.svg" : "eye.svg"
        tip: control.revealed ? qsTr("Hide password") : qsTr("Show password")
        focusPolicy: Qt.NoFocus
        enabled: control.enabled
        onClicked: control.revealed = !control.revealed
    }
}
