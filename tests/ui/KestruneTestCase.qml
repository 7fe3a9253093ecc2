import QtQuick
import QtTest

// Shared steps for the view tests: open the real main window, find its parts
// by objectName, click and type like a user, and wait for a screen.
TestCase {
    id: tc
    when: windowShown
    property var win: null

    function openApp() {
        var component = Qt.createComponent(kestruneMainQml)
        verify(component.status === Component.Ready, component.errorString())
        // Lives across the test functions of a file: the flows build on each other.
        win = component.createObject(tc)
        verify(win !== null)
        win.requestActivate()
        tryVerify(function () { return win.active }, 5000)
        waitForRendering(win.contentItem)
        return win
    }
    function cleanupTestCase() {
        if (win)
            win.destroy()
        win = null
    }
    function maybe(name) {
        return findChild(win.contentItem, name) || findChild(win, name)
    }
    function item(name) {
        var found = null
        // Generous: items that appear once a key derivation answers take
        // seconds under the sanitizers on a loaded machine.
        tryVerify(function () { found = maybe(name); return found !== null }, 20000, "no item " + name)
        return found
    }
    function visibleItem(name) {
        var found = null
        tryVerify(function () { found = maybe(name); return found !== null && found.visible }, 20000,
                  "no visible item " + name)
        return found
    }
    function screenIs(name) {
        tryCompare(win, "screen", name, 20000)
        waitForRendering(win.contentItem)
    }
    // Scrolls every enclosing Flickable so that `it` is inside its viewport,
    // as a user would before clicking.
    function scrollIntoView(it) {
        for (var p = it.parent; p; p = p.parent) {
            if (p.contentItem !== undefined && p.contentY !== undefined && p.flicking !== undefined) {
                var pos = it.mapToItem(p.contentItem, 0, 0)
                if (pos.y < p.contentY || pos.y + it.height > p.contentY + p.height)
                    p.contentY = Math.max(0, Math.min(p.contentHeight - p.height, pos.y - p.height / 3))
            }
        }
    }
    function click(name) {
        var it = visibleItem(name)
        scrollIntoView(it)
        tryVerify(function () { return it.enabled }, 5000, name + " stays disabled")
        // Click where the user sees it: after layouts have placed it.
        waitForRendering(win.contentItem, 1000)
        mouseClick(it)
        return it
    }
    // Types into a field with real key presses, replacing what it held.
    function typeInto(name, text) {
        var field = visibleItem(name)
        field.forceActiveFocus()
        field.selectAll()
        if (field.selectedText.length > 0)
            keyClick(Qt.Key_Delete)
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
        compare(field.text, text)
        return field
    }
    // A part of one popup or dialog (several dialogs share part names).
    function inside(containerName, name) {
        var container = item(containerName)
        var found = null
        tryVerify(function () { found = findChild(container, name); return found !== null && found.visible }, 5000,
                  "no visible " + name + " in " + containerName)
        return found
    }
    function registerAccount(fullName, email, password) {
        screenIs("register")
        typeInto("fullNameField", fullName)
        typeInto("emailField", email)
        typeInto("passwordField", password)
        typeInto("confirmField", password)
        pressEnter()
        // A weak master password is shown with its crack time; only the
        // button keeps it.
        var weak = maybe("weakPasswordNotice")
        if (weak && weak.visible)
            click("createButton")
        screenIs("vault")
    }
    function unlockWith(password) {
        screenIs("unlock")
        typeInto("unlockPasswordField", password)
        pressEnter()
    }
    // What the system clipboard holds, read the way a user would: by pasting.
    function clipboardText() {
        var edit = createTemporaryQmlObject("import QtQuick; TextEdit {}", tc)
        edit.paste()
        return edit.text
    }
    // The bridge hands out copies of its counts: read them again until they match.
    function waitCount(key, expected) {
        tryVerify(function () { return uiBridge.counts[key] === expected }, 5000,
                  "count of " + key + " is " + uiBridge.counts[key] + ", not " + expected)
    }
    function pressEnter() {
        keyClick(Qt.Key_Return)
    }
    // Saves a picture of the window when screenshots were asked for.
    function shot(label) {
        if (!screenshotDir)
            return
        waitForRendering(win.contentItem)
        grabImage(win.contentItem).save(screenshotDir + "/" + label + ".png")
    }
    // Text of the bottom notice (empty when none is shown), whatever its
    // fade has reached: read it inside tryVerify/tryCompare.
    function noticeText() {
        var n = maybe("notice")
        return n && n.showing ? n.shownText : ""
    }
    // Waits until the bottom notice's text passes `test` (a RegExp or a
    // function of the text).
    function noticeMatches(test, message) {
        var check = typeof test === "function" ? test : function (t) { return test.test(t) }
        tryVerify(function () { return check(noticeText()) }, 5000,
                  (message ? message + ": " : "") + "notice is “" + noticeText() + "”")
    }
}
