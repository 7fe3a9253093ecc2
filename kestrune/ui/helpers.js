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

// A name ready to sit inside other text: one that holds right-to-left
// letters or direction controls (an override can make "gnp.exe" read
// "exe.png") goes inside a first-strong isolate, so it cannot reorder what
// is around it. Other names are returned as they are.
function isolated(name) {
    var text = name === undefined || name === null ? "" : String(name)
    if (/[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF\u200E\u200F\u202A-\u202E\u2066-\u2069]|\uD802|\uD803|\uD83A|\uD83B/.test(text))
        return "\u2068" + text + "\u2069"
    return text
}

// "Work › Email": the names from the top-level folder down to this one.
function folderPath(folders, id) {
    var parts = []
    var f = folderById(folders, id)
    for (var guard = 0; f && guard < 64; ++guard) {
        parts.unshift(isolated(f.name))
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
    return same > 1 ? folderPath(folders, id) : isolated(f.name)
}

// The tree as rows { node, depth, hasChildren } in display order, leaving
// out the children of folders whose id is set in `closed`. Walked with a
// stack, not recursion, whatever the tree holds.
function treeRows(tree, closed) {
    var out = []
    var stack = []
    for (var i = (tree || []).length - 1; i >= 0; --i)
        stack.push({ node: tree[i], depth: 0 })
    while (stack.length > 0) {
        var top = stack.pop()
        var kids = top.node.children || []
        out.push({ node: top.node, depth: top.depth, hasChildren: kids.length > 0 })
        if (kids.length > 0 && !(closed && closed[top.node.id]))
            for (var k = kids.length - 1; k >= 0; --k)
                stack.push({ node: kids[k], depth: top.depth + 1 })
    }
    return out
}

// Whether a folder or one of its sub-folders holds any credential.
function subFoldersHoldItems(tree, id) {
    var rows = treeRows(tree, null)
    for (var i = 0; i < rows.length; ++i) {
        if (Number(rows[i].node.id) !== Number(id))
            continue
        // Its sub-folders are the rows after it that lie deeper.
        for (var j = i + 1; j < rows.length && rows[j].depth > rows[i].depth; ++j)
            if ((rows[j].node.item_count || 0) > 0)
                return true
        return false
    }
    return false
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
