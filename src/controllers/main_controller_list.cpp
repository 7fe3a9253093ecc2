// The credential list model: folder list, counts, filtered and sorted list,
// selection, and the reload from storage.
#include "controllers/main_controller_p.h"

#include "controllers/credential_list.h"
#include "controllers/credential_list_model.h"
#include "database/db_manager.h"

#include <algorithm>

namespace kestrune {

// Keeps the shown list in step with storage, filter, search, sorting and selection. The listing
// holds the rows, and filtered_ holds positions into them in display order, so the two must change
// together. A new filter, search or sort order goes through update_models, which recomputes counts
// and positions; load_from_db reads all rows again and ends there too. After a single write,
// _show_credential compares change counters and either has _put_row patch one row or falls back to
// the full reload. The selection is held as an id and checked against the new positions
// afterwards.
void MainController::setCurrentFilter(const QString &value)
{
    if (filter_folder_id_) {
        // A filter by name replaces the filter by one folder's id.
        filter_folder_id_.reset();
        Q_EMIT currentFolderIdChanged();
        // The name may stay the same while the list changes: going from the one folder with id 5,
        // named "Work", to the filter "Work" must recompute the rows, though currentFilterChanged
        // has nothing to report.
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

// The id is not checked here; selectedItem gives an empty map for one that is not listed.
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
    const CredentialRow *row = credential_list::find_by_id(listing_.rows(), selected_id_);
    return row ? row->to_record() : QVariantMap();
}

QVariantList MainController::filteredCredentials() const
{
    // Not kept: a kept list would hold every listed password in plain text.
    QVariantList list;
    list.reserve(qsizetype(filtered_.size()));
    for (int i : filtered_)
        list.append(QVariant(listing_.rows().at(i).to_record()));
    return list;
}

QObject *MainController::credentialModel() const
{
    return credential_model_;
}

int MainController::filteredIndexOf(const QString &cred_id) const
{
    const CredentialRow *row = credential_list::find_by_id(listing_.rows(), cred_id);
    if (!row)
        return -1;
    for (std::size_t i = 0; i < filtered_.size(); ++i) {
        // Both pointers lead into the same row container, so equal addresses mean the same row. An
        // unknown id and a row hidden by the filter both end in -1.
        if (&listing_.rows().at(filtered_[i]) == row)
            return int(i);
    }
    return -1;
}

void MainController::setSortOrder(const QString &value)
{
    if (value == sort_order_)
        return;
    sort_order_ = value;
    // Keeps the two sort fields agreeing: "ZA" also sets name_desc. Another value leaves the
    // criterion as it was.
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
    // A criterion other than the two by name leaves sort_order_ at its last value, which
    // toggleSort later starts from.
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
    // Worked out before the next line changes fresh(); afterwards the state on show would no
    // longer equal it and the new default would not be applied.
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

// Compares all fields first, then assigns them all, and only then signals, so a handler that reads
// another property already sees the complete new state. It does not recompute the list;
// _restore_selection calls update_models after it for that.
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
        for (const QVariant &f : listing_.folders())
            present = present || f.toMap().value(bridge_keys::ID).toLongLong() == *filter_folder_id_;
        if (!present) {
            ListViewState state = _view_state();
            state.filter = QStringLiteral("All");
            state.folder_id.reset();
            _show_view_state(state);
            update_models();
        }
    }
    // Tested after the folder fallback, against the final list, so an id that the filter hides is
    // not selected.
    if (!id.isEmpty() && filteredIndexOf(id) >= 0)
        setSelectedId(id);
}

void MainController::setFilter(const QString &name)
{
    run_slot([&] { setCurrentFilter(name); });
}

void MainController::toggleSort()
{
    // Any order other than "AZ" becomes "AZ". Since setSortOrder also sets the criterion, toggling
    // from a criterion not based on the name returns to sorting by name.
    run_slot([&] { setSortOrder(sort_order_ == QLatin1String("AZ") ? QStringLiteral("ZA") : QStringLiteral("AZ")); });
}

void MainController::_clear_listing()
{
    // The filtered positions point into the old rows: drop them first.
    _set_filtered({});
    listing_.clear();
    // Without a stored counter the next _show_credential cannot match and reloads in full.
    listing_counter_.reset();
}

// The swap has to lie between begin_reset and end_reset so that attached views drop what they hold
// of the old rows. The model may not exist yet, hence the checks.
void MainController::_set_filtered(std::vector<int> filtered)
{
    if (credential_model_)
        credential_model_->begin_reset();
    filtered_ = std::move(filtered);
    if (credential_model_)
        credential_model_->end_reset();
}

// The filtered positions are replaced before _announce_selection runs, because it judges the
// selection by them.
void MainController::update_models()
{
    credential_list::Models models = credential_list::compute_models(listing_.rows(), listing_.index(), listing_.folders(), current_filter_,
                                                                     search_query_,
                                                                     credential_list::order_of(sort_order_, sort_criteria_),
                                                                     filter_folder_id_);
    counts_ = std::move(models.counts);
    Q_EMIT countsChanged();
    _set_filtered(std::move(models.filtered));
    Q_EMIT filteredCredentialsChanged();
    _announce_selection();
    _update_health_outdated();
}

void MainController::_announce_selection()
{
    // An open edit form keeps its credential until it is saved or cancelled.
    if (!editing_ && !credential_list::selection_stays(listing_.rows(), filtered_, selected_id_)) {
        setSelectedId(QString());
        return;
    }
    // Sent even when the id is unchanged, since the fields of the selected row may have changed.
    Q_EMIT selectedItemChanged();
}

void MainController::load_from_db()
{
    if (!active_user_id_)
        return;
    const qint64 user_id = *active_user_id_;
    run_slot([&] {
        // The counter is noted before the rows are read. A foreign write in between then leaves
        // the noted value too old, and the next edit reloads; noted afterwards, that write could
        // go unseen.
        _note_listing_read();
        QVariantList folders = db_->get_all_folders(user_id);
        // Rows unchanged since the last listing are shared, not decrypted again.
        CredentialRows rows = db_->get_all_credentials(user_id, listing_.rows());
        // Old positions could point past the end of a shorter new listing, so they go first.
        _set_filtered({});
        listing_.reload(std::move(folders), std::move(rows));
        update_models();
        _emit_plan(outcome::FOLDERS_CHANGED);
    });
}

void MainController::_emit_plan(outcome::Plan plan)
{
    using outcome::Signal;
    for (const Signal s : plan) {
        // With no default branch, a compiler that warns about switches can point out a Signal
        // added without a case.
        switch (s) {
        case Signal::CurrentFilterChanged: Q_EMIT currentFilterChanged(); break;
        case Signal::SelectedIdChanged: Q_EMIT selectedIdChanged(); break;
        case Signal::FilteredCredentialsChanged: Q_EMIT filteredCredentialsChanged(); break;
        case Signal::CountsChanged: Q_EMIT countsChanged(); break;
        case Signal::FoldersChanged: Q_EMIT foldersChanged(); break;
        case Signal::SelectedItemChanged: Q_EMIT selectedItemChanged(); break;
        case Signal::SidebarFoldersChanged: Q_EMIT sidebarFoldersChanged(); break;
        case Signal::FolderTreeChanged: Q_EMIT folderTreeChanged(); break;
        case Signal::IsRegisteredChanged: Q_EMIT isRegisteredChanged(); break;
        case Signal::IsLockedChanged: Q_EMIT isLockedChanged(); break;
        case Signal::UserInfoChanged: Q_EMIT userInfoChanged(); break;
        case Signal::SettingsChanged: Q_EMIT settingsChanged(); break;
        case Signal::LockoutRemainingChanged: Q_EMIT lockoutRemainingChanged(); break;
        case Signal::FailedAttemptsChanged: Q_EMIT failedAttemptsChanged(); break;
        }
    }
}

// ---- one credential changed by this session

void MainController::_note_listing_read()
{
    listing_counter_ = db_->change_counter();
}

std::optional<quint32> MainController::_before_write() const
{
    return db_->change_counter();
}

void MainController::_show_credential(qint64 cred_id, std::optional<quint32> before)
{
    if (!active_user_id_)
        return;
    // Only our own write since the listing was read: the one row is read
    // again. Any other writer (another window) means a full reload.
    const std::optional<quint32> after = db_->change_counter();
    // With the listing read at 41, before 41 and after 42 is our single write. A before of 42
    // means a change since the listing was read, an after of 43 a second write beside ours, and an
    // after of 41 that nothing was counted; all three reload.
    if (!before || !after || before != listing_counter_ || *after != *before + 1) {
        load_from_db();
        return;
    }
    run_slot([&] {
        // Moves the listing's mark on to our own write, so the next edit can take the short path
        // again.
        listing_counter_ = after;
        _put_row(cred_id, db_->get_credential(*active_user_id_, cred_id));
        // Counted from the index after _put_row has updated it.
        counts_ = credential_list::counts_of(listing_.index(), listing_.folders());
        // What a full reload announces, in its order.
        _emit_plan(outcome::MODELS_CHANGED);
        _announce_selection();
        _update_health_outdated();
        _emit_plan(outcome::FOLDERS_CHANGED);
    });
}

// Translates a position in the listing into its place in the shown list, or -1 if the filter hides
// it.
int MainController::_filtered_at(int position) const
{
    const auto it = std::find(filtered_.cbegin(), filtered_.cend(), position);
    return it == filtered_.cend() ? -1 : int(it - filtered_.cbegin());
}

// Brings one row up to date in the listing, in filtered_ and in the model without a reset. An
// empty row means removal, an unknown id an insertion; a known one is repainted in place, moved,
// or taken out of view.
void MainController::_put_row(qint64 cred_id, std::optional<CredentialRow> row)
{
    // Places in the order the list is shown in (any criterion), read once
    // the listing holds the edited row.
    std::vector<int> ranks;
    // Valid only after rank() has run: ranks starts empty and is indexed by position in the
    // listing.
    const auto before = [&](int a, int b) { return ranks[std::size_t(a)] < ranks[std::size_t(b)]; };
    const auto rank = [&] { ranks = credential_list::ranks_in(listing_.index(), credential_list::order_of(sort_order_, sort_criteria_)); };
    const auto insert_shown = [&](int position) {
        // The binary search relies on filtered_ being sorted by the current ranks, so an edited
        // row must be taken out before it is inserted again.
        const auto at = std::lower_bound(filtered_.begin(), filtered_.end(), position, before);
        const int shown = int(at - filtered_.begin());
        credential_model_->begin_insert(shown);
        filtered_.insert(at, position);
        credential_model_->end_insert();
    };
    const auto remove_shown = [&](int shown) {
        credential_model_->begin_remove(shown);
        filtered_.erase(filtered_.begin() + shown);
        credential_model_->end_remove();
    };
    const credential_list::Selection selection(current_filter_, search_query_, filter_folder_id_);
    // Reads the listing when called, so after put it judges the new content of the row.
    const auto kept = [&](int position) {
        return credential_list::keeps(listing_.rows().at(position), listing_.index().keys[std::size_t(position)],
                                      selection);
    };

    // Both places are taken before the listing changes, while filtered_ still matches it.
    const int position = listing_.position_of(cred_id);
    const int shown = position < 0 ? -1 : _filtered_at(position);
    if (!row) {  // gone (or never this account's)
        if (position < 0)
            return;
        if (shown >= 0)
            remove_shown(shown);
        listing_.remove_at(position);
        // Rows behind the removed one move down: with position 2 removed, 0, 4, 3 becomes 0, 3, 2.
        for (int &p : filtered_)
            p -= p > position ? 1 : 0;
        return;
    }
    if (position < 0) {
        const Listing::Put put = listing_.put(std::move(*row));
        rank();
        // Rows from the new position on have moved up, including the one that was there: after a
        // put at 2, 0, 2, 3 becomes 0, 3, 4. This has to precede insert_shown, which adds the new
        // position itself.
        for (int &p : filtered_)
            p += p >= put.position ? 1 : 0;
        if (kept(put.position))
            insert_shown(put.position);
        return;
    }
    // The code below goes on using position, so it relies on put leaving a known row where it is.
    listing_.put(std::move(*row));
    rank();
    const int n = int(filtered_.size());
    // Only the neighbours need comparing. Between rows ranked 3 and 9, an edited row now ranked 7
    // stays; ranked 12, it has to move. The first row has no left neighbour to check and the last
    // no right one.
    const bool in_place = shown >= 0 && (shown == 0 || before(filtered_[std::size_t(shown - 1)], position))
        && (shown + 1 == n || before(position, filtered_[std::size_t(shown + 1)]));
    if (in_place && kept(position)) {
        credential_model_->row_changed(shown);
        return;
    }
    if (shown >= 0)
        remove_shown(shown);
    // A row that the filter no longer keeps is simply not put back.
    if (kept(position))
        insert_shown(position);
}

} // namespace kestrune
