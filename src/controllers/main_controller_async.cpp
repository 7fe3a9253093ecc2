// The asynchronous forms of the slow slots. Each takes what it needs from the
// bridge on this thread, runs its Argon2 and PBKDF2 work (and storage's slow
// calls) on the background job's worker, and then, back on this thread,
// changes the bridge's state with exactly the steps and signals of the
// synchronous slot before answering with operationFinished. The work never
// touches the bridge; what it made is wiped if the operation is abandoned
// (lock, logout, account change, wipe or exit while it runs).
#include "controllers/main_controller_p.h"

#include "controllers/background_job.h"
#include "controllers/key_derivations.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/pin_wrap.h"

#include <exception>
#include <memory>

namespace kestrune {
namespace {

const QString OP_REGISTER = QStringLiteral("registerVault");
const QString OP_UNLOCK = QStringLiteral("unlockVault");
const QString OP_PIN_UNLOCK = QStringLiteral("unlockWithPin");
const QString OP_SET_PIN = QStringLiteral("setPin");
const QString OP_CHANGE_MASTER = QStringLiteral("changeMasterPassword");
const QString OP_CHECK_MASTER = QStringLiteral("verifyMasterPassword");

const QString BUSY = QStringLiteral("busy");
const QString CANCELLED = QStringLiteral("cancelled");
const QString FAILED = QStringLiteral("failed");
const QString LOCKED = QStringLiteral("locked");
const QString LOCKED_OUT = QStringLiteral("locked out");
const QString NO_ACCOUNT = QStringLiteral("no account");
const QString NO_PIN = QStringLiteral("no PIN");
const QString WRONG_PASSWORD = QStringLiteral("wrong password");
const QString WRONG_PIN = QStringLiteral("wrong PIN");
const QString PIN_REMOVED = QStringLiteral("PIN removed");

struct Answer {
    bool ok = false;
    QString message;
};

// A text handed to the worker: a copy of its own, wiped when dropped.
struct Secret {
    QString text;
    Secret() = default;
    void set(const QString &source) { text = source.isNull() ? QString() : QString(source.constData(), source.size()); }
    ~Secret() { pin_wrap::wipe_text(text); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
};

// Runs work, keeping any exception for the finish step to rethrow.
template <typename F>
auto guarded(std::exception_ptr *error, F work)
{
    return [error, work = std::move(work)]() mutable {
        try {
            work();
        } catch (...) {
            *error = std::current_exception();
        }
    };
}

struct RegisterRun {
    QString full_name, email;
    Secret password;
    RegisteredKeys keys;
    std::exception_ptr error;
};

struct UnlockRun {
    qint64 user_id = 0;
    Secret password;
    UnlockKeys keys;
    std::exception_ptr error;
};

struct PinUnlockRun {
    qint64 user_id = 0;
    Secret pin;
    pin_wrap::Material material;
    bool stored = false;         // the PIN lives in the file, not in memory
    bool skipped_unlock = false; // a lockout ran: the unwrapped password was not tried
    pin_wrap::Check check = pin_wrap::Check::NoMatch;
    Secret master;
    UnlockKeys keys;
    std::exception_ptr error;
};

struct SetPinRun {
    qint64 user_id = 0;
    Secret pin, master;
    pin_wrap::Material material;
    std::exception_ptr error;
};

struct CheckRun {
    qint64 user_id = 0;
    Secret password;
    bool matched = false;
    std::exception_ptr error;
};

struct ChangeRun {
    qint64 user_id = 0;
    Secret old_password, new_password;
    std::unique_ptr<EncryptionService> current;  // a copy of the present key, for the worker alone
    MasterChange change;
    std::exception_ptr error;
};

} // namespace

bool MainController::operationRunning() const
{
    return job_ && job_->running();
}

bool MainController::_refuse_if_busy(const QString &operation)
{
    if (!job_->running())
        return false;
    Q_EMIT operationFinished(operation, false, BUSY);
    return true;
}

void MainController::_abandon_operation()
{
    if (!job_ || !job_->running())
        return;
    const QString name = job_->abandon();
    Q_EMIT operationFinished(name, false, CANCELLED);
}

void MainController::registerVaultAsync(const QString &full_name, const QString &email, const QString &password)
{
    run_slot([&] {
        touch();
        if (_refuse_if_busy(OP_REGISTER))
            return;
        // Said before the derivation, not guessed after it.
        if (const QString problem = registrationProblem(full_name, email); !problem.isEmpty()) {
            Q_EMIT operationFinished(OP_REGISTER, false, problem);
            return;
        }
        auto run = std::make_shared<RegisterRun>();
        run->full_name = full_name;
        run->email = email;
        run->password.set(password);
        DatabaseManager *db = db_;
        job_->start(
            OP_REGISTER,
            guarded(&run->error, [run, db] { run->keys = derive_registration(*db, run->full_name, run->email, run->password.text); }),
            [this, run] {
                const Answer answer = run_slot(Answer{false, FAILED}, [&] {
                    if (run->error)
                        std::rethrow_exception(run->error);
                    if (run->keys.id <= 0)
                        return Answer{false, FAILED};
                    // registerVault's steps after storage, in its order.
                    _forget_session_pin();
                    install_encryption(std::move(run->keys.service));
                    _apply_registration(run->keys.id, run->password.text, run->full_name, run->email);
                    return Answer{true, QString()};
                });
                Q_EMIT operationFinished(OP_REGISTER, answer.ok, answer.message);
            });
    });
}

void MainController::unlockVaultAsync(const QString &password)
{
    run_slot([&] {
        touch();
        if (_refuse_if_busy(OP_UNLOCK))
            return;
        if (lockout_.locked_out() || !active_user_id_) {
            Q_EMIT operationFinished(OP_UNLOCK, false, active_user_id_ ? LOCKED_OUT : NO_ACCOUNT);
            return;
        }
        auto run = std::make_shared<UnlockRun>();
        run->user_id = *active_user_id_;
        run->password.set(password);
        DatabaseManager *db = db_;
        job_->start(
            OP_UNLOCK, guarded(&run->error, [run, db] { run->keys = derive_unlock(*db, run->user_id, run->password.text); }),
            [this, run] {
                const Answer answer = run_slot(
                    Answer{false, FAILED},
                    [&] {
                        if (run->error)
                            std::rethrow_exception(run->error);
                        if (lockout_.locked_out())
                            return Answer{false, LOCKED_OUT};
                        if (!run->keys.verified) {
                            _note_failed_unlock();
                            return Answer{false, WRONG_PASSWORD};
                        }
                        _apply_unlock(run->password.text, std::move(run->keys.service), std::move(run->keys.listing));
                        return Answer{true, QString()};
                    },
                    FailureNote::Stderr);
                Q_EMIT operationFinished(OP_UNLOCK, answer.ok, answer.message);
            });
    });
}

void MainController::unlockWithPinAsync(const QString &pin)
{
    run_slot([&] {
        touch();
        if (_refuse_if_busy(OP_PIN_UNLOCK))
            return;
        if (!active_user_id_) {
            Q_EMIT operationFinished(OP_PIN_UNLOCK, false, NO_ACCOUNT);
            return;
        }
        auto run = std::make_shared<PinUnlockRun>();
        run->user_id = *active_user_id_;
        run->pin.set(pin);
        run->material = _pin_for_unlock();
        if (run->material.empty()) {
            Q_EMIT operationFinished(OP_PIN_UNLOCK, false, NO_PIN);
            return;
        }
        run->stored = !_session_pin();
        // As verifyPin: the PIN is checked during a lockout too (a wrong one
        // counts), but the unwrapped password is not tried.
        run->skipped_unlock = lockout_.locked_out();
        // Counted before the check runs: a cancel (lock, logout, the session
        // locking) answers at once whatever the PIN, and the try stays
        // counted; only a right PIN takes it back.
        if (!_count_pin_try(run->user_id, run->stored)) {
            Q_EMIT operationFinished(OP_PIN_UNLOCK, false, PIN_REMOVED);
            return;
        }
        const qint64 account = run->user_id;
        DatabaseManager *db = db_;
        job_->start(
            OP_PIN_UNLOCK,
            guarded(&run->error,
                    [run, db] {
                        run->check = pin_wrap::open(run->pin.text, run->material, &run->master.text);
                        if (run->check == pin_wrap::Check::Opened && !run->skipped_unlock)
                            run->keys = derive_unlock(*db, run->user_id, run->master.text);
                    }),
            [this, run] {
                const Answer answer = run_slot(
                    Answer{false, FAILED},
                    [&] {
                        if (run->error)
                            std::rethrow_exception(run->error);
                        if (run->check == pin_wrap::Check::NoMatch) {
                            _settle_pin_try(run->user_id);
                            return Answer{false, isPinSet() ? WRONG_PIN : PIN_REMOVED};
                        }
                        if (run->check != pin_wrap::Check::Opened) {
                            _settle_pin_try(run->user_id);
                            return Answer{false, FAILED};
                        }
                        _note_right_pin(run->stored);
                        // From here as unlockVault with the unwrapped password.
                        if (run->skipped_unlock || lockout_.locked_out())
                            return Answer{false, LOCKED_OUT};
                        if (!run->keys.verified) {
                            _note_failed_unlock();
                            return Answer{false, WRONG_PASSWORD};
                        }
                        _apply_unlock(run->master.text, std::move(run->keys.service));
                        return Answer{true, QString()};
                    },
                    FailureNote::Stderr);
                Q_EMIT operationFinished(OP_PIN_UNLOCK, answer.ok, answer.message);
            },
            // Cancelled: the try stays counted (the fifth removes the PIN).
            [this, account] { _settle_pin_try(account); });
    });
}

void MainController::setPinAsync(const QString &pin)
{
    run_slot([&] {
        touch();
        if (_refuse_if_busy(OP_SET_PIN))
            return;
        if (!get_encryption_service() || !master_password_ || master_password_->isEmpty() || !active_user_id_) {
            Q_EMIT operationFinished(OP_SET_PIN, false, LOCKED);
            return;
        }
        if (pin.isEmpty()) {  // as setPin: the empty PIN removes the PIN
            removePin();
            Q_EMIT operationFinished(OP_SET_PIN, true, QString());
            return;
        }
        auto run = std::make_shared<SetPinRun>();
        run->user_id = *active_user_id_;
        run->pin.set(pin);
        run->master.set(*master_password_);
        job_->start(
            OP_SET_PIN, guarded(&run->error, [run] { run->material = pin_wrap::make(run->pin.text, run->master.text); }),
            [this, run] {
                const Answer answer = run_slot(Answer{false, FAILED}, [&] {
                    if (run->error)
                        std::rethrow_exception(run->error);
                    if (!_is_unlocked() || *active_user_id_ != run->user_id)
                        return Answer{false, CANCELLED};
                    _store_pin(std::move(run->material));
                    return Answer{true, QString()};
                });
                Q_EMIT operationFinished(OP_SET_PIN, answer.ok, answer.message);
            });
    });
}

void MainController::changeMasterPasswordAsync(const QString &old_password, const QString &new_password)
{
    run_slot([&] {
        touch();
        if (_refuse_if_busy(OP_CHANGE_MASTER))
            return;
        if (!active_user_id_) {
            Q_EMIT operationFinished(OP_CHANGE_MASTER, false, NO_ACCOUNT);
            return;
        }
        if (!get_encryption_service()) {
            Q_EMIT operationFinished(OP_CHANGE_MASTER, false, LOCKED);
            return;
        }
        // The worker decrypts with a copy of the present key, so the views'
        // reads here never share an OpenSSL context with it.
        const qint64 user_id = *active_user_id_;
        auto run = std::make_shared<ChangeRun>();
        run->user_id = user_id;
        run->old_password.set(old_password);
        run->new_password.set(new_password);
        run->current = get_encryption_service()->clone();
        DatabaseManager *db = db_;
        job_->start(
            OP_CHANGE_MASTER,
            guarded(&run->error,
                    [run, db] {
                        run->change = change_master_password_keys(*db, run->user_id, run->old_password.text,
                                                                  run->new_password.text, *run->current);
                        run->current.reset();
                    }),
            [this, run] {
                const Answer answer = run_slot(Answer{false, FAILED}, [&] {
                    if (run->error)
                        std::rethrow_exception(run->error);
                    switch (run->change.outcome) {
                    case MasterChange::Outcome::WrongPassword:
                        return Answer{false, WRONG_PASSWORD};
                    case MasterChange::Outcome::Undecryptable:
                    case MasterChange::Outcome::RolledBack:
                        return Answer{false, FAILED};
                    case MasterChange::Outcome::Committed:
                        break;
                    }
                    // The new key is the one the stored vault salt gives: it
                    // becomes current without a second derivation.
                    install_encryption(std::move(run->change.next));
                    _take_rekeyed_tokens();
                    _drop_master_password();
                    master_password_ = run->new_password.text;
                    if (isPinSet())
                        removePin();
                    return Answer{true, QString()};
                });
                Q_EMIT operationFinished(OP_CHANGE_MASTER, answer.ok, answer.message);
            },
            [this, run] {
                // Abandoned after storage committed: a PIN wraps the old
                // master password and must not outlive the change.
                if (run->change.outcome == MasterChange::Outcome::Committed)
                    _erase_pin_quietly();
            });
    });
}

void MainController::verifyMasterPasswordAsync(const QString &password)
{
    run_slot([&] {
        touch();
        if (_refuse_if_busy(OP_CHECK_MASTER))
            return;
        if (lockout_.locked_out() || !active_user_id_) {
            Q_EMIT operationFinished(OP_CHECK_MASTER, false, active_user_id_ ? LOCKED_OUT : NO_ACCOUNT);
            return;
        }
        auto run = std::make_shared<CheckRun>();
        run->user_id = *active_user_id_;
        run->password.set(password);
        DatabaseManager *db = db_;
        job_->start(
            OP_CHECK_MASTER,
            guarded(&run->error, [run, db] { run->matched = db->verify_password(run->user_id, run->password.text); }),
            [this, run] {
                const Answer answer = run_slot(Answer{false, FAILED}, [&] {
                    if (run->error)
                        std::rethrow_exception(run->error);
                    if (lockout_.locked_out())
                        return Answer{false, LOCKED_OUT};
                    if (!active_user_id_ || *active_user_id_ != run->user_id)
                        return Answer{false, CANCELLED};
                    return _note_master_check(run->matched) ? Answer{true, QString()} : Answer{false, WRONG_PASSWORD};
                });
                Q_EMIT operationFinished(OP_CHECK_MASTER, answer.ok, answer.message);
            });
    });
}

} // namespace kestrune
