// PIN unlock and the master-password change. A PIN lives in memory only
// (pin_persist "0", the default) or in the account's settings ("1"); files
// that hold a PIN from before keep it until it is changed or removed.
#include "controllers/main_controller_p.h"

#include "controllers/pin_tries.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/pin_wrap.h"
#include "services/secure_random.h"

#include <algorithm>

namespace kestrune {
namespace {

const QString PIN_CODE = QStringLiteral("pin_code");
const QString PIN_SALT = QStringLiteral("pin_salt");
const QString PIN_WRAPPED = QStringLiteral("pin_wrapped_mp");
const QString PIN_PERSIST = QStringLiteral("pin_persist");
// A memory-only PIN was set by this or an earlier run (no PIN data: it lets
// the unlock screen say why the PIN no longer unlocks after a restart).
const QString PIN_IN_MEMORY = QStringLiteral("pin_in_memory");
// Wrong PINs in a row against a PIN kept in the file.
const QString PIN_FAILURES = QStringLiteral("pin_failures");
constexpr int SALT_BYTES = 16;
constexpr int PIN_ATTEMPTS = pin_tries::ATTEMPTS;

// Wipes a text's own buffer once it is no longer needed.
struct WipeOnExit {
    QString &text;
    ~WipeOnExit() { pin_wrap::wipe_text(text); }
};

} // namespace

bool MainController::isPinSet()
{
    return _session_pin() != nullptr || !getSetting(PIN_CODE).isEmpty();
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
        const bool stored = _session_pin() == nullptr;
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
        _forget_session_pin();
        pin_failures_ = 0;
        if (active_user_id_) {
            db_->set_setting(active_user_id_, PIN_IN_MEMORY, QString());
            db_->set_setting(active_user_id_, PIN_FAILURES, QString());
        }
        setSetting(PIN_CODE, QString());
        setSetting(PIN_SALT, QString());
        setSetting(PIN_WRAPPED, QString());
        settings_cache_valid_ = false;
        Q_EMIT settingsChanged();
        Q_EMIT pinTriesLeftChanged();
    });
}

bool MainController::verifyMasterPassword(const QString &password)
{
    return run_slot(false, [&] {
        touch();
        if (lockout_remaining_ > 0 || !active_user_id_)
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
        if (!isPinSet())
            return 0;
        const int failures =
            _session_pin() ? pin_failures_ : std::max(pin_failures_, getSetting(PIN_FAILURES).toInt());
        return pin_tries::left(failures);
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
    if (failed_attempts_ != 0) {
        failed_attempts_ = 0;
        Q_EMIT failedAttemptsChanged();
    }
    return true;
}

QString MainController::pinNotice()
{
    return run_slot(QString(), [&] {
        if (!active_user_id_)
            return QString();
        if (pin_removed_owner_ == *active_user_id_)
            return QStringLiteral("Five wrong PINs in a row removed the PIN. Unlock with your master password.");
        if (!isPinSet() && getSetting(PIN_IN_MEMORY) == QLatin1String("1"))
            return QStringLiteral("The PIN was kept only until Kestrune closed. Unlock with your master password; "
                                  "you can set a PIN again in Settings.");
        return QString();
    });
}

// ---- where the PIN lives

bool MainController::_pin_persist()
{
    return getSetting(PIN_PERSIST, QStringLiteral("0")) == QLatin1String("1");
}

const pin_wrap::Material *MainController::_session_pin() const
{
    if (session_pin_ && active_user_id_ && session_pin_owner_ == *active_user_id_)
        return &*session_pin_;
    return nullptr;
}

pin_wrap::Material MainController::_stored_pin()
{
    return pin_wrap::Material(getSetting(PIN_CODE), getSetting(PIN_SALT), getSetting(PIN_WRAPPED));
}

pin_wrap::Material MainController::_pin_for_unlock()
{
    if (const pin_wrap::Material *session = _session_pin())
        return session->clone();
    return _stored_pin();
}

void MainController::_store_pin(pin_wrap::Material material)
{
    // Replacing a PIN also replaces where it lived: a PIN stored by an
    // earlier run (or before pin_persist was turned off) leaves the file now.
    pin_failures_ = 0;
    if (_pin_persist()) {
        _forget_session_pin();
        db_->set_setting(active_user_id_, PIN_IN_MEMORY, QString());
        db_->set_setting(active_user_id_, PIN_FAILURES, QString());
        setSetting(PIN_CODE, material.verifier());
        setSetting(PIN_SALT, material.salt_hex());
        setSetting(PIN_WRAPPED, material.wrapped());
    } else {
        session_pin_ = std::move(material);
        session_pin_owner_ = active_user_id_.value_or(0);
        db_->set_setting(active_user_id_, PIN_IN_MEMORY, QStringLiteral("1"));
        db_->set_setting(active_user_id_, PIN_FAILURES, QString());
        setSetting(PIN_CODE, QString());
        setSetting(PIN_SALT, QString());
        setSetting(PIN_WRAPPED, QString());
    }
    settings_cache_valid_ = false;
    Q_EMIT settingsChanged();
    Q_EMIT pinTriesLeftChanged();
}

void MainController::_note_wrong_pin(bool stored)
{
    // A PIN kept in the file keeps its count there too, so restarting the
    // program does not give another five tries.
    int failures = ++pin_failures_;
    if (stored && active_user_id_) {
        failures = std::max(failures, getSetting(PIN_FAILURES).toInt() + 1);
        pin_failures_ = failures;
        db_->set_setting(active_user_id_, PIN_FAILURES, QString::number(failures));
    }
    Q_EMIT pinTriesLeftChanged();
    if (failures < PIN_ATTEMPTS)
        return;
    // Set first: removePin's settingsChanged also announces the notice.
    pin_removed_owner_ = active_user_id_.value_or(0);
    removePin();
}

void MainController::_note_right_pin(bool stored)
{
    pin_failures_ = 0;
    if (stored && active_user_id_ && !getSetting(PIN_FAILURES).isEmpty())
        db_->set_setting(active_user_id_, PIN_FAILURES, QString());
    Q_EMIT pinTriesLeftChanged();
}

void MainController::_forget_session_pin()
{
    session_pin_.reset();  // the material wipes itself
    session_pin_owner_ = 0;
    pin_failures_ = 0;
}

void MainController::_erase_pin_quietly()
{
    _forget_session_pin();
    if (!active_user_id_)
        return;
    for (const QString &key : {PIN_CODE, PIN_SALT, PIN_WRAPPED, PIN_IN_MEMORY, PIN_FAILURES})
        db_->set_setting(active_user_id_, key, QString());
}

void MainController::_apply_pin_persist(const QString &value)
{
    if (!active_user_id_)
        return;
    if (value == QLatin1String("1")) {
        // Kept from now on: the PIN held in memory moves into the file.
        if (const pin_wrap::Material *session = _session_pin()) {
            db_->set_setting(active_user_id_, PIN_CODE, session->verifier());
            db_->set_setting(active_user_id_, PIN_SALT, session->salt_hex());
            db_->set_setting(active_user_id_, PIN_WRAPPED, session->wrapped());
            db_->set_setting(active_user_id_, PIN_IN_MEMORY, QString());
            const int failures = pin_failures_;
            _forget_session_pin();
            pin_failures_ = failures;
        }
        return;
    }
    // No longer kept: a PIN in the file moves into memory and the file
    // forgets it; it unlocks until the program ends.
    pin_wrap::Material stored = _stored_pin();
    if (stored.empty())
        return;
    const int failures = std::max(pin_failures_, getSetting(PIN_FAILURES).toInt());
    session_pin_ = std::move(stored);
    session_pin_owner_ = *active_user_id_;
    pin_failures_ = failures;
    for (const QString &key : {PIN_CODE, PIN_SALT, PIN_WRAPPED, PIN_FAILURES})
        db_->set_setting(active_user_id_, key, QString());
    db_->set_setting(active_user_id_, PIN_IN_MEMORY, QStringLiteral("1"));
}

void MainController::_after_unlock_pin_state()
{
    if (!active_user_id_)
        return;
    if (pin_removed_owner_ == *active_user_id_)
        pin_removed_owner_ = 0;
    // The notice that a restart ended the PIN has been seen once it is past.
    if (!_session_pin() && getSetting(PIN_IN_MEMORY) == QLatin1String("1"))
        db_->set_setting(active_user_id_, PIN_IN_MEMORY, QString());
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
    CredentialRows fresh = db_->get_all_credentials(*active_user_id_, credentials_);
    bool same_rows = fresh.size() == credentials_.size();
    for (qsizetype i = 0; same_rows && i < fresh.size(); ++i)
        same_rows = fresh.at(i).id == credentials_.at(i).id;
    if (!same_rows) {
        // Another window added or removed rows before the change took the lock.
        load_from_db();
        return;
    }
    // Same rows in the same places: the filtered positions stay valid.
    std::vector<int> filtered = filtered_;
    _set_credentials(std::move(fresh));
    _set_filtered(std::move(filtered));
}

} // namespace kestrune
