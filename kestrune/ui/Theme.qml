pragma Singleton
import QtQuick

// Colours, spacing and type sizes shared by every view. Dark, to sit under
// the dark window frame.
QtObject {
    readonly property color bg: "#0E1116"
    readonly property color surface: "#151A21"
    readonly property color surfaceAlt: "#1A2029"
    readonly property color raised: "#212834"
    readonly property color hover: "#262E3B"
    readonly property color selected: "#2A3550"
    readonly property color border: "#2B3342"
    readonly property color borderStrong: "#3A4456"
    readonly property color text: "#E6E9EF"
    readonly property color textMuted: "#A0A8B8"
    readonly property color textFaint: "#6C7587"
    readonly property color accent: "#5B8CFF"
    readonly property color accentHover: "#7AA2FF"
    readonly property color accentText: "#FFFFFF"
    readonly property color danger: "#F06565"
    readonly property color dangerBg: "#3A1D22"
    readonly property color success: "#46C17B"
    readonly property color warning: "#E8B341"
    readonly property color star: "#F5C542"
    readonly property color focusRing: "#8FB0FF"

    readonly property int xs: 4
    readonly property int s: 8
    readonly property int m: 12
    readonly property int l: 16
    readonly property int xl: 24
    readonly property int xxl: 32

    readonly property int radius: 6
    readonly property int radiusLarge: 10
    readonly property int controlHeight: 34
    readonly property int iconSize: 16

    readonly property int fontSmall: 11
    readonly property int fontBody: 13
    readonly property int fontLarge: 15
    readonly property int fontTitle: 18
    readonly property int fontHeading: 24
    // Passwords are shown in a fixed-width face, so that I, l, 1, O and 0 differ.
    readonly property string monoFamily: "monospace"

    readonly property string defaultFolderColor: "#4B5563"
    readonly property var folderPalette: ["#4B5563", "#EF4444", "#F97316", "#F59E0B", "#84CC16",
        "#10B981", "#14B8A6", "#06B6D4", "#3B82F6", "#6366F1", "#8B5CF6", "#EC4899"]
    readonly property var folderIcons: ["folder.svg", "folder-star.svg", "folder-lock.svg",
        "briefcase.svg", "home.svg", "code.svg", "card.svg", "gamepad.svg", "heart.svg",
        "cloud.svg", "cart.svg", "school.svg"]
    readonly property var monogramColors: ["#3B82F6", "#8B5CF6", "#EC4899", "#EF4444", "#F97316",
        "#10B981", "#14B8A6", "#6366F1", "#0EA5E9", "#D946EF"]

    // The vault's sidebar width for a window width (the notice keeps clear of it).
    function sidebarWidth(windowWidth) {
        return Math.max(200, Math.min(260, windowWidth * 0.2))
    }
    function icon(name) {
        return Qt.resolvedUrl("../assets/icons/" + name)
    }
    // The icon file of a folder; anything odd falls back to the plain folder.
    function folderIcon(name) {
        var n = String(name || "")
        if (n.length === 0 || n.indexOf("/") >= 0 || n.indexOf("\\") >= 0 || !n.endsWith(".svg"))
            n = "folder.svg"
        return icon(n)
    }
    function monogramColor(text) {
        var s = String(text || "")
        var h = 0
        for (var i = 0; i < s.length; ++i)
            h = (h * 31 + s.charCodeAt(i)) % 100003
        return monogramColors[h % monogramColors.length]
    }
    function initial(text) {
        var s = String(text || "").trim()
        return s.length > 0 ? s.charAt(0).toUpperCase() : "?"
    }
}
