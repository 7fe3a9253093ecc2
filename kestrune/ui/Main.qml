import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Qt.labs.platform as Platform
import "."
import "components"
import "pages"

// The main window: picks the screen from the bridge's sign-in state, and
// carries out the window settings (auto-lock, tray, close, clipboard on exit).
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1180
    height: 740
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: uiBridge.isLocked || uiBridge.activeUserId === 0 ? "Kestrune" : "Kestrune — " + (uiBridge.userName || uiBridge.userEmail)
    color: Theme.bg

    // "register", "chooser", "unlock" or "vault".
    readonly property string screen: !uiBridge.isRegistered || uiBridge.registrationMode ? "register"
                                   : uiBridge.activeUserId === 0 ? "chooser"
                                   : uiBridge.isLocked ? "unlock" : "vault"
    property bool settingsOpen: false
    property bool quitting: false
    readonly property bool trayAvailable: tray.available

    palette.window: Theme.bg
    palette.windowText: Theme.text
    palette.base: Theme.surfaceAlt
    palette.alternateBase: Theme.surface
    palette.text: Theme.text
    palette.button: Theme.raised
    palette.buttonText: Theme.text
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.accentText
    palette.toolTipBase: Theme.raised
    palette.toolTipText: Theme.text
    palette.light: Theme.hover
    palette.midlight: Theme.raised
    palette.mid: Theme.borderStrong
    palette.dark: Theme.border
    palette.shadow: "#000000"
    palette.placeholderText: Theme.textFaint
    font.pixelSize: Theme.fontBody

    onScreenChanged: if (screen !== "vault") settingsOpen = false
    // Names sort as the user's language does unless the user picks another order.
    Component.onCompleted: uiBridge.defaultSortCriteria = "locale_asc"

    function lockNow() {
        if (screen === "vault" || !uiBridge.isLocked) {
            settingsOpen = false
            uiBridge.lockVault()
        }
    }
    // The bridge keeps the account's settings (defaults where unset) and
    // refreshes them on settingsChanged: reading them costs no vault access.
    function setting(key: string): string { return String(uiBridge.settings[key]) }
    function wipeAccount() {
        // Lock first so the vault screen is gone and no key outlives the account.
        settingsOpen = false
        uiBridge.lockVault()
        var wiped = uiBridge.wipeAllData()
        var left = wiped.copies_left ? wiped.copies_left.length : 0
        if (left > 0)
            notice.show(qsTr("The account was wiped. %n backup copies could not be rewritten and may still hold it: delete them from the backups folder.", "", left), "error", 0)
        else
            notice.show(qsTr("The account was wiped, from the vault and from its backups."), "success", 0)
    }
    function showWindow() {
        window.show()
        window.raise()
        window.requestActivate()
    }
    function quitApp() {
        quitting = true
        Qt.quit()
    }
    // The window left the screen (minimised, hidden to the tray).
    function windowGone() {
        if (screen !== "vault")
            return
        if (uiBridge.autoLockPolicy.on_window_leave)
            lockNow()
    }

    onVisibilityChanged: (visibility) => {
        if (visibility === Window.Minimized) {
            if (tray.available && setting("minimize_to_tray") === "1" && uiBridge.activeUserId !== 0)
                window.hide()
            windowGone()
        } else if (visibility === Window.Hidden) {
            windowGone()
        }
    }
    onClosing: (close) => {
        if (!quitting && tray.available && uiBridge.activeUserId !== 0 && setting("close_to_minimize") === "1") {
            close.accepted = false
            window.hide()
        }
    }
    // Ctrl+Z runs the notice's Undo while it shows (a text field's own Ctrl+Z
    // undoes its typing first).
    Shortcut {
        sequence: "Ctrl+Z"
        enabled: notice.showing && notice.action !== null && notice.undoable
        onActivated: notice.runAction()
    }
    Connections {
        target: uiBridge
        function onExternalOpenFailed(message) { notice.show(message, "error", 0) }
    }
    Connections {
        target: Shell
        function onNoticeRequested(text, kind, seconds) { notice.show(text, kind, seconds) }
        function onActionNoticeRequested(text, kind, actionLabel, action, undo) { notice.showAction(text, kind, actionLabel, action, undo) }
        function onAnnounceRequested(text) { announcer.say(text) }
    }
    // Key derivations run on the bridge's worker: the window stays live and
    // the overlay shows until the operation answers.
    Binding {
        target: Shell
        property: "busy"
        value: uiBridge.operationRunning
    }
    Connections {
        target: uiBridge
        function onStorageFailed(reason) { notice.show(reason, "error", 0) }
    }
    Connections {
        target: Qt.application
        function onAboutToQuit() {
            if (window.setting("clear_clipboard_on_exit") === "1")
                uiBridge.clearCopiedClipboard()
        }
    }

    // Idle auto-lock: from the last input here or the bridge's last action.
    Timer {
        id: idleTimer
        interval: 1000
        repeat: true
        running: window.screen === "vault"
        onTriggered: {
            var limit = uiBridge.autoLockPolicy.idle_seconds
            if (limit === undefined || limit <= 0)
                return
            var last = Shell.lastInput
            var action = uiBridge.lastActionTime
            if (action && !isNaN(action.getTime()))
                last = Math.max(last, action.getTime())
            if (Date.now() - last >= limit * 1000)
                window.lockNow()
        }
    }

    Shortcut {
        sequence: "Ctrl+L"
        enabled: window.screen === "vault"
        onActivated: {
            var vault = screenLoader.item as VaultPage
            if (vault)
                vault.lockWhenLeft()
            else
                window.lockNow()
        }
    }

    Platform.SystemTrayIcon {
        id: tray
        visible: available && uiBridge.activeUserId !== 0
        icon.source: Theme.icon("kestrune.svg")
        tooltip: "Kestrune"
        onActivated: (reason) => {
            if (reason === Platform.SystemTrayIcon.Trigger || reason === Platform.SystemTrayIcon.DoubleClick)
                window.showWindow()
        }
        menu: Platform.Menu {
            Platform.MenuItem { text: qsTr("Show"); onTriggered: window.showWindow() }
            Platform.MenuItem { text: qsTr("Lock"); enabled: window.screen === "vault"; onTriggered: window.lockNow() }
            Platform.MenuSeparator {}
            Platform.MenuItem { text: qsTr("Quit"); onTriggered: window.quitApp() }
        }
    }

    Item {
        id: root
        anchors.fill: parent

        HoverHandler { onPointChanged: Shell.noteInput() }
        PointHandler { onActiveChanged: Shell.noteInput() }
        WheelHandler { onWheel: Shell.noteInput() }

        Loader {
            id: screenLoader
            objectName: "screenLoader"
            anchors.fill: parent
            focus: true
            // The vault screen exists only while unlocked: locking unloads it.
            sourceComponent: window.screen === "register" ? registerScreen
                           : window.screen === "chooser" ? chooserScreen
                           : window.screen === "unlock" ? unlockScreen
                           : window.settingsOpen ? settingsScreen : vaultScreen
            onLoaded: {
                // Wired here rather than inside the components, which see
                // nothing of this file but their own objects.
                const settings = item as SettingsPage
                if (settings)
                    settings.trayAvailable = Qt.binding(() => tray.available)
                const page = item as Item
                page.forceActiveFocus()
            }
        }
        Connections {
            target: screenLoader.item as VaultPage
            function onSettingsRequested() { window.settingsOpen = true }
            function onLockRequested() { window.lockNow() }
        }
        Connections {
            target: screenLoader.item as SettingsPage
            function onCloseRequested() { window.settingsOpen = false }
            function onLockRequested() { window.lockNow() }
            function onLogoutRequested() { window.settingsOpen = false; uiBridge.logout() }
            function onWipeRequested() { window.wipeAccount() }
        }

        Component { id: registerScreen; RegisterPage {} }
        Component { id: chooserScreen; AccountChooserPage {} }
        Component { id: unlockScreen; UnlockPage {} }
        Component { id: vaultScreen; VaultPage {} }
        Component { id: settingsScreen; SettingsPage {} }

        Announcer { id: announcer; objectName: "announcer" }

        Notice {
            id: notice
            // Centred in the part of the window right of the vault's sidebar.
            readonly property real inset: window.screen === "vault" && !window.settingsOpen
                                          ? Theme.sidebarWidth(root.width) + 1 : 0
            x: inset + (parent.width - inset - width) / 2
            anchors.bottom: parent.bottom
            anchors.bottomMargin: Theme.xl
            maxWidth: parent.width - inset - 2 * Theme.xl
            width: implicitWidth
            z: 10
        }

        Rectangle {
            id: busyOverlay
            objectName: "busyOverlay"
            anchors.fill: parent
            visible: Shell.busy
            color: "#B0000000"
            z: 20
            MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons }
            Rectangle {
                anchors.centerIn: parent
                width: 240
                height: 120
                radius: Theme.radiusLarge
                color: Theme.surface
                border.color: Theme.borderStrong
                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: Theme.m
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        running: busyOverlay.visible
                        palette.dark: Theme.accent
                    }
                    Text {
                        id: busyLabel
                        text: Shell.busyLabel
                        Layout.alignment: Qt.AlignHCenter
                        color: Theme.text
                        font.pixelSize: Theme.fontBody
                    }
                }
            }
        }
    }
}
