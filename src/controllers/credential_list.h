#pragma once
// The list model's pure computations over CredentialRecord / FolderRecord
// maps: counts, filter, search and the stable sort. No Qt object needed.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kestrune::credential_list {

inline constexpr const char *FILTER_ALL = "All";
inline constexpr const char *FILTER_FAVOURITES = "Favourites";
inline constexpr const char *FILTER_DELETED = "Deleted";
inline constexpr const char *UNKNOWN_FOLDER = "Unknown";

// "All", "Favourites", "Deleted", then one key per folder-list entry (its name
// or "Unknown"); a later key of the same text overwrites the earlier count.
QVariantMap compute_counts(const QVariantList &credentials, const QVariantList &folders);

// Records kept by the filter and the search (query is lowercased here),
// in the order of credentials.
QVariantList filter_records(const QVariantList &credentials, const QString &filter,
                            const QString &query);

// Stable sort by the lowercased service name compared by code point;
// descending is a stable descending sort, not a reversal.
void sort_records(QVariantList &records, bool descending);

// filter_records, then sort_records (descending exactly when sort_order is "ZA").
QVariantList filter_and_sort(const QVariantList &credentials, const QString &filter,
                             const QString &query, const QString &sort_order);

// A copy of the record whose id equals id as text; empty map when none.
QVariantMap find_by_id(const QVariantList &credentials, const QString &id);

} // namespace kestrune::credential_list
