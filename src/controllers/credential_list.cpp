#include "controllers/credential_list.h"

#include <algorithm>

namespace kestrune::credential_list {
namespace {

const QString K_ID = QStringLiteral("id");
const QString K_NAME = QStringLiteral("name");
const QString K_SERVICE = QStringLiteral("service_name");
const QString K_USERNAME = QStringLiteral("username");
const QString K_FOLDER = QStringLiteral("folder");
const QString K_FAVOURITE = QStringLiteral("favourite");
const QString K_DELETED = QStringLiteral("is_deleted");

// Records are normally QVariantMaps already; read them in place instead of
// copying each map.
struct RecordView {
    QVariantMap copy;
    const QVariantMap *map;
    explicit RecordView(const QVariant &v)
    {
        if (v.metaType() == QMetaType::fromType<QVariantMap>()) {
            map = static_cast<const QVariantMap *>(v.constData());
        } else {
            copy = v.toMap();
            map = &copy;
        }
    }
    const QVariant *find(const QString &key) const
    {
        const auto it = map->constFind(key);
        return it == map->cend() ? nullptr : &it.value();
    }
    bool flag(const QString &key) const
    {
        const QVariant *v = find(key);
        if (!v)
            return false;
        if (v->metaType().id() == QMetaType::Bool)
            return *static_cast<const bool *>(v->constData());
        return v->toBool();
    }
    QString text(const QString &key) const
    {
        const QVariant *v = find(key);
        if (!v)
            return QString();
        if (v->metaType().id() == QMetaType::QString)
            return *static_cast<const QString *>(v->constData());
        return v->toString();
    }
};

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
        const RecordView f(v);
        const QVariant *name = f.find(K_NAME);
        const QString key = (!name || name->isNull()) ? QString::fromLatin1(UNKNOWN_FOLDER) : name->toString();
        counts.insert(key, index.per_folder.value(key, 0));
    }
    return counts;
}

std::vector<const IndexedRecord *> select(const Index &index, const QString &filter, const QString &query)
{
    const QString q = query.toLower();
    const bool want_deleted = filter == QLatin1String(FILTER_DELETED);
    const bool want_favourites = filter == QLatin1String(FILTER_FAVOURITES);
    const bool by_folder = !want_deleted && !want_favourites && filter != QLatin1String(FILTER_ALL);

    std::vector<const IndexedRecord *> kept;
    kept.reserve(index.records.size());
    for (const IndexedRecord &r : index.records) {
        if (r.deleted != want_deleted)
            continue;
        if (want_favourites && !r.favourite)
            continue;
        if (by_folder && r.folder != filter)
            continue;
        // A missing or empty field never matches.
        if (!q.isEmpty() && !(!r.service_key.isEmpty() && r.service_key.contains(q))
            && !(!r.username_key.isEmpty() && r.username_key.contains(q)))
            continue;
        kept.push_back(&r);
    }
    return kept;
}

void sort_selected(std::vector<const IndexedRecord *> &kept, bool descending)
{
    if (descending) {
        std::stable_sort(kept.begin(), kept.end(), [](const IndexedRecord *a, const IndexedRecord *b) {
            return less_by_code_point(b->service_key, a->service_key);
        });
    } else {
        std::stable_sort(kept.begin(), kept.end(), [](const IndexedRecord *a, const IndexedRecord *b) {
            return less_by_code_point(a->service_key, b->service_key);
        });
    }
}

QVariantList to_list(const std::vector<const IndexedRecord *> &kept)
{
    QVariantList out;
    out.reserve(qsizetype(kept.size()));
    for (const IndexedRecord *r : kept)
        out.append(r->record);
    return out;
}

} // namespace

Index build_index(const QVariantList &credentials)
{
    Index index;
    index.records.reserve(std::size_t(credentials.size()));
    for (const QVariant &v : credentials) {
        const RecordView r(v);
        IndexedRecord e;
        e.record = v;
        e.deleted = r.flag(K_DELETED);
        e.favourite = r.flag(K_FAVOURITE);
        e.folder = r.text(K_FOLDER);
        e.service_key = r.text(K_SERVICE).toLower();
        e.username_key = r.text(K_USERNAME).toLower();
        if (e.deleted) {
            ++index.deleted;
        } else {
            ++index.all;
            if (e.favourite)
                ++index.favourites;
            ++index.per_folder[e.folder];
        }
        index.records.push_back(std::move(e));
    }
    return index;
}

Models compute_models(const Index &index, const QVariantList &folders, const QString &filter,
                      const QString &query, const QString &sort_order)
{
    std::vector<const IndexedRecord *> kept = select(index, filter, query);
    sort_selected(kept, sort_order == QLatin1String("ZA"));
    return Models{counts_from(index, folders), to_list(kept)};
}

QVariantMap compute_counts(const QVariantList &credentials, const QVariantList &folders)
{
    return counts_from(build_index(credentials), folders);
}

QVariantList filter_records(const QVariantList &credentials, const QString &filter, const QString &query)
{
    const Index index = build_index(credentials);
    return to_list(select(index, filter, query));
}

void sort_records(QVariantList &records, bool descending)
{
    const Index index = build_index(records);
    std::vector<const IndexedRecord *> all;
    all.reserve(index.records.size());
    for (const IndexedRecord &r : index.records)
        all.push_back(&r);
    sort_selected(all, descending);
    records = to_list(all);
}

QVariantList filter_and_sort(const QVariantList &credentials, const QString &filter, const QString &query,
                             const QString &sort_order)
{
    const Index index = build_index(credentials);
    return compute_models(index, {}, filter, query, sort_order).filtered;
}

QVariantMap find_by_id(const QVariantList &credentials, const QString &id)
{
    if (id.isEmpty())
        return {};
    for (const QVariant &v : credentials) {
        const RecordView r(v);
        if (r.text(K_ID) == id)
            return *r.map;
    }
    return {};
}

} // namespace kestrune::credential_list
