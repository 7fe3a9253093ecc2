#include "controllers/credential_list.h"

#include <algorithm>
#include <numeric>
#include <string_view>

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

// The lowercased text as UTF-8. ASCII (nearly every name) is lowercased
// byte by byte, exactly as QString::toLower lowercases it.
QByteArray lowercase_key(QByteArrayView utf8)
{
    bool ascii = true;
    bool has_upper = false;
    for (const char c : utf8) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        has_upper = has_upper || (c >= 'A' && c <= 'Z');
    }
    if (!ascii)
        return QString::fromUtf8(utf8).toLower().toUtf8();
    QByteArray key(utf8.data(), utf8.size());
    if (has_upper) {
        for (char &c : key)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return key;
}

// Byte order of UTF-8 is code point order.
bool less_by_code_point(const QByteArray &a, const QByteArray &b)
{
    return std::string_view(a.constData(), std::size_t(a.size())) < std::string_view(b.constData(), std::size_t(b.size()));
}

} // namespace

QVariantMap counts_of(const Index &index, const QVariantList &folders)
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

Selection::Selection(const QString &filter_, const QString &query_, std::optional<qint64> folder_id_)
    : filter(filter_), query(query_.toLower().toUtf8()), folder_id(folder_id_)
{
}

bool keeps(const CredentialRow &r, const RowKeys &k, const Selection &s)
{
    const bool want_deleted = s.filter == QLatin1String(FILTER_DELETED);
    const bool want_favourites = s.filter == QLatin1String(FILTER_FAVOURITES);
    const bool by_folder = !want_deleted && !want_favourites && s.filter != QLatin1String(FILTER_ALL);
    if (r.is_deleted != want_deleted)
        return false;
    if (want_favourites && !r.favourite)
        return false;
    if (s.folder_id) {
        if (r.folder_id != s.folder_id)
            return false;
    } else if (by_folder && k.folder != s.filter) {
        return false;
    }
    // A missing or empty field never matches.
    const QByteArray &q = s.query;
    if (!q.isEmpty() && !(!k.service_key.isEmpty() && k.service_key.contains(q))
        && !(!k.username_key.isEmpty() && k.username_key.contains(q)))
        return false;
    return true;
}

namespace {

// Positions of the rows kept by the filter and the search, in the order given.
std::vector<int> select(const CredentialRows &rows, const Index &index, const std::vector<int> &order,
                        const QString &filter, const QString &query,
                        std::optional<qint64> folder_id = std::nullopt)
{
    const Selection selection(filter, query, folder_id);
    std::vector<int> kept;
    kept.reserve(std::size_t(rows.size()));
    for (const int i : order) {
        if (keeps(rows.at(i), index.keys[std::size_t(i)], selection))
            kept.push_back(i);
    }
    return kept;
}

// The stable sorts of every row by service key: ascending, and descending
// with equal keys still in load order (not the reverse of ascending).
void sort_index(Index &index)
{
    const auto key = [&](int i) -> const QByteArray & { return index.keys[std::size_t(i)].service_key; };
    std::vector<int> &up = index.ascending;
    up.resize(index.keys.size());
    std::iota(up.begin(), up.end(), 0);
    std::stable_sort(up.begin(), up.end(), [&](int a, int b) { return less_by_code_point(key(a), key(b)); });
    // Descending: the runs of equal keys in reverse order, each run kept in
    // load order.
    std::vector<int> &down = index.descending;
    down.clear();
    down.reserve(up.size());
    std::size_t end = up.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && key(up[begin - 1]) == key(up[end - 1]))
            --begin;
        down.insert(down.end(), up.begin() + std::ptrdiff_t(begin), up.begin() + std::ptrdiff_t(end));
        end = begin;
    }
}

} // namespace

RowKeys keys_of(const CredentialRow &row)
{
    RowKeys k;
    k.folder = row.folder();
    k.service_key = lowercase_key(row.utf8(CredentialRow::Text::ServiceName));
    k.username_key = lowercase_key(row.utf8(CredentialRow::Text::Username));
    return k;
}

void count_row(Index &index, const CredentialRow &r, const RowKeys &k, int sign)
{
    if (r.is_deleted) {
        index.deleted += sign;
    } else {
        index.all += sign;
        if (r.favourite)
            index.favourites += sign;
        int &in_folder = index.per_folder[k.folder];
        in_folder += sign;
        if (in_folder == 0)
            index.per_folder.remove(k.folder);
    }
}

bool sorts_before(const Index &index, int a, int b, bool descending)
{
    const QByteArray &ka = index.keys[std::size_t(a)].service_key;
    const QByteArray &kb = index.keys[std::size_t(b)].service_key;
    if (ka != kb)
        return descending ? less_by_code_point(kb, ka) : less_by_code_point(ka, kb);
    return a < b;
}

Index build_index(const CredentialRows &rows, const CredentialRows &previous_rows, const Index *previous)
{
    Index index;
    index.keys.reserve(std::size_t(rows.size()));
    qsizetype before = 0;  // walks previous_rows alongside, by id
    const qsizetype previous_count =
        previous ? std::min(previous_rows.size(), qsizetype(previous->keys.size())) : 0;
    for (const CredentialRow &r : rows) {
        RowKeys k;
        k.folder = r.folder();
        while (before < previous_count && previous_rows.at(before).id < r.id)
            ++before;
        if (before < previous_count && previous_rows.at(before).shares_texts_with(r)) {
            const RowKeys &known = previous->keys[std::size_t(before)];
            k.service_key = known.service_key;
            k.username_key = known.username_key;
        } else {
            k.service_key = lowercase_key(r.utf8(CredentialRow::Text::ServiceName));
            k.username_key = lowercase_key(r.utf8(CredentialRow::Text::Username));
        }
        count_row(index, r, k, 1);
        index.keys.push_back(std::move(k));
    }
    sort_index(index);
    return index;
}

Models compute_models(const CredentialRows &rows, const Index &index, const QVariantList &folders,
                      const QString &filter, const QString &query, const QString &sort_order,
                      std::optional<qint64> folder_id)
{
    const std::vector<int> &order = sort_order == QLatin1String("ZA") ? index.descending : index.ascending;
    return Models{counts_of(index, folders), select(rows, index, order, filter, query, folder_id)};
}

QVariantMap compute_counts(const CredentialRows &rows, const QVariantList &folders)
{
    return counts_of(build_index(rows), folders);
}

std::vector<int> filter_rows(const CredentialRows &rows, const QString &filter, const QString &query)
{
    std::vector<int> row_order(std::size_t(rows.size()));
    std::iota(row_order.begin(), row_order.end(), 0);
    return select(rows, build_index(rows), row_order, filter, query);
}

void sort_rows(CredentialRows &rows, bool descending)
{
    const Index index = build_index(rows);
    const std::vector<int> &order = descending ? index.descending : index.ascending;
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

bool selection_stays(const CredentialRows &rows, const std::vector<int> &filtered, const QString &selected_id)
{
    if (selected_id.isEmpty())
        return true;
    const CredentialRow *selected = find_by_id(rows, selected_id);
    if (!selected)
        return false;
    for (int i : filtered)
        if (i >= 0 && i < rows.size() && rows[i].id == selected->id)
            return true;
    return false;
}

const CredentialRow *find_by_id(const CredentialRows &rows, const QString &id)
{
    // Compared as text: only the canonical decimal text of an id matches.
    bool ok = false;
    const qint64 wanted = id.toLongLong(&ok);
    if (!ok || QString::number(wanted) != id)
        return nullptr;
    // A listing is in ascending id order: found by halving; rows in any
    // other order are still searched one by one.
    const auto at = std::lower_bound(rows.cbegin(), rows.cend(), wanted,
                                     [](const CredentialRow &r, qint64 v) { return r.id < v; });
    if (at != rows.cend() && at->id == wanted)
        return &*at;
    for (const CredentialRow &r : rows) {
        if (r.id == wanted)
            return &r;
    }
    return nullptr;
}

} // namespace kestrune::credential_list
