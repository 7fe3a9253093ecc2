#pragma once
// How deep folders may nest: one rule for creating, moving and importing.
// A chain thousands of levels deep would still be stored, but every view of
// it (the sidebar, paths, menus) would be useless, and each walk over it a
// risk; 32 levels is far beyond any real filing.
#include <QStringList>

namespace kestrune::folder_depth {

// Levels of folders, a top-level folder being level 1.
inline constexpr int MAX_LEVELS = 32;

// Whether a folder with `levels_below` levels of sub-folders under it
// (0 for none) may sit directly in a folder at `parent_level` (0: at the top).
constexpr bool fits(int parent_level, int levels_below)
{
    return parent_level >= 0 && levels_below >= 0 && parent_level + 1 + levels_below <= MAX_LEVELS;
}

// An imported folder path cut to the bound: the first MAX_LEVELS segments.
// Returns true when it was cut.
bool bound_path(QStringList &segments);

} // namespace kestrune::folder_depth
