/*
 * Strips control characters from a name, copying only when there is one to remove.
 */
#include "core/name_text.h"

namespace kestrune::name_text {

QString without_controls(const QString &name)
{
    // For "a\tb" the scan stops at 1, and the result is "ab".
    qsizetype first = 0;
    while (first < name.size() && !is_control(name[first].unicode()))
        ++first;
    if (first == name.size())
        return name;
    QString out;
    out.reserve(name.size());
    out.append(QStringView(name).left(first));
    for (qsizetype i = first; i < name.size(); ++i)
        if (!is_control(name[i].unicode()))
            out.append(name[i]);
    return out;
}

} // namespace kestrune::name_text
