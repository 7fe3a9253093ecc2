// PIN unlock and the master-password change. A PIN lives in memory only
// (pin_persist "0", the default) or in the account's settings ("1"); files
// that hold a PIN from before keep it until it is changed or removed.
#include "controllers/main_controller_p.h"

#include "controllers/pin_tries.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/pin_wrap.h"
#include "services/secure_random.h"
#include "session/pin_store.h"
#include "session/settings_cache.h"


namespace kestrune {
namespace {

constexpr int SALT_BYTES = 16;

// Wipes a text's own buffer once it is no longer needed.
struct WipeOnExit {
    QString &text;
    ~WipeOnExit() { pin_wrap::wipe_text(text); }
};

} // namespace

qint64 MainController::_account() const
{
    return active_user_id_.value_or(0);
}

SettingsCache &MainController::_settings()
{
    settings_->set_account(active_user_id_);
    return *settings_;
}

PinStore &MainController::_pins()
{
    _settings();
    return *pins_;
}

void MainController::_emit_pin_settings_changed()
{
    _emit_plan(outcome::PIN_CHANGED);
}

bool MainController::isPinSet()
{
    return run_slot(false, [&] { return _pins().is_set(_account()); });
}

void MainController::setPin(const QString &pin)
{
    run_slot([&] {
        touch();
        if (!get_encryption_service() || !master_password_ || master_password_->isEmpty())
            return;
        if (pin.isEmpty()) {
            removePin();
            return;
        }
        _store_pin(pin_wrap::make(pin, *master_password_));
    });
}

bool MainController::verifyPin(const QString &pin)
{
    return run_slot(false, [&] {
        touch();
        const bool stored = !_session_pin();
        const pin_wrap::Material material = _pin_for_unlock();
        if (material.empty())
            return false;
        QString master;
        const pin_wrap::Check check = pin_wrap::open(pin, material, &master);
        WipeOnExit wipe{master};
        if (check == pin_wrap::Check::NoMatch) {
            _note_wrong_pin(stored);
            return false;
        }
        if (check != pin_wrap::Check::Opened)
            return false;
        _note_right_pin(stored);
        return unlockVault(master);
    });
}

void MainController::removePin()
{
    run_slot([&] {
        touch();
        _pins().remove(_account());
        _emit_pin_settings_changed();
        Q_EMIT pinTriesLeftChanged();
    });
}

bool MainController::verifyMasterPassword(const QString &password)
{
    return run_slot(false, [&] {
        touch();
        if (lockout_.locked_out() || !active_user_id_)
            return false;
        return _note_master_check(db_->verify_password(*active_user_id_, password));
    });
}

bool MainController::masterPasswordConfirmedRecently()
{
    return run_slot(false, [&] {
        return _is_unlocked() && active_user_id_
               && master_confirmed_.holds(*active_user_id_, QDateTime::currentDateTimeUtc());
    });
}

int MainController::pinTriesLeft()
{
    return run_slot(0, [&] {
        if (!_pins().is_set(_account()))
            return 0;
        return pin_tries::left(_pins().failures(_account()));
    });
}

QString MainController::pinTriesText()
{
    return pin_tries::text(pinTriesLeft());
}

bool MainController::_note_master_check(bool matched)
{
    if (!matched) {
        _note_failed_unlock();
        return false;
    }
    if (active_user_id_)
        master_confirmed_.confirmed(*active_user_id_, QDateTime::currentDateTimeUtc());
    // A right answer ends the run of failures, as a right unlock does.
    if (lockout_.note_success())
        Q_EMIT failedAttemptsChanged();
    return true;
}

QString MainController::pinNotice()
{
    return run_slot(QString(), [&] { return _pins().notice(_account()); });
}

// ---- where the PIN lives

bool MainController::_session_pin()
{
    return _pins().in_memory(_account());
}

pin_wrap::Material MainController::_pin_for_unlock()
{
    return _pins().for_unlock(_account());
}

void MainController::_store_pin(pin_wrap::Material material)
{
    _pins().store(_account(), std::move(material));
    _emit_pin_settings_changed();
    Q_EMIT pinTriesLeftChanged();
}

void MainController::_note_wrong_pin(bool stored)
{
    const bool removed = _pins().note_wrong(_account(), stored);
    Q_EMIT pinTriesLeftChanged();
    if (removed)
        _emit_pin_settings_changed();  // five in a row removed it
}

bool MainController::_count_pin_try(qint64 account, bool stored)
{
    if (_pins().count_try(account, stored))
        return true;
    _emit_pin_settings_changed();
    Q_EMIT pinTriesLeftChanged();
    return false;
}

void MainController::_settle_pin_try(qint64 account)
{
    if (account == 0 || account != _account())
        return;
    // The try counted as the check began is announced with its answer.
    const bool removed = _pins().settle_try(account);
    Q_EMIT pinTriesLeftChanged();
    if (removed)
        _emit_pin_settings_changed();  // the tries are used up: removed
}

void MainController::_note_right_pin(bool stored)
{
    _pins().note_right(_account(), stored);
    Q_EMIT pinTriesLeftChanged();
}

void MainController::_forget_session_pin()
{
    pins_->forget_memory();
}

void MainController::_erase_pin_quietly()
{
    _pins().erase(_account());
}

void MainController::_apply_pin_persist(const QString &value)
{
    const bool persist = value == QLatin1String("1");
    _pins().apply_persist(_account(), persist);
    // Copies written while the PIN was kept (by an earlier version) forget
    // it too.
    if (!persist && _account() != 0 && db_->strip_pin_keys_from_backups())
        Q_EMIT backupsChanged();
}

void MainController::_after_unlock_pin_state()
{
    _pins().after_unlock(_account());
}

bool MainController::changeMasterPassword(const QString &old_password, const QString &new_password)
{
    return run_slot(false, [&] {
        touch();
        if (!active_user_id_)
            return false;
        const qint64 user_id = *active_user_id_;
        if (!db_->verify_password(user_id, old_password))
            return false;
        if (!get_encryption_service())
            return false;

        // Derived before the write lock is taken; storage then reads,
        // re-encrypts and writes every credential in one transaction.
        const QByteArray new_salt = secure_random_bytes(SALT_BYTES);
        const EncryptionService next(new_password, new_salt);
        if (!db_->rekey_vault(user_id, new_password, *get_encryption_service(), next))
            return false;

        initialize_encryption(new_password, user_id);
        _take_rekeyed_tokens();
        _drop_master_password();
        master_password_ = new_password;
        if (isPinSet())
            removePin();
        return true;
    });
}

void MainController::_take_rekeyed_tokens()
{
    if (!active_user_id_)
        return;
    CredentialRows fresh = db_->get_all_credentials(*active_user_id_, listing_.rows());
    bool same_rows = fresh.size() == listing_.rows().size();
    for (qsizetype i = 0; same_rows && i < fresh.size(); ++i)
        same_rows = fresh.at(i).id == listing_.rows().at(i).id;
    if (!same_rows) {
        // Another window added or removed rows before the change took the lock.
        load_from_db();
        return;
    }
    // Same rows in the same places: the filtered positions stay valid.
    std::vector<int> filtered = filtered_;
    _set_filtered({});
    listing_.replace_rows(std::move(fresh));
    _set_filtered(std::move(filtered));
}

} // namespace kestrune
