import QtQuick
import QtTest

// Import and export through the settings screen. The system file dialogs
// cannot be driven offscreen: the dialogs take the chosen path directly.
KestruneTestCase {
    name: "Transfer"
    property string master: "transfer master pass"
    property string exportPath: ""

    function initTestCase() {
        openApp()
        registerAccount("Ada Lovelace", "ada@example.org", master)
    }
    function openSettings() {
        if (win.screen === "vault" && !win.settingsOpen)
            click("settingsButton")
        visibleItem("settingsPage")
    }
    function sized(w, h) {
        win.width = w
        win.height = h
        waitForRendering(win.contentItem)
    }
    function credentialNames() {
        return uiBridge.filteredCredentials.map(function (c) { return c.service_name }).sort()
    }

    function test_1_import_preview_then_import() {
        openSettings()
        verify(visibleItem("importButton").visible)
        var dlg = item("importDialog")
        dlg.openFile(Qt.resolvedUrl("data/bitwarden.csv"))
        var ok = visibleItem("importConfirmButton")
        compare(dlg.preview.format, "bitwarden")
        compare(inside("importDialog", "importNew").value, 4)
        compare(inside("importDialog", "importDuplicates").value, 1)
        compare(inside("importDialog", "importEmpty").value, 1)
        compare(inside("importDialog", "importFolders").value, 4)
        compare(dlg.preview.sample[0].service_name, "Mailbox")
        verify(dlg.preview.sample[0].password === undefined, "no password in the preview")
        verify(findChild(dlg, "column_password") === null || !findChild(dlg, "column_password").visible, "no column choice for a known format")
        sized(1280, 800)
        shot("40-import-preview-1280x800")
        sized(900, 600)
        var pos = ok.mapToItem(win.contentItem, 0, 0)
        verify(pos.y + ok.height <= win.height && pos.x + ok.width <= win.width, "the Import button stays inside 900x600")
        shot("41-import-preview-900x600")
        click("importConfirmButton")
        tryVerify(function () { return dlg.lastResult !== null }, 20000)
        compare(dlg.lastResult.ok, true)
        compare(dlg.lastResult.imported, 4)
        compare(dlg.lastResult.folders_created, 4)
        verify(dlg.lastResult.backup.length > 0)
        tryVerify(function () { return noticeText().indexOf("Imported 4 of 6") === 0 }, 5000, noticeText())
        shot("42-import-done")
        // The folder of the vault beside the backup copy: where the export goes.
        var backup = dlg.lastResult.backup
        exportPath = backup.substring(0, backup.lastIndexOf("/backups/")) + "/exported.csv"
        compare(credentialNames(), ["Door code", "Family mail", "Mailbox", "Tracker"])
    }

    function test_2_generic_columns_chosen_by_hand() {
        openSettings()
        var dlg = item("importDialog")
        dlg.openFile(Qt.resolvedUrl("data/generic.csv"))
        compare(dlg.preview.format, "generic")
        // Guessed from the names: Site, Address, Group and Secret (the third
        // column: index 3 after "(not imported)"); nothing for the user name.
        compare(inside("importDialog", "column_service_name").currentIndex, 1)
        compare(inside("importDialog", "column_password").currentIndex, 3)
        verify(!maybe("importNoPassword").visible)
        // Without a password column the view says so above the Import button.
        var box = inside("importDialog", "column_password")
        for (var u = 0; u < 3; ++u) {
            box.forceActiveFocus()
            keyClick(Qt.Key_Up)
        }
        tryVerify(function () { return dlg.preview.password_missing === true })
        verify(visibleItem("importNoPassword").visible)
        shot("43a-import-generic-no-password")
        for (var i = 0; i < 3; ++i) {
            box.forceActiveFocus()
            keyClick(Qt.Key_Down)
        }
        tryVerify(function () { return dlg.preview.password_missing === false })
        // The kept column and the counts follow the choice.
        compare(dlg.preview.kept, ["Account"])
        compare(inside("importDialog", "importNew").value, 2)
        for (var k = 0; k < 2; ++k) {
            var user = inside("importDialog", "column_username")
            user.forceActiveFocus()
            keyClick(Qt.Key_Down)
        }
        compare(dlg.mapping.password, 2)
        compare(dlg.mapping.username, 1)
        tryVerify(function () { return dlg.preview.kept.length === 0 })
        sized(1280, 800)
        shot("43-import-generic-1280x800")
        sized(900, 600)
        shot("44-import-generic-900x600")
        click("importConfirmButton")
        tryVerify(function () { return dlg.lastResult !== null && dlg.lastResult.format === "generic" }, 20000)
        compare(dlg.lastResult.imported, 2)
        var forum = uiBridge.filteredCredentials.filter(function (c) { return c.service_name === "Forum" })[0]
        compare(forum.username, "ada")
        compare(forum.password, "pw-forum")
        compare(forum.folder, "Hobbies")
    }

    function test_3_export_asks_for_the_master_password() {
        openSettings()
        click("exportButton")
        var dlg = item("exportDialog")
        verify(inside("exportDialog", "exportWarning").text.indexOf("unencrypted") > 0)
        sized(1280, 800)
        shot("45-export-1280x800")
        typeInto("exportPasswordField", "not the password")
        dlg.exportTo("file://" + exportPath)
        tryCompare(inside("exportDialog", "exportMessage"), "text", "Wrong master password; nothing was exported.", 20000)
        compare(uiBridge.failedAttempts, 1)
        sized(900, 600)
        shot("46-export-wrong-900x600")
        typeInto("exportPasswordField", master)
        dlg.exportTo("file://" + exportPath)
        tryVerify(function () { return dlg.lastResult !== null && dlg.lastResult.ok }, 20000)
        compare(dlg.lastResult.exported, 6)
        compare(uiBridge.failedAttempts, 0)
        tryVerify(function () { return noticeText() === "Exported 6 credentials to " + exportPath }, 5000, noticeText())
        tryVerify(function () { return !dlg.visible }, 5000)
        shot("47-export-done")
    }

    // The master password is checked before the save dialog; the name starts
    // as the export's own; an existing file is replaced only when asked.
    function test_3b_export_checks_first_and_asks_before_replacing() {
        openSettings()
        sized(1280, 800)
        var dlg = item("exportDialog")
        dlg.start()
        tryVerify(function () { return dlg.opened })
        typeInto("exportPasswordField", "not the password")
        click("exportChooseButton")
        tryCompare(inside("exportDialog", "exportMessage"), "text", "Wrong master password.", 20000)
        verify(!dlg.checking)
        typeInto("exportPasswordField", master)
        click("exportChooseButton")
        tryVerify(function () { return !dlg.checking }, 20000)
        compare(dlg.message, "")
        var today = Qt.formatDate(new Date(), "yyyy-MM-dd")
        compare(uiBridge.suggestedExportName(), "kestrune-export-" + today + ".csv")
        // The file of the earlier export exists: asked before it is replaced.
        verify(uiBridge.exportTargetExists("file://" + exportPath))
        dlg.targetChosen("file://" + exportPath)
        var ask = item("replaceDialog")
        tryVerify(function () { return ask.opened })
        verify(ask.message.indexOf("already exists") > 0, ask.message)
        shot("47b-export-replace")
        mouseClick(inside("replaceDialog", "confirmButton"))
        tryVerify(function () { return dlg.lastResult !== null && dlg.lastResult.ok }, 20000)
        tryVerify(function () { return !dlg.visible }, 5000)
    }

    function test_4_the_export_imports_as_nothing_new() {
        openSettings()
        var dlg = item("importDialog")
        dlg.openFile(exportPath)
        compare(dlg.preview.format, "kestrune")
        compare(inside("importDialog", "importNew").value, 0)
        compare(inside("importDialog", "importDuplicates").value, 6)
        verify(!visibleItem("importConfirmButton").enabled)
        shot("48-import-nothing-new")
        click("importCancelButton")
        tryVerify(function () { return !dlg.visible }, 5000)
        // A refused file says why, naming the line.
        dlg.openFile(Qt.resolvedUrl("data/unterminated.csv"))
        compare(inside("importDialog", "importError").text, "Line 3: a quoted field is never closed.")
        verify(!maybe("importConfirmButton").visible)
        shot("49-import-refused")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !dlg.visible }, 5000)
    }

    function test_5_keepass_file_asks_for_its_password() {
        openSettings()
        var dlg = item("importDialog")
        dlg.openFile(Qt.resolvedUrl("../data/kdbx/content-kdbx4-argon2id-chacha20.kdbx"))
        compare(dlg.preview.format, "kdbx4")
        verify(visibleItem("kdbxPasswordField").visible)
        verify(!maybe("importError").visible, "no error before a password was tried")
        verify(!visibleItem("kdbxOpenButton").enabled)
        verify(!maybe("importConfirmButton").visible)
        sized(1280, 800)
        shot("50-import-keepass-password-1280x800")
        typeInto("kdbxPasswordField", "wrong")
        click("kdbxOpenButton")
        tryCompare(inside("importDialog", "importError"), "text", "The password or key file is wrong", 20000)
        verify(visibleItem("importError").visible)
        sized(900, 600)
        shot("51-import-keepass-wrong-900x600")
        typeInto("kdbxPasswordField", "fixture-pass")
        click("kdbxOpenButton")
        tryVerify(function () { return dlg.preview.ok === true }, 20000)
        compare(inside("importDialog", "importNew").value, 6)
        // Work and Home are there already (the first import): only their Email folders are new.
        compare(inside("importDialog", "importFolders").value, 2)
        verify(visibleItem("importKeePassCounts").visible)
        verify(!maybe("importNoPassword").visible)
        var ok = visibleItem("importConfirmButton")
        var pos = ok.mapToItem(win.contentItem, 0, 0)
        verify(pos.y + ok.height <= win.height && pos.x + ok.width <= win.width, "the Import button stays inside 900x600")
        shot("52-import-keepass-preview-900x600")
        sized(1280, 800)
        shot("53-import-keepass-preview-1280x800")
        click("importConfirmButton")
        tryVerify(function () { return dlg.lastResult !== null && dlg.lastResult.format === "kdbx4" }, 20000)
        compare(dlg.lastResult.ok, true)
        compare(dlg.lastResult.imported, 6)
        compare(dlg.lastResult.history, 2)
        tryVerify(function () { return noticeText().indexOf("Imported 6 of 6") === 0 }, 5000, noticeText())
        verify(credentialNames().indexOf("GitHub") >= 0)
    }

    function test_6_export_as_keepass_with_a_new_password() {
        openSettings()
        click("exportButton")
        var dlg = item("exportDialog")
        click("exportKeePassChoice")
        verify(visibleItem("exportKeePassPassword").visible)
        verify(!maybe("exportWarning").visible)
        typeInto("exportKeePassPassword", "correct horse battery staple")
        tryVerify(function () { return maybe("exportKeePassStrength") && maybe("exportKeePassStrength").visible })
        typeInto("exportKeePassPasswordAgain", "correct horse battery stapl")
        typeInto("exportPasswordField", master)
        dlg.chooseFile()
        compare(inside("exportDialog", "exportMessage").text, "The two passwords for the KeePass database differ.")
        sized(1280, 800)
        shot("54-export-keepass-1280x800")
        typeInto("exportKeePassPasswordAgain", "correct horse battery staple")
        typeInto("exportPasswordField", master)
        sized(900, 600)
        shot("55-export-keepass-900x600")
        var target = exportPath.substring(0, exportPath.lastIndexOf("/")) + "/exported.kdbx"
        dlg.exportTo("file://" + target)
        tryVerify(function () { return dlg.lastResult !== null && dlg.lastResult.ok }, 30000)
        tryVerify(function () { return !dlg.visible }, 5000)
        var exported = dlg.lastResult.exported
        verify(exported > 6)

        // Read back: every credential a duplicate.
        var imp = item("importDialog")
        imp.openFile(target)
        typeInto("kdbxPasswordField", "correct horse battery staple")
        click("kdbxOpenButton")
        tryVerify(function () { return imp.preview.ok === true }, 20000)
        compare(imp.preview.format, "kdbx4")
        compare(inside("importDialog", "importNew").value, 0)
        compare(inside("importDialog", "importDuplicates").value, exported)
        click("importCancelButton")
        tryVerify(function () { return !imp.visible }, 5000)
    }
}
