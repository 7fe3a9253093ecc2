import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."

// A random password (length, character classes, no look-alikes) or a
// passphrase of whole words. With confirmFirst (editing a saved credential)
// nothing changes the field until "Use": options only shape the next
// "Generate", which shows the candidate here first.
Rectangle {
    id: gen
    // One of the character-set options.
    component OptionCheck: CheckBox {
        font.pixelSize: Theme.fontBody
        palette.windowText: Theme.textMuted
        Accessible.name: text
    }

    property int length: limits.default_length || 20
    property bool caps: true
    property bool numbers: true
    property bool symbols: true
    property bool noLookalikes: false
    property bool passphrase: false
    property int words: 5
    property string separator: "-"
    property bool confirmFirst: false
    // The length of the password in the field when the form opened; the
    // slider starts there, or at the default when that is longer.
    property int currentLength: 0
    property string candidate: ""
    readonly property var limits: uiBridge.passphraseLimits()
    readonly property int minLength: limits.min_length || 8
    readonly property int maxLength: limits.max_length || 64
    signal generated(string password)

    onCurrentLengthChanged: length = uiBridge.generatorStartLength(currentLength)

    function make() {
        return passphrase ? uiBridge.generatePassphrase(words, separator)
                          : uiBridge.generatePassword(length, symbols, numbers, caps, noLookalikes)
    }
    function generate() {
        var value = make()
        if (confirmFirst)
            candidate = value
        else
            generated(value)
    }
    // An option changed: a new password at once, except while editing.
    function optionsChanged() {
        if (!confirmFirst)
            generate()
    }
    function use() {
        if (candidate.length === 0)
            return
        generated(candidate)
        candidate = ""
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
            TabBar {
                id: modeTabs
                objectName: "generatorMode"
                Layout.preferredWidth: 220
                currentIndex: gen.passphrase ? 1 : 0
                onCurrentIndexChanged: {
                    if (gen.passphrase !== (currentIndex === 1)) {
                        gen.passphrase = currentIndex === 1
                        gen.optionsChanged()
                    }
                }
                background: Rectangle { color: Theme.surface; radius: Theme.radius }
                Repeater {
                    model: [qsTr("Characters"), qsTr("Words")]
                    TabButton {
                        id: tab
                        required property string modelData
                        required property int index
                        objectName: index === 0 ? "modeCharacters" : "modeWords"
                        text: modelData
                        font.pixelSize: Theme.fontBody
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData
                        contentItem: Text {
                            text: tab.text
                            font: tab.font
                            color: tab.checked ? Theme.text : Theme.textMuted
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: Theme.radius
                            color: tab.checked ? Theme.raised : "transparent"
                            border.width: tab.visualFocus ? 2 : 0
                            border.color: Theme.focusRing
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
            KButton {
                objectName: "regenerateButton"
                iconName: "refresh.svg"
                text: qsTr("Generate")
                Accessible.description: gen.confirmFirst ? qsTr("Makes a new password to look at; Use puts it in the field.")
                                                         : qsTr("Puts a new password in the field.")
                onClicked: gen.generate()
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.s
            Text {
                objectName: "lengthLabel"
                text: gen.passphrase ? qsTr("%1 words").arg(gen.words) : qsTr("Length %1").arg(gen.length)
                color: Theme.textMuted
                font.pixelSize: Theme.fontBody
                Layout.preferredWidth: 72
            }
            Slider {
                id: slider
                objectName: "lengthSlider"
                Layout.fillWidth: true
                from: gen.passphrase ? (gen.limits.min_words || 4) : gen.minLength
                to: gen.passphrase ? (gen.limits.max_words || 10) : gen.maxLength
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: gen.passphrase ? gen.words : gen.length
                onMoved: {
                    if (gen.passphrase)
                        gen.words = Math.round(value)
                    else
                        gen.length = Math.round(value)
                    gen.optionsChanged()
                }
                // With the value: a renamed slider is said again, a moved one
                // raises no event of its own here.
                Accessible.name: gen.passphrase ? qsTr("Number of words, %1").arg(Math.round(value))
                                                : qsTr("Password length, %1").arg(Math.round(value))
                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 4
                    radius: 2
                    color: Theme.raised
                    // The keys move it: a ring says it has them.
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -8
                        radius: Theme.radius
                        color: "transparent"
                        border.width: slider.activeFocus ? 2 : 0
                        border.color: Theme.focusRing
                    }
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
        }
        Flow {
            Layout.fillWidth: true
            spacing: Theme.l
            visible: !gen.passphrase
            OptionCheck {
                objectName: "capsCheck"
                text: qsTr("A–Z")
                checked: gen.caps
                onToggled: { gen.caps = checked; gen.optionsChanged() }
            }
            OptionCheck {
                objectName: "numbersCheck"
                text: qsTr("0–9")
                checked: gen.numbers
                onToggled: { gen.numbers = checked; gen.optionsChanged() }
            }
            OptionCheck {
                objectName: "symbolsCheck"
                text: qsTr("!@#$")
                checked: gen.symbols
                onToggled: { gen.symbols = checked; gen.optionsChanged() }
            }
            OptionCheck {
                objectName: "lookalikesCheck"
                text: qsTr("No look-alikes (Il1O0)")
                checked: gen.noLookalikes
                onToggled: { gen.noLookalikes = checked; gen.optionsChanged() }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: gen.passphrase
            spacing: Theme.s
            Text {
                text: qsTr("Separator")
                color: Theme.textMuted
                font.pixelSize: Theme.fontBody
            }
            KComboBox {
                id: separatorBox
                objectName: "separatorBox"
                Layout.preferredWidth: 150
                readonly property var names: ({ "-": qsTr("Hyphen  -"), " ": qsTr("Space"), ".": qsTr("Dot  ."),
                                                "_": qsTr("Underscore  _"), ",": qsTr("Comma  ,") })
                model: (gen.limits.separators || ["-"]).map(function (sep) { return { value: sep, label: separatorBox.names[sep] || sep } })
                textRole: "label"
                Accessible.name: qsTr("Separator")
                onActivated: (i) => { gen.separator = model[i].value; gen.optionsChanged() }
            }
            Item { Layout.fillWidth: true }
        }
        // The candidate, while editing: shown before it replaces anything.
        RowLayout {
            Layout.fillWidth: true
            visible: gen.confirmFirst && gen.candidate.length > 0
            spacing: Theme.s
            TextEdit {
                objectName: "candidateText"
                Layout.fillWidth: true
                text: gen.candidate
                readOnly: true
                selectByMouse: true
                color: Theme.text
                selectionColor: Theme.accent
                font.family: Theme.monoFamily
                font.pixelSize: Theme.fontLarge
                // Words break between words; characters anywhere.
                wrapMode: gen.passphrase ? TextEdit.WrapAtWordBoundaryOrAnywhere : TextEdit.WrapAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Generated password")
            }
            KButton {
                objectName: "useButton"
                kind: "primary"
                text: qsTr("Use")
                Accessible.description: qsTr("Replaces the password in the form with this one.")
                onClicked: gen.use()
            }
        }
        StrengthMeter {
            Layout.fillWidth: true
            visible: gen.confirmFirst && gen.candidate.length > 0
            password: gen.candidate
        }
    }
}
