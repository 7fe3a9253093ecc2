#include "controllers/folder_tree.h"

namespace kestrune::folder_tree {

QVariantList sidebar_folders(const QVariantList &) { return {}; }
QVariantList build_tree(const QVariantList &) { return {}; }
bool is_self_or_descendant(const QVariantList &, qint64, qint64) { return false; }

} // namespace kestrune::folder_tree
