// Accounts and settings on a real vault file.
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "services/encryption_service.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

#include <argon2.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The two lists belong together by index and follow the order in which registration inserts the
// rows: "auto_lock_timer" goes with "Immediately", "pin_code" with the empty text. A new default
// needs an entry in both, and the count of 10 in wipeLeavesOtherAccounts() has to follow.
const QStringList DEFAULT_KEYS{"auto_lock_timer",  "lock_on_minimize",       "clipboard_clear_time",
                               "clear_clipboard_on_exit", "minimize_to_tray", "close_to_minimize",
                               "pin_code",         "failed_attempts_limit",  "hide_passwords_default",
                               "disable_screenshots"};
const QStringList DEFAULT_VALUES{"Immediately", "1", "30", "1", "1", "1", "", "5", "1", "0"};

// The path is declared first because the manager is built from it, and members are initialised in
// the order of declaration. Each Vault is a new file, so ids and row counts start afresh in each
// test.
struct Vault {
    QString path = new_vault_path();
    DatabaseManager mgr{path};
};

} // namespace

class TestAccountsStore : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test, failed ones included. The encryption service is global, and
    // change_master_password() compares its salt with the account's when one is set, so a service
    // left over from one test would make a later change throw.
    void cleanup() { clear_encryption(); }

    void registrationWritesAccountAndDefaults()
    {
        Vault v;
        QVERIFY(!v.mgr.is_vault_registered());
        const qint64 id = v.mgr.register_vault(QStringLiteral("Ada L\u00f6we"), QStringLiteral("ada@x"),
                                               QStringLiteral("correct horse"));
        QVERIFY(v.mgr.is_vault_registered());
        const QVariantList users = v.mgr.get_all_users();
        QCOMPARE(users.size(), 1);
        const QVariantMap u = users[0].toMap();
        // A QVariantMap returns its keys sorted, so the list is in alphabetical order. The exact
        // match also shows that neither the password hash nor the salt is handed out with the
        // account list.
        QCOMPARE(u.keys(), (QStringList{"email", "full_name", "id"}));
        QCOMPARE(u.value("id").toLongLong(), id);
        QCOMPARE(u.value("full_name").toString(), QStringLiteral("Ada L\u00f6we"));

        // Read in order of insertion, so the comparison below checks the order of the defaults as
        // well as their contents.
        const auto rows = query(v.path, QStringLiteral("SELECT key, value FROM settings WHERE user_id = ? "
                                                       "ORDER BY rowid"),
                                {id});
        QStringList keys, values;
        for (const auto &r : rows) {
            keys << r[0].toString();
            values << r[1].toString();
        }
        QCOMPARE(keys, DEFAULT_KEYS);
        QCOMPARE(values, DEFAULT_VALUES);

        const auto salt = v.mgr.get_vault_salt(id);
        // Checks that there is a salt before its size is read. The next line asks SQLite for the
        // stored type, since a salt written as text could still come back with 16 bytes.
        QVERIFY(salt && salt->size() == 16);
        QCOMPARE(type_of(v.path, "users", "vault_salt", id), QStringLiteral("blob"));
        const QString hash = query_value(v.path, QStringLiteral("SELECT master_password_hash FROM users")).toString();
        QVERIFY(hash.startsWith(QStringLiteral("$argon2id$")));
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT is_active FROM users")).toLongLong(), 0);
        // The time is stored as text in the form 2000-01-31 12:00:00. The pattern is anchored at
        // both ends, so fractions of a second or a time zone would fail it.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(query_value(v.path, QStringLiteral("SELECT created_at FROM users")).toString())
                    .hasMatch());

        const auto info = v.mgr.get_user_info(id);
        QVERIFY(info);
        QCOMPARE(info->value("email").toString(), QStringLiteral("ada@x"));
        QCOMPARE(info->size(), 2);
        // The vault holds one account, so id + 1 names nobody. Both getters answer with an empty
        // optional and do not throw.
        QVERIFY(!v.mgr.get_user_info(id + 1));
        QVERIFY(!v.mgr.get_vault_salt(id + 1));
    }

    void duplicateEmailLeavesNothingBehind()
    {
        Vault v;
        const qint64 first = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        // Moves one setting away from its default. A refused registration that wrote the defaults
        // over the first account would reset it to the empty text and show up below.
        v.mgr.set_setting(first, QStringLiteral("pin_code"), QStringLiteral("verifier"));
        const QStringList before = schema_snapshot(v.path);
        // The snapshot holds only row counts, so the settings are also compared value by value.
        const auto settings_before = query(v.path, QStringLiteral("SELECT * FROM settings ORDER BY rowid"));
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("a@x"), QStringLiteral("x")));
        QCOMPARE(schema_snapshot(v.path), before);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM settings ORDER BY rowid")), settings_before);
        // Byte-for-byte comparison: another letter case is another account.
        const qint64 other = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("A@x"), QStringLiteral("x"));
        // "A@x" is accepted beside "a@x", which also shows that the refused attempt has left the
        // storage manager usable.
        QVERIFY(other != first);
        QCOMPARE(v.mgr.get_all_users().size(), 2);
    }

    void emptyTextsAreStoredUnchanged()
    {
        Vault v;
        // A null QString must be stored as an empty text. Reading it back as a string variant
        // tells this apart from NULL, which would come back as an invalid one.
        const qint64 id = v.mgr.register_vault(QString(), QString(), QStringLiteral("pw"));
        const auto info = v.mgr.get_user_info(id);
        QCOMPARE(info->value("full_name"), QVariant(QString()));
        QCOMPARE(info->value("email"), QVariant(QString()));
        // An empty e-mail is an e-mail like any other.
        QVERIFY_THROWS_EXCEPTION(std::exception, v.mgr.register_vault(QString(), QString(), QStringLiteral("pw")));
    }

    void verifyPassword_data()
    {
        QTest::addColumn<QString>("storedHash"); // "<registered>" keeps the registration hash
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("unknownId");
        QTest::addColumn<bool>("expected");
        // The accented letter shows that the password is taken as Unicode text: the same word with
        // a plain "e" in the next row does not match.
        QTest::newRow("registration password") << "<registered>" << "s3cr\u00e9t" << false << true;
        QTest::newRow("other text") << "<registered>" << "s3cret" << false << false;
        QTest::newRow("empty text") << "<registered>" << "" << false << false;
        QTest::newRow("unknown id") << "<registered>" << "s3cr\u00e9t" << true << false;
        // An account without a usable hash accepts no password, not even the empty one, which
        // would match if the two texts were simply compared.
        QTest::newRow("empty hash") << "" << "" << false << false;
        QTest::newRow("NULL hash") << "<null>" << "" << false << false;
        // A hash that cannot be parsed counts as a wrong password: the answer is false, not an
        // exception.
        QTest::newRow("malformed hash") << "$argon2id$v=19$garbage" << "s3cr\u00e9t" << false << false;
    }

    void verifyPassword()
    {
        QFETCH(QString, storedHash);
        QFETCH(QString, password);
        QFETCH(bool, unknownId);
        QFETCH(bool, expected);
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("s3cr\u00e9t"));
        // The hash is replaced in the file behind the manager's back, because registration does
        // not produce such values. The table has one row, so the updates need no WHERE.
        if (storedHash == QLatin1String("<null>"))
            exec_sql(v.path, QStringLiteral("UPDATE users SET master_password_hash = NULL"));
        else if (storedHash != QLatin1String("<registered>"))
            query(v.path, QStringLiteral("UPDATE users SET master_password_hash = ?"), {storedHash});
        QCOMPARE(v.mgr.verify_password(unknownId ? id + 5 : id, password), expected);
    }

    void legacyHashStillVerifies()
    {
        // A hash of other type, version and cost (as carried over from the
        // legacy table) verifies with its own parameters and is kept as is.
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("old"));
        const QByteArray pwd("legacy"), salt("saltsaltsalt");
        char encoded[256] = {};
        // The arguments are 2 passes, 1024 KiB and 1 lane, with a 24-byte result; only the encoded
        // form is asked for. These numbers come back in the text checked below as m=1024,t=2,p=1,
        // and version 0x10 as v=16.
        QCOMPARE(argon2_hash(2, 1024, 1, pwd.constData(), size_t(pwd.size()), salt.constData(), size_t(salt.size()),
                             nullptr, 24, encoded, sizeof encoded, Argon2_i, ARGON2_VERSION_10),
                 int(ARGON2_OK));
        const QString old_style = QString::fromLatin1(encoded);
        QVERIFY(old_style.startsWith(QStringLiteral("$argon2i$v=16$m=1024,t=2,p=1$")));
        query(v.path, QStringLiteral("UPDATE users SET master_password_hash = ?"), {old_style});
        QVERIFY(v.mgr.verify_password(id, QStringLiteral("legacy")));
        // The registration password fails now, so the result above came from the replaced hash.
        QVERIFY(!v.mgr.verify_password(id, QStringLiteral("old")));
        // A successful check does not rewrite the hash with newer parameters.
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT master_password_hash FROM users")).toString(), old_style);
    }

    void vaultSaltNullOrEmpty()
    {
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        // NULL and a zero-length blob are different answers: the first gives an empty optional,
        // the second an optional that holds an empty array. Callers have to test for presence
        // before they look at the length.
        exec_sql(v.path, QStringLiteral("UPDATE users SET vault_salt = NULL"));
        QVERIFY(!v.mgr.get_vault_salt(id));
        exec_sql(v.path, QStringLiteral("UPDATE users SET vault_salt = X''"));
        const auto empty = v.mgr.get_vault_salt(id);
        QVERIFY(empty && empty->isEmpty());
    }

    void settings()
    {
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        const auto dflt = std::optional<QString>(QStringLiteral("fallback"));
        // Without account: the default, even for a key every account has.
        QCOMPARE(v.mgr.get_setting(std::nullopt, QStringLiteral("lock_on_minimize"), dflt), dflt);
        // An id of 0 counts as no account, just like nullopt.
        QCOMPARE(v.mgr.get_setting(0, QStringLiteral("lock_on_minimize"), dflt), dflt);
        QCOMPARE(v.mgr.get_setting(id, QStringLiteral("never_written"), dflt), dflt);
        // Without a default, a key that was not written gives an empty optional, so the caller can
        // tell it from a stored empty text.
        QVERIFY(!v.mgr.get_setting(id, QStringLiteral("never_written")));
        // The default stands in only for a missing row. "pin_code" is stored as an empty text at
        // registration, and that is what comes back, not "fallback".
        QCOMPARE(v.mgr.get_setting(id, QStringLiteral("pin_code"), dflt), std::optional<QString>(QString()));

        // Spaces at both ends, quotes, SQL text and letters outside ASCII must return unchanged:
        // the value is neither trimmed nor made part of a statement.
        const QString value = QStringLiteral("  mixed \u00fcml\u00e4ut\u00e9 'quoted' ; DROP TABLE users; -- ");
        v.mgr.set_setting(id, QStringLiteral("note"), value);
        QCOMPARE(v.mgr.get_setting(id, QStringLiteral("note")), std::optional<QString>(value));
        v.mgr.set_setting(id, QStringLiteral("note"), QStringLiteral("second"));
        QCOMPARE(v.mgr.get_setting(id, QStringLiteral("note")), std::optional<QString>(QStringLiteral("second")));
        // The second write replaced the first, so the key still has one row.
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM settings WHERE key = 'note'")).toLongLong(), 1);
        QCOMPARE(type_of(v.path, "users", "full_name", id), QStringLiteral("text"));

        // Without account nothing is written.
        const QStringList snap = schema_snapshot(v.path);
        // Had either call inserted a row, the settings count in the snapshot would have grown.
        v.mgr.set_setting(std::nullopt, QStringLiteral("note"), QStringLiteral("x"));
        v.mgr.set_setting(0, QStringLiteral("note"), QStringLiteral("x"));
        QCOMPARE(schema_snapshot(v.path), snap);
        // An account id that names no account breaks the foreign key.
        QVERIFY_THROWS_EXCEPTION(std::exception, v.mgr.set_setting(id + 9, QStringLiteral("k"), QStringLiteral("v")));
    }

    void settingsBatchIsOneTransaction()
    {
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        // The counter goes up once for each committed write to the file, so it shows how the batch
        // was stored. Three separate transactions would raise it by 3; a single one raises it by
        // 1.
        const auto counter = v.mgr.change_counter();
        QVERIFY(counter);
        v.mgr.set_settings(id, {{QStringLiteral("pin_code"), QStringLiteral("v")},
                                {QStringLiteral("pin_salt"), QStringLiteral("s")},
                                {QStringLiteral("pin_wrapped_mp"), QStringLiteral("w")}});
        // One committed write for the three keys.
        QCOMPARE(*v.mgr.change_counter(), *counter + 1);
        const QHash<QString, QString> all = v.mgr.get_settings(id);
        QCOMPARE(all.value(QStringLiteral("pin_code")), QStringLiteral("v"));
        QCOMPARE(all.value(QStringLiteral("pin_salt")), QStringLiteral("s"));
        QCOMPARE(all.value(QStringLiteral("pin_wrapped_mp")), QStringLiteral("w"));
        // A key outside the batch keeps the default it got at registration, so the batch does not
        // replace the whole set.
        QCOMPARE(all.value(QStringLiteral("hide_passwords_default")), QStringLiteral("1"));

        // A failing key rolls the whole batch back: nothing half-changes.
        exec_sql(v.path, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'pin_wrapped_mp' "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // The refused key already has a row, yet the trigger fires on INSERT. The test therefore
        // depends on the write starting as an insert even for an existing key; a plain UPDATE
        // would pass the trigger by.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 v.mgr.set_settings(id, {{QStringLiteral("pin_code"), QString()},
                                                         {QStringLiteral("pin_salt"), QString()},
                                                         {QStringLiteral("pin_wrapped_mp"), QString()}}));
        // A half-applied batch would have left an empty text in "pin_code" or "pin_salt". The
        // comparison with the earlier map finds "v", "s" and "w" still in place.
        QCOMPARE(v.mgr.get_settings(id), all);
        // Without an account nothing is written.
        const QStringList snap = schema_snapshot(v.path);
        v.mgr.set_settings(std::nullopt, {{QStringLiteral("k"), QStringLiteral("v")}});
        QCOMPARE(schema_snapshot(v.path), snap);
    }

    void wipeLeavesOtherAccounts()
    {
        Vault v;
        const qint64 a = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        const qint64 b = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
        // Both accounts get the same contents: a folder, a subfolder and a credential in the
        // parent folder. The links between these rows also test that the wipe removes them in an
        // order the foreign keys allow.
        for (qint64 id : {a, b}) {
            const auto parent = v.mgr.add_folder(QStringLiteral("F"), id);
            v.mgr.add_folder(QStringLiteral("Sub"), id, QStringLiteral("#fff"), *parent);
            query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, folder_id) VALUES ('s', ?, ?)"),
                  {id, *parent});
        }
        v.mgr.wipe_user_data(a);
        // A table name cannot be bound, so it is put into the text, while the account id is bound.
        for (const char *table : {"credentials", "folders", "settings"}) {
            QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE user_id = ?").arg(table), {a})
                         .toLongLong(),
                     0);
        }
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM users WHERE id = ?"), {a}).toLongLong(), 0);
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM credentials WHERE user_id = ?"), {b}).toLongLong(), 1);
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM folders WHERE user_id = ?"), {b}).toLongLong(), 2);
        // The second account keeps its 1 credential, 2 folders and 10 default settings. A delete
        // without the account condition would bring these counts down to 0.
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM settings WHERE user_id = ?"), {b}).toLongLong(), 10);
        QCOMPARE(v.mgr.get_all_users().size(), 1);
    }

    // ---- master-password change

    void changeWithEmptyList()
    {
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("old"));
        // X'41' is the single byte "A". The update time lies far in the past, so a change that
        // touched the row would show.
        query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, password_blob, updated_at) "
                                     "VALUES ('s', ?, X'41', '2000-01-01 00:00:00')"),
              {id});
        const QByteArray new_salt = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
        // With an empty list only the account row changes, in both its hash and its salt. The
        // credential keeps its old token, so the caller has to list each one that needs a new
        // token. No encryption service is set here, so no salt is compared.
        QVERIFY(v.mgr.change_master_password(id, QStringLiteral("new"), new_salt, {}));
        QVERIFY(!v.mgr.verify_password(id, QStringLiteral("old")));
        QVERIFY(v.mgr.verify_password(id, QStringLiteral("new")));
        QCOMPARE(v.mgr.get_vault_salt(id), std::optional<QByteArray>(new_salt));
        QCOMPARE(query(v.path, QStringLiteral("SELECT password_blob, updated_at FROM credentials")),
                 (QList<QVariantList>{{QByteArray("A"), QStringLiteral("2000-01-01 00:00:00")}}));
    }

    void changeRewritesTokens_data()
    {
        // Only the type of this value matters. It selects how ids are passed, as the number 2 or
        // as the text "2"; the 0 and "text" in the rows are not used themselves.
        QTest::addColumn<QVariant>("idForm");
        QTest::newRow("integer id") << QVariant(qlonglong(0));
        QTest::newRow("decimal text id") << QVariant(QStringLiteral("text"));
    }

    void changeRewritesTokens()
    {
        QFETCH(QVariant, idForm);
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("old"));
        // The table is new, so the two rows get ids 1 and 2, which the list and the checks below
        // rely on.
        for (int i = 0; i < 2; ++i)
            query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, password_blob, notes_blob, "
                                         "updated_at) VALUES ('s', ?, X'01', X'02', '2000-01-01 00:00:00')"),
                  {id});
        auto form = [&](qint64 cid) {
            return idForm.metaType().id() == QMetaType::QString ? QVariant(QString::number(cid)) : QVariant(cid);
        };
        // Row 1 is left out and must stay as it is. Id 99 matches no row; it is passed over and
        // does not make the change fail.
        const QList<ReEncryptedCredential> list{
            {form(2), QByteArray("new-pw-2"), QByteArray()},
            {form(99), QByteArray("no such row"), QByteArray("x")},
        };
        QVERIFY(v.mgr.change_master_password(id, QStringLiteral("new"), QByteArray(16, 'S'), list));
        const auto rows = query(v.path, QStringLiteral("SELECT id, password_blob, notes_blob, typeof(notes_blob), "
                                                       "updated_at FROM credentials ORDER BY id"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].mid(0, 4), (QVariantList{qlonglong(1), QByteArray("\x01"), QByteArray("\x02"), "blob"}));
        QCOMPARE(rows[0][4].toString(), QStringLiteral("2000-01-01 00:00:00"));
        // An empty token is a zero-length blob, not NULL.
        QCOMPARE(rows[1].mid(0, 4), (QVariantList{qlonglong(2), QByteArray("new-pw-2"), QByteArray(""), "blob"}));
        // A rewritten credential also gets a new update time, while row 1 above has kept the old
        // one.
        QVERIFY(rows[1][4].toString() != QLatin1String("2000-01-01 00:00:00"));
    }

    void changeRolledBackOnFailure()
    {
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("old"));
        for (int i = 0; i < 2; ++i)
            query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, password_blob, notes_blob) "
                                         "VALUES ('s', ?, X'01', X'02')"),
                  {id});
        // The second credential's update fails after the first has been written.
        exec_sql(v.path, QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF password_blob ON credentials "
                                        "WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const auto users_before = query(v.path, QStringLiteral("SELECT * FROM users"));
        const auto creds_before = query(v.path, QStringLiteral("SELECT * FROM credentials ORDER BY id"));
        // The order matters: credential 1 is written first, so there is something to undo when
        // credential 2 is refused.
        const QList<ReEncryptedCredential> list{{qlonglong(1), "t1", "n1"}, {qlonglong(2), "t2", "n2"}};
        // A failing statement is reported by the result false, not by an exception, and the whole
        // transaction is rolled back.
        QVERIFY(!v.mgr.change_master_password(id, QStringLiteral("new"), QByteArray(16, 'S'), list));
        // Comparing complete rows covers the hash and the salt too. If only the credentials were
        // rolled back, the new password would stand beside tokens for the old key.
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM users")), users_before);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials ORDER BY id")), creds_before);
        QVERIFY(v.mgr.verify_password(id, QStringLiteral("old")));
    }

    void changeRefusedWhenKeyChangedElsewhere()
    {
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("old"));
        query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, password_blob) "
                                     "VALUES ('s', ?, X'01')"),
              {id});
        // The current service is derived from the fallback salt; the account
        // holds its own random salt, as after a change by another instance.
        initialize_encryption(QStringLiteral("old"));
        const auto users_before = query(v.path, QStringLiteral("SELECT * FROM users"));
        const auto creds_before = query(v.path, QStringLiteral("SELECT * FROM credentials"));
        // A salt that does not match has its own exception type, so a caller can tell a key
        // changed elsewhere from the plain false of a failed write.
        QVERIFY_THROWS_EXCEPTION(VaultKeyChangedError,
                                 v.mgr.change_master_password(id, QStringLiteral("new"), QByteArray(16, 'S'),
                                                              {{qlonglong(1), "t", "n"}}));
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM users")), users_before);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials")), creds_before);

        // With the salt the service was derived from stored (NULL stands for
        // the fallback salt), the change goes through.
        exec_sql(v.path, QStringLiteral("UPDATE users SET vault_salt = NULL"));
        QVERIFY(v.mgr.change_master_password(id, QStringLiteral("new"), QByteArray(16, 'S'), {{qlonglong(1), "t", "n"}}));
        QCOMPARE(v.mgr.get_vault_salt(id), std::optional<QByteArray>(QByteArray(16, 'S')));
    }

    // The one-transaction change: every credential of the account, recycled
    // ones and empty fields included, re-sealed under the new key.
    void rekeyReSealsEveryCredential()
    {
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("old"));
        const qint64 other = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("b"));
        // The current service must carry the salt stored for the account, because rekey_vault()
        // compares the two. The keys are given directly, which avoids the slow derivation from a
        // password.
        const auto current = EncryptionService::from_key(QByteArray(32, 'a'), *v.mgr.get_vault_salt(id));
        const auto next = EncryptionService::from_key(QByteArray(32, 'b'), QByteArray(16, 'N'));
        // Row 1 is a live credential, row 2 a recycled one with NULL notes, and row 3 belongs to
        // the other account. The account id is bound twice because each of the first two rows
        // names it.
        query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, password_blob, notes_blob, "
                                     "is_deleted) VALUES ('live', ?, ?, ?, 0), ('binned', ?, ?, NULL, 1), "
                                     "('theirs', ?, X'01', X'02', 0)"),
              {id, current->encrypt(QStringLiteral("pw ✓")), current->encrypt(QStringLiteral("notes")), id,
               current->encrypt(QStringLiteral("old pw")), other});

        QVERIFY(v.mgr.rekey_vault(id, QStringLiteral("new"), *current, *next));
        const auto rows = query(v.path, QStringLiteral("SELECT password_blob, notes_blob, typeof(notes_blob) "
                                                       "FROM credentials ORDER BY id"));
        // Decrypting with the new service shows that the token was sealed again and not just
        // copied, and that the text outside ASCII came through whole.
        QCOMPARE(next->decrypt(rows[0][0].toByteArray()), QStringLiteral("pw ✓"));
        QCOMPARE(next->decrypt(rows[0][1].toByteArray()), QStringLiteral("notes"));
        QCOMPARE(next->decrypt(rows[1][0].toByteArray()), QStringLiteral("old pw"));
        QCOMPARE(rows[1][2].toString(), QStringLiteral("blob"));  // empty: zero-length, not NULL
        QCOMPARE(rows[1][1].toByteArray(), QByteArray());
        QCOMPARE(rows[2].mid(0, 2), (QVariantList{QByteArray("\x01"), QByteArray("\x02")}));  // another account's
        // The stored salt is taken from the new service. It has to change together with the
        // tokens, since the next unlock derives the key from it.
        QCOMPARE(v.mgr.get_vault_salt(id), std::optional<QByteArray>(QByteArray(16, 'N')));
        QVERIFY(v.mgr.verify_password(id, QStringLiteral("new")));
        QVERIFY(!v.mgr.verify_password(id, QStringLiteral("old")));
    }

    void rekeyRefusalChangesNothing_data()
    {
        QTest::addColumn<QString>("fault");
        for (const char *fault : {"token under another key", "stale vault salt", "cleared old key",
                                  "cleared new key", "statement fails"})
            QTest::newRow(fault) << QString::fromLatin1(fault);
    }
    void rekeyRefusalChangesNothing()
    {
        QFETCH(QString, fault);
        Vault v;
        const qint64 id = v.mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("old"));
        const QByteArray salt = *v.mgr.get_vault_salt(id);
        const auto current = EncryptionService::from_key(QByteArray(32, 'a'), salt);
        const auto next = EncryptionService::from_key(QByteArray(32, 'b'), QByteArray(16, 'N'));
        // This service has the right salt and a different key. The salt comparison therefore
        // passes, and the fault appears only when a token is decrypted.
        const auto stranger = EncryptionService::from_key(QByteArray(32, 'z'), salt);
        const bool foreign = fault == QLatin1String("token under another key");
        // In the foreign case only the notes of the second row are sealed with the other key. The
        // three tokens before it are good, so a method that wrote as it went would already have
        // changed the first row.
        query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, password_blob, notes_blob) "
                                     "VALUES ('s', ?, ?, ?), ('t', ?, ?, ?)"),
              {id, current->encrypt(QStringLiteral("p1")), current->encrypt(QStringLiteral("n1")), id,
               current->encrypt(QStringLiteral("p2")), (foreign ? *stranger : *current).encrypt(QStringLiteral("n2"))});
        if (fault == QLatin1String("stale vault salt"))
            query(v.path, QStringLiteral("UPDATE users SET vault_salt = ? WHERE id = ?"), {QByteArray(16, 'X'), id});
        // The keys are cleared only after the tokens above have been sealed, because sealing needs
        // the current one. Each row of the test applies one fault and leaves the other conditions
        // intact.
        if (fault == QLatin1String("cleared old key"))
            current->clear();
        if (fault == QLatin1String("cleared new key"))
            next->clear();
        if (fault == QLatin1String("statement fails"))
            exec_sql(v.path, QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE OF password_blob ON credentials "
                                            "WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // Taken after the fault has been set up, so the altered salt of the stale case belongs to
        // the expected state.
        const auto users_before = query(v.path, QStringLiteral("SELECT * FROM users"));
        const auto creds_before = query(v.path, QStringLiteral("SELECT * FROM credentials ORDER BY id"));

        // Only the stale salt throws, since it means that the key was changed elsewhere. The other
        // four faults return false.
        if (fault == QLatin1String("stale vault salt"))
            QVERIFY_THROWS_EXCEPTION(VaultKeyChangedError, v.mgr.rekey_vault(id, QStringLiteral("new"), *current, *next));
        else
            QVERIFY(!v.mgr.rekey_vault(id, QStringLiteral("new"), *current, *next));
        // Whichever way the refusal is reported, hash, salt and tokens must be as before, so the
        // old password still opens the vault.
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM users")), users_before);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials ORDER BY id")), creds_before);
    }
};

KESTRUNE_TEST_MAIN(TestAccountsStore)
#include "test_accounts_store.moc"
