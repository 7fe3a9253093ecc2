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
#include "database/credential_row.h"
#include <exception>
#include <optional>
#include <vector>

namespace kestrune {

class CredentialListModel;
class DatabaseManager;
class LogoManager;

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
    // Additions for the views: time of the most recent user action (auto-lock).
    Q_PROPERTY(QDateTime lastActionTime READ lastActionTime NOTIFY lastActionTimeChanged)
    // Addition for the views: the filtered credentials as a list model, reset
    // whenever filteredCredentials changes.
    Q_PROPERTY(QObject *credentialModel READ credentialModel CONSTANT)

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
    QVariantList folders() const { return folders_; }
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
    int lockoutRemaining() const { return lockout_remaining_; }
    int failedAttempts() const { return failed_attempts_; }
    QString sortOrder() const { return sort_order_; }
    void setSortOrder(const QString &value);
    QString sortCriteria() const { return sort_criteria_; }
    void setSortCriteria(const QString &value);
    QDateTime lastActionTime() const { return last_action_; }
    QObject *credentialModel() const;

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
    void lockoutRemainingChanged();
    void failedAttemptsChanged();
    void sortOrderChanged();
    // Additions for the views.
    void lastActionTimeChanged();
    // A slot could not read or write the vault; reason is plain words.
    void storageFailed(const QString &reason);

public Q_SLOTS:
    // sign-in and lock
    void enterRegistrationMode();
    void selectUser(int user_id);
    bool unlockVault(const QString &password);
    bool registerVault(const QString &full_name, const QString &email, const QString &password);
    void lockVault();
    void logout();
    void signInBack();
    void wipeAllData();
    // list model
    void setFilter(const QString &name);
    void toggleSort();
    // credentials
    void addCredential(const QVariantMap &data);
    void updateCredential(const QVariantMap &data);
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

private Q_SLOTS:
    // Timer targets; private slots so they can also be invoked by name.
    void _update_lockout();
    void _clear_clipboard();

private:
    void load_from_db();
    void update_models();
    void _start_lockout();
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
    void _drop_master_password();
    void _sync_logo_downloads();  // follows the active account's logo_downloads
    bool _is_unlocked() const { return !locked_ && active_user_id_.has_value(); }
    // The active account's credential with this id (as loaded), or nullptr.
    const CredentialRow *_own_credential(const QString &cred_id) const;
    bool _owns_folder(qint64 folder_id) const;
    QVariant _folder_ref(const QString &folder_name);  // folder id or null
    void _set_credentials(CredentialRows credentials);  // keeps the index in step
    // Replaces the filtered positions; resets the list model. No signal of
    // the bridge.
    void _set_filtered(std::vector<int> filtered);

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
    // Copies the credential's current one-time code; false when it has none.
    bool _copy_totp_code(const CredentialRow &row);
    // copyToClipboard's rules: the text with the secret hints, its digest,
    // the clearing timer. False for an empty text or no clipboard.
    bool _put_on_clipboard(const QString &text);
    // At lock: empties the clipboard if it still holds what was copied, and
    // the X11 primary selection if it holds a copied or shown secret.
    void _clear_secrets_from_clipboard();
    // Replaces the rows with a listing whose index is already built.
    void _set_credentials(CredentialRows credentials, credential_list::Index index);
    // What load_from_db does with a listing read ahead (folders without the
    // pseudo-folder).
    void _show_listing(QVariantList folders, CredentialRows rows, credential_list::Index index);
    // ---- end of secrets on demand

    // state, in construction order
    QString current_filter_ = QStringLiteral("All");
    QString search_query_;
    QString selected_id_;
    std::vector<int> filtered_;  // positions in credentials_
    QVariantMap counts_;
    bool adding_ = false;
    bool editing_ = false;
    bool locked_ = true;
    int failed_attempts_ = 0;
    int lockout_remaining_ = 0;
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
    QVariantList folders_;
    CredentialRows credentials_;
    QDateTime last_action_;
    QByteArray clipboard_digest_;  // SHA-256 of the text last copied
    credential_list::Index index_;  // of credentials_, rebuilt whenever it is replaced
    CredentialListModel *credential_model_ = nullptr;
    int slot_depth_ = 0;
    bool action_touched_ = false;
};

} // namespace kestrune
