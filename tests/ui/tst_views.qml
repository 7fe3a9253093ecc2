import QtQuick
import QtTest
import "../../kestrune/ui/helpers.js" as Helpers

// The views where they used to mislead: an open form and a changed
// selection, folders of the same name, the generator while editing, a
// renamed filter, undo of a delete, empty states, restore from a backup.
KestruneTestCase {
    name: "Views"
    readonly property string master: "copper kettle 17 drizzle"
    property string gitId: ""
    property string amazonId: ""
    property int workId: 0
    property int workEmailId: 0
    property int personalId: 0
    property int personalEmailId: 0

    function initTestCase() {
        openApp()
        registerAccount("Ada Lovelace", "ada@example.org", master)
    }

    function record(id) {
        var list = uiBridge.filteredCredentials
        for (var i = 0; i < list.length; ++i)
            if (String(list[i].id) === id)
                return list[i]
        return null
    }
    function folderIdNamed(name, parentId) {
        var list = uiBridge.sidebarFolders
        for (var i = 0; i < list.length; ++i)
            if (list[i].name === name && (parentId === undefined || Number(list[i].parent_id || 0) === parentId))
                return Number(list[i].id)
        return 0
    }
    // The sidebar row of one folder, found by id (names repeat).
    function folderRow(id) {
        var view = visibleItem("folderList")
        var found = null
        tryVerify(function () {
            var kids = view.contentItem.children
            for (var i = 0; i < kids.length; ++i)
                if (kids[i].folderId === id && kids[i].visible) {
                    found = kids[i]
                    return true
                }
            return false
        }, 5000, "no sidebar row for folder " + id)
        return found
    }
    function add(service, user, password) {
        click("addButton")
        visibleItem("credentialForm")
        typeInto("serviceField", service)
        typeInto("usernameField", user)
        typeInto("passwordField", password)
        click("saveButton")
        tryCompare(uiBridge, "isAddingCredential", false)
        return uiBridge.selectedId
    }
    function edit(id) {
        click(id === gitId ? "credential_GitHub" : "credential_amazon")
        click("editButton")
        tryCompare(uiBridge, "isEditing", true)
        return visibleItem("credentialForm")
    }
    function shots(label) {
        win.width = 900; win.height = 600
        shot(label + "-900x600")
        win.width = 1280; win.height = 800
        shot(label + "-1280x800")
    }

    function test_1_a_changed_selection_never_saves_into_another_credential() {
        gitId = add("GitHub", "ada", "gh-pass-1")
        amazonId = add("amazon", "ada.l", "amz-pass-2")
        // Edit GitHub, then click amazon in the list: the form asks first.
        edit(gitId)
        typeInto("usernameField", "ada-new")
        click("credential_amazon")
        var dialog = item("unsavedDialog")
        tryVerify(function () { return dialog.opened })
        compare(uiBridge.selectedId, gitId, "the selection waits for the answer")
        shots("20-discard-question")
        // Cancel stays in the form with the typed text.
        mouseClick(inside("unsavedDialog", "unsavedCancelButton"))
        tryVerify(function () { return !dialog.visible })
        verify(uiBridge.isEditing)
        compare(visibleItem("usernameField").text, "ada-new")
        compare(uiBridge.selectedId, gitId)
        // Save writes GitHub, leaves amazon alone and then selects amazon.
        click("credential_amazon")
        tryVerify(function () { return dialog.opened })
        mouseClick(inside("unsavedDialog", "unsavedSaveButton"))
        tryCompare(uiBridge, "isEditing", false)
        tryCompare(uiBridge, "selectedId", amazonId)
        compare(record(gitId).username, "ada-new")
        compare(record(gitId).password, "gh-pass-1")
        compare(record(amazonId).service_name, "amazon")
        compare(record(amazonId).username, "ada.l")
        compare(record(amazonId).password, "amz-pass-2")
        compare(uiBridge.filteredCredentials.length, 2)
        // Discard drops the edit of amazon and moves on to GitHub.
        edit(amazonId)
        typeInto("usernameField", "thrown away")
        click("credential_GitHub")
        tryVerify(function () { return dialog.opened })
        mouseClick(inside("unsavedDialog", "discardButton"))
        tryCompare(uiBridge, "selectedId", gitId)
        verify(!uiBridge.isEditing)
        compare(record(amazonId).username, "ada.l")
        // A new credential with typed text asks too.
        click("addButton")
        click("saveButton")
        var error = visibleItem("formError")
        verify(error.mapToItem(null, 0, 0).y < visibleItem("usernameField").mapToItem(null, 0, 0).y,
               "the name's error sits by the name field")
        shots("28-form-name-error")
        typeInto("serviceField", "half typed")
        verify(!error.visible, "the error goes once a name is typed")
        click("credential_amazon")
        tryVerify(function () { return dialog.opened })
        mouseClick(inside("unsavedDialog", "discardButton"))
        tryCompare(uiBridge, "isAddingCredential", false)
        compare(uiBridge.filteredCredentials.length, 2)
        // An unchanged form closes without asking.
        edit(gitId)
        click("credential_amazon")
        tryCompare(uiBridge, "isEditing", false)
        compare(uiBridge.selectedId, amazonId)
    }

    function test_2_the_form_saves_to_the_credential_it_opened_for() {
        edit(gitId)
        typeInto("emailField", "ada@github.example")
        // The selection moves under the form by another way than the list.
        uiBridge.selectedId = amazonId
        click("saveButton")
        tryCompare(uiBridge, "isEditing", false)
        compare(record(gitId).email, "ada@github.example")
        compare(record(amazonId).email, "")
        // After the save the password row keeps working copy and reveal
        // buttons inside the card.
        click("credential_GitHub")
        var reveal = visibleItem("revealButton")
        var copyButton = visibleItem("copy_password")
        var row = visibleItem("passwordDetail")
        var top = row.mapToItem(null, 0, 0).y
        verify(Math.abs(reveal.mapToItem(null, 0, 0).y - copyButton.mapToItem(null, 0, 0).y) < 1)
        verify(copyButton.mapToItem(null, 0, 0).y < top + row.height && row.height < 80, "height " + row.height)
        click("revealButton")
        compare(row.shownValue, "gh-pass-1")
        click("revealButton")
        click("copy_password")
        compare(clipboardText(), "gh-pass-1")
        // Saving with nothing changed sends nothing and says so.
        var before = record(gitId).updated_at
        edit(gitId)
        click("saveButton")
        tryCompare(uiBridge, "isEditing", false)
        noticeMatches(/^No changes$/)
        compare(record(gitId).updated_at, before)
    }

    function test_3_folders_of_the_same_name_stay_apart() {
        uiBridge.createNewFolder("Work", "#3B82F6", null)
        uiBridge.createNewFolder("Personal", "#10B981", null)
        workId = folderIdNamed("Work")
        personalId = folderIdNamed("Personal")
        uiBridge.createNewFolder("Email", "#EF4444", workId)
        uiBridge.createNewFolder("Email", "#F59E0B", personalId)
        workEmailId = folderIdNamed("Email", workId)
        personalEmailId = folderIdNamed("Email", personalId)
        verify(workEmailId > 0 && personalEmailId > 0 && workEmailId !== personalEmailId)
        // The form offers both, by path, and saves the one chosen.
        edit(gitId)
        var box = visibleItem("folderBox")
        var labels = []
        for (var i = 0; i < box.count; ++i)
            labels.push(box.textAt(i))
        // In tree order, each sub-folder under its parent with its path.
        compare(labels, ["No Folder", "Work", "Work › Email", "Personal", "Personal › Email"])
        box.currentIndex = labels.indexOf("Work › Email")
        click("saveButton")
        tryCompare(uiBridge, "isEditing", false)
        compare(Number(record(gitId).folder_id), workEmailId)
        compare(visibleItem("detailFolder").text, "Work › Email")
        uiBridge.updateCredential({ id: amazonId, folder_id: personalEmailId, folder: "Work" })
        compare(Number(record(amazonId).folder_id), personalEmailId, "folder_id wins over folder")
        // Filter, highlight and counts by id.
        var workEmail = folderRow(workEmailId)
        var personalEmail = folderRow(personalEmailId)
        mouseClick(workEmail)
        compare(uiBridge.currentFolderId, workEmailId)
        compare(uiBridge.currentFilter, "Email")
        compare(uiBridge.filteredCredentials.map(function (c) { return c.service_name }), ["GitHub"])
        verify(workEmail.current)
        verify(!personalEmail.current, "only the clicked folder is highlighted")
        compare(workEmail.count, 1)
        compare(personalEmail.count, 1)
        compare(folderRow(workId).count, 0)
        mouseClick(personalEmail)
        compare(uiBridge.currentFolderId, personalEmailId)
        compare(uiBridge.filteredCredentials.map(function (c) { return c.service_name }), ["amazon"])
        // GitHub is not in this list: the detail pane no longer shows it.
        tryCompare(uiBridge, "selectedId", "")
        visibleItem("detailEmptyText")
        compare(visibleItem("listTitle").text, "Personal › Email")
        verify(item("folderList").activeFocus, "a click gives the folder list focus")
        shots("21-same-name-folders")
        // A parent whose credentials are in its sub-folders says so.
        mouseClick(folderRow(personalId))
        compare(visibleItem("emptyListText").text, "The credentials of this folder are in its sub-folders.")
        // The pane beside says what to do, not the list's words again.
        compare(visibleItem("detailEmptyText").text, "Choose one of its sub-folders in the sidebar.")
        click("filter_All")
        compare(uiBridge.currentFolderId, -1)
    }

    function test_4_generator_while_editing_waits_for_use() {
        var long24 = "abcdefghijklmnopqrstuvwx"
        uiBridge.updateCredential({ id: gitId, password: long24 })
        edit(gitId)
        var field = visibleItem("passwordField")
        compare(field.text, long24)
        compare(visibleItem("lengthSlider").value, 24, "the slider starts at the password's length")
        click("symbolsCheck")
        compare(field.text, long24, "an option alone changes nothing")
        click("lookalikesCheck")
        click("regenerateButton")
        var candidate = visibleItem("candidateText")
        verify(candidate.text.length === 24, candidate.text)
        verify(!/[Il1O0]/.test(candidate.text), candidate.text)
        verify(!/[!@#$%^&*()_+\-=\[\]{}|;:,.<>?]/.test(candidate.text), candidate.text)
        compare(field.text, long24, "Generate only shows the candidate")
        compare(candidate.font.family, "monospace")
        shots("22-generator-edit")
        var made = candidate.text
        click("useButton")
        compare(field.text, made)
        // Passphrase mode: whole words and a separator.
        click("modeWords")
        click("regenerateButton")
        verify(/^[a-z]{4,8}(-[a-z]{4,8}){4}$/.test(visibleItem("candidateText").text), visibleItem("candidateText").text)
        shots("23-generator-words")
        // A used candidate is a change: cancelling asks first.
        click("cancelButton")
        mouseClick(inside("unsavedDialog", "discardButton"))
        tryCompare(uiBridge, "isEditing", false)
        compare(record(gitId).password, long24, "cancel keeps the saved password")
    }

    function test_5_renaming_the_filtered_folder_keeps_the_filter() {
        mouseClick(folderRow(workId))
        compare(uiBridge.currentFolderId, workId)
        keyClick(Qt.Key_F2)
        var dialog = item("folderDialog")
        tryVerify(function () { return dialog.opened }, 5000, "F2 after a click renames")
        typeInto("folderNameField", "Job")
        pressEnter()
        tryCompare(uiBridge, "currentFilter", "Job")
        compare(uiBridge.currentFolderId, workId)
        compare(visibleItem("listTitle").text, "Job")
        verify(folderRow(workId).current)
        // After a dialog the keys stay on the folder acted on, not the first one.
        var folders = visibleItem("folderList")
        mouseClick(folderRow(personalId))
        keyClick(Qt.Key_F2)
        tryVerify(function () { return dialog.opened }, 5000)
        typeInto("folderNameField", "Private")
        pressEnter()
        tryVerify(function () { return !dialog.visible })
        tryVerify(function () { return folders.currentItem && folders.currentItem.folderId === personalId }, 5000,
                  "the keys are on folder " + (folders.currentItem ? folders.currentItem.folderId : "none"))
        verify(folders.currentIndex > 0)
        keyClick(Qt.Key_F2)
        tryVerify(function () { return dialog.opened }, 5000)
        typeInto("folderNameField", "Personal")
        pressEnter()
        tryVerify(function () { return folders.currentItem && folders.currentItem.folderId === personalId }, 5000)
        mouseClick(folderRow(workId))
        keyClick(Qt.Key_L, Qt.ControlModifier)
        // An empty field says what is missing, and nothing below moves.
        screenIs("unlock")
        var unlockButton = visibleItem("unlockButton")
        var before = unlockButton.mapToItem(null, 0, 0).y
        visibleItem("unlockPasswordField").forceActiveFocus()
        pressEnter()
        compare(visibleItem("unlockError").text, "Enter your master password.")
        // A screen reader hears a named, protected field that says what is
        // wrong, and a named button.
        var secret = visibleItem("unlockPasswordField")
        compare(secret.Accessible.role, Accessible.EditableText)
        compare(secret.echoMode, TextInput.Password)
        compare(secret.accessibleName, "Master password")
        compare(secret.accessibleDescription, "Enter your master password.")
        compare(unlockButton.Accessible.role, Accessible.Button)
        compare(unlockButton.Accessible.name, "Unlock")
        waitForRendering(win.contentItem)
        compare(unlockButton.mapToItem(null, 0, 0).y, before)
        shots("29-unlock-empty")
        unlockWith(master)
        screenIs("vault")
        compare(uiBridge.currentFilter, "Job")
        verify(folderRow(workId).current)
        click("filter_All")
    }

    function test_6_undo_a_move_to_the_bin() {
        click("credential_amazon")
        click("deleteButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        waitCount("Deleted", 1)
        // The notice fades in: wait for it rather than read the first frame.
        tryVerify(function () { return noticeText().indexOf("moved to the recycle bin") > 0 }, 5000,
                  "notice: " + noticeText())
        var undo = visibleItem("noticeAction")
        compare(undo.text, "Undo")
        shots("24-undo-notice")
        mouseClick(undo)
        waitCount("Deleted", 0)
        compare(uiBridge.counts["All"], 2)
        // Ctrl+Z undoes too, and a click on the notice's text does not take the Undo away.
        click("credential_amazon")
        click("deleteButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        waitCount("Deleted", 1)
        noticeMatches(/moved to the recycle bin$/)
        var notice = item("notice")
        mouseClick(notice, 20, notice.height / 2)
        verify(notice.showing, "the notice stays until its own timeout")
        visibleItem("credentialList").forceActiveFocus()
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        waitCount("Deleted", 0)
        noticeMatches(/restored$/)
        // An emptied bin says what the bin is for and offers no "+".
        click("credential_amazon")
        click("deleteButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        click("filter_Deleted")
        click("emptyBinButton")
        mouseClick(inside("vaultConfirm", "confirmButton"))
        waitCount("Deleted", 0)
        compare(visibleItem("detailEmptyText").text, "Deleted credentials stay here until you empty the bin.")
        verify(!item("addButton").visible)
        click("filter_All")
    }

    function test_7_restore_from_a_backup() {
        click("settingsButton")
        screenIs("vault")
        click("backupButton")
        compare(visibleItem("backupMessage").text, "Backup written.")
        verify(/backups\/.+\.db$/.test(visibleItem("backupPath").text), visibleItem("backupPath").text)
        visibleItem("openBackupFolderButton")
        shots("25-settings-backup")
        scrollIntoView(visibleItem("restoreBackupButton_0"))
        shots("26-settings-restore")
        // "Immediately" already locks on minimising: the switch says so and stays on.
        uiBridge.setSetting("auto_lock_timer", "Immediately")
        var lockSwitch = visibleItem("lockOnMinimizeSwitch")
        verify(!lockSwitch.enabled && lockSwitch.checked)
        // ... and after a minute without input too, which the text says.
        compare(uiBridge.autoLockPolicy.idle_seconds, 60)
        verify(uiBridge.autoLockPolicy.on_window_leave)
        verify(visibleItem("autoLockHelp").text.indexOf("after 60 seconds without input") >= 0, visibleItem("autoLockHelp").text)
        compare(lockSwitch.Accessible.role, Accessible.CheckBox)
        compare(lockSwitch.Accessible.description, "Always on with “Immediately”.")
        verify(!visibleItem("trayMinimizeSwitch").enabled, "no tray here: its switches are off")
        scrollIntoView(lockSwitch)
        shots("27-settings-locking")
        uiBridge.setSetting("auto_lock_timer", "5 minutes")
        tryVerify(function () { return lockSwitch.enabled })
        click("settingsBackButton")
        add("After the backup", "later", "later-pass")
        compare(uiBridge.counts["All"], 2)
        click("settingsButton")
        click("restoreBackupButton_0")
        mouseClick(inside("restoreDialog", "confirmButton"))
        // Only with the account's master password.
        typeInto("masterPromptField", master)
        pressEnter()
        screenIs("chooser")
        click("account_" + uiBridge.allUsers[0].id)
        unlockWith(master)
        screenIs("vault")
        compare(uiBridge.filteredCredentials.map(function (c) { return c.service_name }), ["GitHub"])
        // The vault as it was before the restore was kept as a backup too.
        var backups = uiBridge.listBackups()
        compare(backups.length, 2)
    }

    function test_8_website_links_open_only_http_and_https_data() {
        return [
            { tag: "https", text: "https://bank.example/login", url: "https://bank.example/login" },
            { tag: "http, any case", text: "HTTP://router.local", url: "HTTP://router.local" },
            { tag: "bare host", text: "github.com", url: "https://github.com" },
            { tag: "javascript", text: "javascript:alert(1)", url: "" },
            { tag: "file", text: "file:///etc/passwd", url: "" },
            { tag: "no host", text: "https://", url: "" },
            { tag: "spaces", text: "my bank", url: "" },
            { tag: "empty", text: "", url: "" },
        ]
    }
    function test_8_website_links_open_only_http_and_https(data) {
        compare(Helpers.webUrl(data.text), data.url)
    }

    // A name with a direction override or right-to-left letters sits inside
    // an isolate wherever it meets other text, so "Bidi \u202Egnp.exe" cannot
    // turn the text after it around; plain names stay as they are.
    function test_9_names_are_isolated_data() {
        return [
            { tag: "plain", name: "Work", shown: "Work" },
            { tag: "override", name: "Bidi \u202Egnp.exe", shown: "\u2068Bidi \u202Egnp.exe\u2069" },
            { tag: "hebrew", name: "\u05E9\u05DC\u05D5\u05DD", shown: "\u2068\u05E9\u05DC\u05D5\u05DD\u2069" },
            { tag: "empty", name: "", shown: "" },
        ]
    }
    function test_9_names_are_isolated(data) {
        compare(Helpers.isolated(data.name), data.shown)
        var folders = [{ id: 1, name: data.name, parent_id: null }, { id: 2, name: "Mail", parent_id: 1 }]
        compare(Helpers.folderPath(folders, 2), data.shown + " › Mail")
    }
}
