// The credential list model: folder list, counts, filtered and sorted list,
// selection, and the reload from storage.
#include "controllers/main_controller_p.h"

#include "controllers/credential_list.h"
#include "controllers/credential_list_model.h"
#include "database/db_manager.h"

namespace kestrune {

void MainController::setCurrentFilter(const QString &value)
{
    if (filter_folder_id_) {
        // A filter by name replaces the filter by one folder's id.
        filter_folder_id_.reset();
        Q_EMIT currentFolderIdChanged();
        if (value == current_filter_) {
            update_models();
            return;
        }
    }
    if (value == current_filter_)
        return;
    current_filter_ = value;
    Q_EMIT currentFilterChanged();
    update_models();
}

void MainController::setSearchQuery(const QString &value)
{
    if (value == search_query_)
        return;
    search_query_ = value;
    Q_EMIT searchQueryChanged();
    update_models();
}

void MainController::setSelectedId(const QString &value)
{
    if (value == selected_id_)
        return;
    selected_id_ = value;
    Q_EMIT selectedIdChanged();
    Q_EMIT selectedItemChanged();
}

QVariantMap MainController::selectedItem() const
{
    const CredentialRow *row = credential_list::find_by_id(credentials_, selected_id_);
    return row ? row->to_record() : QVariantMap();
}

QVariantList MainController::filteredCredentials() const
{
    // Not kept: a kept list would hold every listed password in plain text.
    QVariantList list;
    list.reserve(qsizetype(filtered_.size()));
    for (int i : filtered_)
        list.append(QVariant(credentials_.at(i).to_record()));
    return list;
}

QObject *MainController::credentialModel() const
{
    return credential_model_;
}

int MainController::filteredIndexOf(const QString &cred_id) const
{
    const CredentialRow *row = credential_list::find_by_id(credentials_, cred_id);
    if (!row)
        return -1;
    for (std::size_t i = 0; i < filtered_.size(); ++i) {
        if (&credentials_.at(filtered_[i]) == row)
            return int(i);
    }
    return -1;
}

void MainController::setSortOrder(const QString &value)
{
    if (value == sort_order_)
        return;
    sort_order_ = value;
    if (value == QLatin1String("AZ"))
        sort_criteria_ = QStringLiteral("name_asc");
    else if (value == QLatin1String("ZA"))
        sort_criteria_ = QStringLiteral("name_desc");
    Q_EMIT sortOrderChanged();
    update_models();
}

void MainController::setSortCriteria(const QString &value)
{
    if (value == sort_criteria_)
        return;
    sort_criteria_ = value;
    if (value == QLatin1String("name_asc"))
        sort_order_ = QStringLiteral("AZ");
    else if (value == QLatin1String("name_desc"))
        sort_order_ = QStringLiteral("ZA");
    Q_EMIT sortOrderChanged();
    update_models();
}

void MainController::setDefaultSortCriteria(const QString &value)
{
    if (value == view_memory_.fresh().sort_criteria)
        return;
    const bool fresh_shown = _view_state() == view_memory_.fresh() && !_is_unlocked();
    view_memory_.set_fresh_sort_criteria(value);
    Q_EMIT sortOrderChanged();
    // Before any session, and on the chooser after another account: the
    // list starts with it.
    if (fresh_shown) {
        ListViewState state = _view_state();
        state.sort_criteria = view_memory_.fresh().sort_criteria;
        state.sort_order = view_memory_.fresh().sort_order;
        _show_view_state(state);
    }
}

ListViewState MainController::_view_state() const
{
    return ListViewState{current_filter_, filter_folder_id_, search_query_, sort_order_, sort_criteria_, selected_id_};
}

void MainController::_show_view_state(const ListViewState &state)
{
    const bool filter_changed = state.filter != current_filter_;
    const bool folder_changed = state.folder_id != filter_folder_id_;
    const bool search_changed = state.search != search_query_;
    const bool sort_changed = state.sort_order != sort_order_ || state.sort_criteria != sort_criteria_;
    const bool selection_changed = state.selected_id != selected_id_;
    current_filter_ = state.filter;
    filter_folder_id_ = state.folder_id;
    search_query_ = state.search;
    sort_order_ = state.sort_order;
    sort_criteria_ = state.sort_criteria;
    selected_id_ = state.selected_id;
    if (filter_changed)
        Q_EMIT currentFilterChanged();
    if (search_changed)
        Q_EMIT searchQueryChanged();
    if (selection_changed)
        Q_EMIT selectedIdChanged();
    if (folder_changed)
        Q_EMIT currentFolderIdChanged();
    if (sort_changed)
        Q_EMIT sortOrderChanged();
    if (selection_changed)
        Q_EMIT selectedItemChanged();
}

void MainController::_begin_view_state(qint64 account)
{
    ListViewState state = view_memory_.session_begins(account);
    // The selection comes back once the rows are listed, if it is one of them.
    pending_selection_ = state.selected_id;
    state.selected_id.clear();
    _show_view_state(state);
}

void MainController::_restore_selection(const QString &id)
{
    if (filter_folder_id_) {
        // The folder filtered by may have gone meanwhile (another window).
        bool present = false;
        for (const QVariant &f : std::as_const(folders_))
            present = present || f.toMap().value(bridge_keys::ID).toLongLong() == *filter_folder_id_;
        if (!present) {
            ListViewState state = _view_state();
            state.filter = QStringLiteral("All");
            state.folder_id.reset();
            _show_view_state(state);
            update_models();
        }
    }
    if (!id.isEmpty() && filteredIndexOf(id) >= 0)
        setSelectedId(id);
}

void MainController::setFilter(const QString &name)
{
    run_slot([&] { setCurrentFilter(name); });
}

void MainController::toggleSort()
{
    run_slot([&] { setSortOrder(sort_order_ == QLatin1String("AZ") ? QStringLiteral("ZA") : QStringLiteral("AZ")); });
}

void MainController::_set_credentials(CredentialRows credentials)
{
    // The filtered positions point into the old rows: drop them first.
    _set_filtered({});
    credential_list::Index index = credential_list::build_index(credentials, credentials_, &index_);
    credentials_ = std::move(credentials);
    index_ = std::move(index);
    _update_health_outdated();
}

void MainController::_set_credentials(CredentialRows credentials, credential_list::Index index)
{
    _set_filtered({});
    credentials_ = std::move(credentials);
    index_ = std::move(index);
    _update_health_outdated();
}

void MainController::_set_filtered(std::vector<int> filtered)
{
    if (credential_model_)
        credential_model_->begin_reset();
    filtered_ = std::move(filtered);
    if (credential_model_)
        credential_model_->end_reset();
}

void MainController::update_models()
{
    credential_list::Models models = credential_list::compute_models(credentials_, index_, folders_, current_filter_,
                                                                     search_query_,
                                                                     credential_list::order_of(sort_order_, sort_criteria_),
                                                                     filter_folder_id_);
    counts_ = std::move(models.counts);
    Q_EMIT countsChanged();
    _set_filtered(std::move(models.filtered));
    Q_EMIT filteredCredentialsChanged();
    // An open edit form keeps its credential until it is saved or cancelled.
    if (!editing_ && !credential_list::selection_stays(credentials_, filtered_, selected_id_)) {
        setSelectedId(QString());
        return;
    }
    Q_EMIT selectedItemChanged();
}

void MainController::load_from_db()
{
    if (!active_user_id_)
        return;
    const qint64 user_id = *active_user_id_;
    run_slot([&] {
        QVariantList folders{QVariantMap{{bridge_keys::NAME, bridge_keys::NO_FOLDER_NAME},
                                         {bridge_keys::COLOR, bridge_keys::DEFAULT_COLOR}}};
        folders.append(db_->get_all_folders(user_id));
        folders_ = std::move(folders);
        // Rows unchanged since the last listing are shared, not decrypted again.
        _set_credentials(db_->get_all_credentials(user_id, credentials_));
        update_models();
        Q_EMIT foldersChanged();
        Q_EMIT sidebarFoldersChanged();
        Q_EMIT folderTreeChanged();
    });
}

} // namespace kestrune
