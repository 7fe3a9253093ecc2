#pragma once
// The UI bridge, exposed to the views as uiBridge. Its properties, signals and
// slots are the views' whole contract with the rest of the program.
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include "controllers/credential_list.h"
#include "controllers/list_view_state.h"
#include "controllers/recent_confirmation.h"
#include "session/form_draft.h"
#include "controllers/key_derivations.h"
#include "database/credential_row.h"
#include "services/pin_wrap.h"
#include "session/listing.h"
#include "session/lockout.h"
#include "session/outcome.h"
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

class BackgroundJob;
class ExternalOpener;
class CredentialListModel;
class EncryptionService;
class DatabaseManager;
class HealthCheck;
class LogoManager;
class AccountsCache;
class PinStore;
class SettingsCache;

class MainController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool registrationMode READ registrationMode NOTIFY isRegisteredChanged)
    Q_PROPERTY(QVariantList allUsers READ allUsers NOTIFY isRegisteredChanged)
    Q_PROPERTY(int activeUserId READ activeUserId NOTIFY isLockedChanged)
    Q_PROPERTY(QString userName READ userName NOTIFY userInfoChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userInfoChanged)
    Q_PROPERTY(bool hidePasswordsDefault READ hidePasswordsDefault NOTIFY settingsChanged)
    Q_PROPERTY(QString currentFilter READ currentFilter WRITE setCurrentFilter NOTIFY currentFilterChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectedIdChanged)
    Q_PROPERTY(QVariantMap selectedItem READ selectedItem NOTIFY selectedItemChanged)
    Q_PROPERTY(QVariantList filteredCredentials READ filteredCredentials NOTIFY filteredCredentialsChanged)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(QVariantList sidebarFolders READ sidebarFolders NOTIFY sidebarFoldersChanged)
    Q_PROPERTY(QVariantList folderTree READ folderTree NOTIFY folderTreeChanged)
    Q_PROPERTY(QVariantMap counts READ counts NOTIFY countsChanged)
    Q_PROPERTY(bool isAddingCredential READ isAddingCredential WRITE setIsAddingCredential NOTIFY isAddingCredentialChanged)
    Q_PROPERTY(bool isEditing READ isEditing WRITE setIsEditing NOTIFY isEditingChanged)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool isPinSet READ isPinSet NOTIFY settingsChanged)
    Q_PROPERTY(int lockoutRemaining READ lockoutRemaining NOTIFY lockoutRemainingChanged)
    Q_PROPERTY(int failedAttempts READ failedAttempts NOTIFY failedAttemptsChanged)
    Q_PROPERTY(QString sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(QString sortCriteria READ sortCriteria WRITE setSortCriteria NOTIFY sortOrderChanged)
    // The sort criteria a fresh list starts with (another account chosen,
    // a new process); "name_asc" until a view writes its own.
    Q_PROPERTY(QString defaultSortCriteria READ defaultSortCriteria WRITE setDefaultSortCriteria NOTIFY sortOrderChanged)
    // Additions for the views: time of the most recent user action (auto-lock).
    Q_PROPERTY(QDateTime lastActionTime READ lastActionTime NOTIFY lastActionTimeChanged)
    // Addition for the views: the filtered credentials as a list model, reset
    // whenever filteredCredentials changes.
    Q_PROPERTY(QObject *credentialModel READ credentialModel CONSTANT)
    // Additions for the views: the folder of a filter by folder id, or -1.
    Q_PROPERTY(int currentFolderId READ currentFolderId NOTIFY currentFolderIdChanged)
    // ---- Additions: PIN lifetime, application rules, key derivations off the
    // window's thread (main_controller_pin.cpp, main_controller_settings.cpp,
    // main_controller_async.cpp).
    // The shortest PIN the views accept (setPin itself accepts any non-empty PIN).
    Q_PROPERTY(int pinMinimumLength READ pinMinimumLength CONSTANT)
    // Every preference the views show, with its default (PIN material excluded).
    Q_PROPERTY(QVariantMap settingDefaults READ settingDefaults CONSTANT)
    // The active account's values of those keys (defaults where unset), kept
    // by the bridge and read again after settingsChanged or an account change.
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)
    // When the vault locks by itself under the account's settings: map
    // idle_seconds (-1: never by idle time), on_window_leave (minimised or
    // hidden), immediate_idle_seconds (the idle time of "Immediately").
    Q_PROPERTY(QVariantMap autoLockPolicy READ autoLockPolicy NOTIFY settingsChanged)
    // Why the unlock screen asks for the master password although a PIN was
    // in use (empty otherwise).
    Q_PROPERTY(QString pinNotice READ pinNotice NOTIFY settingsChanged)
    // Tries left before wrong PINs remove the PIN (0 without a PIN), and the
    // line the unlock screen shows about them.
    Q_PROPERTY(int pinTriesLeft READ pinTriesLeft NOTIFY pinTriesLeftChanged)
    Q_PROPERTY(QString pinTriesText READ pinTriesText NOTIFY pinTriesLeftChanged)
    // An asynchronous operation is running (its answer is operationFinished).
    Q_PROPERTY(bool operationRunning READ operationRunning NOTIFY operationRunningChanged)

public:
    explicit MainController(QObject *parent = nullptr);
    ~MainController() override;

    bool registrationMode() const { return registration_mode_; }
    QVariantList allUsers() const;
    int activeUserId() const { return active_user_id_ ? int(*active_user_id_) : 0; }
    QString userName() const;
    QString userEmail() const;
    bool hidePasswordsDefault();
    QString currentFilter() const { return current_filter_; }
    void setCurrentFilter(const QString &value);
    QString searchQuery() const { return search_query_; }
    void setSearchQuery(const QString &value);
    QString selectedId() const { return selected_id_; }
    void setSelectedId(const QString &value);
    QVariantMap selectedItem() const;
    // Built from the rows at every read, its passwords and notes opened then.
    QVariantList filteredCredentials() const;
    QVariantList folders() const { return listing_.folders(); }
    QVariantList sidebarFolders() const;
    QVariantList folderTree() const;
    QVariantMap counts() const { return counts_; }
    bool isAddingCredential() const { return adding_; }
    void setIsAddingCredential(bool value);
    bool isEditing() const { return editing_; }
    void setIsEditing(bool value);
    bool isRegistered() const;
    bool isLocked() const { return locked_; }
    bool isPinSet();
    int lockoutRemaining() const { return lockout_.remaining(); }
    int failedAttempts() const { return lockout_.failed_attempts(); }
    QString sortOrder() const { return sort_order_; }
    void setSortOrder(const QString &value);
    QString sortCriteria() const { return sort_criteria_; }
    QString defaultSortCriteria() const { return view_memory_.fresh().sort_criteria; }
    void setDefaultSortCriteria(const QString &value);
    void setSortCriteria(const QString &value);
    QDateTime lastActionTime() const { return last_action_; }
    QObject *credentialModel() const;
    int currentFolderId() const { return filter_folder_id_ ? int(*filter_folder_id_) : -1; }
    // Additions (see the property block).
    static constexpr int PIN_MINIMUM_LENGTH = 6;
    int pinMinimumLength() const { return PIN_MINIMUM_LENGTH; }
    QVariantMap settingDefaults() const;
    QVariantMap settings();
    QVariantMap autoLockPolicy();
    // An unsaved credential form kept across an automatic lock (the view
    // hands it over as the lock takes it away, and asks for it back after
    // the unlock). Kept only for the active account; wiped when the session
    // ends otherwise.
    Q_INVOKABLE void keepFormDraft(const QVariantMap &form);
    Q_INVOKABLE bool hasFormDraft();
    Q_INVOKABLE QVariantMap takeFormDraft();
    QString pinNotice();
    int pinTriesLeft();
    QString pinTriesText();
    bool operationRunning() const;

Q_SIGNALS:
    void currentFilterChanged();
    void searchQueryChanged();
    void selectedIdChanged();
    void filteredCredentialsChanged();
    void countsChanged();
    void foldersChanged();
    void selectedItemChanged();
    void logoUpdated(const QString &name, const QString &path);
    void isAddingCredentialChanged();
    void isEditingChanged();
    void sidebarFoldersChanged();
    void folderTreeChanged();
    void isRegisteredChanged();
    void isLockedChanged();
    void userInfoChanged();
    void settingsChanged();
    void pinTriesLeftChanged();
    void lockoutRemainingChanged();
    void failedAttemptsChanged();
    void sortOrderChanged();
    // Additions for the views.
    void lastActionTimeChanged();
    // A slot could not read or write the vault; reason is plain words.
    void storageFailed(const QString &reason);
    // openExternal could not open what it was given (no browser, no file
    // manager): plain words naming it.
    void externalOpenFailed(const QString &message);
    // Additions for the views: folders by id, backups, generator.
    void currentFolderIdChanged();
    // The answer of an asynchronous slot. operation is the slot's name
    // without "Async"; message is empty on success, else "busy", "cancelled",
    // "locked", "locked out", "no account", "no PIN", "wrong password",
    // "wrong PIN", "PIN removed" or "failed".
    void operationFinished(const QString &operation, bool ok, const QString &message);
    void operationRunningChanged();
    // A backup copy was written, rewritten or removed: listBackups changed.
    void backupsChanged();

public Q_SLOTS:
    // sign-in and lock
    void enterRegistrationMode();
    void selectUser(int user_id);
    bool unlockVault(const QString &password);
    bool registerVault(const QString &full_name, const QString &email, const QString &password);
    // What is wrong with a new account's name and e-mail ("" when nothing):
    // checked before any key is derived; both registration slots refuse it.
    QString registrationProblem(const QString &full_name, const QString &email);
    void lockVault();
    void logout();
    void signInBack();
    // Wipes the active account from the vault and from every backup copy:
    // map copies_rewritten, copies_removed (copies that held nothing else),
    // copies_left (paths of copies that could not be rewritten).
    QVariantMap wipeAllData();
    // list model
    void setFilter(const QString &name);
    void toggleSort();
    // credentials
    void addCredential(const QVariantMap &data);
    // True once the changes are stored; false when nothing was (not the
    // account's credential, locked, deleted meanwhile, a storage fault).
    bool updateCredential(const QVariantMap &data);
    void toggleFavourite(const QString &cred_id);
    void updateCredentialFolder(const QString &cred_id, const QString &folder_name);
    void deleteCredential(const QString &cred_id);
    void permanentlyDeleteCredential(const QString &cred_id);
    void restoreCredential(const QString &cred_id);
    void purgeDeletedItems();
    // folders
    void createNewFolder(const QString &name, const QString &color = QStringLiteral("#4B5563"),
                         const QVariant &parent_id = QVariant());
    bool renameFolder(const QVariant &folder_id, const QString &new_name);
    void moveFolder(int folder_id, int new_parent_id);
    void updateFolderColor(int folder_id, const QString &color);
    void updateFolderIcon(int folder_id, const QString &icon);
    void deleteFolder(int folder_id);
    QVariantList getFolderTree() const;
    QString getFolderColor(const QString &name) const;
    // clipboard, generator, settings, backup
    void copyToClipboard(const QString &text);
    QString generateSecurePassword(int length = 16, bool use_symbols = true, bool use_numbers = true,
                                   bool use_caps = true);
    QString getSetting(const QString &key, const QString &default_value);
    QString getSetting(const QString &key);
    void setSetting(const QString &key, const QString &value);
    bool backupVault();
    // PIN and master password
    void setPin(const QString &pin);
    bool verifyPin(const QString &pin);
    void removePin();
    bool changeMasterPassword(const QString &old_password, const QString &new_password);
    // logos
    QString resolveLogo(const QString &name, const QString &website);
    // Addition for the views: empties the clipboard now if it still holds the
    // text this program put there (clear_clipboard_on_exit).
    void clearCopiedClipboard();
    // Addition for the views: position of a credential id in filteredCredentials,
    // or -1, so a view can follow the selection without converting the list.
    int filteredIndexOf(const QString &cred_id) const;
    // Additions: the master password checked against the stored hash (a
    // wrong one counts toward the lockout, as a wrong unlock does).
    bool verifyMasterPassword(const QString &password);
    // The master password was confirmed by this account's session within
    // the last two minutes: the PIN settings do not ask for it again.
    bool masterPasswordConfirmedRecently();
    // Additions: the slow slots' asynchronous forms. The key derivations run
    // on a worker; the state changes afterwards on this thread with the
    // signals of the synchronous slot, then operationFinished answers.
    void registerVaultAsync(const QString &full_name, const QString &email, const QString &password);
    void unlockVaultAsync(const QString &password);
    void unlockWithPinAsync(const QString &pin);
    void setPinAsync(const QString &pin);
    void changeMasterPasswordAsync(const QString &old_password, const QString &new_password);
    void verifyMasterPasswordAsync(const QString &password);

    // -- one-time codes (main_controller_totp.cpp) --
    // The current code of the credential's first otpauth://totp/ notes line:
    // ok, code, remaining (seconds left in the period), period, label, error
    // (a plain reason when the line is malformed; empty when there is none).
    QVariantMap totpCode(const QString &id);
    // Copies the current code like a password (same clipboard rules and
    // clearing); false when there is no code.
    bool copyTotp(const QString &id);
    // -- end one-time codes --
    // Additions for the views: folders told apart by id, restore from a
    // backup, and the generator's further modes.
    // Filters the list to one folder (currentFilter reports its name);
    // an id that is not one of the account's folders changes nothing.
    void setFilterFolder(int folderId);
    // The folder pickers' entries, in tree order with their paths (maps of
    // id, label, depth), without excludeSubtreeOf and its sub-folders (0: none).
    QVariantList folderChoices(int excludeSubtreeOf);
    // Opens an http(s) link in the browser or a local folder (a path or a
    // file:// URL) in the file manager; false at once for anything else.
    bool openExternal(const QString &url);
    // The backups that hold the active account, newest first: maps file,
    // created, size, kind.
    QVariantList listBackups();
    // Puts the active account's own folders, credentials and settings of file
    // (one of listBackups) back after checking masterPassword (counted as a
    // wrong unlock is), leaving other accounts untouched, then returns to the
    // account chooser. Map ok, error, safety_copy, restored. Without the
    // master password: ok false, "The master password is needed.". error
    // "other_password": the copy was made under another master password;
    // ask for it and call again with copyPassword.
    QVariantMap restoreBackup(const QString &file);
    QVariantMap restoreBackup(const QString &file, const QString &masterPassword,
                              const QString &copyPassword = QString());
    // As generateSecurePassword, optionally without the look-alikes Il1O0.
    QString generatePassword(int length, bool use_symbols, bool use_numbers, bool use_caps,
                             bool avoid_lookalikes);
    // words words from the passphrase list joined by separator ("" when the
    // count or separator is not allowed).
    QString generatePassphrase(int words, const QString &separator);
    // The generator rules the views offer: min_length, max_length,
    // default_length, min_words, max_words, separators, list_size.
    QVariantMap passphraseLimits() const;
    // The length the generator starts at over a password of currentLength
    // characters: at least the default length.
    int generatorStartLength(int currentLength) const;

private Q_SLOTS:
    // Timer targets; private slots so they can also be invoked by name.
    void _update_lockout();
    void _clear_clipboard();

private:
    void load_from_db();
    void update_models();
    void touch();  // refreshes the time of the most recent user action

    // Runs a slot body; any exception becomes the slot's failure result and
    // is reported by _on_slot_failure. Nested calls share one scope, so
    // lastActionTimeChanged is emitted at most once per outermost slot call.
    class SlotScope;
    enum class FailureNote { Quiet, Stderr };
    template <typename R, typename F>
    R run_slot(R failure, F &&body, FailureNote note = FailureNote::Quiet);
    template <typename F>
    void run_slot(F &&body);
    void _on_slot_failure(const std::exception_ptr &error, FailureNote note);

    void _lock();                 // what lockVault does, without the action time
    // The list's filter, search, sort and selection: kept at the end of a
    // session, and what the next session of an account starts from.
    ListViewState _view_state() const;
    void _show_view_state(const ListViewState &state);
    void _begin_view_state(qint64 account);   // before the account's rows are listed
    // After: the kept selection when its row is listed, and the filter by a
    // folder only while the folder exists.
    void _restore_selection(const QString &id);
    QString pending_selection_;
    void _drop_master_password();
    void _sync_logo_downloads();  // follows the active account's logo_downloads
    bool _is_unlocked() const { return !locked_ && active_user_id_.has_value(); }
    // The active account's credential with this id (as loaded), or nullptr.
    const CredentialRow *_own_credential(const QString &cred_id) const;
    bool _owns_folder(qint64 folder_id) const;
    QVariant _folder_ref(const QString &folder_name);  // folder id or null
    QVariant _folder_ref_by_id(const QVariant &folder_id) const;  // an own folder's id or null
    void _clear_listing();
    void _emit_plan(outcome::Plan plan);  // the notifications of a plan, in order
    void _announce_selection();  // selectedItemChanged, or the selection cleared
    // An edit of one credential: the change counter before the write, and
    // the row read again and shown (a full reload when another writer came
    // in between).
    void _note_listing_read();
    std::optional<quint32> _before_write() const;
    void _show_credential(qint64 cred_id, std::optional<quint32> before);
    void _put_row(qint64 cred_id, std::optional<CredentialRow> row);
    int _filtered_at(int position) const;  // index in filtered_, or -1
    // Replaces the filtered positions; resets the list model. No signal of
    // the bridge.
    void _set_filtered(std::vector<int> filtered);
    // Additions: unlock's two outcomes, shared by the synchronous and the
    // asynchronous forms so both change state and signal alike.
    void _note_failed_unlock();
    bool _note_master_check(bool matched);  // verifyMasterPassword's counting
    // What registration does once the new account's key is current, on
    // both the synchronous and the asynchronous path.
    void _apply_registration(qint64 id, const QString &password, const QString &full_name, const QString &email);
    void _apply_unlock(const QString &password, std::unique_ptr<EncryptionService> service,
                       std::optional<PrefetchedListing> listing = std::nullopt);
    // PIN material: in memory (pin_persist "0") or in the settings.
    qint64 _account() const;  // the active account, or 0
    SettingsCache &_settings();  // the active account's
    PinStore &_pins();
    void _emit_pin_settings_changed();
    bool _session_pin();  // the PIN in use lives in memory
    pin_wrap::Material _pin_for_unlock();  // a copy of the PIN in use, or empty
    void _store_pin(pin_wrap::Material material);
    void _note_wrong_pin(bool stored);
    void _note_right_pin(bool stored);
    // Counts a PIN try of account before its check runs; false (the PIN
    // removed, the views told) when the tries were used up.
    bool _count_pin_try(qint64 account, bool stored);
    // A counted PIN try of account ended without a right PIN (when account
    // is still the active one).
    void _settle_pin_try(qint64 account);
    void _forget_session_pin();
    void _erase_pin_quietly();  // memory and file, no signal
    void _apply_pin_persist(const QString &value);
    void _after_unlock_pin_state();
    // After a committed master-password change: the rows take the new
    // tokens, which only the new key opens (list signals only when the set
    // of rows changed meanwhile).
    void _take_rekeyed_tokens();
    // Async machinery: waits for a running operation and discards it.
    void _abandon_operation();
    bool _refuse_if_busy(const QString &operation);

    // -- one-time codes (main_controller_totp.cpp) --
    // The decrypted notes of a loaded row: the one place the codes read them.
    QString _credential_notes(const CredentialRow &row) const;
    // Copies the row's current code; false when it has none.
    bool _copy_totp_code(const CredentialRow &row);
    // -- end one-time codes --

    // ---- Secrets on demand. The rows keep the stored tokens only; a
    // password or notes field is opened when it is handed over (a record for
    // the views, a copy, a re-encryption) and wiped right after.
public Q_SLOTS:
    // Copies one field of a credential of the active account -- "password",
    // "username", "email", "website" or "totp" -- to the clipboard under the
    // rules of copyToClipboard. False when nothing was copied (no such
    // credential, an empty field, a field that did not decrypt).
    bool copyField(const QString &cred_id, const QString &field);

private:
    // The password or notes of a credential as loaded, opened now under the
    // current encryption service ("[Locked]" without one). Lives on the
    // caller's stack and is wiped when it goes: use it within one call.
    OpenedField _open_field(const CredentialRow &row, CredentialRow::Token field) const;
    // copyToClipboard's rules: the text with the secret hints, its digest,
    // the clearing timer. False for an empty text or no clipboard.
    bool _put_on_clipboard(const QString &text);
    // At lock: empties the clipboard if it still holds what was copied, and
    // the X11 primary selection if it holds a copied or shown secret.
    void _clear_secrets_from_clipboard();
    // Replaces the rows with a listing whose index is already built.
    // What load_from_db does with a listing read ahead (folders without the
    // pseudo-folder).
    void _show_listing(QVariantList folders, CredentialRows rows, credential_list::Index index);
    // ---- end of secrets on demand

    // state, in construction order
    QString current_filter_ = QStringLiteral("All");
    QString search_query_;
    QString selected_id_;
    std::vector<int> filtered_;  // positions in listing_.rows()
    QVariantMap counts_;
    bool adding_ = false;
    bool editing_ = false;
    bool locked_ = true;
    Lockout lockout_;
    std::optional<QString> master_password_;
    QVariantMap user_info_;
    QString sort_order_ = QStringLiteral("AZ");
    QString sort_criteria_ = QStringLiteral("name_asc");
    LogoManager *logos_ = nullptr;
    QTimer *clipboard_timer_ = nullptr;
    QTimer *lockout_timer_ = nullptr;
    DatabaseManager *db_ = nullptr;
    std::optional<qint64> active_user_id_;
    bool registration_mode_ = false;
    Listing listing_;  // the active account's rows, their index and folders
    std::optional<quint32> listing_counter_;  // the file's change counter the listing is of
    QDateTime last_action_;
    QByteArray clipboard_digest_;  // SHA-256 of the text last copied
    CredentialListModel *credential_model_ = nullptr;
    int slot_depth_ = 0;
    bool action_touched_ = false;
    std::optional<qint64> filter_folder_id_;  // the filter is this folder, by id
    ListViewMemory view_memory_;
    FormDraft form_draft_;
    // Additions (PIN lifetime, settings kept for the views, async operations).
    std::unique_ptr<SettingsCache> settings_;
    std::unique_ptr<AccountsCache> accounts_;
    std::unique_ptr<PinStore> pins_;
    RecentConfirmation master_confirmed_;
    ExternalOpener *opener_ = nullptr;  // made on first use, a child
    BackgroundJob *job_ = nullptr;

    // ---- Additions: password strength and the health report
    // (main_controller_health.cpp). The last report, kept until the vault
    // locks; whether a check is running.
    Q_PROPERTY(QVariantMap healthReport READ healthReport NOTIFY healthReportChanged)
    Q_PROPERTY(bool healthCheckRunning READ healthCheckRunning NOTIFY healthCheckRunningChanged)
    // A credential was added, changed, moved to or from the bin since the
    // last report's check started: its findings may be out of date.
    Q_PROPERTY(bool healthReportOutdated READ healthReportOutdated NOTIFY healthReportOutdatedChanged)
    // A master password scored below this needs the user's confirmation.
    Q_PROPERTY(int masterPasswordConfirmBelow READ masterPasswordConfirmBelow CONSTANT)

public:
    QVariantMap healthReport() const { return health_report_; }
    int masterPasswordConfirmBelow() const;
    bool healthCheckRunning() const { return health_check_ != nullptr; }
    bool healthReportOutdated() const { return health_outdated_; }

Q_SIGNALS:
    void healthProgress(int done, int total);
    void healthReportReady(const QVariantMap &report);
    void healthReportChanged();
    void healthCheckRunningChanged();
    void healthReportOutdatedChanged();

public Q_SLOTS:
    // score 0-4, guesses_log10, crack_time and warning; works locked too.
    QVariantMap passwordStrength(const QString &password, const QVariantList &userInputs);
    // Starts the check over the unlocked account (a running one starts over).
    void startHealthCheck();
    void cancelHealthCheck();

private:
    // Cancels a running check and drops its results and the last report.
    void _stop_health_check();
    void _set_health_report(const QVariantMap &report);
    std::unique_ptr<HealthCheck> health_check_;
    QVariantMap health_report_;
    // What the rows were when the running or last check started (ids,
    // update times, bin state), to tell whether the report is outdated.
    QByteArray health_rows_at_start_;
    QByteArray health_rows_of_report_;
    bool health_outdated_ = false;
    void _update_health_outdated();

    // ---- Import and export (main_controller_transfer.cpp). `file` is a
    // local path or a file:// URL; each answers a map with `ok` and `error`.
public Q_SLOTS:
    QVariantMap previewImport(const QString &file);
    // The preview read with the columns chosen for a generic file (an
    // empty mapping: the recognised format's own, or the first guess).
    QVariantMap previewImport(const QString &file, const QVariantMap &mapping);
    QVariantMap importCredentials(const QString &file, const QVariantMap &mapping);
    QVariantMap exportCredentials(const QString &file, const QString &masterPassword);
    // options: "password" and "key_file" (a path) open a KeePass file (for
    // one, the two-argument forms read their map as these options); the
    // results add "history" and "attachments" (counts).
    QVariantMap previewImport(const QString &file, const QVariantMap &mapping, const QVariantMap &options);
    QVariantMap importCredentials(const QString &file, const QVariantMap &mapping, const QVariantMap &options);
    // options: "format" "csv" (the default) or "kdbx"; for "kdbx" the new
    // file's "password" and optional "key_file" (a path).
    QVariantMap exportCredentials(const QString &file, const QString &masterPassword, const QVariantMap &options);
    // Whether an export to file (a path or a file:// URL) would replace an
    // existing file (the views ask "Replace?" first).
    bool exportTargetExists(const QString &file);
    // The file name the save dialog starts with: kestrune-export-DATE.csv.
    QString suggestedExportName();

private:
    // The master password against the stored hash; a wrong one counts
    // toward the lockout as a wrong unlock does.
    bool _check_master_password(const QString &password, QString *reason);
    // The copy of the vault taken before an import stores anything; its
    // path, or empty when none could be made.
    QString _backup_before_import();
};

} // namespace kestrune
