.pragma library
// Small pure helpers the views share: folders told apart by id (names may
// repeat, so a shared name is shown with its path), and safe web links.

// The folder record with this id in a FolderRecord list, or null.
function folderById(folders, id) {
    if (id === undefined || id === null || id === "")
        return null
    var n = Number(id)
    for (var i = 0; i < (folders || []).length; ++i)
        if (folders[i].id !== undefined && folders[i].id !== null && Number(folders[i].id) === n)
            return folders[i]
    return null
}

// "Work › Email": the names from the top-level folder down to this one.
function folderPath(folders, id) {
    var parts = []
    var f = folderById(folders, id)
    for (var guard = 0; f && guard < 64; ++guard) {
        parts.unshift(f.name)
        var p = f.parent_id
        f = p !== undefined && p !== null && Number(p) > 0 && Number(p) !== Number(f.id) ? folderById(folders, p) : null
    }
    return parts.join(" › ")
}

// The folder's name, or its path when another folder has the same name.
function folderLabel(folders, id) {
    var f = folderById(folders, id)
    if (!f)
        return ""
    var same = 0
    for (var i = 0; i < folders.length; ++i)
        if (folders[i].id !== undefined && folders[i].id !== null && folders[i].name === f.name)
            ++same
    return same > 1 ? folderPath(folders, id) : f.name
}

// Whether a folder or one of its sub-folders holds any credential.
function subFoldersHoldItems(tree, id) {
    function find(nodes) {
        for (var i = 0; i < nodes.length; ++i) {
            if (Number(nodes[i].id) === Number(id))
                return nodes[i]
            var hit = find(nodes[i].children || [])
            if (hit)
                return hit
        }
        return null
    }
    function total(node, depth) {
        var n = 0
        var kids = node.children || []
        for (var i = 0; i < kids.length && depth < 64; ++i)
            n += (kids[i].item_count || 0) + total(kids[i], depth + 1)
        return n
    }
    var node = find(tree || [])
    return !!node && total(node, 0) > 0
}

// The address to open for a credential's website: only http and https; a
// bare host gets https. "" for anything else (javascript:, file:...).
function webUrl(text) {
    var t = String(text || "").trim()
    if (t.length === 0 || /\s/.test(t))
        return ""
    var scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(t)
    if (scheme) {
        var s = scheme[1].toLowerCase()
        if (s !== "http" && s !== "https")
            return ""
        return /^https?:\/\/[^\/?#]+/i.test(t) ? t : ""
    }
    return /^[^\/?#@]+\.[^\/?#@]+/.test(t) ? "https://" + t : ""
}

// Notes as the detail pane shows them: the secret of an otpauth:// line is a
// key as strong as a password, so its value is masked (the code row shows
// what it is for, and the edit form still holds the whole line).
function maskOtpSecrets(text) {
    return String(text || "").replace(/(otpauth:\/\/[^\s]*?[?&]secret=)[^&\s]*/gi, "$1••••••••")
}
