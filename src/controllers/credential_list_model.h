#pragma once
// The filtered credential list as a list model for the views: one row per
// position of the bridge's filtered list, one role per record key a view
// shows. Passwords, notes and tokens are never roles. The rows and the
// filtered positions belong to the bridge, which resets the model whenever
// it replaces them and signals the one row an edit inserts, removes or
// changes.
#include "database/credential_row.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariantList>
#include <vector>

namespace kestrune {

class CredentialListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ServiceNameRole,
        UsernameRole,
        EmailRole,
        WebsiteRole,
        FolderRole,
        FolderIdRole,
        FolderNameRole,
        FavouriteRole,
        IsFavouriteRole,
        IsDeletedRole,
        CreatedAtRole,
        UpdatedAtRole,
    };

    CredentialListModel(const CredentialRows *rows, const std::vector<int> *filtered, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return rowCount(); }
    // Makes the type known to QML (uncreatable: the bridge owns the one
    // model), so tools and views see its roles; once per process.
    static void register_qml_type();
    // The id (decimal text) of a row, or "" outside the list.
    Q_INVOKABLE QString idAt(int row) const;
    // Every row as a map of its roles (never a secret), for a view that
    // orders the list itself; reading filteredCredentials instead would open
    // every password.
    Q_INVOKABLE QVariantList allRows() const;

    // Around every replacement of the rows or the filtered positions.
    void begin_reset() { beginResetModel(); }
    void end_reset();
    // Around a change of one row of the list: an insertion or a removal of
    // the filtered position at row, or a change of what row shows.
    void begin_insert(int row) { beginInsertRows(QModelIndex(), row, row); }
    void end_insert();
    void begin_remove(int row) { beginRemoveRows(QModelIndex(), row, row); }
    void end_remove();
    void row_changed(int row);

Q_SIGNALS:
    void countChanged();

private:
    const CredentialRow *row_at(int row) const;
    void _note_count();

    const CredentialRows *rows_;
    const std::vector<int> *filtered_;
    int last_count_ = 0;
};

} // namespace kestrune
