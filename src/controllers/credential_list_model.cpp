/*
 * Answers a view's questions about a list it does not own. A view row is looked up first in the
 * filtered positions and then in the credential rows, both read through pointers at each call, so
 * the only list state kept here is the last announced count. Both containers must therefore
 * outlive the model, and rows may be added, removed or replaced only between a begin call and its
 * matching end call. Each end call finishes Qt's notification and then announces a changed count.
 */
#include "controllers/credential_list_model.h"

#include <QVariantMap>
#include <QtQml/qqml.h>

namespace kestrune {
namespace {

QVariant text_value(const QString &s)
{
    // A null string becomes an invalid QVariant, so a view can tell a missing value from an empty
    // text, which stays a string.
    return s.isNull() ? QVariant() : QVariant(s);
}

QVariant int_value(const std::optional<qint64> &v)
{
    return v ? QVariant(static_cast<qlonglong>(*v)) : QVariant();
}

} // namespace

CredentialListModel::CredentialListModel(const CredentialRows *rows, const std::vector<int> *filtered,
                                         QObject *parent)
    : QAbstractListModel(parent), rows_(rows), filtered_(filtered)
{
}

int CredentialListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(filtered_->size());
}

const CredentialRow *CredentialListModel::row_at(int row) const
{
    if (row < 0 || std::size_t(row) >= filtered_->size())
        return nullptr;
    // The view row is only a place in the filtered list: with filtered positions {4, 7}, view row
    // 1 shows credential row 7. The position is checked against the rows too, so one past their
    // end gives nullptr instead of a read out of bounds.
    const int at = (*filtered_)[std::size_t(row)];
    return at >= 0 && at < rows_->size() ? &rows_->at(at) : nullptr;
}

QVariant CredentialListModel::data(const QModelIndex &index, int role) const
{
    const CredentialRow *r = index.isValid() ? row_at(index.row()) : nullptr;
    if (!r)
        return QVariant();
    // A value read with an unusual storage type is shown as read, like the
    // record map does.
    if (r->odd_values) {
        // Odd values are keyed by role name and looked up before the switch, so they win over the
        // typed fields.
        const auto names = roleNames();
        const auto it = r->odd_values->constFind(QString::fromLatin1(names.value(role)));
        if (it != r->odd_values->cend())
            return it.value();
    }
    switch (role) {
    case IdRole: return r->id_text();
    case ServiceNameRole: return text_value(r->service_name());
    case UsernameRole: return text_value(r->username());
    case EmailRole: return text_value(r->email());
    case WebsiteRole: return text_value(r->website());
    case FolderRole: return r->folder();
    case FolderIdRole: return int_value(r->folder_id);
    case FolderNameRole: return text_value(r->folder_name);
    case FavouriteRole: return r->favourite;
    case IsFavouriteRole: return int_value(r->is_favourite);
    case IsDeletedRole: return r->is_deleted;
    case CreatedAtRole: return text_value(r->created_at());
    case UpdatedAtRole: return text_value(r->updated_at());
    default: return QVariant();
    }
}

QHash<int, QByteArray> CredentialListModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {IdRole, "id"},
        {ServiceNameRole, "service_name"},
        {UsernameRole, "username"},
        {EmailRole, "email"},
        {WebsiteRole, "website"},
        {FolderRole, "folder"},
        {FolderIdRole, "folder_id"},
        {FolderNameRole, "folder_name"},
        {FavouriteRole, "favourite"},
        {IsFavouriteRole, "is_favourite"},
        {IsDeletedRole, "is_deleted"},
        {CreatedAtRole, "created_at"},
        {UpdatedAtRole, "updated_at"},
    };
    return names;
}

void CredentialListModel::register_qml_type()
{
    static const bool registered = [] {
        qmlRegisterUncreatableType<CredentialListModel>("Kestrune", 1, 0, "CredentialListModel",
                                                        QStringLiteral("The bridge's credentialModel is the one list"));
        return true;
    }();
    Q_UNUSED(registered);
}

QString CredentialListModel::idAt(int row) const
{
    const CredentialRow *r = row_at(row);
    return r ? r->id_text() : QString();
}

QVariantList CredentialListModel::allRows() const
{
    const auto names = roleNames();
    QVariantList out;
    const int n = rowCount();
    out.reserve(n);
    for (int row = 0; row < n; ++row) {
        const QModelIndex at = index(row);
        QVariantMap map;
        for (auto it = names.cbegin(); it != names.cend(); ++it)
            map.insert(QString::fromLatin1(it.value()), data(at, it.key()));
        out.append(map);
    }
    return out;
}

void CredentialListModel::_note_count()
{
    const int n = rowCount();
    // A reset that swaps 5 rows for 5 others emits nothing, because the number is compared with
    // the last one announced.
    if (n != last_count_) {
        last_count_ = n;
        Q_EMIT countChanged();
    }
}

void CredentialListModel::end_reset()
{
    // The reset is finished before countChanged goes out, so a handler that reads rows sees the
    // new list.
    endResetModel();
    _note_count();
}

void CredentialListModel::end_insert()
{
    endInsertRows();
    _note_count();
}

void CredentialListModel::end_remove()
{
    endRemoveRows();
    _note_count();
}

void CredentialListModel::row_changed(int row)
{
    const QModelIndex at = index(row);
    // No roles are named, which tells views that any of them may have changed.
    Q_EMIT dataChanged(at, at);
}

} // namespace kestrune
