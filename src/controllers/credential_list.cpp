#include "controllers/credential_list.h"

#include <QHash>
#include <algorithm>
#include <vector>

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
    QVariant value(const QString &key) const
    {
        const auto it = map->constFind(key);
        return it == map->cend() ? QVariant() : it.value();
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

} // namespace

QVariantMap compute_counts(const QVariantList &credentials, const QVariantList &folders)
{
    int all = 0, favourites = 0, deleted = 0;
    QHash<QString, int> per_folder;
    for (const QVariant &v : credentials) {
        const RecordView r(v);
        if (r.value(K_DELETED).toBool()) {
            ++deleted;
            continue;
        }
        ++all;
        if (r.value(K_FAVOURITE).toBool())
            ++favourites;
        ++per_folder[r.value(K_FOLDER).toString()];
    }
    QVariantMap counts;
    counts.insert(QString::fromLatin1(FILTER_ALL), all);
    counts.insert(QString::fromLatin1(FILTER_FAVOURITES), favourites);
    counts.insert(QString::fromLatin1(FILTER_DELETED), deleted);
    for (const QVariant &v : folders) {
        const RecordView f(v);
        const QVariant name = f.value(K_NAME);
        const QString key = name.isNull() ? QString::fromLatin1(UNKNOWN_FOLDER) : name.toString();
        counts.insert(key, per_folder.value(key, 0));
    }
    return counts;
}

namespace {

struct Kept {
    QVariant record;
    QString key;  // lowercased service name, computed once per record
};

std::vector<Kept> collect(const QVariantList &credentials, const QString &filter, const QString &query)
{
    const QString q = query.toLower();
    const bool want_deleted = filter == QLatin1String(FILTER_DELETED);
    const bool want_favourites = filter == QLatin1String(FILTER_FAVOURITES);
    const bool by_folder = !want_deleted && !want_favourites && filter != QLatin1String(FILTER_ALL);

    std::vector<Kept> kept;
    kept.reserve(std::size_t(credentials.size()));
    for (const QVariant &v : credentials) {
        const RecordView r(v);
        if (r.value(K_DELETED).toBool() != want_deleted)
            continue;
        if (want_favourites && !r.value(K_FAVOURITE).toBool())
            continue;
        if (by_folder && r.value(K_FOLDER).toString() != filter)
            continue;
        QString key = r.value(K_SERVICE).toString().toLower();
        if (!q.isEmpty() && !key.contains(q)) {
            const QString user = r.value(K_USERNAME).toString();
            if (user.isEmpty() || !user.toLower().contains(q))
                continue;
        }
        kept.push_back(Kept{v, std::move(key)});
    }
    return kept;
}

void sort_kept(std::vector<Kept> &kept, bool descending)
{
    if (descending) {
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Kept &a, const Kept &b) { return less_by_code_point(b.key, a.key); });
    } else {
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Kept &a, const Kept &b) { return less_by_code_point(a.key, b.key); });
    }
}

QVariantList to_list(std::vector<Kept> &kept)
{
    QVariantList out;
    out.reserve(qsizetype(kept.size()));
    for (Kept &k : kept)
        out.append(std::move(k.record));
    return out;
}

} // namespace

QVariantList filter_records(const QVariantList &credentials, const QString &filter, const QString &query)
{
    std::vector<Kept> kept = collect(credentials, filter, query);
    return to_list(kept);
}

void sort_records(QVariantList &records, bool descending)
{
    std::vector<Kept> kept;
    kept.reserve(std::size_t(records.size()));
    for (const QVariant &v : records)
        kept.push_back(Kept{v, RecordView(v).value(K_SERVICE).toString().toLower()});
    sort_kept(kept, descending);
    records = to_list(kept);
}

QVariantList filter_and_sort(const QVariantList &credentials, const QString &filter, const QString &query,
                             const QString &sort_order)
{
    std::vector<Kept> kept = collect(credentials, filter, query);
    sort_kept(kept, sort_order == QLatin1String("ZA"));
    return to_list(kept);
}

QVariantMap find_by_id(const QVariantList &credentials, const QString &id)
{
    if (id.isEmpty())
        return {};
    for (const QVariant &v : credentials) {
        const RecordView r(v);
        if (r.value(K_ID).toString() == id)
            return *r.map;
    }
    return {};
}

} // namespace kestrune::credential_list
