/*
 * Cuts a folder path in place to the nesting limit, dropping the deepest segments.
 */
#include "core/folder_depth.h"

namespace kestrune::folder_depth {

bool bound_path(QStringList &segments)
{
    if (segments.size() <= MAX_LEVELS)
        return false;
    segments.resize(MAX_LEVELS);
    return true;
}

} // namespace kestrune::folder_depth
