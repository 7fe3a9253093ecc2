#pragma once
// The list model's pure computations over credential rows and FolderRecord
// maps: counts, filter, search and the stable sort. No Qt object needed.
#include "database/credential_row.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace kestrune::credential_list {

inline constexpr const char *FILTER_ALL = "All";
inline constexpr const char *FILTER_FAVOURITES = "Favourites";
inline constexpr const char *FILTER_DELETED = "Deleted";
inline constexpr const char *UNKNOWN_FOLDER = "Unknown";

// What searching and sorting read of one row, lowercased once when the list
// is loaded, so that a keystroke in the search field lowercases nothing. The
// keys are UTF-8: a byte-wise substring search finds exactly the matches a
// search over the text finds, and byte order is code point order.
struct RowKeys {
    QString folder;
    QByteArray service_key;   // lowercased service_name, "" when missing
    QByteArray username_key;  // lowercased username, "" when missing
    QByteArray email_key;     // lowercased email, "" when missing
    QByteArray website_key;   // lowercased website, "" when missing
    QByteArray updated;       // updated_at, or created_at when never updated
};

// The orders the list can show. The code-point orders are what "AZ" and "ZA"
// have always meant; the locale orders compare service names as the user's
// language does (QCollator: accents beside their letter, "2" before "10").
// Every order is stable: equal keys keep load order.
enum class Order { CodePointAsc, CodePointDesc, LocaleAsc, LocaleDesc, UpdatedDesc };

// The sort criteria texts with an order of their own.
inline constexpr const char *CRITERIA_LOCALE_ASC = "locale_asc";
inline constexpr const char *CRITERIA_LOCALE_DESC = "locale_desc";
inline constexpr const char *CRITERIA_UPDATED_DESC = "updated_desc";

// The order shown for a sort order ("AZ", "ZA", other texts ascending) and
// criteria: "locale_asc", "locale_desc" and "updated_desc" (most recently
// updated first, equal times in locale order) choose their own order; any
// other criteria leaves it to the sort order.
Order order_of(const QString &sort_order, const QString &sort_criteria);

// What a search text asks for: a field prefix ("url:", "email:", "user:",
// "name:", any case) searches that one field for the rest of the text;
// anything else searches the service name and the user name. Notes and
// passwords are never searched.
enum class SearchField { NameOrUser, Name, User, Email, Website };
struct SearchQuery {
    SearchField field = SearchField::NameOrUser;
    QByteArray needle;  // lowercased UTF-8; empty matches every row
};
SearchQuery parse_search(const QString &query);

struct Index {
    std::vector<RowKeys> keys;  // one per row, in load order
    // Every row's position in the stable sort by service key, ascending and
    // descending: a filtered list keeps this order, so a keystroke filters
    // without sorting.
    std::vector<int> ascending;
    std::vector<int> descending;
    // The same in the user's locale, and by last update.
    std::vector<int> locale_ascending;
    std::vector<int> locale_descending;
    std::vector<int> updated_descending;
    int all = 0;
    int favourites = 0;
    int deleted = 0;
    QHash<QString, int> per_folder;  // rows not deleted, by folder name
};

// The index of rows. Rows shared with a row of previous_rows (an earlier
// listing in id order, whose index is previous) take that row's keys
// instead of lowercasing again.
Index build_index(const CredentialRows &rows, const CredentialRows &previous_rows = {},
                  const Index *previous = nullptr);

// Counts and the filtered, sorted list (positions in the rows), as the
// bridge recomputes them.
struct Models {
    QVariantMap counts;
    std::vector<int> filtered;
};
// With folder_id, the filter keeps the rows of that one folder (the filter
// text then only names it), so folders of the same name stay apart.
Models compute_models(const CredentialRows &rows, const Index &index, const QVariantList &folders,
                      const QString &filter, const QString &query, const QString &sort_order,
                      std::optional<qint64> folder_id = std::nullopt);
Models compute_models(const CredentialRows &rows, const Index &index, const QVariantList &folders,
                      const QString &filter, const QString &query, Order order,
                      std::optional<qint64> folder_id = std::nullopt);

// "All", "Favourites", "Deleted", then one key per folder-list entry (its name
// or "Unknown"); a later key of the same text overwrites the earlier count.
QVariantMap compute_counts(const CredentialRows &rows, const QVariantList &folders);

// Positions of the rows kept by the filter and the search (query is
// lowercased here), in row order.
std::vector<int> filter_rows(const CredentialRows &rows, const QString &filter, const QString &query);

// Stable sort by the lowercased service name compared by code point;
// descending is a stable descending sort, not a reversal.
void sort_rows(CredentialRows &rows, bool descending);

// filter_rows, then the sort (descending exactly when sort_order is "ZA").
std::vector<int> filter_and_sort(const CredentialRows &rows, const QString &filter, const QString &query,
                                 const QString &sort_order);
std::vector<int> filter_and_sort(const CredentialRows &rows, const QString &filter, const QString &query,
                                 Order order);

// ---- one row at a time, for edits that change a single row

// The keys of one row, as build_index makes them.
RowKeys keys_of(const CredentialRow &row);
// What one row adds to the index's counts (all, favourites, deleted, per
// folder); sign -1 takes it back.
void count_row(Index &index, const CredentialRow &row, const RowKeys &keys, int sign);
// Whether position a comes before position b in the stable sort (ascending,
// or descending with equal keys still in load order).
bool sorts_before(const Index &index, int a, int b, bool descending);
// The rows' positions in the sort order, as compute_models lists them.
const std::vector<int> &positions_in(const Index &index, Order order);
// Each position's place in that order (the inverse of positions_in).
std::vector<int> ranks_in(const Index &index, Order order);
// The counts compute_models gives for index and folders.
QVariantMap counts_of(const Index &index, const QVariantList &folders);

// The filter and search of a view, prepared once.
struct Selection {
    QString filter;
    QByteArray query;  // lowercased UTF-8
    SearchQuery search;  // the query with its field prefix read
    std::optional<qint64> folder_id;
    Selection(const QString &filter, const QString &query, std::optional<qint64> folder_id);
};
// The locale and last-update orders of every row, again (after an edit in
// place changed a row).
void sort_more_orders(Index &index, const CredentialRows &rows);
// Whether the filter and the search keep a row.
bool keeps(const CredentialRow &row, const RowKeys &keys, const Selection &selection);

// The row whose id equals id as text; nullptr when none.
const CredentialRow *find_by_id(const CredentialRows &rows, const QString &id);

// Whether the selection may stay once the list shows filtered (positions
// into rows): the detail pane follows the list, so a credential the list no
// longer holds is no longer selected. No selection always stays.
bool selection_stays(const CredentialRows &rows, const std::vector<int> &filtered, const QString &selected_id);

} // namespace kestrune::credential_list
