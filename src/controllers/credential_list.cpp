#include "controllers/credential_list.h"

#include <algorithm>

namespace kestrune::credential_list {
namespace {

const QString K_NAME = QStringLiteral("name");

// The text of a folder-list entry's name, read in place.
QString entry_name(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<QVariantMap>()) {
        const auto *m = static_cast<const QVariantMap *>(v.constData());
        const auto it = m->constFind(K_NAME);
        return (it == m->cend() || it->isNull()) ? QString() : it->toString();
    }
    const QVariant name = v.toMap().value(K_NAME);
    return name.isNull() ? QString() : name.toString();
}

// Orders UTF-16 by Unicode code point: surrogates (U+D800..U+DFFF) stand for
// code points above U+FFFF, so they must sort after U+E000..U+FFFF.
inline char16_t code_point_order(char16_t u)
{
    if (u < 0xD800)
        return u;
    return u >= 0xE000 ? char16_t(u - 0x800) : char16_t(u + 0x2000);
}

bool less_by_code_point(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *pa = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *pb = reinterpret_cast<const char16_t *>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return code_point_order(pa[i]) < code_point_order(pb[i]);
    }
    return a.size() < b.size();
}

QVariantMap counts_from(const Index &index, const QVariantList &folders)
{
    QVariantMap counts;
    counts.insert(QString::fromLatin1(FILTER_ALL), index.all);
    counts.insert(QString::fromLatin1(FILTER_FAVOURITES), index.favourites);
    counts.insert(QString::fromLatin1(FILTER_DELETED), index.deleted);
    for (const QVariant &v : folders) {
        QString key = entry_name(v);
        if (key.isNull())
            key = QString::fromLatin1(UNKNOWN_FOLDER);
        counts.insert(key, index.per_folder.value(key, 0));
    }
    return counts;
}

std::vector<int> select(const CredentialRows &rows, const Index &index, const QString &filter, const QString &query)
{
    const QString q = query.toLower();
    const bool want_deleted = filter == QLatin1String(FILTER_DELETED);
    const bool want_favourites = filter == QLatin1String(FILTER_FAVOURITES);
    const bool by_folder = !want_deleted && !want_favourites && filter != QLatin1String(FILTER_ALL);

    std::vector<int> kept;
    kept.reserve(std::size_t(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const CredentialRow &r = rows.at(i);
        const RowKeys &k = index.keys[std::size_t(i)];
        if (r.is_deleted != want_deleted)
            continue;
        if (want_favourites && !r.favourite)
            continue;
        if (by_folder && k.folder != filter)
            continue;
        // A missing or empty field never matches.
        if (!q.isEmpty() && !(!k.service_key.isEmpty() && k.service_key.contains(q))
            && !(!k.username_key.isEmpty() && k.username_key.contains(q)))
            continue;
        kept.push_back(int(i));
    }
    return kept;
}

void sort_selected(std::vector<int> &kept, const Index &index, bool descending)
{
    const auto key = [&](int i) -> const QString & { return index.keys[std::size_t(i)].service_key; };
    if (descending)
        std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) { return less_by_code_point(key(b), key(a)); });
    else
        std::stable_sort(kept.begin(), kept.end(), [&](int a, int b) { return less_by_code_point(key(a), key(b)); });
}

} // namespace

Index build_index(const CredentialRows &rows)
{
    Index index;
    index.keys.reserve(std::size_t(rows.size()));
    for (const CredentialRow &r : rows) {
        RowKeys k;
        k.folder = r.folder();
        k.service_key = r.service_name().toLower();
        k.username_key = r.username().toLower();
        if (r.is_deleted) {
            ++index.deleted;
        } else {
            ++index.all;
            if (r.favourite)
                ++index.favourites;
            ++index.per_folder[k.folder];
        }
        index.keys.push_back(std::move(k));
    }
    return index;
}

Models compute_models(const CredentialRows &rows, const Index &index, const QVariantList &folders,
                      const QString &filter, const QString &query, const QString &sort_order)
{
    std::vector<int> kept = select(rows, index, filter, query);
    sort_selected(kept, index, sort_order == QLatin1String("ZA"));
    return Models{counts_from(index, folders), std::move(kept)};
}

QVariantMap compute_counts(const CredentialRows &rows, const QVariantList &folders)
{
    return counts_from(build_index(rows), folders);
}

std::vector<int> filter_rows(const CredentialRows &rows, const QString &filter, const QString &query)
{
    return select(rows, build_index(rows), filter, query);
}

void sort_rows(CredentialRows &rows, bool descending)
{
    const Index index = build_index(rows);
    std::vector<int> order(std::size_t(rows.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    sort_selected(order, index, descending);
    CredentialRows sorted;
    sorted.reserve(rows.size());
    for (int i : order)
        sorted.append(std::move(rows[i]));
    rows = std::move(sorted);
}

std::vector<int> filter_and_sort(const CredentialRows &rows, const QString &filter, const QString &query,
                                 const QString &sort_order)
{
    return compute_models(rows, build_index(rows), {}, filter, query, sort_order).filtered;
}

const CredentialRow *find_by_id(const CredentialRows &rows, const QString &id)
{
    // Compared as text: only the canonical decimal text of an id matches.
    bool ok = false;
    const qint64 wanted = id.toLongLong(&ok);
    if (!ok || QString::number(wanted) != id)
        return nullptr;
    for (const CredentialRow &r : rows) {
        if (r.id == wanted)
            return &r;
    }
    return nullptr;
}

} // namespace kestrune::credential_list
