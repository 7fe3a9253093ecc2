import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import ".."

// The preview of a file before it is imported: the format recognised,
// what would be stored, a few sample rows and, for a file of unknown layout,
// one choice of column per field. A KeePass file first asks for its password
// and, optionally, its key file. openFile() takes a path or a file:// URL
// (what the file dialog gives), so it can also be called directly.
Dialog {
    id: dialog
    objectName: "importDialog"
    property string file: ""
    property var preview: ({})
    property var mapping: ({})
    property string mappingError: ""   // why the columns chosen cannot be read
    property var lastResult: null      // the bridge's answer to the last import
    property string keyFile: ""        // a KeePass file's key file (a path or URL), or empty
    property bool keyTried: false      // a password or key file was tried on this KeePass file

    readonly property bool keepass: String(dialog.preview.format || "").indexOf("kdbx") === 0
    readonly property bool needsKey: dialog.keepass && dialog.preview.ok !== true

    readonly property bool generic: dialog.preview.format === "generic"
    readonly property var columnChoices: [qsTr("(not imported)")].concat(dialog.preview.columns || [])
    readonly property var formatNames: ({
        "bitwarden": qsTr("Bitwarden"), "keepassxc": qsTr("KeePassXC"), "1password": qsTr("1Password"),
        "chrome": qsTr("Chrome, Edge, Brave or Opera"), "firefox": qsTr("Firefox"), "safari": qsTr("Safari"),
        "lastpass": qsTr("LastPass"), "kestrune": qsTr("Kestrune"),
        "kdbx3": qsTr("a KeePass database (KDBX 3.1)"), "kdbx4": qsTr("a KeePass database (KDBX 4)")
    })

    function openFile(chosen) {
        dialog.file = String(chosen)
        dialog.preview = uiBridge.previewImport(dialog.file)
        dialog.mapping = dialog.preview.ok ? Object.assign({}, dialog.preview.mapping) : ({})
        dialog.mappingError = ""
        dialog.keyFile = ""
        dialog.keyTried = false
        kdbxPassword.text = ""
        open()
    }
    function keepassOptions() {
        return { "password": kdbxPassword.text, "key_file": dialog.keyFile }
    }
    // Opens the KeePass file with the password and key file given (its key
    // derivation takes a moment).
    function unlockKeePass() {
        if (kdbxPassword.text.length === 0 && dialog.keyFile.length === 0)
            return
        var options = dialog.keepassOptions()
        Shell.runBusy(qsTr("Opening the KeePass file…"), function () {
            dialog.preview = uiBridge.previewImport(dialog.file, ({}), options)
            dialog.keyTried = true
            if (dialog.preview.ok)
                importButton.forceActiveFocus()
            else
                kdbxPassword.forceActiveFocus()
        })
    }
    function setColumn(key, column) {
        var m = Object.assign({}, dialog.mapping)
        m[key] = column
        dialog.mapping = m
        // The counts are those of the columns chosen: the file is read again with them.
        var p = uiBridge.previewImport(dialog.file, m)
        if (p.ok)
            dialog.preview = p
        dialog.mappingError = p.ok ? "" : p.error
    }
    // The column that a field is read from, as a choice of columnChoices.
    function chosenIndex(key) {
        var column = dialog.mapping[key]
        return (column === undefined ? -1 : column) + 1
    }
    function fileName() {
        var s = decodeURIComponent(dialog.file)
        return s.substring(s.lastIndexOf("/") + 1)
    }
    function summary(r) {
        var parts = [qsTr("Imported %1 of %2").arg(r.imported).arg(dialog.preview.rows)]
        if (r.duplicates > 0)
            parts.push(r.duplicates === 1 ? qsTr("1 duplicate skipped")
                                          : qsTr("%1 duplicates skipped").arg(r.duplicates))
        if (r.empty > 0)
            parts.push(r.empty === 1 ? qsTr("1 empty row skipped")
                                     : qsTr("%1 empty rows skipped").arg(r.empty))
        if (r.skipped > 0)
            parts.push(r.skipped === 1 ? qsTr("1 row that is no credential skipped")
                                       : qsTr("%1 rows that are no credentials skipped").arg(r.skipped))
        if (r.folders_created > 0)
            parts.push(r.folders_created === 1 ? qsTr("1 folder created")
                                               : qsTr("%1 folders created").arg(r.folders_created))
        if (r.history > 0)
            parts.push(r.history === 1 ? qsTr("1 older version not imported")
                                       : qsTr("%1 older versions not imported").arg(r.history))
        if (r.attachments > 0)
            parts.push(r.attachments === 1 ? qsTr("1 attachment not imported")
                                           : qsTr("%1 attachments not imported").arg(r.attachments))
        return parts.join(" · ")
    }
    function startImport() {
        if (!importButton.enabled)
            return
        var chosen = dialog.file
        // A recognised format is read by its own rules; an unknown one by the columns chosen here.
        var columns = dialog.generic ? dialog.mapping : ({})
        var options = dialog.keepass ? dialog.keepassOptions() : ({})
        kdbxPassword.text = ""
        close()
        Shell.runBusy(qsTr("Importing…"), function () {
            var r = uiBridge.importCredentials(chosen, columns, options)
            dialog.lastResult = r
            if (r.ok)
                Shell.notify(dialog.summary(r), "success")
            else
                Shell.notify(qsTr("Nothing was imported: %1").arg(r.error), "error")
        })
    }

    component Stat: Rectangle {
        id: stat
        property string label: ""
        property int value: 0
        Layout.fillWidth: true
        implicitHeight: 58
        radius: Theme.radius
        color: Theme.surfaceAlt
        border.color: Theme.border
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Theme.s
            spacing: 2
            Text {
                text: stat.value
                color: Theme.text
                font.pixelSize: Theme.fontLarge
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: stat.label
                color: Theme.textFaint
                font.pixelSize: Theme.fontSmall
                elide: Text.ElideRight
            }
        }
    }
    // One field and the column it is read from.
    component FieldChoice: RowLayout {
        id: choice
        property string key: ""
        property string label: ""
        property var choices: []
        property int chosen: 0
        signal picked(int column)
        Layout.fillWidth: true
        spacing: Theme.s
        Text {
            Layout.preferredWidth: 110
            text: choice.label
            color: Theme.text
            font.pixelSize: Theme.fontBody
            elide: Text.ElideRight
        }
        KComboBox {
            objectName: "column_" + choice.key
            Layout.fillWidth: true
            label: choice.label
            model: choice.choices
            currentIndex: choice.chosen
            onActivated: (i) => choice.picked(i - 1)
        }
    }

    FileDialog {
        id: keyFileDialog
        title: qsTr("Key file")
        fileMode: FileDialog.OpenFile
        onAccepted: dialog.keyFile = String(keyFileDialog.selectedFile)
    }

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(620, (Overlay.overlay ? Overlay.overlay.width : 620) - 2 * Theme.xl)
    height: Math.min(implicitHeight, (Overlay.overlay ? Overlay.overlay.height : 600) - 2 * Theme.l)
    padding: Theme.xl
    topPadding: Theme.m
    closePolicy: Popup.CloseOnEscape
    title: qsTr("Import credentials")
    onOpened: {
        if (dialog.needsKey)
            kdbxPassword.forceActiveFocus()
        else if (importButton.enabled)
            importButton.forceActiveFocus()
        else
            cancelButton.forceActiveFocus()
    }

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusLarge
        border.color: Theme.borderStrong
    }
    header: Text {
        text: dialog.title
        color: Theme.text
        font.pixelSize: Theme.fontTitle
        font.weight: Font.DemiBold
        leftPadding: Theme.xl
        rightPadding: Theme.xl
        topPadding: Theme.xl
        elide: Text.ElideRight
    }
    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.m

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: body.implicitHeight
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: body
                width: scroll.availableWidth
                spacing: Theme.m

                Text {
                    objectName: "kdbxPrompt"
                    Layout.fillWidth: true
                    visible: dialog.needsKey
                    text: qsTr("%1 is a KeePass database. Enter its password, choose its key file, or both.").arg(dialog.fileName())
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontBody
                    wrapMode: Text.Wrap
                }
                GridLayout {
                    Layout.fillWidth: true
                    visible: dialog.needsKey
                    columns: 3
                    columnSpacing: Theme.s
                    rowSpacing: Theme.s
                    Text {
                        text: qsTr("Password")
                        color: Theme.text
                        font.pixelSize: Theme.fontBody
                    }
                    PasswordField {
                        id: kdbxPassword
                        objectName: "kdbxPasswordField"
                        Layout.fillWidth: true
                        Layout.columnSpan: 2
                        placeholderText: qsTr("The KeePass database's password")
                        onAccepted: dialog.unlockKeePass()
                    }
                    Text {
                        text: qsTr("Key file")
                        color: Theme.text
                        font.pixelSize: Theme.fontBody
                    }
                    Text {
                        objectName: "kdbxKeyFile"
                        Layout.fillWidth: true
                        text: dialog.keyFile.length > 0 ? decodeURIComponent(dialog.keyFile.substring(dialog.keyFile.lastIndexOf("/") + 1))
                                                        : qsTr("None")
                        color: dialog.keyFile.length > 0 ? Theme.text : Theme.textFaint
                        font.pixelSize: Theme.fontBody
                        elide: Text.ElideMiddle
                    }
                    RowLayout {
                        spacing: Theme.xs
                        KButton {
                            objectName: "kdbxKeyFileButton"
                            text: qsTr("Choose…")
                            onClicked: keyFileDialog.open()
                        }
                        KButton {
                            visible: dialog.keyFile.length > 0
                            text: qsTr("Clear")
                            onClicked: dialog.keyFile = ""
                        }
                    }
                }
                Text {
                    objectName: "importError"
                    Layout.fillWidth: true
                    visible: !dialog.preview.ok && (!dialog.keepass || dialog.keyTried)
                    text: dialog.preview.error || ""
                    color: Theme.danger
                    font.pixelSize: Theme.fontBody
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "importFormat"
                    Layout.fillWidth: true
                    visible: dialog.preview.ok === true
                    text: dialog.generic ? qsTr("%1 — not a layout Kestrune knows: choose the columns below").arg(dialog.fileName())
                                         : qsTr("%1 — recognised as %2").arg(dialog.fileName())
                                               .arg(dialog.formatNames[dialog.preview.format] || dialog.preview.format)
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontBody
                    elide: Text.ElideMiddle
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: dialog.preview.ok === true
                    spacing: Theme.s
                    Stat {
                        objectName: "importNew"
                        label: qsTr("New")
                        value: dialog.preview.new || 0
                    }
                    Stat {
                        objectName: "importDuplicates"
                        label: qsTr("Duplicates")
                        value: dialog.preview.duplicates || 0
                    }
                    Stat {
                        objectName: "importEmpty"
                        label: qsTr("Empty rows")
                        value: dialog.preview.empty || 0
                    }
                    Stat {
                        objectName: "importFolders"
                        label: qsTr("Folders to create")
                        value: dialog.preview.folders || 0
                    }
                }
                Text {
                    objectName: "importTooDeep"
                    Layout.fillWidth: true
                    visible: dialog.preview.ok === true && (dialog.preview.too_deep || 0) > 0
                    text: dialog.preview.too_deep === 1
                          ? qsTr("1 row has a folder path deeper than folders may nest: it goes into the deepest folder allowed, with its whole path kept in its notes.")
                          : qsTr("%1 rows have folder paths deeper than folders may nest: they go into the deepest folder allowed, with their whole paths kept in their notes.").arg(dialog.preview.too_deep || 0)
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "importKeePassCounts"
                    Layout.fillWidth: true
                    visible: dialog.keepass && dialog.preview.ok === true
                             && (dialog.preview.history > 0 || dialog.preview.attachments > 0)
                    text: qsTr("Older versions (%1) and attachments (%2) are counted, not imported; custom fields go into the notes as \"Name: value\".")
                          .arg(dialog.preview.history).arg(dialog.preview.attachments)
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSmall
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "importKept"
                    Layout.fillWidth: true
                    visible: dialog.preview.ok === true && (dialog.preview.kept || []).length > 0
                    text: qsTr("Kept in the notes as \"Column: value\": %1").arg((dialog.preview.kept || []).join(", "))
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSmall
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    visible: dialog.preview.ok === true && (dialog.preview.ignored || []).length > 0
                    text: qsTr("Columns not imported: %1").arg((dialog.preview.ignored || []).join(", "))
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "importSkipped"
                    Layout.fillWidth: true
                    visible: dialog.preview.ok === true && dialog.preview.skipped > 0
                    text: dialog.preview.skipped === 1 ? qsTr("1 row is no credential (a browser’s own account entry) and is skipped.")
                                                      : qsTr("%1 rows are no credentials (a browser’s own account entries) and are skipped.")
                                                            .arg(dialog.preview.skipped)
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    wrapMode: Text.Wrap
                }

                FieldLabel {
                    visible: dialog.generic
                    text: qsTr("WHICH COLUMN HOLDS EACH FIELD")
                }
                Text {
                    Layout.fillWidth: true
                    visible: dialog.generic
                    text: dialog.mappingError.length > 0 ? dialog.mappingError
                                                         : qsTr("The columns were guessed from their names. Check them before importing.")
                    color: Theme.textFaint
                    font.pixelSize: Theme.fontSmall
                    wrapMode: Text.Wrap
                }
                GridLayout {
                    Layout.fillWidth: true
                    visible: dialog.generic
                    columns: 2
                    columnSpacing: Theme.m
                    rowSpacing: Theme.s
                    FieldChoice {
                        key: "service_name"
                        label: qsTr("Name")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("service_name")
                        onPicked: (column) => dialog.setColumn("service_name", column)
                    }
                    FieldChoice {
                        key: "username"
                        label: qsTr("User name")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("username")
                        onPicked: (column) => dialog.setColumn("username", column)
                    }
                    FieldChoice {
                        key: "website"
                        label: qsTr("Website")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("website")
                        onPicked: (column) => dialog.setColumn("website", column)
                    }
                    FieldChoice {
                        key: "password"
                        label: qsTr("Password")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("password")
                        onPicked: (column) => dialog.setColumn("password", column)
                    }
                    FieldChoice {
                        key: "notes"
                        label: qsTr("Notes")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("notes")
                        onPicked: (column) => dialog.setColumn("notes", column)
                    }
                    FieldChoice {
                        key: "folder"
                        label: qsTr("Folder")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("folder")
                        onPicked: (column) => dialog.setColumn("folder", column)
                    }
                    FieldChoice {
                        key: "favourite"
                        label: qsTr("Favourite")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("favourite")
                        onPicked: (column) => dialog.setColumn("favourite", column)
                    }
                    FieldChoice {
                        key: "totp"
                        label: qsTr("One-time code")
                        choices: dialog.columnChoices
                        chosen: dialog.chosenIndex("totp")
                        onPicked: (column) => dialog.setColumn("totp", column)
                    }
                }

                FieldLabel {
                    visible: dialog.preview.ok === true && (dialog.preview.sample || []).length > 0
                    text: qsTr("FIRST ROWS")
                }
                Repeater {
                    model: dialog.preview.ok ? dialog.preview.sample : []
                    delegate: Rectangle {
                        id: sampleRow
                        required property var modelData
                        required property int index
                        objectName: "importSample" + sampleRow.index
                        Layout.fillWidth: true
                        implicitHeight: sampleColumn.implicitHeight + 2 * Theme.s
                        radius: Theme.radius
                        color: Theme.surfaceAlt
                        opacity: sampleRow.modelData.duplicate ? 0.6 : 1
                        ColumnLayout {
                            id: sampleColumn
                            anchors.fill: parent
                            anchors.margins: Theme.s
                            spacing: 2
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: Theme.s
                                Text {
                                    Layout.fillWidth: true
                                    text: sampleRow.modelData.service_name || qsTr("(no name)")
                                    color: Theme.text
                                    font.pixelSize: Theme.fontBody
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                }
                                Text {
                                    visible: sampleRow.modelData.favourite || sampleRow.modelData.duplicate
                                             || sampleRow.modelData.recycled
                                    text: sampleRow.modelData.duplicate ? qsTr("duplicate")
                                        : sampleRow.modelData.recycled ? qsTr("to the recycle bin") : qsTr("favourite")
                                    color: Theme.textFaint
                                    font.pixelSize: Theme.fontSmall
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: [sampleRow.modelData.username, sampleRow.modelData.website,
                                       sampleRow.modelData.folder].filter(function (s) { return s && s.length > 0 }).join("  ·  ")
                                visible: text.length > 0
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSmall
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
        }

        Text {
            objectName: "importNoPassword"
            Layout.fillWidth: true
            visible: dialog.preview.ok === true && dialog.preview.password_missing === true
            text: qsTr("No column is read as the password: these credentials come in without passwords.")
            color: Theme.danger
            font.pixelSize: Theme.fontBody
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.s
            Item { Layout.fillWidth: true }
            KButton {
                id: cancelButton
                objectName: "importCancelButton"
                text: dialog.preview.ok ? qsTr("Cancel") : qsTr("Close")
                onClicked: dialog.close()
            }
            KButton {
                objectName: "kdbxOpenButton"
                visible: dialog.needsKey
                kind: "primary"
                text: qsTr("Open")
                enabled: (kdbxPassword.text.length > 0 || dialog.keyFile.length > 0) && !Shell.busy
                onClicked: dialog.unlockKeePass()
            }
            KButton {
                id: importButton
                objectName: "importConfirmButton"
                visible: dialog.preview.ok === true
                kind: "primary"
                text: qsTr("Import")
                enabled: dialog.preview.ok === true && dialog.preview.new > 0 && dialog.mappingError.length === 0 && !Shell.busy
                onClicked: dialog.startImport()
            }
        }
    }
}
