// Restoring one account's rows from a backup copy, and what copies carry:
// never PIN material, nothing of a wiped account, nothing a copy's own
// schema would run.
#include "database/connection.h"
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "services/encryption_service.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QtTest>

#include <map>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString PW_A = QStringLiteral("alpha master 1");
const QString PW_B = QStringLiteral("bravo master 2");

// A vault file with two registered accounts, built entirely by member initializers. They run in
// the order of declaration, and each uses the ones above it: path needs dir, mgr needs path, a and
// b need mgr. Moving a member breaks the set-up.
struct Vault {
    QString dir = make_temp_dir(QStringLiteral("restore"));
    QString path = dir + QStringLiteral("/vault.db");
    DatabaseManager mgr{path};
    // Ada has to stay the first account registered: the wipe test names her by the literal id 1 in
    // its SQL.
    qint64 a = mgr.register_vault(QStringLiteral("Ada"), QStringLiteral("ada@example.org"), PW_A);
    qint64 b = mgr.register_vault(QStringLiteral("Bob"), QStringLiteral("bob@example.org"), PW_B);

    // One derived key per account, kept so that repeated as() calls need not derive it again while
    // the salt stays the same.
    std::map<qint64, std::unique_ptr<EncryptionService>> keys;

    // The current service for the account, as an unlock makes it.
    EncryptionService &as(qint64 user, const QString &password = {})
    {
        // Without a password, a gets PW_A and any other id gets PW_B, so a third account, or one
        // whose master password has changed, must pass its own.
        const QString pw = !password.isEmpty() ? password : user == a ? PW_A : PW_B;
        const QByteArray salt = db::effective_vault_salt(mgr.get_vault_salt(user).value_or(QByteArray()));
        auto &key = keys[user];
        // The salt alone decides whether the stored key is still good. A master-password change
        // writes a new salt, so the next call replaces the key; a different password under an
        // unchanged salt would still get the old one.
        if (!key || key->salt() != salt)
            key = std::make_unique<EncryptionService>(pw, salt);
        // A clone is installed and returned, so the key held in the map stays with this struct
        // whatever happens to the installed service.
        return *install_encryption(key->clone());
    }
    qint64 add(qint64 user, const QString &name, const QString &password, const QString &notes = {},
               const QString &folder = {})
    {
        // add_credential() is passed no key, so the account's own service has to be the installed
        // one before the call. Adding for Ada and then for Bob therefore switches it each time.
        as(user);
        QVariantMap data{{"service_name", name}, {"password", password}, {"notes", notes}};
        if (!folder.isEmpty())
            data.insert("folder", folder);
        // An add that yields no id comes back as -1; the tests notice such a failure through the
        // rows they read later.
        return mgr.add_credential(data, user).value_or(-1);
    }
    // Reads the file directly instead of asking the manager, so the tests see what was really
    // stored. The order is fixed because the result is compared as a whole list.
    QStringList names(qint64 user)
    {
        QStringList out;
        for (const QVariantList &row : query(path, "SELECT service_name FROM credentials WHERE user_id = ? ORDER BY "
                                                   "service_name",
                                             {user}))
            out << row.value(0).toString();
        return out;
    }
    // A failed backup leaves the out parameter alone, so the result is then an empty string.
    QString backup()
    {
        QString copy;
        mgr.backup_vault(&copy);
        return copy;
    }
};

// Raw content, for finding text that no table shows any more. A file that cannot be opened gives
// an empty array, in which nothing is ever found, so a check that text is absent needs a query on
// the same file beside it.
QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test builds its own Vault, so the installed encryption service is the state that could pass
// from one test to the next.
class TestDbRestore : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this after each test function and each data row, also after a failed one, so no
    // test starts with the key of the one before.
    void cleanup() { clear_encryption(); }

    // The active account's rows come back; the other account keeps what it
    // has now; the master password stays.
    void restoresOnlyTheAccountsOwnRows()
    {
        Vault v;
        v.mgr.add_folder(QStringLiteral("Work"), v.a);
        const qint64 work_id = query_value(v.path, "SELECT id FROM folders WHERE name = 'Work'").toLongLong();
        v.mgr.add_folder(QStringLiteral("Team"), v.a, DEFAULT_FOLDER_COLOR, work_id);
        v.add(v.a, QStringLiteral("Bank"), QStringLiteral("bank-pw"), QStringLiteral("bank notes"), QStringLiteral("Team"));
        v.add(v.b, QStringLiteral("Bob's mail"), QStringLiteral("bob-pw"));
        v.mgr.set_setting(v.a, QStringLiteral("clipboard_clear_time"), QStringLiteral("10"));
        const QString copy = v.backup();
        QVERIFY(!copy.isEmpty());

        // Afterwards both accounts change.
        v.add(v.a, QStringLiteral("Later"), QStringLiteral("later-pw"));
        // Removed behind the manager's back, so the restore has to create Team again under Work.
        // The check further down compares folder names, not ids, since a folder created anew may
        // get another id.
        exec_sql(v.path, "DELETE FROM folders WHERE name = 'Team'");
        v.mgr.set_setting(v.a, QStringLiteral("clipboard_clear_time"), QStringLiteral("60"));
        // Set only after the copy was made, so the copy has no such row. Finding 2 after the
        // restore shows that the current row was left in place, neither taken from the copy nor
        // cleared.
        v.mgr.set_setting(v.a, QStringLiteral("pin_failures"), QStringLiteral("2"));
        v.add(v.b, QStringLiteral("Bob's bank"), QStringLiteral("bob-bank"));
        // Whole rows, ids and sealed fields included: Bob's entries must come through unchanged,
        // not merely decrypt to the same text. Bob's bank is newer than the copy and must survive
        // too.
        const auto bob_before = query(v.path, "SELECT * FROM credentials WHERE user_id = ? ORDER BY id", {v.b});

        EncryptionService &key = v.as(v.a);
        const BackupRestoreResult r = v.mgr.restore_backup(copy, v.a, PW_A, key);
        QVERIFY2(r.ok, qPrintable(r.error));
        // The copy holds one credential of Ada's. Later, added after it, must be gone, which the
        // list of names confirms: a restore replaces the rows and does not merge them.
        QCOMPARE(r.restored, 1);
        QVERIFY(QFileInfo(r.safety_copy).fileName().startsWith(QStringLiteral("vault-safety-")));
        QCOMPARE(v.names(v.a), QStringList{"Bank"});
        QCOMPARE(query(v.path, "SELECT * FROM credentials WHERE user_id = ? ORDER BY id", {v.b}), bob_before);
        // The folder tree as it was, the credential in its folder.
        QCOMPARE(query_value(v.path,
                             "SELECT p.name || '/' || f.name FROM credentials c JOIN folders f ON f.id = c.folder_id "
                             "JOIN folders p ON p.id = f.parent_id WHERE c.user_id = ?",
                             {v.a}),
                 QVariant(QStringLiteral("Work/Team")));
        QCOMPARE(v.mgr.get_setting(v.a, QStringLiteral("clipboard_clear_time")), std::optional<QString>("10"));
        // The PIN rows belong to the current master password: kept.
        QCOMPARE(v.mgr.get_setting(v.a, QStringLiteral("pin_failures")), std::optional<QString>("2"));
        QVERIFY(v.mgr.verify_password(v.a, PW_A));
        const auto rows = query(v.path, "SELECT password_blob, notes_blob FROM credentials WHERE user_id = ?", {v.a});
        QCOMPARE(key.decrypt(rows[0][0].toByteArray()), QStringLiteral("bank-pw"));
        QCOMPARE(key.decrypt(rows[0][1].toByteArray()), QStringLiteral("bank notes"));
    }

    // Each row has a single thing wrong. The last one gives the right master password, so only the
    // place of the file can be the reason for the refusal.
    void refusals_data()
    {
        QTest::addColumn<QString>("master");
        QTest::addColumn<bool>("other_file");
        QTest::addColumn<QString>("error");
        QTest::newRow("no master password") << QString() << false << "The master password is needed.";
        QTest::newRow("wrong master password") << "nope" << false << "Wrong master password; nothing was changed.";
        QTest::newRow("outside the backups folder") << PW_A << true << "That file is not one of this vault's backups.";
    }
    void refusals()
    {
        QFETCH(QString, master);
        QFETCH(bool, other_file);
        QFETCH(QString, error);
        Vault v;
        v.add(v.a, QStringLiteral("Bank"), QStringLiteral("pw"));
        QString copy = v.backup();
        if (other_file) {
            const QString outside = v.dir + QStringLiteral("/elsewhere.db");
            // A byte-for-byte copy of a valid backup, so its content gives no ground for refusing
            // it.
            QVERIFY(QFile::copy(copy, outside));
            copy = outside;
        }
        // Makes the vault differ from the copy; without it, a restore that wrongly went ahead
        // could leave the same names behind.
        v.add(v.a, QStringLiteral("Later"), QStringLiteral("pw"));
        const auto before = query(v.path, "SELECT * FROM credentials ORDER BY id");
        // The key comes from the account's real password in every row, so the outcome depends on
        // the master argument and the file, not on a key that does not fit.
        const BackupRestoreResult r = v.mgr.restore_backup(copy, v.a, master, v.as(v.a));
        QVERIFY(!r.ok);
        QCOMPARE(r.error, error);
        // A refusal has to come before the safety copy is made, or every mistyped password would
        // leave another file behind.
        QVERIFY(r.safety_copy.isEmpty());
        QCOMPARE(query(v.path, "SELECT * FROM credentials ORDER BY id"), before);
    }

    // Another account cannot take a copy's rows: a copy made before the
    // account existed holds nothing of it and is neither listed nor restored.
    void aNewAccountIsOfferedNoOlderCopy()
    {
        Vault v;
        v.add(v.a, QStringLiteral("Ada's"), QStringLiteral("pw"));
        const QString copy = v.backup();
        const qint64 c = v.mgr.register_vault(QStringLiteral("Cy"), QStringLiteral("cy@example.org"), QStringLiteral("cy pw"));
        QVERIFY(v.mgr.list_backups(c).isEmpty());
        QCOMPARE(v.mgr.list_backups(v.a).size(), 1);
        // The password is passed to as() as well, since its default for an id other than a would
        // be Bob's.
        const BackupRestoreResult r = v.mgr.restore_backup(copy, c, QStringLiteral("cy pw"), v.as(c, QStringLiteral("cy pw")));
        QVERIFY(!r.ok);
        QVERIFY(v.names(c).isEmpty());
        QCOMPARE(v.names(v.a), QStringList{"Ada's"});
    }

    void listsKindsOfTheAccountsCopies()
    {
        Vault v;
        QString manual, import, merge;
        QVERIFY(v.mgr.backup_vault(&manual));
        QVERIFY(v.mgr.backup_vault_automatic(QStringLiteral("pre-import"), &import));
        QVERIFY(v.mgr.backup_vault_automatic(QStringLiteral("pre-merge"), &merge));
        // Not a vault, and a vault of another file: neither listed.
        QFile junk(v.dir + QStringLiteral("/backups/vault-junk.db"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // Lacks the header that every SQLite file begins with, so it cannot be opened as a
        // database.
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        // Keyed by full path, as backup_vault() returns it. A size of 3 then shows that the junk
        // file is not in the list, and a copy whose name carries no kind is reported as manual.
        QHash<QString, QString> kinds;
        for (const QVariant &e : v.mgr.list_backups(v.a))
            kinds.insert(e.toMap().value("file").toString(), e.toMap().value("kind").toString());
        QCOMPARE(kinds.size(), 3);
        QCOMPARE(kinds.value(manual), QStringLiteral("manual"));
        QCOMPARE(kinds.value(import), QStringLiteral("pre-import"));
        QCOMPARE(kinds.value(merge), QStringLiteral("pre-merge"));
    }

    // A copy carrying a trigger (which would destroy every field during a
    // later master-password change), a view and a table of its own: only its
    // rows are taken; nothing of its schema reaches the vault.
    void aCopysSchemaObjectsNeverReachTheVault()
    {
        Vault v;
        v.add(v.a, QStringLiteral("Bank"), QStringLiteral("bank-pw"), QStringLiteral("bank notes"));
        v.add(v.a, QStringLiteral("Mail"), QStringLiteral("mail-pw"), QStringLiteral("mail notes"));
        v.add(v.b, QStringLiteral("Bob's"), QStringLiteral("bob-pw"), QStringLiteral("bob notes"));
        const QString copy = v.backup();
        // Neither trigger has a WHERE clause: in the vault, one updated credential would blank the
        // fields of both accounts, and one stored setting would delete all credentials.
        exec_sql(copy, "CREATE TRIGGER spoil AFTER UPDATE ON credentials BEGIN "
                       "UPDATE credentials SET password_blob = X'00', notes_blob = X'00'; END;"
                       "CREATE TRIGGER on_insert AFTER INSERT ON settings BEGIN "
                       "DELETE FROM credentials; END;"
                       "CREATE VIEW peek AS SELECT * FROM users;"
                       "CREATE TABLE extra (payload TEXT); INSERT INTO extra VALUES ('x');");
        const BackupRestoreResult r = v.mgr.restore_backup(copy, v.a, PW_A, v.as(v.a));
        QVERIFY2(r.ok, qPrintable(r.error));
        // Only the vault's own triggers remain.
        QCOMPARE(query_value(v.path, "SELECT COUNT(*) FROM sqlite_master WHERE (type IN ('trigger', 'view') "
                                     "AND name NOT IN ('credentials_identity', 'folders_identity', "
                                     "'credentials_password_date')) OR name = 'extra'"),
                 QVariant(qlonglong(0)));

        // The master-password change then re-seals every field, checked by
        // opening each under a key derived independently from the new one.
        EncryptionService &current = v.as(v.a);
        const QByteArray new_salt(16, 'N');
        EncryptionService next(QStringLiteral("new master"), new_salt);
        QVERIFY(v.mgr.rekey_vault(v.a, QStringLiteral("new master"), current, next));
        const auto salt = v.mgr.get_vault_salt(v.a);
        QVERIFY(salt.has_value());
        // Uses the salt read back from the vault, not new_salt, so the decryption also proves that
        // the stored salt belongs to the key the fields were sealed with.
        EncryptionService check(QStringLiteral("new master"), *salt);
        // Collected by service name because the query sets no order.
        QHash<QString, QStringList> fields;
        for (const QVariantList &cols : query(v.path, "SELECT service_name, password_blob, notes_blob FROM credentials "
                                                      "WHERE user_id = ?",
                                              {v.a})) {
            fields.insert(cols[0].toString(),
                          {check.decrypt(cols[1].toByteArray()), check.decrypt(cols[2].toByteArray())});
        }
        QCOMPARE(fields.value("Bank"), (QStringList{"bank-pw", "bank notes"}));
        QCOMPARE(fields.value("Mail"), (QStringList{"mail-pw", "mail notes"}));
        // Bob's fields were never touched.
        EncryptionService &bob = v.as(v.b);
        QCOMPARE(bob.decrypt(query_value(v.path, "SELECT password_blob FROM credentials WHERE user_id = ?", {v.b})
                                 .toByteArray()),
                 QStringLiteral("bob-pw"));
    }

    // A copy made before a master-password change opens only with the
    // password of then, and its rows are re-sealed under today's key.
    void aCopyUnderAnEarlierMasterPassword()
    {
        Vault v;
        v.add(v.a, QStringLiteral("Bank"), QStringLiteral("bank-pw"), QStringLiteral("bank notes"));
        const QString copy = v.backup();
        {
            EncryptionService &old_key = v.as(v.a);
            EncryptionService next(QStringLiteral("changed master"), QByteArray(16, 'C'));
            // From here on the vault is under the new password while the copy still holds fields
            // sealed under PW_A, the mismatch the three restores below work with.
            QVERIFY(v.mgr.rekey_vault(v.a, QStringLiteral("changed master"), old_key, next));
        }
        // The salt has changed, so as() derives a new key. Left to its default it would combine
        // PW_A with the new salt, and that key would open nothing.
        EncryptionService &now = v.as(v.a, QStringLiteral("changed master"));
        BackupRestoreResult r = v.mgr.restore_backup(copy, v.a, QStringLiteral("changed master"), now);
        QVERIFY(!r.ok);
        // A bare word here, where the other refusals give a sentence, so a caller can tell this
        // case from a plain error and try again with the older password as fifth argument.
        QCOMPARE(r.error, QStringLiteral("other_password"));
        QVERIFY(r.safety_copy.isEmpty());
        r = v.mgr.restore_backup(copy, v.a, QStringLiteral("changed master"), now, QStringLiteral("wrong then"));
        QVERIFY(!r.ok);
        QCOMPARE(r.error, QStringLiteral("That is not the master password the backup was made with."));
        // Both passwords are needed: the current one proves the account, the older one opens the
        // copy's fields.
        r = v.mgr.restore_backup(copy, v.a, QStringLiteral("changed master"), now, PW_A);
        QVERIFY2(r.ok, qPrintable(r.error));
        // Still today's password, and every field opens under its key.
        QVERIFY(v.mgr.verify_password(v.a, QStringLiteral("changed master")));
        // Had the restore taken over the account's row from the copy, the old password would work
        // again.
        QVERIFY(!v.mgr.verify_password(v.a, PW_A));
        const auto rows = query(v.path, "SELECT password_blob, notes_blob FROM credentials WHERE user_id = ?", {v.a});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(now.decrypt(rows[0][0].toByteArray()), QStringLiteral("bank-pw"));
        QCOMPARE(now.decrypt(rows[0][1].toByteArray()), QStringLiteral("bank notes"));
    }

    // PIN material never goes into a copy, of any kind; a copy written by an
    // earlier version loses it once the PIN stops being kept in the file.
    void copiesNeverCarryPinKeys()
    {
        Vault v;
        // Long, distinctive texts, so that finding them in a file's bytes cannot be a coincidence.
        const QString secret_code = QStringLiteral("c0ffee-verifier-1234");
        const QString secret_wrap = QStringLiteral("wrapped-master-password-5678");
        v.mgr.set_setting(v.a, QStringLiteral("pin_code"), secret_code);
        v.mgr.set_setting(v.a, QStringLiteral("pin_salt"), QStringLiteral("5a175a17"));
        v.mgr.set_setting(v.a, QStringLiteral("pin_wrapped_mp"), secret_wrap);
        QString manual, import, safety;
        QVERIFY(v.mgr.backup_vault(&manual));
        QVERIFY(v.mgr.backup_vault_automatic(QStringLiteral("pre-import"), &import));
        QVERIFY(v.mgr.backup_vault_automatic(QStringLiteral("safety"), &safety));
        for (const QString &copy : {manual, import, safety}) {
            // Counts only rows with a value, so a copy passes whether the rows were deleted or
            // merely blanked.
            QCOMPARE(query_value(copy, "SELECT COUNT(*) FROM settings WHERE key IN "
                                       "('pin_code', 'pin_salt', 'pin_wrapped_mp') AND value <> ''"),
                     QVariant(qlonglong(0)));
            // The query alone is not enough: SQLite can leave deleted content in unused parts of
            // the file until it is overwritten or the file is rebuilt.
            const QByteArray bytes = file_bytes(copy);
            QVERIFY2(!bytes.contains(secret_code.toUtf8()) && !bytes.contains(secret_wrap.toUtf8()), qPrintable(copy));
            QCOMPARE(query_value(copy, "PRAGMA integrity_check"), QVariant(QStringLiteral("ok")));
        }
        // The vault itself keeps them.
        QCOMPARE(v.mgr.get_setting(v.a, QStringLiteral("pin_code")), std::optional<QString>(secret_code));

        // A copy as an earlier version wrote it: the file as it was.
        const QString old_copy = v.dir + QStringLiteral("/backups/vault-20200101-000000.db");
        QVERIFY(QFile::copy(v.path, old_copy));
        // Proves that the secret is visible in the raw file to begin with; otherwise its absence
        // after the strip would mean nothing.
        QVERIFY(file_bytes(old_copy).contains(secret_wrap.toUtf8()));
        QVERIFY(v.mgr.strip_pin_keys_from_backups());
        QVERIFY(!file_bytes(old_copy).contains(secret_wrap.toUtf8()));
        QVERIFY(!file_bytes(old_copy).contains(secret_code.toUtf8()));
        // Both accounts are still in the copy: stripping removes the PIN values, not the backup.
        QCOMPARE(query_value(old_copy, "SELECT COUNT(*) FROM users"), QVariant(qlonglong(2)));
    }

    // Wiping an account takes it out of every copy; a copy that held only it
    // goes; a copy that cannot be read is reported, not passed over.
    void wipeRemovesTheAccountFromEveryCopy()
    {
        Vault v;
        const QString ada_secret = QStringLiteral("ada-very-secret-pw");
        const QString ada_mark = QStringLiteral("Ada's unmistakable service");
        v.add(v.a, ada_mark, ada_secret);
        v.add(v.b, QStringLiteral("Bob's"), QStringLiteral("bob-pw"));
        const QString both = v.backup();
        // A copy of a vault in which Ada is alone.
        const QString alone = v.dir + QStringLiteral("/backups/vault-20200101-000000.db");
        QVERIFY(QFile::copy(both, alone));
        // Cuts the copy down to account 1, Ada, so that nothing would remain in it once she is
        // wiped.
        exec_sql(alone, "DELETE FROM credentials WHERE user_id <> 1; DELETE FROM settings WHERE user_id <> 1; "
                        "DELETE FROM users WHERE id <> 1;");
        const QString broken = v.dir + QStringLiteral("/backups/vault-20200101-000001.db");
        {
            QFile f(broken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }

        const WipeResult r = v.mgr.wipe_user_data(v.a);
        // Three files, three outcomes: the shared copy is rewritten, the one with Ada alone is
        // deleted, and the unreadable one is left and named.
        QCOMPARE(r.copies_rewritten, 1);
        QCOMPARE(r.copies_removed, 1);
        QCOMPARE(r.copies_left, QStringList{broken});
        QVERIFY(!QFile::exists(alone));
        QCOMPARE(query_value(both, "SELECT COUNT(*) FROM users WHERE email = 'ada@example.org'"), QVariant(qlonglong(0)));
        QCOMPARE(query_value(both, "SELECT COUNT(*) FROM credentials WHERE user_id = ?", {v.a}), QVariant(qlonglong(0)));
        QCOMPARE(query_value(both, "SELECT COUNT(*) FROM settings WHERE user_id = ?", {v.a}), QVariant(qlonglong(0)));
        QCOMPARE(query_value(both, "SELECT service_name FROM credentials"), QVariant(QStringLiteral("Bob's")));
        // Rewritten, not only unlinked from the tables: the bytes are gone.
        const QByteArray bytes = file_bytes(both);
        // The service name and the address are stored as plain text, so their bytes can be
        // searched for. The password is stored sealed and would not be found even in an untouched
        // copy.
        QVERIFY(!bytes.contains(ada_mark.toUtf8()));
        QVERIFY(!bytes.contains(QByteArrayLiteral("ada@example.org")));
        QCOMPARE(query_value(both, "PRAGMA integrity_check"), QVariant(QStringLiteral("ok")));
    }
};

KESTRUNE_TEST_MAIN(TestDbRestore)
#include "test_db_restore.moc"
