/*
 * Keeps the credential rows, their index and the folder list in step as single credentials change
 * or the whole listing is replaced. Both sort orders hold positions into rows_, and index_.keys
 * runs parallel to rows_, so put() and remove_at() renumber the orders whenever a row enters or
 * leaves. Rows must stay in ascending id order, since lookups by id are binary searches.
 */
#include "session/listing.h"

#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace kestrune {
namespace {

const QString K_ID = QStringLiteral("id");
const QString K_NAME = QStringLiteral("name");
const QString K_COLOR = QStringLiteral("color");
const QString K_ITEM_COUNT = QStringLiteral("item_count");

QVariantList with_no_folder(QVariantList storage_folders)
{
    // This entry carries no id, which is how _adjust_folder_count passes over it.
    QVariantList all{QVariantMap{{K_NAME, QStringLiteral("No Folder")}, {K_COLOR, QStringLiteral("#4B5563")}}};
    all.append(std::move(storage_folders));
    return all;
}

} // namespace

void Listing::replace(QVariantList storage_folders, CredentialRows rows, credential_list::Index index)
{
    folders_ = with_no_folder(std::move(storage_folders));
    rows_ = std::move(rows);
    index_ = std::move(index);
}

void Listing::reload(QVariantList storage_folders, CredentialRows rows)
{
    // Built while rows_ and index_ still hold the old listing, whose unchanged parts it reuses;
    // replace() then overwrites both.
    credential_list::Index index = credential_list::build_index(rows, rows_, &index_);
    replace(std::move(storage_folders), std::move(rows), std::move(index));
}

void Listing::replace_rows(CredentialRows rows)
{
    credential_list::Index index = credential_list::build_index(rows, rows_, &index_);
    rows_ = std::move(rows);
    index_ = std::move(index);
}

void Listing::clear()
{
    rows_.clear();
    index_ = credential_list::Index();
    folders_.clear();
}

int Listing::position_of(qint64 id) const
{
    const auto at = std::lower_bound(rows_.cbegin(), rows_.cend(), id,
                                     [](const CredentialRow &r, qint64 v) { return r.id < v; });
    // lower_bound finds the first id not below the wanted one, so a match must still be checked:
    // with ids 3, 7 and 9, looking for 8 lands on 9 and gives -1.
    return at != rows_.cend() && at->id == id ? int(at - rows_.cbegin()) : -1;
}

void Listing::_adjust_folder_count(const CredentialRow &row, int sign)
{
    // As storage counts a folder's items: credentials outside the recycle
    // bin whose folder_id names it.
    if (row.is_deleted || !row.folder_id)
        return;
    for (QVariant &v : folders_) {
        QVariantMap f = v.toMap();
        const QVariant id = f.value(K_ID);
        if (id.isNull() || id.toLongLong() != *row.folder_id)
            continue;
        // toMap() gave a copy, so the new count reaches folders_ only once the map is put back
        // into v.
        f.insert(K_ITEM_COUNT, f.value(K_ITEM_COUNT).toLongLong() + sign);
        v = QVariant(std::move(f));
    }
}

void Listing::_unplace(int position)
{
    for (std::vector<int> *order : {&index_.ascending, &index_.descending}) {
        const auto it = std::find(order->begin(), order->end(), position);
        if (it != order->end())
            order->erase(it);
    }
}

void Listing::_place(int position)
{
    for (const bool descending : {false, true}) {
        std::vector<int> &order = descending ? index_.descending : index_.ascending;
        // The comparison looks keys up by position, so index_.keys must already hold this row's
        // keys and the order must not contain position yet.
        const auto at = std::lower_bound(order.begin(), order.end(), position, [&](int a, int b) {
            return credential_list::sorts_before(index_, a, b, descending);
        });
        order.insert(at, position);
    }
}

Listing::Put Listing::put(CredentialRow row)
{
    credential_list::RowKeys keys = credential_list::keys_of(row);
    const int existing = position_of(row.id);
    if (existing >= 0) {
        const std::size_t at = std::size_t(existing);
        CredentialRow &old = rows_[existing];
        credential_list::count_row(index_, old, index_.keys[at], -1);
        _adjust_folder_count(old, -1);
        // The row leaves both orders before its keys are replaced and returns after, so the binary
        // search in _place never runs over an order that holds it at a stale place. With the same
        // service key it stays where it is.
        const bool resort = keys.service_key != index_.keys[at].service_key;
        if (resort)
            _unplace(existing);
        old = std::move(row);
        index_.keys[at] = std::move(keys);
        credential_list::count_row(index_, old, index_.keys[at], 1);
        _adjust_folder_count(old, 1);
        if (resort)
            _place(existing);
        credential_list::sort_more_orders(index_, rows_);
        return Put{existing, false};
    }
    const auto before = std::lower_bound(rows_.cbegin(), rows_.cend(), row.id,
                                         [](const CredentialRow &r, qint64 v) { return r.id < v; });
    const int position = int(before - rows_.cbegin());
    // Rows after the new one move down by one.
    for (std::vector<int> *order : {&index_.ascending, &index_.descending}) {
        // With ids 3, 7 and 9, a new id 8 gets position 2: entry 2 (id 9) becomes 3, and 2 is free
        // for _place.
        for (int &p : *order)
            p += p >= position ? 1 : 0;
    }
    rows_.insert(position, std::move(row));
    index_.keys.insert(index_.keys.begin() + position, std::move(keys));
    const CredentialRow &added = rows_.at(position);
    credential_list::count_row(index_, added, index_.keys[std::size_t(position)], 1);
    _adjust_folder_count(added, 1);
    _place(position);
    credential_list::sort_more_orders(index_, rows_);
    return Put{position, true};
}

void Listing::remove_at(int position)
{
    if (position < 0 || position >= rows_.size())
        return;
    const CredentialRow &gone = rows_.at(position);
    // The counts are lowered first, while gone still refers to a live row; removeAt() ends that.
    credential_list::count_row(index_, gone, index_.keys[std::size_t(position)], -1);
    _adjust_folder_count(gone, -1);
    _unplace(position);
    rows_.removeAt(position);
    index_.keys.erase(index_.keys.begin() + position);
    for (std::vector<int> *order : {&index_.ascending, &index_.descending}) {
        for (int &p : *order)
            p -= p > position ? 1 : 0;
    }
    // The locale and last-update orders, again for the rows left.
    credential_list::sort_more_orders(index_, rows_);
}

} // namespace kestrune
