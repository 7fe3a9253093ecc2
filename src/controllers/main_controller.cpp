// Construction, the simple state properties and the failure handling shared
// by every slot.
#include "controllers/main_controller_p.h"

#include "controllers/background_job.h"
#include "controllers/credential_list_model.h"
#include "controllers/health_check.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/logo_manager.h"
#include "session/accounts_cache.h"
#include "session/pin_store.h"
#include "session/settings_cache.h"

#include <QQmlEngine>
#include <SQLiteCpp/Exception.h>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cstdio>

namespace kestrune {
namespace {

const QString REASON_IO = QStringLiteral("The vault file could not be read or written.");
const QString REASON_BUSY = QStringLiteral("The vault is busy in another window; try again.");
const QString REASON_KEY_CHANGED =
    QStringLiteral("The master password was changed in another window. Unlock with the new password.");

QString storage_reason(const StorageError &error)
{
    const QString what = QString::fromUtf8(error.what());
    if (what.contains(QLatin1String("busy"), Qt::CaseInsensitive)
        || what.contains(QLatin1String("locked"), Qt::CaseInsensitive))
        return REASON_BUSY;
    return REASON_IO;
}

} // namespace

MainController::MainController(QObject *parent) : QObject(parent)
{
    // The state values already hold their initial values (member initialisers).
    last_action_ = QDateTime::currentDateTime();

    logos_ = get_logo_manager();
    if (logos_)
        connect(logos_, &LogoManager::logoUpdated, this, &MainController::logoUpdated);

    clipboard_timer_ = new QTimer(this);
    clipboard_timer_->setSingleShot(true);
    // After the delay the copied value goes, and a secret the user selected
    // (the X11 primary selection) with it.
    connect(clipboard_timer_, &QTimer::timeout, this, &MainController::_clear_secrets_from_clipboard);

    lockout_timer_ = new QTimer(this);
    connect(lockout_timer_, &QTimer::timeout, this, &MainController::_update_lockout);
    lockout_timer_->setInterval(1000);

    CredentialListModel::register_qml_type();
    credential_model_ = new CredentialListModel(&listing_.rows(), &filtered_, this);
    // Handed to the views through a property: never theirs to collect.
    QQmlEngine::setObjectOwnership(credential_model_, QQmlEngine::CppOwnership);
    db_ = &get_db_manager();
    settings_ = std::make_unique<SettingsCache>(*db_);
    accounts_ = std::make_unique<AccountsCache>(*db_);
    pins_ = std::make_unique<PinStore>(*settings_);

    active_user_id_.reset();
    registration_mode_ = false;
    _clear_listing();

    locked_ = db_->is_vault_registered();
    if (logos_)
        logos_->set_downloads_enabled(true);

    // Additions: the worker of the asynchronous slots, and the settings the
    // bridge keeps for the views (dropped on every settingsChanged; the
    // bridge's own emissions drop them first, before QML bindings re-read).
    job_ = new BackgroundJob(this);
    connect(job_, &BackgroundJob::runningChanged, this, &MainController::operationRunningChanged);
}

MainController::~MainController()
{
    // Exit while a derivation runs: wait for it (and any a lock abandoned)
    // and wipe what it made, while this object is still whole.
    job_->disconnect(this);
    job_->abandon();
    job_->settle_abandoned();
    _forget_session_pin();
    form_draft_.clear();
    _drop_master_password();
}

void MainController::touch()
{
    last_action_ = QDateTime::currentDateTime();
    action_touched_ = true;
}

void MainController::_on_slot_failure(const std::exception_ptr &error, FailureNote note)
{
    QString description;
    try {
        std::rethrow_exception(error);
    } catch (const VaultKeyChangedError &e) {
        description = QString::fromUtf8(e.what());
        Q_EMIT storageFailed(REASON_KEY_CHANGED);
        touch();
        _lock();
    } catch (const StorageError &e) {
        description = QString::fromUtf8(e.what());
        Q_EMIT storageFailed(storage_reason(e));
    } catch (const SQLite::Exception &e) {
        // A statement failed on the file itself; a broken constraint (such as
        // an e-mail already in use) is the slot's own failure, not the file's.
        description = QString::fromUtf8(e.what());
        const int code = e.getErrorCode() & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            Q_EMIT storageFailed(REASON_BUSY);
        else if (code != SQLITE_CONSTRAINT)
            Q_EMIT storageFailed(REASON_IO);
    } catch (const std::exception &e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = QStringLiteral("unknown error");
    }
    if (note == FailureNote::Stderr)
        std::fprintf(stderr, "Kestrune: unlocking failed: %s\n", description.toLocal8Bit().constData());
}

void MainController::_drop_master_password()
{
    if (master_password_) {
        // Wipe our own buffer only; a shared copy elsewhere would be detached.
        if (master_password_->isDetached() && !master_password_->isEmpty())
            OPENSSL_cleanse(master_password_->data(), std::size_t(master_password_->size()) * sizeof(QChar));
        master_password_.reset();
    }
}

void MainController::_sync_logo_downloads()
{
    if (!logos_)
        return;
    run_slot([&] {
        bool enabled = true;
        if (active_user_id_) {
            const auto value = db_->get_setting(active_user_id_, QStringLiteral("logo_downloads"),
                                                QStringLiteral("1"));
            enabled = value.value_or(QStringLiteral("1")) == QLatin1String("1");
        }
        logos_->set_downloads_enabled(enabled);
    });
}

// ---- simple state properties

QString MainController::userName() const
{
    return user_info_.value(bridge_keys::FULL_NAME).toString();
}

QString MainController::userEmail() const
{
    return user_info_.value(bridge_keys::EMAIL).toString();
}

void MainController::setIsAddingCredential(bool value)
{
    if (value == adding_)
        return;
    adding_ = value;
    Q_EMIT isAddingCredentialChanged();
}

void MainController::setIsEditing(bool value)
{
    if (value == editing_)
        return;
    editing_ = value;
    Q_EMIT isEditingChanged();
}

} // namespace kestrune
