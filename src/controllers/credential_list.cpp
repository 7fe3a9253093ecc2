/*
 * Decides which credential rows a list shows, in which order, and how many fall under each filter
 * and folder. build_index derives lowercased keys, counts and five sorted orders from the rows;
 * compute_models then walks one of those orders and keeps the positions that pass the filter and
 * the search. Rows are named by position throughout, so an index fits only the row list it was
 * built from.
 */
#include "controllers/credential_list.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

#include <algorithm>
#include <numeric>
#include <string_view>

namespace kestrune::credential_list {
namespace {

const QString K_NAME = QStringLiteral("name");

// The text of a folder-list entry's name, read in place.
QString entry_name(const QVariant &v)
{
    // A stored QVariantMap is read through its pointer, without the copy toMap makes. A missing
    // name gives a null string, which counts_of tells apart from an empty one.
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
    // One non-ASCII byte sends the whole text through QString, because a letter such as É takes
    // two bytes and cannot be lowercased byte by byte.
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
    // string_view compares bytes as unsigned values, so é (0xC3 0xA9) sorts after z (0x7A) even
    // where char is signed.
    return std::string_view(a.constData(), std::size_t(a.size())) < std::string_view(b.constData(), std::size_t(b.size()));
}

} // namespace

// Takes the counts from the index without visiting the rows. A listed folder without live rows
// gets 0; a folder missing from the list gets no entry.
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
    : filter(filter_), query(query_.toLower().toUtf8()), search(parse_search(query_)), folder_id(folder_id_)
{
}

// A row must pass each test in turn: deleted state, favourite, folder, then search. Deleted rows
// appear under FILTER_DELETED alone.
bool keeps(const CredentialRow &r, const RowKeys &k, const Selection &s)
{
    const bool want_deleted = s.filter == QLatin1String(FILTER_DELETED);
    const bool want_favourites = s.filter == QLatin1String(FILTER_FAVOURITES);
    const bool by_folder = !want_deleted && !want_favourites && s.filter != QLatin1String(FILTER_ALL);
    if (r.is_deleted != want_deleted)
        return false;
    if (want_favourites && !r.favourite)
        return false;
    // A folder id replaces the name comparison and applies under the favourites and deleted
    // filters too.
    if (s.folder_id) {
        if (r.folder_id != s.folder_id)
            return false;
    } else if (by_folder && k.folder != s.filter) {
        return false;
    }
    // A missing or empty field never matches.
    const SearchQuery &q = s.search;
    // A bare prefix such as "user:" ends here too. Without this line, holds would drop rows whose
    // field is empty.
    if (q.needle.isEmpty())
        return true;
    const auto holds = [&](const QByteArray &key) { return !key.isEmpty() && key.contains(q.needle); };
    switch (q.field) {
    case SearchField::NameOrUser: return holds(k.service_key) || holds(k.username_key);
    case SearchField::Name: return holds(k.service_key);
    case SearchField::User: return holds(k.username_key);
    case SearchField::Email: return holds(k.email_key);
    case SearchField::Website: return holds(k.website_key);
    }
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

// The runs of equal keys of a stable ascending order in reverse order, each
// run kept in load order (not the reverse of ascending).
template <typename Equal>
std::vector<int> descending_of(const std::vector<int> &up, Equal equal)
{
    // Walks back from the end, one run at a time. With up = 2, 0, 3, 1 and equal keys for 0 and 3,
    // it appends 1, then 0, 3, then 2; a plain reversal would put 3 before 0.
    std::vector<int> down;
    down.reserve(up.size());
    std::size_t end = up.size();
    while (end > 0) {
        std::size_t begin = end - 1;
        while (begin > 0 && equal(up[begin - 1], up[end - 1]))
            --begin;
        down.insert(down.end(), up.begin() + std::ptrdiff_t(begin), up.begin() + std::ptrdiff_t(end));
        end = begin;
    }
    return down;
}

// The stable sorts of every row: by service key (code point and locale),
// ascending and descending, and by last update.
void sort_index(Index &index, const CredentialRows &rows)
{
    const std::size_t n = index.keys.size();
    const auto key = [&](int i) -> const QByteArray & { return index.keys[std::size_t(i)].service_key; };
    std::vector<int> &up = index.ascending;
    up.resize(n);
    // Starting from 0, 1, 2 and so on, the stable sort leaves equal keys in load order, the tie
    // rule that sorts_before repeats.
    std::iota(up.begin(), up.end(), 0);
    std::stable_sort(up.begin(), up.end(), [&](int a, int b) { return less_by_code_point(key(a), key(b)); });
    index.descending = descending_of(up, [&](int a, int b) { return key(a) == key(b); });
    sort_more_orders(index, rows);
}

} // namespace

// Fills the two locale orders and the newest-first order, and leaves the code-point orders alone.
// The rows must be those that index.keys was made from, as both are read by the same positions.
void sort_more_orders(Index &index, const CredentialRows &rows)
{
    const std::size_t n = index.keys.size();
    // Case does not order (as in the code-point order, which lowercases);
    // accents and digits do, as the user's language orders them.
    // The C locale (no language chosen) would compare code points, case and
    // all: it gets the language-neutral Unicode order instead.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator{locale};
    // Digits compare as numbers: "Server 2" comes before "Server 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Made once for each row, so the sorts do not collate the names anew at each comparison.
    std::vector<QCollatorSortKey> sort_keys;
    sort_keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        sort_keys.push_back(collator.sortKey(rows.at(qsizetype(i)).service_name()));
    const auto locale_key = [&](int i) -> const QCollatorSortKey & { return sort_keys[std::size_t(i)]; };
    std::vector<int> &locale_up = index.locale_ascending;
    locale_up.resize(n);
    std::iota(locale_up.begin(), locale_up.end(), 0);
    std::stable_sort(locale_up.begin(), locale_up.end(),
                     [&](int a, int b) { return locale_key(a).compare(locale_key(b)) < 0; });
    index.locale_descending =
        descending_of(locale_up, [&](int a, int b) { return locale_key(a).compare(locale_key(b)) == 0; });

    // Newest first; equal times in locale order.
    std::vector<int> &recent = index.updated_descending;
    // Starting from the locale order, the stable sort below keeps it among rows with equal times.
    recent = locale_up;
    const auto updated = [&](int i) -> const QByteArray & { return index.keys[std::size_t(i)].updated; };
    // The swapped arguments put the greatest text first. Times compare as bytes, so this is newest
    // first only while their text order is also time order; rows without any time come last.
    std::stable_sort(recent.begin(), recent.end(),
                     [&](int a, int b) { return less_by_code_point(updated(b), updated(a)); });
}

// Makes one row's keys by the same rules as build_index. The two must change together, or rows
// would be matched and sorted by different rules.
RowKeys keys_of(const CredentialRow &row)
{
    RowKeys k;
    k.folder = row.folder();
    k.service_key = lowercase_key(row.utf8(CredentialRow::Text::ServiceName));
    k.username_key = lowercase_key(row.utf8(CredentialRow::Text::Username));
    k.email_key = lowercase_key(row.utf8(CredentialRow::Text::Email));
    k.website_key = lowercase_key(row.utf8(CredentialRow::Text::Website));
    const QByteArrayView updated = row.utf8(CredentialRow::Text::UpdatedAt);
    k.updated = (updated.isEmpty() ? row.utf8(CredentialRow::Text::CreatedAt) : updated).toByteArray();
    return k;
}

// Adds a row to the counts with sign 1 and takes it out with -1. To take a row out, pass it and
// its keys as they were when counted, or the wrong counters go down.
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
        // An entry goes when its count reaches 0. in_folder refers into the map and must not be
        // used after the removal.
        if (in_folder == 0)
            index.per_folder.remove(k.folder);
    }
}

// Agrees with index.ascending and index.descending: equal keys go by lower position in both
// directions, as descending_of keeps runs in load order.
bool sorts_before(const Index &index, int a, int b, bool descending)
{
    const QByteArray &ka = index.keys[std::size_t(a)].service_key;
    const QByteArray &kb = index.keys[std::size_t(b)].service_key;
    if (ka != kb)
        return descending ? less_by_code_point(kb, ka) : less_by_code_point(ka, kb);
    return a < b;
}

// The previous rows and index only save work, by passing on lowercased texts; folder and time are
// read afresh for each row.
Index build_index(const CredentialRows &rows, const CredentialRows &previous_rows, const Index *previous)
{
    Index index;
    index.keys.reserve(std::size_t(rows.size()));
    qsizetype before = 0;  // walks previous_rows alongside, by id
    // The smaller size keeps reads of both previous_rows and previous->keys in bounds; it is 0
    // without a previous index.
    const qsizetype previous_count =
        previous ? std::min(previous_rows.size(), qsizetype(previous->keys.size())) : 0;
    for (const CredentialRow &r : rows) {
        RowKeys k;
        k.folder = r.folder();
        // Reuse relies on ascending ids in both listings, as before only moves forward. With
        // previous ids 3, 5, 9 and new ids 3, 9, it stays at 0 for 3, then steps to 2 for 9. In
        // another order matches may be missed, and those keys are made anew.
        while (before < previous_count && previous_rows.at(before).id < r.id)
            ++before;
        if (before < previous_count && previous_rows.at(before).shares_texts_with(r)) {
            const RowKeys &known = previous->keys[std::size_t(before)];
            k.service_key = known.service_key;
            k.username_key = known.username_key;
            k.email_key = known.email_key;
            k.website_key = known.website_key;
        } else {
            k.service_key = lowercase_key(r.utf8(CredentialRow::Text::ServiceName));
            k.username_key = lowercase_key(r.utf8(CredentialRow::Text::Username));
            k.email_key = lowercase_key(r.utf8(CredentialRow::Text::Email));
            k.website_key = lowercase_key(r.utf8(CredentialRow::Text::Website));
        }
        const QByteArrayView updated = r.utf8(CredentialRow::Text::UpdatedAt);
        k.updated = (updated.isEmpty() ? r.utf8(CredentialRow::Text::CreatedAt) : updated).toByteArray();
        count_row(index, r, k, 1);
        index.keys.push_back(std::move(k));
    }
    sort_index(index, rows);
    return index;
}

// Criteria that name an order win; otherwise sort_order decides, and only the exact text "ZA"
// means descending.
Order order_of(const QString &sort_order, const QString &sort_criteria)
{
    if (sort_criteria == QLatin1String(CRITERIA_LOCALE_ASC))
        return Order::LocaleAsc;
    if (sort_criteria == QLatin1String(CRITERIA_LOCALE_DESC))
        return Order::LocaleDesc;
    if (sort_criteria == QLatin1String(CRITERIA_UPDATED_DESC))
        return Order::UpdatedDesc;
    return sort_order == QLatin1String("ZA") ? Order::CodePointDesc : Order::CodePointAsc;
}

// A prefix matches in any letter case: "URL:GitHub" gives the Website field with the needle
// "github".
SearchQuery parse_search(const QString &query)
{
    static const struct {
        QLatin1StringView prefix;
        SearchField field;
    } prefixes[] = {
        {QLatin1StringView("url:"), SearchField::Website},
        {QLatin1StringView("email:"), SearchField::Email},
        {QLatin1StringView("user:"), SearchField::User},
        {QLatin1StringView("name:"), SearchField::Name},
    };
    for (const auto &p : prefixes) {
        if (query.startsWith(p.prefix, Qt::CaseInsensitive))
            return SearchQuery{p.field, query.mid(p.prefix.size()).toLower().toUtf8()};
    }
    return SearchQuery{SearchField::NameOrUser, query.toLower().toUtf8()};
}

Models compute_models(const CredentialRows &rows, const Index &index, const QVariantList &folders,
                      const QString &filter, const QString &query, const QString &sort_order,
                      std::optional<qint64> folder_id)
{
    return compute_models(rows, index, folders, filter, query, order_of(sort_order, QString()), folder_id);
}

Models compute_models(const CredentialRows &rows, const Index &index, const QVariantList &folders,
                      const QString &filter, const QString &query, Order order,
                      std::optional<qint64> folder_id)
{
    // The counts cover the whole index, whatever the filter and query.
    return Models{counts_of(index, folders), select(rows, index, positions_in(index, order), filter, query, folder_id)};
}

// Returns a reference into the index, valid only while that index lives.
const std::vector<int> &positions_in(const Index &index, Order order)
{
    switch (order) {
    case Order::CodePointAsc: return index.ascending;
    case Order::CodePointDesc: return index.descending;
    case Order::LocaleAsc: return index.locale_ascending;
    case Order::LocaleDesc: return index.locale_descending;
    case Order::UpdatedDesc: return index.updated_descending;
    }
    return index.ascending;
}

// Inverts an order to give each row's place: positions 2, 0, 1 give ranks 1, 2, 0. A row the order
// does not hold keeps -1.
std::vector<int> ranks_in(const Index &index, Order order)
{
    const std::vector<int> &positions = positions_in(index, order);
    std::vector<int> ranks(index.keys.size(), -1);
    for (std::size_t i = 0; i < positions.size(); ++i)
        ranks[std::size_t(positions[i])] = int(i);
    return ranks;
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
    // The index is complete before the loop moves rows away, and an order holds each position
    // once, so no row is moved twice. Positions taken before the call no longer fit afterwards.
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
    // The temporary index lives until the end of the full expression, so references into it hold
    // during the call.
    return compute_models(rows, build_index(rows), {}, filter, query, sort_order).filtered;
}

std::vector<int> filter_and_sort(const CredentialRows &rows, const QString &filter, const QString &query,
                                 Order order)
{
    return compute_models(rows, build_index(rows), {}, filter, query, order).filtered;
}

// An empty selection stays. Otherwise the row must still exist and be among the filtered
// positions.
bool selection_stays(const CredentialRows &rows, const std::vector<int> &filtered, const QString &selected_id)
{
    if (selected_id.isEmpty())
        return true;
    const CredentialRow *selected = find_by_id(rows, selected_id);
    if (!selected)
        return false;
    // Positions outside rows, as a filtered list from a longer listing would hold, are skipped.
    for (int i : filtered)
        if (i >= 0 && i < rows.size() && rows[i].id == selected->id)
            return true;
    return false;
}

// The returned pointer leads into rows and is valid only until that list changes.
const CredentialRow *find_by_id(const CredentialRows &rows, const QString &id)
{
    // Compared as text: only the canonical decimal text of an id matches.
    bool ok = false;
    const qint64 wanted = id.toLongLong(&ok);
    // toLongLong also takes "007"; writing the number back as "7" shows that the text was not
    // canonical.
    if (!ok || QString::number(wanted) != id)
        return nullptr;
    // A listing is in ascending id order: found by halving; rows in any
    // other order are still searched one by one.
    const auto at = std::lower_bound(rows.cbegin(), rows.cend(), wanted,
                                     [](const CredentialRow &r, qint64 v) { return r.id < v; });
    if (at != rows.cend() && at->id == wanted)
        return &*at;
    // An id that is not present costs this full scan too.
    for (const CredentialRow &r : rows) {
        if (r.id == wanted)
            return &r;
    }
    return nullptr;
}

} // namespace kestrune::credential_list
