#pragma once
// The list model's pure computations over CredentialRecord / FolderRecord
// maps: counts, filter, search and the stable sort. No Qt object needed.
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <vector>

namespace kestrune::credential_list {

inline constexpr const char *FILTER_ALL = "All";
inline constexpr const char *FILTER_FAVOURITES = "Favourites";
inline constexpr const char *FILTER_DELETED = "Deleted";
inline constexpr const char *UNKNOWN_FOLDER = "Unknown";

// What filtering, searching, sorting and counting read of one record,
// extracted (and lowercased) once when the list is loaded, so that every
// keystroke in the search field touches no map and lowercases nothing.
struct IndexedRecord {
    QVariant record;
    QString folder;
    QString service_key;   // lowercased service_name, "" when missing
    QString username_key;  // lowercased username, "" when missing
    bool deleted = false;
    bool favourite = false;
};

struct Index {
    std::vector<IndexedRecord> records;  // in load order
    int all = 0;
    int favourites = 0;
    int deleted = 0;
    QHash<QString, int> per_folder;  // records not deleted, by folder name
};

Index build_index(const QVariantList &credentials);

// Counts and filtered, sorted list, as the bridge recomputes them.
struct Models {
    QVariantMap counts;
    QVariantList filtered;
};
Models compute_models(const Index &index, const QVariantList &folders, const QString &filter,
                      const QString &query, const QString &sort_order);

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
