import QtQuick
import QtTest

// The vault as a user works in it: add, search, folders, copy, bin, lock.
KestruneTestCase {
    name: "Vault"
    readonly property string master: "lamp post 42 marmalade"

    function initTestCase() {
        openApp()
        registerAccount("Grace Hopper", "grace@example.org", master)
    }

    function addCredential(service, user, password, website) {
        click("addButton")
        visibleItem("credentialForm")
        typeInto("serviceField", service)
        typeInto("usernameField", user)
        typeInto("passwordField", password)
        if (website)
            typeInto("websiteField", website)
        click("saveButton")
        tryCompare(uiBridge, "isAddingCredential", false)
        tryCompare(visibleItem("detailTitle"), "text", service)
    }

    function test_1_add_two_credentials() {
        addCredential("GitHub", "ghopper", "s3cret-GH")
        shot("10-vault-one")
        // Ctrl+N opens the same form.
        visibleItem("credentialList").forceActiveFocus()
        keyClick(Qt.Key_N, Qt.ControlModifier)
        visibleItem("credentialForm")
        shot("11-add-form")
        keyClick(Qt.Key_Escape)
        tryCompare(uiBridge, "isAddingCredential", false)
        addCredential("Bank of Nowhere", "grace.h", "pa55-bank", "https://bank.example")
        compare(uiBridge.filteredCredentials.length, 2)
        compare(item("credentialList").count, 2)
        // Sorted by name, A to Z, then Z to A, then by last update, from the sort menu.
        compare(uiBridge.filteredCredentials[0].service_name, "Bank of Nowhere")
        click("sortButton")
        click("sortNameDesc")
        compare(uiBridge.filteredCredentials[0].service_name, "GitHub")
        click("sortButton")
        click("sortRecent")
        compare(item("credentialList").itemAtIndex(0).objectName, "credential_Bank of Nowhere", "newest first, ties by name")
        click("credential_GitHub")
        compare(uiBridge.selectedItem.service_name, "GitHub", "a row of the recent order selects its own credential")
        click("sortButton")
        click("sortNameAsc")
        compare(uiBridge.sortCriteria, "locale_asc")
        compare(item("credentialList").itemAtIndex(0).objectName, "credential_Bank of Nowhere")
    }

    function test_2_form_needs_a_name() {
        click("addButton")
        click("saveButton")
        verify(uiBridge.isAddingCredential, "a nameless credential is not saved")
        compare(uiBridge.filteredCredentials.length, 2)
        click("cancelButton")
        tryCompare(uiBridge, "isAddingCredential", false)
    }

    function test_2b_form_from_the_keyboard() {
        click("addButton")
        visibleItem("credentialForm")
        typeInto("serviceField", "Keyed")
        typeInto("passwordField", "k3y-only")
        // Ctrl+S saves.
        keyClick(Qt.Key_S, Qt.ControlModifier)
        tryCompare(uiBridge, "isAddingCredential", false)
        tryCompare(visibleItem("detailTitle"), "text", "Keyed")
        click("deleteButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        waitCount("Deleted", 1)
        click("filter_Deleted")
        click("emptyBinButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        waitCount("Deleted", 0)
        click("filter_All")
    }

    function test_3_search_data() {
        return [
            { tag: "service, any case", query: "GITHUB", expect: ["GitHub"] },
            { tag: "user name", query: "grace.h", expect: ["Bank of Nowhere"] },
            { tag: "no match", query: "zzz", expect: [] },
        ]
    }
    function test_3_search(data) {
        keyClick(Qt.Key_F, Qt.ControlModifier)
        var field = visibleItem("searchField")
        verify(field.activeFocus, "Ctrl+F focuses the search field")
        typeInto("searchField", data.query)
        var names = uiBridge.filteredCredentials.map(function (c) { return c.service_name })
        compare(names, data.expect)
        compare(item("credentialList").count, data.expect.length)
        if (data.expect.length === 0)
            compare(visibleItem("emptyListText").text, "Nothing matches “zzz”.")
        keyClick(Qt.Key_Escape)
        compare(field.text, "")
        compare(uiBridge.searchQuery, "")
    }

    function test_4_folder_and_filter() {
        click("newFolderButton")
        typeInto("folderNameField", "Work")
        pressEnter()
        tryVerify(function () { return maybe("folder_Work") !== null })
        // Put GitHub into Work through the edit form's folder chooser.
        click("credential_GitHub")
        click("editButton")
        var box = visibleItem("folderBox")
        box.forceActiveFocus()
        keyClick(Qt.Key_Down)
        compare(box.currentText, "Work")
        click("saveButton")
        tryCompare(uiBridge, "isEditing", false)
        compare(uiBridge.selectedItem.folder, "Work")
        click("folder_Work")
        compare(uiBridge.currentFilter, "Work")
        compare(uiBridge.filteredCredentials.map(function (c) { return c.service_name }), ["GitHub"])
        compare(visibleItem("folder_Work").count, 1)
        shot("12-folder-filter")
        // Recolour and re-icon through the folder's menu, from the keyboard.
        var dialog = item("folderDialog")
        var folders = visibleItem("folderList")
        folders.forceActiveFocus()
        folders.currentIndex = 0
        keyClick(Qt.Key_F10, Qt.ShiftModifier)
        var menu = item("folderMenu")
        tryVerify(function () { return menu.opened }, 5000, "Shift+F10 opens the folder's actions")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !menu.visible })
        dialog.openFor("color", uiBridge.folderTree[0])
        tryVerify(function () { return dialog.opened })
        keyClick(Qt.Key_Right)
        keyClick(Qt.Key_Right)
        pressEnter()
        tryVerify(function () { return uiBridge.folderTree[0].color === "#F97316" })
        dialog.openFor("icon", uiBridge.folderTree[0])
        tryVerify(function () { return dialog.opened })
        keyClick(Qt.Key_Right)
        shot("17-folder-icon")
        pressEnter()
        tryVerify(function () { return uiBridge.folderTree[0].icon === "folder-star.svg" })
        click("filter_All")
        compare(uiBridge.filteredCredentials.length, 2)
    }

    function test_5_copy_password_shows_countdown() {
        click("credential_GitHub")
        var detail = visibleItem("passwordDetail")
        compare(detail.shownValue, "••••••••", "hidden by default")
        click("revealButton")
        compare(detail.shownValue, "s3cret-GH")
        // A shown password hides itself again after 30 s (shortened here).
        var hideTimer = findChild(win, "revealTimer")
        verify(hideTimer && hideTimer.running, "the reveal starts the hiding countdown")
        compare(hideTimer.interval, 30000)
        hideTimer.interval = 100
        tryCompare(detail, "shownValue", "••••••••", 2000)
        hideTimer.interval = 30000
        click("revealButton")
        compare(detail.shownValue, "s3cret-GH")
        click("revealButton")
        click("copy_password")
        compare(clipboardText(), "s3cret-GH")
        noticeMatches(/^Password copied — clears in (30|29) s$/)
        tryVerify(function () { return /clears in 2[0-9] s$/.test(noticeText()) }, 4000, "the countdown runs")
        shot("13-copied")
        // Ctrl+B copies the user name when the list has focus.
        visibleItem("credentialList").forceActiveFocus()
        keyClick(Qt.Key_B, Qt.ControlModifier)
        compare(clipboardText(), "ghopper")
        noticeMatches(/^User name copied/)
        keyClick(Qt.Key_C, Qt.ControlModifier)
        compare(clipboardText(), "s3cret-GH")
        // A row's actions: right click, or Shift+F10 on the list.
        mouseClick(visibleItem("credential_Bank of Nowhere"), 20, 20, Qt.RightButton)
        var rowMenu = item("rowMenu")
        tryVerify(function () { return rowMenu.opened }, 5000, "right click opens the row's actions")
        compare(uiBridge.selectedItem.service_name, "Bank of Nowhere")
        mouseClick(inside("rowMenu", "rowCopyUser"))
        compare(clipboardText(), "grace.h")
        tryVerify(function () { return !rowMenu.visible })
        visibleItem("credentialList").forceActiveFocus()
        keyClick(Qt.Key_F10, Qt.ShiftModifier)
        tryVerify(function () { return rowMenu.opened }, 5000, "Shift+F10 opens them")
        mouseClick(inside("rowMenu", "rowFavourite"))
        tryVerify(function () { return uiBridge.selectedItem.favourite })
        uiBridge.toggleFavourite(String(uiBridge.selectedItem.id))
        click("credential_GitHub")
        // In a text field Ctrl+C copies the field's selection, not the password.
        var search = typeInto("searchField", "Git")
        search.selectAll()
        keyClick(Qt.Key_C, Qt.ControlModifier)
        compare(clipboardText(), "Git")
        keyClick(Qt.Key_Escape)
    }

    function test_6_bin_restore_and_delete_for_good() {
        click("credential_GitHub")
        visibleItem("credentialList").forceActiveFocus()
        keyClick(Qt.Key_Delete)
        shot("14-confirm-delete")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        waitCount("Deleted", 1)
        compare(uiBridge.counts["All"], 1)
        compare(uiBridge.selectedId, "")
        click("filter_Deleted")
        click("credential_GitHub")
        click("restoreButton")
        waitCount("Deleted", 0)
        compare(uiBridge.counts["All"], 2)
        // Delete for good is asked too, and cancelling keeps the credential.
        click("filter_All")
        click("credential_Bank of Nowhere")
        click("deleteButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        click("filter_Deleted")
        click("credential_Bank of Nowhere")
        click("purgeButton")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !item("vaultConfirm").visible })
        compare(uiBridge.counts["Deleted"], 1)
        click("emptyBinButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        waitCount("Deleted", 0)
        compare(visibleItem("emptyListText").text, "The recycle bin is empty.")
        click("filter_All")
    }

    function test_7_lock_unloads_the_vault_then_unlock() {
        verify(maybe("vaultPage") !== null)
        keyClick(Qt.Key_L, Qt.ControlModifier)
        screenIs("unlock")
        compare(maybe("vaultPage"), null, "no vault view survives the lock")
        compare(maybe("credentialList"), null)
        unlockWith("not the password")
        tryCompare(visibleItem("unlockError"), "text", "Wrong master password. 1 failed attempt.", 15000)
        shot("15-unlock-wrong")
        unlockWith(master)
        screenIs("vault")
        compare(uiBridge.failedAttempts, 0)
        compare(uiBridge.filteredCredentials.map(function (c) { return c.service_name }), ["GitHub"])
        // The first question after an unlock shows its buttons whole.
        click("credential_GitHub")
        click("deleteButton")
        var ok = inside("vaultConfirm", "confirmButton")
        var label = findChild(ok, "buttonLabel")
        tryVerify(function () { return ok.width >= ok.implicitWidth }, 5000, "button as wide as its text")
        tryVerify(function () { return !label.truncated }, 5000, "label " + label.width + " of " + label.implicitWidth)
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !item("vaultConfirm").visible })
    }

    function test_7b_lock_keeps_search_sort_and_selection() {
        // A website is found by its field prefix; the placeholder says how.
        verify(visibleItem("searchField").placeholderText.indexOf("url:") >= 0)
        addCredential("Bank of Nowhere", "grace.h", "pa55-bank", "https://bank.example")
        typeInto("searchField", "url:bank.example")
        tryCompare(item("credentialList"), "count", 1)
        click("sortButton")
        click("sortRecent")
        click("credential_Bank of Nowhere")
        keyClick(Qt.Key_L, Qt.ControlModifier)
        screenIs("unlock")
        unlockWith(master)
        screenIs("vault")
        tryCompare(visibleItem("searchField"), "text", "url:bank.example")
        tryCompare(item("credentialList"), "count", 1)
        compare(uiBridge.sortCriteria, "updated_desc")
        tryCompare(visibleItem("detailTitle"), "text", "Bank of Nowhere")
        // Search, Enter, Down: the first result.
        typeInto("searchField", "git")
        pressEnter()
        keyClick(Qt.Key_Down)
        tryCompare(uiBridge.selectedItem, "service_name", "GitHub")
        keyClick(Qt.Key_F, Qt.ControlModifier)
        keyClick(Qt.Key_Escape)
        tryCompare(uiBridge, "searchQuery", "")
        click("sortButton")
        click("sortNameAsc")
    }

    function test_8_reveal_follows_the_setting_and_fits_900x600() {
        uiBridge.setSetting("hide_passwords_default", "0")
        click("credential_GitHub")
        compare(visibleItem("passwordDetail").shownValue, "s3cret-GH", "shown when passwords are not hidden by default")
        uiBridge.setSetting("hide_passwords_default", "1")
        compare(visibleItem("passwordDetail").shownValue, "••••••••")
        win.width = 900
        win.height = 600
        waitForRendering(win.contentItem)
        var detail = visibleItem("detailTitle")
        var pos = detail.mapToItem(win.contentItem, 0, 0)
        verify(pos.x + detail.width <= win.width, "the detail pane stays inside the window")
        verify(visibleItem("copy_password").mapToItem(win.contentItem, 0, 0).x < win.width)
        shot("16-vault-900x600")
    }

    // A save that stores nothing says so and keeps the form with what was
    // typed; the success notice never stands in for it.
    function test_9_a_failed_save_is_reported() {
        addCredential("Doomed", "d", "doomed-pw")
        click("editButton")
        visibleItem("credentialForm")
        typeInto("serviceField", "Doomed renamed")
        compare(otherWriter.run("DELETE FROM credentials WHERE service_name = 'Doomed'"), 1)
        click("saveButton")
        tryCompare(visibleItem("formError"), "text", "The changes could not be saved.")
        verify(uiBridge.isEditing, "the form stays open")
        compare(visibleItem("serviceField").text, "Doomed renamed")
        verify(noticeText() !== "Changes saved", noticeText())
        click("cancelButton")
        mouseClick(inside("unsavedDialog", "discardButton"))
        tryCompare(uiBridge, "isEditing", false)
    }

    // Escape and Cancel on a changed form ask, as a change of selection does;
    // an unchanged form just closes.
    function test_9a_escape_and_cancel_ask_before_dropping_changes_data() {
        return [ { tag: "Escape", key: true }, { tag: "Cancel", key: false } ]
    }
    function test_9a_escape_and_cancel_ask_before_dropping_changes(data) {
        click("credential_GitHub")
        click("editButton")
        typeInto("usernameField", "typed but not saved")
        if (data.key)
            keyClick(Qt.Key_Escape)
        else
            click("cancelButton")
        tryVerify(function () { return item("unsavedDialog").opened })
        verify(uiBridge.isEditing, "the form is still there behind the question")
        mouseClick(inside("unsavedDialog", "unsavedCancelButton"))
        tryVerify(function () { return !item("unsavedDialog").visible })
        compare(visibleItem("usernameField").text, "typed but not saved")
        if (data.key)
            keyClick(Qt.Key_Escape)
        else
            click("cancelButton")
        tryVerify(function () { return item("unsavedDialog").opened })
        mouseClick(inside("unsavedDialog", "discardButton"))
        tryCompare(uiBridge, "isEditing", false)
        compare(uiBridge.selectedItem.username, "ghopper")
        // Unchanged: closes without a question.
        click("editButton")
        click("cancelButton")
        tryCompare(uiBridge, "isEditing", false)
        verify(!item("unsavedDialog").visible)
    }

    // Ctrl+L with a changed form asks first; Save keeps the change.
    function test_9c_ctrl_l_asks_about_a_changed_form() {
        click("credential_GitHub")
        click("editButton")
        typeInto("usernameField", "kept through the lock")
        keyClick(Qt.Key_L, Qt.ControlModifier)
        tryVerify(function () { return item("unsavedDialog").opened })
        verify(!uiBridge.isLocked)
        mouseClick(inside("unsavedDialog", "unsavedCancelButton"))
        tryVerify(function () { return !item("unsavedDialog").visible })
        verify(uiBridge.isEditing)
        keyClick(Qt.Key_L, Qt.ControlModifier)
        tryVerify(function () { return item("unsavedDialog").opened })
        mouseClick(inside("unsavedDialog", "unsavedSaveButton"))
        screenIs("unlock")
        unlockWith(master)
        screenIs("vault")
        click("credential_GitHub")
        compare(uiBridge.selectedItem.username, "kept through the lock")
    }

    // An automatic lock (here the session's) keeps a changed form in memory
    // and puts it back after the unlock.
    function test_9d_an_automatic_lock_keeps_the_form() {
        click("credential_GitHub")
        click("editButton")
        typeInto("usernameField", "typed before the idle lock")
        uiBridge.lockVault()
        screenIs("unlock")
        unlockWith(master)
        screenIs("vault")
        tryVerify(function () { return uiBridge.isEditing })
        tryCompare(visibleItem("usernameField"), "text", "typed before the idle lock")
        verify(!uiBridge.hasFormDraft(), "handed back once")
        click("cancelButton")
        mouseClick(inside("unsavedDialog", "discardButton"))
        tryCompare(uiBridge, "isEditing", false)
        compare(uiBridge.selectedItem.username, "kept through the lock")
    }

    // Ctrl+C copies what is selected in the detail pane; with nothing
    // selected it copies the password.
    function test_9b_ctrl_c_copies_the_selection() {
        click("addButton")
        visibleItem("credentialForm")
        typeInto("serviceField", "Noted")
        typeInto("passwordField", "noted-password")
        var notes = visibleItem("notesField")
        notes.forceActiveFocus()
        notes.text = "door code 4711\nsecond line"
        click("saveButton")
        tryCompare(uiBridge, "isAddingCredential", false)
        tryCompare(visibleItem("detailTitle"), "text", "Noted")
        var shown = visibleItem("detailNotes")
        shown.select(0, 14)
        compare(shown.selectedText, "door code 4711")
        visibleItem("credentialList").forceActiveFocus()
        keyClick(Qt.Key_C, Qt.ControlModifier)
        tryVerify(function () { return clipboardText() === "door code 4711" })
        noticeMatches(/^Selection copied/)
        shown.deselect()
        keyClick(Qt.Key_C, Qt.ControlModifier)
        tryVerify(function () { return clipboardText() === "noted-password" })
    }
}
