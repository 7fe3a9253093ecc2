#pragma once
// Pure folder computations: the sidebar list, the nested tree and the
// descendant check used to refuse moves that would create a cycle.
#include <QVariantList>
#include <QtGlobal>

namespace kestrune::folder_tree {

// The folder list without every entry named "No Folder".
QVariantList sidebar_folders(const QVariantList &folders);

// Root nodes (copies of the records plus "children"), each folder exactly
// once; a stored cycle of parent links is broken at its first folder in list
// order, which becomes a root. The nodes nest at most
// folder_depth::MAX_LEVELS deep: a folder stored deeper (a file from before
// the bound) is shown at the last level, beside its ancestor there, so
// that no reader of the tree has to descend further.
QVariantList build_tree(const QVariantList &folders);

// Every folder in tree order (a folder, then its sub-folders), as maps of
// `id`, `label` (its path from the top, "Work › Email") and `depth`,
// leaving out `exclude` and everything below it (0: none). What the folder
// pickers list.
QVariantList choices(const QVariantList &folders, qint64 exclude = 0);

// The level of a folder: 1 at the top, 0 when it is not in the list. Parent
// links are followed without recursion and a stored cycle ends the walk.
int level_of(const QVariantList &folders, qint64 id);

// How many levels of sub-folders lie under the folder (0 for none).
int levels_below(const QVariantList &folders, qint64 id);


// True when folder `candidate` is `ancestor` itself or lies anywhere below it.
// Terminates on cyclic data.
bool is_self_or_descendant(const QVariantList &folders, qint64 candidate, qint64 ancestor);

} // namespace kestrune::folder_tree
