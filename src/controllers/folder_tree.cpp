/*
 * Turns a flat list of folder records, linked by parent_id, into a nested tree and answers
 * questions about depth and ancestry. Every function works from the list it is given and keeps no
 * state between calls. Stored links may be missing, point nowhere or form cycles, so each walk
 * along them either breaks cycles first or remembers the ids it has seen. The level functions
 * count stored links as they are, while build_tree, and choices which walks its result, limit the
 * nesting to folder_depth::MAX_LEVELS.
 */
#include "controllers/folder_tree.h"

#include "core/folder_depth.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace kestrune::folder_tree {
namespace {

const QString K_ID = QStringLiteral("id");
const QString K_NAME = QStringLiteral("name");
const QString K_PARENT = QStringLiteral("parent_id");
const QString K_CHILDREN = QStringLiteral("children");
const QString NO_FOLDER_NAME = QStringLiteral("No Folder");

// A parent link counts when it is set (not null, not 0) and differs from the
// folder's own id; whether it names a folder is up to the caller.
std::optional<qint64> parent_link(const QVariantMap &folder)
{
    const QVariant parent = folder.value(K_PARENT);
    if (parent.isNull())
        return std::nullopt;
    // A value that does not convert to a number counts as no parent, just like 0 or the folder's
    // own id: a folder 4 with parent_id 4 is a top folder.
    bool ok = false;
    const qint64 pid = parent.toLongLong(&ok);
    if (!ok || pid == 0 || pid == folder.value(K_ID).toLongLong())
        return std::nullopt;
    return pid;
}

} // namespace

QVariantList sidebar_folders(const QVariantList &folders)
{
    QVariantList out;
    out.reserve(folders.size());
    for (const QVariant &v : folders) {
        if (v.toMap().value(K_NAME).toString() != NO_FOLDER_NAME)
            out.append(v);
    }
    return out;
}

QVariantList build_tree(const QVariantList &folders)
{
    std::vector<QVariantMap> records;
    for (const QVariant &v : folders) {
        QVariantMap m = v.toMap();
        if (m.value(K_NAME).toString() != NO_FOLDER_NAME)
            records.push_back(std::move(m));
    }
    const int n = int(records.size());

    QHash<qint64, int> index_of;  // first folder with each id
    for (int i = 0; i < n; ++i) {
        const qint64 id = records[std::size_t(i)].value(K_ID).toLongLong();
        if (!index_of.contains(id))
            index_of.insert(id, i);
    }

    // From here on links are indexes into records, not ids, and -1 marks a root. A folder whose
    // parent is not in the list keeps -1, so it is shown at the top instead of being lost.
    std::vector<int> parent(std::size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        if (const auto pid = parent_link(records[std::size_t(i)])) {
            const auto it = index_of.constFind(*pid);
            if (it != index_of.cend() && it.value() != i)
                parent[std::size_t(i)] = it.value();
        }
    }

    // Break every stored cycle of parent links at its first folder in list
    // order, so each folder is shown exactly once and nothing loops.
    enum : char { Unvisited, OnPath, Done };
    // Each walk climbs from an unvisited folder until it meets a root, a finished folder or its
    // own path. Meeting OnPath means a new cycle, because earlier paths are already Done. With
    // parent[0]=2, parent[2]=1 and parent[1]=2, the walk 0, 2, 1 returns to 2; the smallest index
    // on the cycle is 1, so 1 becomes a root, with 2 below it and 0 below 2.
    std::vector<char> state(std::size_t(n), Unvisited);
    for (int start = 0; start < n; ++start) {
        if (state[std::size_t(start)] != Unvisited)
            continue;
        std::vector<int> path;
        int cur = start;
        while (cur != -1 && state[std::size_t(cur)] == Unvisited) {
            state[std::size_t(cur)] = OnPath;
            path.push_back(cur);
            cur = parent[std::size_t(cur)];
        }
        if (cur != -1 && state[std::size_t(cur)] == OnPath) {
            int first = cur;
            for (int c = parent[std::size_t(cur)]; c != cur; c = parent[std::size_t(c)])
                first = std::min(first, c);
            parent[std::size_t(first)] = -1;
        }
        for (int p : path)
            state[std::size_t(p)] = Done;
    }

    std::vector<std::vector<int>> children(records.size());
    std::vector<int> roots;
    for (int i = 0; i < n; ++i) {
        if (parent[std::size_t(i)] == -1)
            roots.push_back(i);
        else
            children[std::size_t(parent[std::size_t(i)])].push_back(i);
    }

    // Breadth-first order from the roots, with each folder's level; a
    // folder below the last level goes to its ancestor there. Building the
    // nodes in reverse order makes every child complete before its parent
    // copies it, without recursion however deep the nesting.
    std::vector<int> order(roots);
    order.reserve(std::size_t(n));
    std::vector<int> level(std::size_t(n), 1);
    std::vector<int> shown_under(std::size_t(n), -1);  // the node whose children hold it
    std::vector<std::vector<int>> shown_children(records.size());
    // The list grows while it is read, so it is walked by index and its size is checked again at
    // each step.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const int i = order[k];
        for (int c : children[std::size_t(i)]) {
            order.push_back(c);
            // A child of a folder on the last level becomes that folder's sibling and takes the
            // same level, so its own children move up in the same way. With a bound of 3, the
            // chain A, B, C, D, E gives C, D and E all under B on level 3. The bound must be at
            // least 2, since a root has no holder to pass on.
            const bool at_bound = level[std::size_t(i)] >= folder_depth::MAX_LEVELS;
            const int holder = at_bound ? shown_under[std::size_t(i)] : i;
            level[std::size_t(c)] = at_bound ? level[std::size_t(i)] : level[std::size_t(i)] + 1;
            shown_under[std::size_t(c)] = holder;
            shown_children[std::size_t(holder)].push_back(c);
        }
    }
    // The stored child lists were needed until now to reach every folder; the nodes are built from
    // the lists as shown.
    children = std::move(shown_children);

    std::vector<QVariantMap> nodes(records.size());
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int i = *it;
        QVariantList kids;
        kids.reserve(qsizetype(children[std::size_t(i)].size()));
        for (int c : children[std::size_t(i)])
            kids.append(nodes[std::size_t(c)]);
        QVariantMap node = records[std::size_t(i)];
        node.insert(K_CHILDREN, kids);
        nodes[std::size_t(i)] = std::move(node);
    }

    QVariantList out;
    out.reserve(qsizetype(roots.size()));
    for (int r : roots)
        out.append(nodes[std::size_t(r)]);
    return out;
}

namespace {

// Parent link of each folder id (the first record of an id counts).
QHash<qint64, std::optional<qint64>> parents_by_id(const QVariantList &folders)
{
    QHash<qint64, std::optional<qint64>> parent_of;
    for (const QVariant &v : folders) {
        const QVariantMap m = v.toMap();
        const QVariant id = m.value(K_ID);
        if (id.isNull() || m.value(K_NAME).toString() == NO_FOLDER_NAME)
            continue;
        const qint64 fid = id.toLongLong();
        // The link is kept even when it names an id without a record, so callers must check that
        // the parent exists before counting it.
        if (!parent_of.contains(fid))
            parent_of.insert(fid, parent_link(m));
    }
    return parent_of;
}

} // namespace

int level_of(const QVariantList &folders, qint64 id)
{
    const auto parent_of = parents_by_id(folders);
    if (!parent_of.contains(id))
        return 0;
    // Counts the folder itself and each listed ancestor: in the chain 1, 2, 3 folder 3 is on level
    // 3. A folder whose parent is not listed is on level 1, an unknown id gives 0, and a cycle
    // ends at the first repeated id.
    QSet<qint64> seen;
    int level = 0;
    std::optional<qint64> cur = id;
    while (cur && parent_of.contains(*cur) && !seen.contains(*cur)) {
        seen.insert(*cur);
        ++level;
        cur = parent_of.value(*cur);
    }
    return level;
}

int levels_below(const QVariantList &folders, qint64 id)
{
    const auto parent_of = parents_by_id(folders);
    QHash<qint64, QList<qint64>> children;
    for (auto it = parent_of.cbegin(); it != parent_of.cend(); ++it)
        if (it.value())
            children[*it.value()].append(it.key());
    // Goes down one generation at a time and counts the generations that bring new ids: in the
    // chain 1, 2, 3 the result for 1 is 2, and for 3 it is 0. The start id is already in seen, so
    // a cycle leading back to it adds no level.
    int below = 0;
    QList<qint64> layer{id};
    QSet<qint64> seen{id};
    while (true) {
        QList<qint64> next;
        for (qint64 f : layer)
            for (qint64 c : children.value(f))
                if (!seen.contains(c)) {
                    seen.insert(c);
                    next.append(c);
                }
        if (next.isEmpty())
            return below;
        ++below;
        layer = std::move(next);
    }
}

bool is_self_or_descendant(const QVariantList &folders, qint64 candidate, qint64 ancestor)
{
    // Unlike parents_by_id, this map keeps the "No Folder" record.
    QHash<qint64, std::optional<qint64>> parent_of;
    for (const QVariant &v : folders) {
        const QVariantMap m = v.toMap();
        const QVariant id = m.value(K_ID);
        if (id.isNull())
            continue;
        const qint64 fid = id.toLongLong();
        if (!parent_of.contains(fid))
            parent_of.insert(fid, parent_link(m));
    }
    QSet<qint64> seen;
    std::optional<qint64> cur = candidate;
    while (cur) {
        // The comparison comes before the lookup, so a candidate equal to ancestor gives true even
        // when neither is in the list, and so does a link to an ancestor that has no record.
        if (*cur == ancestor)
            return true;
        if (seen.contains(*cur))
            return false;  // a stored cycle that does not pass through ancestor
        seen.insert(*cur);
        const auto it = parent_of.constFind(*cur);
        if (it == parent_of.cend())
            return false;
        cur = it.value();
    }
    return false;
}

QVariantList choices(const QVariantList &folders, qint64 exclude)
{
    QVariantList out;
    // Lists parents before their children, with the full path as label: Mail inside Work becomes
    // "Work › Mail" at depth 1. The lambda receives itself as an argument because it cannot name
    // itself.
    const auto walk = [&](const auto &self, const QVariantList &nodes, const QString &prefix, int depth) -> void {
        for (const QVariant &v : nodes) {
            const QVariantMap node = v.toMap();
            const qint64 id = node.value(K_ID).toLongLong();
            // Skipping the node also skips everything nested under it in the tree; an exclude of 0
            // leaves nothing out.
            if (exclude != 0 && id == exclude)
                continue;
            const QString name = node.value(K_NAME).toString();
            const QString label = prefix.isEmpty() ? name : prefix + QStringLiteral(" \u203A ") + name;
            out.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}, {QStringLiteral("depth"), depth}});
            self(self, node.value(K_CHILDREN).toList(), label, depth + 1);
        }
    };
    // build_tree shows each folder once, so the walk ends.
    walk(walk, build_tree(folders), QString(), 0);
    return out;
}

} // namespace kestrune::folder_tree
