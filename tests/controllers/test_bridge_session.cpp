// Sign-in and lock lifecycle of the bridge, driven through its meta-object.
// Runs in declaration order on one vault: it starts empty.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTimer>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The tests compare recorded signal names as one ordered list, so the order here is part of the
// contract. lockVault, logout, signInBack and selectUser on an open vault must all start with this
// run; when the key was changed elsewhere, storageFailed comes before it. wipeAllData has an order
// of its own and doesn't use this list.
const QStringList LOCK_SIGNALS{"filteredCredentialsChanged", "foldersChanged",     "sidebarFoldersChanged",
                               "folderTreeChanged",          "countsChanged",      "selectedIdChanged",
                               "selectedItemChanged",        "isLockedChanged"};
// The run of signals sent when a session's data is loaded. Registering sends it after the account
// and lock signals, while unlocking sends it before isLockedChanged. Unlike LOCK_SIGNALS it has no
// selectedIdChanged.
const QStringList RELOAD_SIGNALS{"countsChanged",   "filteredCredentialsChanged", "selectedItemChanged",
                                 "foldersChanged",  "sidebarFoldersChanged",      "folderTreeChanged"};

// Opens its own read-only connection to the vault file, so the answer shows what was stored and
// not what the bridge holds in memory. The statement must have one placeholder, which takes id,
// and must return a row; a COUNT(*) query does so even when nothing matches.
int rows(const QString &sql, qint64 id)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, sql.toStdString());
    // SQLite numbers parameters from 1 but columns from 0. The cast picks one bind overload:
    // qint64 is long long, which on some platforms is a different type from int64_t and would make
    // the call ambiguous.
    st.bind(1, static_cast<int64_t>(id));
    st.executeStep();
    return st.getColumn(0).getInt();
}

// Finds the timer by its kind, because it is reached only as a child object: the countdown
// repeats, so it is the one that isn't single-shot. The first match is returned, so a second
// repeating timer under the bridge would make the result depend on child order. Callers use the
// pointer without a null check.
QTimer *lockout_timer(QObject *bridge)
{
    for (QTimer *t : bridge->findChildren<QTimer *>()) {
        if (!t->isSingleShot())
            return t;
    }
    return nullptr;
}

// Everything written to the standard error stream while fn runs.
template <typename Fn>
QByteArray capture_stderr(Fn &&fn)
{
    const QString path = make_temp_dir("stderr") + "/err.txt";
    // Text already waiting in the stdio buffer belongs to the real stream. Without this flush it
    // would come out after the switch and land in the captured file.
    std::fflush(stderr);
    // Keeps the original stream open under a second descriptor, so that it can be put back
    // afterwards. Working on descriptor 2 itself catches output whether it is written through
    // stdio or directly.
    const int saved = dup(2);
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 now refers to the file by itself, which is why the one returned by open can be
    // closed straight away.
    dup2(fd, 2);
    ::close(fd);
    // The caller's lambda only stores its result and leaves the checks for later, so the message
    // of a failing check goes to the real stream and not into the capture.
    fn();
    // Pushes what fn left in the buffer into the file while descriptor 2 still points there; after
    // the next step it would go to the terminal and be missing from the result.
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    return read_file(path);
}

} // namespace

// State passes between the slots through the vault file and first_id, not through the bridge,
// which init builds anew for each slot and each data row. register_unlocks_with_signals_in_order
// creates the account that first_id names, and
// lock_keeps_account_and_tells_the_views_the_selection_is_gone gives it the single credential that
// later slots count. key_changed_elsewhere_locks_the_vault overwrites that account's salt, so it
// has to stay behind the slots that unlock it, and the last slot removes all accounts. Moving a
// slot or running one alone can therefore break it.
class TestBridgeSession : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    QString password = QStringLiteral("correct horse");
    // Set once, when Ada is registered, and used by the later slots to choose her again. The
    // starting 0 can't be mistaken for an account, since activeUserId reads 0 when nobody is
    // chosen.
    qint64 first_id = 0;

    // The slot is looked up by its name as a string, so renaming it on the bridge shows when the
    // tests run, not when they compile. False alone doesn't tell a wrong password from a lockout,
    // a missing account or a storage failure; the tests read failedAttempts beside it.
    bool unlock(const QString &pw) { return call<bool>(bridge.get(), "unlockVault", pw); }
    // QObject::property gives an invalid QVariant for an unknown name, and that converts to false
    // or 0. A mistyped name therefore reads as a plain value instead of failing.
    bool prop_bool(const char *name) { return bridge->property(name).toBool(); }
    int prop_int(const char *name) { return bridge->property(name).toInt(); }

private Q_SLOTS:
    // Only the bridge is renewed. Once the vault holds an account a new bridge starts locked with
    // nobody chosen, which is why most later slots begin with selectUser.
    void init() { bridge = std::make_unique<MainController>(); }
    void cleanup() { bridge.reset(); }

    // Has to run first: as soon as one account is stored, a new bridge reports itself locked and
    // registered, as the second controller in the registration test shows. With no account there
    // is nothing to unlock, so isLocked is false here.
    void fresh_bridge_on_empty_vault()
    {
        QCOMPARE(prop_bool("isLocked"), false);
        QCOMPARE(prop_bool("isRegistered"), false);
        QCOMPARE(prop_int("activeUserId"), 0);
        QCOMPARE(bridge->property("userName").toString(), QString());
        QCOMPARE(bridge->property("userEmail").toString(), QString());
        QCOMPARE(bridge->property("currentFilter").toString(), QString("All"));
        QCOMPARE(bridge->property("sortOrder").toString(), QString("AZ"));
        QCOMPARE(bridge->property("sortCriteria").toString(), QString("name_asc"));
        QCOMPARE(bridge->property("allUsers").toList(), QVariantList());
        QCOMPARE(prop_bool("isPinSet"), false);
        QCOMPARE(prop_bool("hidePasswordsDefault"), true);
        QVERIFY(bridge->property("lastActionTime").toDateTime().isValid());
    }

    // No account is active, so even this refusal leaves failedAttempts at 0 and can't bring the
    // lockout nearer. logout_forgets_the_account expects the same after a logout.
    void unlock_without_account_is_refused_and_not_counted()
    {
        QCOMPARE(unlock(password), false);
        QCOMPARE(prop_int("failedAttempts"), 0);
    }

    void writing_isEditing_twice_signals_once()
    {
        QSignalSpy spy(bridge.get(), SIGNAL(isEditingChanged()));
        // setProperty returns true when the property exists and takes the value's type, whether or
        // not the value changed. Only the spy's count shows that the second write was recognised
        // as no change.
        QVERIFY(bridge->setProperty("isEditing", true));
        QVERIFY(bridge->setProperty("isEditing", true));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(prop_bool("isEditing"), true);
    }

    void register_unlocks_with_signals_in_order()
    {
        call_void(bridge.get(), "enterRegistrationMode");
        QCOMPARE(prop_bool("registrationMode"), true);
        // Attached after enterRegistrationMode, so the signals of that call stay out of the list
        // compared below.
        SignalRecorder rec(bridge.get());
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Ada Lovelace"), unique_email("ada"), password));
        QCOMPARE(rec.names(), QStringList({"isRegisteredChanged", "isLockedChanged", "userInfoChanged"})
                                  + RELOAD_SIGNALS + QStringList{"lastActionTimeChanged"});
        first_id = prop_int("activeUserId");
        QVERIFY(first_id > 0);
        QCOMPARE(prop_bool("isLocked"), false);
        QCOMPARE(prop_bool("registrationMode"), false);
        QCOMPARE(bridge->property("userName").toString(), QString("Ada Lovelace"));
        QVERIFY(get_encryption_service() != nullptr);
        QCOMPARE(bridge->property("folders").toList().size(), 1);  // the pseudo-folder
        // The sidebar list leaves the pseudo-folder out, so a new account has 1 entry in folders
        // and 0 here.
        QCOMPARE(bridge->property("sidebarFolders").toList().size(), 0);
        QCOMPARE(bridge->property("counts").toMap().value("All").toInt(), 0);

        // A second bridge on the same vault starts locked although the first has a session open:
        // the lock state belongs to each bridge, while isRegistered and allUsers come from the
        // stored accounts.
        MainController second;
        QCOMPARE(second.property("isLocked").toBool(), true);
        QCOMPARE(second.property("isRegistered").toBool(), true);
        QCOMPARE(second.property("allUsers").toList().size(), 1);
    }

    // The second registration differs in name and password and shares only the email, so the email
    // alone must cause the refusal. The session opened for One has to survive it: same active
    // account, same name, still unlocked.
    void duplicate_email_registration_changes_nothing()
    {
        const QString email = unique_email("dup");
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("One"), email, password));
        const int active = prop_int("activeUserId");
        SignalRecorder rec(bridge.get());
        QCOMPARE(call<bool>(bridge.get(), "registerVault", QString("Two"), email, QString("other")), false);
        // The activity signal is filtered out, so the check holds whether or not a refused call
        // counts as activity.
        QCOMPARE(rec.names_without({"lastActionTimeChanged"}), QStringList());
        QCOMPARE(prop_int("activeUserId"), active);
        QCOMPARE(bridge->property("userName").toString(), QString("One"));
        QCOMPARE(prop_bool("isLocked"), false);
    }

    // Walks through the whole life of the lockout: four wrong passwords don't start it, a right
    // one clears the count, five in a row start 30 seconds, and the thirtieth tick ends it. The
    // ticks are made by calling the timer's slot directly, so the test needn't wait half a minute.
    void lockout_counts_refuses_and_ends_after_thirty_ticks()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        QCOMPARE(prop_bool("isLocked"), true);
        clear_encryption();  // an earlier test's bridge may have left one current
        // Four is one short of the limit, so the count stands at 4 with no lockout yet.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(unlock(QString("wrong %1").arg(i)), false);
        QCOMPARE(prop_int("failedAttempts"), 4);
        QCOMPARE(prop_int("lockoutRemaining"), 0);
        // A key derived from a wrong password never becomes the current one.
        QVERIFY(get_encryption_service() == nullptr);
        // The right password sets the count back to 0. Otherwise the next round would reach the
        // limit at its first wrong try (4 + 1) and not at its fifth.
        QVERIFY(unlock(password));
        QCOMPARE(prop_int("failedAttempts"), 0);

        call_void(bridge.get(), "lockVault");
        for (int i = 0; i < 5; ++i)
            QCOMPARE(unlock(QString("wrong %1").arg(i)), false);
        QCOMPARE(prop_int("failedAttempts"), 5);
        QCOMPARE(prop_int("lockoutRemaining"), 30);
        QVERIFY(lockout_timer(bridge.get())->isActive());
        QCOMPARE(lockout_timer(bridge.get())->interval(), 1000);

        // The password is right, so the running lockout is the only reason for the refusal.
        QCOMPARE(unlock(password), false);  // refused during the lockout, not counted
        QCOMPARE(prop_int("failedAttempts"), 5);

        // 30 - 29 leaves 1 second. failedAttempts stays at 5 until the countdown reaches 0, and
        // then both are reset in the same tick.
        for (int i = 0; i < 29; ++i)
            QVERIFY(QMetaObject::invokeMethod(bridge.get(), "_update_lockout", Qt::DirectConnection));
        QCOMPARE(prop_int("lockoutRemaining"), 1);
        QCOMPARE(prop_int("failedAttempts"), 5);
        // Attached just before the last tick, so the list holds that tick's signals and none from
        // the 29 before it.
        SignalRecorder rec(bridge.get());
        QVERIFY(QMetaObject::invokeMethod(bridge.get(), "_update_lockout", Qt::DirectConnection));
        QCOMPARE(rec.names(), QStringList({"lockoutRemainingChanged", "failedAttemptsChanged"}));
        QCOMPARE(prop_int("lockoutRemaining"), 0);
        QCOMPARE(prop_int("failedAttempts"), 0);
        QVERIFY(!lockout_timer(bridge.get())->isActive());

        rec.clear();
        QVERIFY(unlock(password));
        // failedAttemptsChanged is expected although the count was already 0: a successful unlock
        // announces the reset in any case.
        QCOMPARE(rec.names(), RELOAD_SIGNALS + QStringList({"isLockedChanged", "failedAttemptsChanged",
                                                            "lastActionTimeChanged"}));
    }

    void lock_keeps_account_and_tells_the_views_the_selection_is_gone()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        QVERIFY(unlock(password));
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Mail"}, {"password", "pw"}});
        // Adding a credential also selects it. This gives the lock a selection to drop; without
        // one the checks on selectedId below would prove nothing.
        QVERIFY(!bridge->property("selectedId").toString().isEmpty());
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "lockVault");
        QCOMPARE(rec.names(), LOCK_SIGNALS + QStringList{"lastActionTimeChanged"});
        QCOMPARE(prop_bool("isLocked"), true);
        // Locking keeps the account chosen, so the unlock further down works without another
        // selectUser.
        QCOMPARE(prop_int("activeUserId"), int(first_id));
        QCOMPARE(bridge->property("selectedId").toString(), QString());
        QVERIFY(bridge->property("selectedItem").toMap().isEmpty());
        QVERIFY(bridge->property("filteredCredentials").toList().isEmpty());
        // While locked the map has no entries at all, whereas an open account with no credentials
        // has "All" at 0.
        QVERIFY(bridge->property("counts").toMap().isEmpty());
        QVERIFY(get_encryption_service() == nullptr);
        QVERIFY(unlock(password));
        // The credential comes back from the vault. It stays there for the rest of the run, and
        // later slots expect exactly this one for first_id.
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);
    }

    void logout_forgets_the_account()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        QVERIFY(unlock(password));
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "logout");
        // isLockedChanged occurs twice: once as the end of LOCK_SIGNALS and again as the first of
        // logout's own signals. The recorder keeps repeats, so both have to be listed.
        QCOMPARE(rec.names(), LOCK_SIGNALS
                                  + QStringList({"isLockedChanged", "isRegisteredChanged", "userInfoChanged",
                                                 "lastActionTimeChanged"}));
        QCOMPARE(prop_int("activeUserId"), 0);
        QCOMPARE(bridge->property("userName").toString(), QString("Ada Lovelace"));  // kept
        // The password is Ada's and her name still shows, but activeUserId is 0, so there is no
        // account to unlock and the try isn't counted.
        QCOMPARE(unlock(password), false);
        QCOMPARE(prop_int("failedAttempts"), 0);
    }

    // signInBack ends the session as logout does, with one difference in the signals:
    // userInfoChanged is not sent.
    void sign_in_back_drops_what_locking_drops()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        QVERIFY(unlock(password));
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "signInBack");
        QCOMPARE(rec.names(), LOCK_SIGNALS
                                  + QStringList({"isLockedChanged", "isRegisteredChanged", "lastActionTimeChanged"}));
        QCOMPARE(prop_bool("isLocked"), true);
        QCOMPARE(prop_int("activeUserId"), 0);
        QVERIFY(get_encryption_service() == nullptr);
        QVERIFY(bridge->property("filteredCredentials").toList().isEmpty());
        QVERIFY(bridge->property("counts").toMap().isEmpty());
        // Even the pseudo-folder is gone, so the list is empty here and not of size 1 as it is for
        // an open account.
        QCOMPARE(bridge->property("folders").toList(), QVariantList());
    }

    // Qt Test runs the slot below once for each row. The second row matters because choosing the
    // account that is already active could easily be treated as nothing to do, yet it must end the
    // open session too.
    void select_user_while_unlocked_locks_first_data()
    {
        QTest::addColumn<bool>("same_account");
        QTest::newRow("another account") << false;
        QTest::newRow("the same account") << true;
    }
    void select_user_while_unlocked_locks_first()
    {
        QFETCH(bool, same_account);
        // init and this registration run again for each row, so the email has to be unique. Each
        // row leaves one more account named Other in the vault.
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Other"), unique_email("other"), QString("pw2")));
        const int other = prop_int("activeUserId");
        // Registering left Other's session open, so this switch already locks once. It happens
        // before the recorder is attached and doesn't show in its list.
        call_void(bridge.get(), "selectUser", int(first_id));
        QVERIFY(unlock(password));
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);

        SignalRecorder rec(bridge.get());
        const int target = same_account ? int(first_id) : other;
        call_void(bridge.get(), "selectUser", target);
        // Here userInfoChanged comes before the second isLockedChanged, the reverse of their order
        // in logout.
        QCOMPARE(rec.names(), LOCK_SIGNALS + QStringList({"userInfoChanged", "isLockedChanged",
                                                          "lastActionTimeChanged"}));
        QCOMPARE(prop_bool("isLocked"), true);
        QCOMPARE(prop_int("activeUserId"), target);
        QVERIFY(get_encryption_service() == nullptr);
        QVERIFY(bridge->property("filteredCredentials").toList().isEmpty());
        QCOMPARE(bridge->property("userName").toString(), same_account ? QString("Ada Lovelace") : QString("Other"));
    }

    // The first selectUser brings the bridge to a known state and the second is the one recorded.
    // With no session open there is no data to drop, so LOCK_SIGNALS and lastActionTimeChanged
    // must both be absent.
    void select_user_while_locked_touches_nothing_else()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "selectUser", int(first_id));
        QCOMPARE(rec.names(), QStringList({"userInfoChanged", "isLockedChanged"}));
    }

    // An id without an account is still taken over as activeUserId, while the name shown stays
    // that of the last account found. The failed unlock is counted as 1, unlike a try with no
    // account chosen, which leaves the count at 0.
    void select_unknown_account_keeps_user_info()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        call_void(bridge.get(), "selectUser", 987654);
        QCOMPARE(prop_int("activeUserId"), 987654);
        QCOMPARE(bridge->property("userName").toString(), QString("Ada Lovelace"));
        QCOMPARE(unlock(password), false);
        QCOMPARE(prop_int("failedAttempts"), 1);
    }

    void wipe_removes_the_account_and_keeps_others()
    {
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Wiped"), unique_email("wipe"), QString("pw3")));
        const qint64 doomed = prop_int("activeUserId");
        call_void(bridge.get(), "createNewFolder", QString("F"), QString("#111111"), QVariant());
        // A folder and a credential inside it give the wipe rows to remove in more than one table.
        // The count below confirms the credential was stored, so the later 0 means it was deleted.
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "S"}, {"folder", "F"}});
        QCOMPARE(rows("SELECT COUNT(*) FROM credentials WHERE user_id = ?", doomed), 1);
        const qsizetype users_before = bridge->property("allUsers").toList().size();

        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "wipeAllData");
        // Wiping has its own order: the account and lock signals go first, then the data signals
        // with the counts leading. LOCK_SIGNALS can't be reused here.
        QCOMPARE(rec.names(), QStringList({"isRegisteredChanged", "isLockedChanged", "userInfoChanged",
                                           "countsChanged", "foldersChanged", "sidebarFoldersChanged",
                                           "folderTreeChanged", "filteredCredentialsChanged", "selectedIdChanged",
                                           "selectedItemChanged", "lastActionTimeChanged"}));
        QCOMPARE(prop_int("activeUserId"), 0);
        QVERIFY(get_encryption_service() == nullptr);
        QCOMPARE(bridge->property("selectedId").toString(), QString());
        QCOMPARE(bridge->property("allUsers").toList().size(), users_before - 1);
        QCOMPARE(rows("SELECT COUNT(*) FROM credentials WHERE user_id = ?", doomed), 0);
        QCOMPARE(rows("SELECT COUNT(*) FROM folders WHERE user_id = ?", doomed), 0);
        QCOMPARE(rows("SELECT COUNT(*) FROM settings WHERE user_id = ?", doomed), 0);
        QCOMPARE(rows("SELECT COUNT(*) FROM users WHERE id = ?", doomed), 0);
        // Ada's credential and settings must survive, which shows that the deletes are limited to
        // the wiped account.
        QCOMPARE(rows("SELECT COUNT(*) FROM credentials WHERE user_id = ?", first_id), 1);
        QVERIFY(rows("SELECT COUNT(*) FROM settings WHERE user_id = ?", first_id) > 0);
    }

    void unlock_failure_is_described_on_stderr_without_the_password()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        const QString path = get_db_manager().db_path();
        // The vault file is moved aside and a directory takes its name, so SQLite can't open the
        // path. Both steps are undone right after the call.
        QVERIFY(QFile::rename(path, path + ".aside"));
        QVERIFY(QDir().mkpath(path));
        QSignalSpy failed(bridge.get(), SIGNAL(storageFailed(QString)));
        bool ok = true;
        // The result is only stored here and checked once the file is back. A failing QVERIFY
        // returns from the slot at once and would leave the directory in place for the slots that
        // follow.
        const QByteArray err = capture_stderr([&] { ok = unlock(password); });
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QFile::rename(path + ".aside", path));
        QVERIFY(!ok);
        QCOMPARE(prop_int("failedAttempts"), 0);  // not counted
        QCOMPARE(prop_bool("isLocked"), true);
        QVERIFY2(err.contains("unlocking failed"), err.constData());
        QVERIFY(!err.contains(password.toUtf8()));
        QCOMPARE(failed.count(), 1);
        // The same bridge unlocks normally as soon as the file is back, so the failure leaves no
        // lasting state behind.
        QVERIFY(unlock(password));
    }

    void storage_failure_is_reported_in_plain_words()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        QVERIFY(unlock(password));
        const QString path = get_db_manager().db_path();
        const QString aside = path + ".aside";
        QVERIFY(QFile::rename(path, aside));
        QVERIFY(QDir().mkpath(path));  // a folder where the file was: nothing can open it
        QSignalSpy failed(bridge.get(), SIGNAL(storageFailed(QString)));
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Lost"}});
        // Kept in a variable for the same reason as in the previous slot: the vault has to be
        // restored before any check on the calls can end the slot.
        const bool rename_ok = call<bool>(bridge.get(), "renameFolder", QVariant(1), QString("x"));
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QFile::rename(aside, path));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), QString("The vault file could not be read or written."));
        QVERIFY(rename_ok);
        QCOMPARE(prop_bool("isLocked"), false);  // an unreadable file does not lock
    }

    // Unlike an unreadable file, a changed master password must end the session, because the key
    // in memory no longer belongs to the stored account. The change is made directly in the users
    // table, behind the bridge's back.
    void key_changed_elsewhere_locks_the_vault()
    {
        call_void(bridge.get(), "selectUser", int(first_id));
        QVERIFY(unlock(password));
        {
            // Another window changed the master password: a new vault salt.
            SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
            // The statement and its connection live only in this block, so both are closed before
            // the bridge uses the file again.
            SQLite::Statement st(db, "UPDATE users SET vault_salt = ? WHERE id = ?");
            const QByteArray salt(16, '\x5a');
            st.bind(1, salt.constData(), int(salt.size()));
            st.bind(2, static_cast<int64_t>(first_id));
            st.exec();
        }
        QSignalSpy failed(bridge.get(), SIGNAL(storageFailed(QString)));
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Late"}, {"password", "x"}});
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(),
                 QString("The master password was changed in another window. Unlock with the new password."));
        // storageFailed comes before the lock signals, so the reason is announced before the views
        // are emptied.
        QCOMPARE(rec.names(), QStringList{"storageFailed"} + LOCK_SIGNALS + QStringList{"lastActionTimeChanged"});
        QCOMPARE(prop_bool("isLocked"), true);
        QVERIFY(get_encryption_service() == nullptr);
        // Still the one credential from before: "Late" must not have been written with the
        // outdated key.
        QCOMPARE(rows("SELECT COUNT(*) FROM credentials WHERE user_id = ?", first_id), 1);
    }

    void wiping_the_last_accounts_empties_the_vault()
    {
        const QVariantList users = bridge->property("allUsers").toList();
        // The list is a copy taken before the loop, so wiping accounts doesn't disturb the
        // iteration. wipeAllData acts on the active account, which is why each one is selected
        // first; it needs no unlock.
        for (const QVariant &u : users) {
            call_void(bridge.get(), "selectUser", u.toMap().value("id").toInt());
            call_void(bridge.get(), "wipeAllData");
        }
        QCOMPARE(prop_bool("isRegistered"), false);
        QCOMPARE(bridge->property("allUsers").toList(), QVariantList());
        MainController fresh;
        QCOMPARE(fresh.property("isLocked").toBool(), false);
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in a .cpp file: the code
// moc generates needs to see the class in this same unit.
KESTRUNE_TEST_MAIN(TestBridgeSession)
#include "test_bridge_session.moc"
