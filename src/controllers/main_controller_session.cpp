// Sign-in and lock lifecycle: registration, choosing an account, unlocking
// under the lockout, locking, logging out, going back, wiping.
#include "controllers/main_controller_p.h"

#include "controllers/key_derivations.h"
#include "controllers/registration_check.h"
#include "core/config.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "session/accounts_cache.h"
#include "session/pin_store.h"
#include "session/settings_cache.h"

#include <memory>
#include <optional>
#include <utility>

namespace kestrune {
// The filtered positions point into the listing's rows, so they are emptied before the rows are
// swapped; kept, they could point past the end of a shorter list. The models are updated once the
// new rows are in place.
void MainController::_show_listing(QVariantList folders, CredentialRows rows, credential_list::Index index)
{
    run_slot([&] {
        _set_filtered({});
        listing_.replace(std::move(folders), std::move(rows), std::move(index));
        update_models();
        _emit_plan(outcome::FOLDERS_CHANGED);
    });
}

bool MainController::isRegistered() const
{
    // The runner counts slot depth and may emit, so it is not const; the cast lets a const getter
    // use it.
    return const_cast<MainController *>(this)->run_slot(false, [&] { return accounts_->is_registered(); });
}

QVariantList MainController::allUsers() const
{
    return const_cast<MainController *>(this)->run_slot(QVariantList(), [&] { return accounts_->users(); });
}

void MainController::enterRegistrationMode()
{
    run_slot([&] {
        registration_mode_ = true;
        Q_EMIT isRegisteredChanged();
    });
}

// An empty answer means the details are accepted. The e-mail is checked against those of all the
// accounts, and registerVault asks again before it stores anything, so a view need not have called
// this first.
QString MainController::registrationProblem(const QString &full_name, const QString &email)
{
    return run_slot(QString(), [&] {
        QStringList used;
        for (const QVariant &u : db_->get_all_users())
            used << u.toMap().value(QStringLiteral("email")).toString();
        return registration_check::message(registration_check::check(full_name, email, used));
    });
}

bool MainController::registerVault(const QString &full_name, const QString &email, const QString &password)
{
    return run_slot(false, [&] {
        touch();
        if (!registrationProblem(full_name, email).isEmpty())
            return false;
        // The vault is stored before the session is touched: an id of 0 or below returns with the
        // current account, its PIN and its draft as they were.
        const qint64 id = db_->register_vault(full_name, email, password);
        if (id <= 0)
            return false;
        _forget_session_pin();  // another account's PIN goes with the switch
        form_draft_.clear();
        initialize_encryption(password, id);
        _apply_registration(id, password, full_name, email);
        return true;
    });
}

// Expects the new account's key to be installed already, which registerVault does just before.
// Account, password, user info and flags are all set before the three signals below, so a handler
// that reads them back finds the new account unlocked. The rows are loaded last.
void MainController::_apply_registration(qint64 id, const QString &password, const QString &full_name,
                                         const QString &email)
{
    active_user_id_ = id;
    _drop_master_password();
    master_password_ = password;
    user_info_ = QVariantMap{{bridge_keys::FULL_NAME, full_name}, {bridge_keys::EMAIL, email}};
    locked_ = false;
    registration_mode_ = false;
    _sync_logo_downloads();
    _begin_view_state(id);
    Q_EMIT isRegisteredChanged();
    Q_EMIT isLockedChanged();
    Q_EMIT userInfoChanged();
    load_from_db();
}

void MainController::selectUser(int user_id)
{
    run_slot([&] {
        // Choosing an account never leaves another one's secrets and lists
        // behind: an unlocked vault is locked first.
        _abandon_operation();
        if (_is_unlocked()) {
            touch();
            // Must run while active_user_id_ still names the old account, because _lock files the
            // list's view state under that id.
            _lock();
        }
        // Another account's PIN held in memory goes with the switch.
        pins_->forget_memory_unless(user_id);
        // Another account starts from a fresh list: nothing searched,
        // filtered or selected in this one shows there.
        if (!view_memory_.keeps_for(user_id))
            _show_view_state(view_memory_.fresh());
        active_user_id_ = user_id;
        _sync_logo_downloads();
        if (const auto info = db_->get_user_info(user_id)) {
            user_info_ = *info;
            Q_EMIT userInfoChanged();
        }
        Q_EMIT isLockedChanged();
    });
}

// Also the last step of a PIN unlock: verifyPin passes in the master password it recovered, so the
// lockout holds there too. A try made during a lockout is refused before any key is derived and is
// not counted as another failure.
bool MainController::unlockVault(const QString &password)
{
    return run_slot(
        false,
        [&] {
            touch();
            if (lockout_.locked_out() || !active_user_id_)
                return false;
            UnlockKeys keys = derive_unlock(*db_, *active_user_id_, password);
            if (!keys.verified) {
                _note_failed_unlock();
                return false;
            }
            _apply_unlock(password, std::move(keys.service), std::move(keys.listing));
            return true;
        },
        FailureNote::Stderr);
}

void MainController::_note_failed_unlock()
{
    // True just when this failure starts a lockout. The timer then ticks each second until
    // _update_lockout sees the end and stops it; earlier failures only change the count.
    const bool started = lockout_.note_failure();
    Q_EMIT failedAttemptsChanged();
    if (started) {
        Q_EMIT lockoutRemainingChanged();
        lockout_timer_->start(1000);
    }
}

// The order matters: the key goes in first, then the password and the flags, then the rows, and
// the signals come last, when a view can read a complete session.
void MainController::_apply_unlock(const QString &password, std::unique_ptr<EncryptionService> service,
                                   std::optional<PrefetchedListing> listing)
{
    install_encryption(std::move(service));
    _drop_master_password();
    master_password_ = password;
    locked_ = false;
    lockout_.reset_count();
    _after_unlock_pin_state();
    _sync_logo_downloads();
    if (active_user_id_)
        _begin_view_state(*active_user_id_);
    // Rows fetched along with the key derivation are shown as they are, and their counter is taken
    // over with them; without them the listing is read now.
    if (listing) {
        listing_counter_ = listing->counter;
        _show_listing(std::move(listing->folders), std::move(listing->rows), std::move(listing->index));
    } else
        load_from_db();
    // Needs the rows in place to find the credential again. The exchange empties the pending id,
    // so it serves one unlock and not the next.
    _restore_selection(std::exchange(pending_selection_, QString()));
    Q_EMIT isLockedChanged();
    Q_EMIT failedAttemptsChanged();
}

void MainController::_update_lockout()
{
    const Lockout::Tick tick = lockout_.tick();
    if (tick.remaining_changed)
        Q_EMIT lockoutRemainingChanged();
    if (tick.ended) {
        lockout_timer_->stop();
        Q_EMIT failedAttemptsChanged();
    }
}

// Safe to call on a session that is locked already: the view state is filed only while locked_ is
// false, so a second call cannot overwrite it with the emptied list. That is also why the filing
// comes before locked_ is set and selected_id_ is cleared.
void MainController::_lock()
{
    master_confirmed_.clear();
    // What the list showed comes back at this account's next session.
    if (active_user_id_ && !locked_)
        view_memory_.session_ended(*active_user_id_, _view_state());
    // First, while the shown credential can still be opened to recognise it.
    _clear_secrets_from_clipboard();
    // A derivation still running is waited for and its result wiped.
    _abandon_operation();
    _stop_health_check();
    locked_ = true;
    _drop_master_password();
    clear_encryption();
    _clear_listing();
    counts_.clear();
    selected_id_.clear();
    _emit_plan(outcome::LOCKED);
}

void MainController::lockVault()
{
    run_slot([&] {
        touch();
        _lock();
    });
}

void MainController::logout()
{
    run_slot([&] {
        touch();
        // Comes before the account is reset, since _lock needs the id to file the view state.
        _lock();
        _forget_session_pin();
        form_draft_.clear();
        active_user_id_.reset();
        registration_mode_ = false;
        _sync_logo_downloads();
        Q_EMIT isLockedChanged();
        Q_EMIT isRegisteredChanged();
        Q_EMIT userInfoChanged();
    });
}

// Unlike logout, this keeps the PIN held in memory and the form draft. Choosing the same account
// again can therefore still use that PIN, while selectUser drops it for a different one.
void MainController::signInBack()
{
    run_slot([&] {
        // Going back to the chooser drops the secrets and lists as locking does.
        touch();
        _lock();
        active_user_id_.reset();
        locked_ = true;
        registration_mode_ = false;
        _sync_logo_downloads();
        Q_EMIT isLockedChanged();
        Q_EMIT isRegisteredChanged();
    });
}

QVariantMap MainController::wipeAllData()
{
    return run_slot(QVariantMap(), [&] {
        touch();
        // As at lock: the copied secret goes while the rows can still tell it.
        _clear_secrets_from_clipboard();
        _abandon_operation();
        _forget_session_pin();
        form_draft_.clear();
        _stop_health_check();
        WipeResult wiped;
        // Only the active account's data is wiped. If this throws, the account, key and listing
        // are still in place, because they are cleared further down; with no account, the default
        // counts are returned.
        if (active_user_id_)
            wiped = db_->wipe_user_data(*active_user_id_);
        // Settings cached from the wiped account must not be served again.
        settings_->invalidate();
        view_memory_.forget();
        ListViewState fresh = view_memory_.fresh();
        fresh.selected_id = selected_id_;  // cleared below, in the wipe's own order
        _show_view_state(fresh);
        _clear_listing();
        counts_.clear();
        selected_id_.clear();
        _drop_master_password();
        active_user_id_.reset();
        clear_encryption();
        _sync_logo_downloads();
        _emit_plan(outcome::WIPED);
        // Three keys mark a wipe that ran to its end; after an exception the map is empty.
        return QVariantMap{{QStringLiteral("copies_rewritten"), wiped.copies_rewritten},
                           {QStringLiteral("copies_removed"), wiped.copies_removed},
                           {QStringLiteral("copies_left"), wiped.copies_left}};
    });
}

} // namespace kestrune
