// Sign-in and lock lifecycle: registration, choosing an account, unlocking
// under the lockout, locking, logging out, going back, wiping.
#include "controllers/main_controller_p.h"

#include "core/config.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"

#include <future>
#include <memory>
#include <optional>

namespace kestrune {
namespace {
constexpr int LOCKOUT_ATTEMPTS = config::DEFAULT_LOCKOUT_ATTEMPTS;  // 5
constexpr int LOCKOUT_SECONDS = config::DEFAULT_LOCKOUT_TIME;       // 30
static_assert(LOCKOUT_ATTEMPTS == 5 && LOCKOUT_SECONDS == 30);

// What load_from_db reads, read ahead of the key.
struct PrefetchedListing {
    QVariantList folders;
    CredentialRows rows;
    credential_list::Index index;
};

PrefetchedListing prefetch_listing(DatabaseManager &db, qint64 user_id)
{
    PrefetchedListing out;
    out.folders = db.get_all_folders(user_id);
    out.rows = db.get_all_credentials(user_id);
    out.index = credential_list::build_index(out.rows);
    return out;
}
} // namespace

void MainController::_show_listing(QVariantList folders, CredentialRows rows, credential_list::Index index)
{
    run_slot([&] {
        QVariantList all{QVariantMap{{bridge_keys::NAME, bridge_keys::NO_FOLDER_NAME},
                                     {bridge_keys::COLOR, bridge_keys::DEFAULT_COLOR}}};
        all.append(std::move(folders));
        folders_ = std::move(all);
        _set_credentials(std::move(rows), std::move(index));
        update_models();
        Q_EMIT foldersChanged();
        Q_EMIT sidebarFoldersChanged();
        Q_EMIT folderTreeChanged();
    });
}

bool MainController::isRegistered() const
{
    return const_cast<MainController *>(this)->run_slot(false, [&] { return db_->is_vault_registered(); });
}

QVariantList MainController::allUsers() const
{
    return const_cast<MainController *>(this)->run_slot(QVariantList(), [&] { return db_->get_all_users(); });
}

void MainController::enterRegistrationMode()
{
    run_slot([&] {
        registration_mode_ = true;
        Q_EMIT isRegisteredChanged();
    });
}

bool MainController::registerVault(const QString &full_name, const QString &email, const QString &password)
{
    return run_slot(false, [&] {
        touch();
        const qint64 id = db_->register_vault(full_name, email, password);
        if (id <= 0)
            return false;
        active_user_id_ = id;
        initialize_encryption(password, id);
        _drop_master_password();
        master_password_ = password;
        user_info_ = QVariantMap{{bridge_keys::FULL_NAME, full_name}, {bridge_keys::EMAIL, email}};
        locked_ = false;
        registration_mode_ = false;
        _sync_logo_downloads();
        Q_EMIT isRegisteredChanged();
        Q_EMIT isLockedChanged();
        Q_EMIT userInfoChanged();
        load_from_db();
        return true;
    });
}

void MainController::selectUser(int user_id)
{
    run_slot([&] {
        // Choosing an account never leaves another one's secrets and lists
        // behind: an unlocked vault is locked first.
        if (_is_unlocked()) {
            touch();
            _lock();
        }
        active_user_id_ = user_id;
        _sync_logo_downloads();
        if (const auto info = db_->get_user_info(user_id)) {
            user_info_ = *info;
            Q_EMIT userInfoChanged();
        }
        Q_EMIT isLockedChanged();
    });
}

bool MainController::unlockVault(const QString &password)
{
    return run_slot(
        false,
        [&] {
            touch();
            if (lockout_remaining_ > 0 || !active_user_id_)
                return false;
            const qint64 user_id = *active_user_id_;
            // The field key's PBKDF2 derivation and the Argon2 check of the
            // password are both slow and independent: the key is derived on
            // another thread meanwhile, and becomes current only once the
            // password is verified. A key derived from a wrong password is
            // wiped unused (the future waits for the thread on every path).
            const QByteArray salt = encryption_salt_for(user_id);
            std::future<std::unique_ptr<EncryptionService>> derived = std::async(
                std::launch::async, [password, salt] { return std::make_unique<EncryptionService>(password, salt); });
            if (!db_->verify_password(user_id, password)) {
                derived.wait();
                ++failed_attempts_;
                Q_EMIT failedAttemptsChanged();
                if (failed_attempts_ >= LOCKOUT_ATTEMPTS)
                    _start_lockout();
                return false;
            }
            // The listing needs no key (it decrypts nothing): it is read
            // while the derivation (600000 PBKDF2 rounds, as long as the
            // Argon2 check or longer) is still running.
            std::optional<PrefetchedListing> read;
            try {
                read = prefetch_listing(*db_, user_id);
            } catch (...) {
                // Read again below, so that the failure is met as any reload's.
            }
            install_encryption(derived.get());
            _drop_master_password();
            master_password_ = password;
            locked_ = false;
            failed_attempts_ = 0;
            _sync_logo_downloads();
            if (read)
                _show_listing(std::move(read->folders), std::move(read->rows), std::move(read->index));
            else
                load_from_db();
            Q_EMIT isLockedChanged();
            Q_EMIT failedAttemptsChanged();
            return true;
        },
        FailureNote::Stderr);
}

void MainController::_start_lockout()
{
    lockout_remaining_ = LOCKOUT_SECONDS;
    Q_EMIT lockoutRemainingChanged();
    lockout_timer_->start(1000);
}

void MainController::_update_lockout()
{
    if (lockout_remaining_ > 0) {
        --lockout_remaining_;
        Q_EMIT lockoutRemainingChanged();
    }
    if (lockout_remaining_ <= 0) {
        lockout_timer_->stop();
        failed_attempts_ = 0;
        Q_EMIT failedAttemptsChanged();
    }
}

void MainController::_lock()
{
    // First, while the shown credential can still be opened to recognise it.
    _clear_secrets_from_clipboard();
    locked_ = true;
    _drop_master_password();
    clear_encryption();
    _set_credentials({});
    folders_.clear();
    counts_.clear();
    selected_id_.clear();
    Q_EMIT filteredCredentialsChanged();
    Q_EMIT foldersChanged();
    Q_EMIT sidebarFoldersChanged();
    Q_EMIT folderTreeChanged();
    Q_EMIT countsChanged();
    Q_EMIT selectedIdChanged();
    Q_EMIT selectedItemChanged();
    Q_EMIT isLockedChanged();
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
        _lock();
        active_user_id_.reset();
        registration_mode_ = false;
        _sync_logo_downloads();
        Q_EMIT isLockedChanged();
        Q_EMIT isRegisteredChanged();
        Q_EMIT userInfoChanged();
    });
}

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

void MainController::wipeAllData()
{
    run_slot([&] {
        touch();
        if (active_user_id_)
            db_->wipe_user_data(*active_user_id_);
        _set_credentials({});
        folders_.clear();
        counts_.clear();
        selected_id_.clear();
        _drop_master_password();
        active_user_id_.reset();
        clear_encryption();
        _sync_logo_downloads();
        Q_EMIT isRegisteredChanged();
        Q_EMIT isLockedChanged();
        Q_EMIT userInfoChanged();
        Q_EMIT countsChanged();
        Q_EMIT foldersChanged();
        Q_EMIT sidebarFoldersChanged();
        Q_EMIT folderTreeChanged();
        Q_EMIT filteredCredentialsChanged();
        Q_EMIT selectedIdChanged();
        Q_EMIT selectedItemChanged();
    });
}

} // namespace kestrune
