/*
 * Finds and sets an entry's strings by a linear, case-sensitive search on the key, and counts
 * entries by walking the group tree.
 */
#include "transfer/kdbx/kdbx_model.h"

namespace kestrune::kdbx {

// The pointer leads into strings, so it must not be kept across a change to that list.
const KdbxString *KdbxEntry::find(QStringView key) const
{
    for (const KdbxString &s : strings) {
        if (s.key == key)
            return &s;
    }
    return nullptr;
}

QString KdbxEntry::value(QStringView key) const
{
    const KdbxString *s = find(key);
    return s ? s->value : QString();
}

void KdbxEntry::set(const QString &key, const QString &value, bool protect)
{
    // A known key keeps its place in the order, and its protect flag is replaced along with the
    // value.
    for (KdbxString &s : strings) {
        if (s.key == key) {
            s.value = value;
            s.protect = protect;
            return;
        }
    }
    strings.append(KdbxString(key, value, protect));
}

namespace {

// Adds a group's own entries to those of its subgroups at every depth; a recycle bin group is
// counted like the others.
int count(const KdbxGroup &g)
{
    int n = static_cast<int>(g.entries.size());
    for (const KdbxGroup &child : g.groups)
        n += count(child);
    return n;
}

} // namespace

int KdbxDatabase::entry_count() const { return count(root); }

bool is_standard_string(QStringView key)
{
    return key == TITLE || key == USER_NAME || key == PASSWORD || key == URL || key == NOTES;
}

} // namespace kestrune::kdbx
