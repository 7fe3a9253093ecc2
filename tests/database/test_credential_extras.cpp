// Earlier passwords, named fields, record identities and the date a
// password really changed, on real vault files with the real encryption.
#include "database/connection.h"
#include "database/credential_fields_store.h"
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "database/password_history_store.h"
#include "services/encryption_service.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QtTest/QtTest>

#include <map>
#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Runs a DatabaseManager and the two stores for history and fields against one vault file holding
// two accounts, then checks the result both through their calls and by raw SQL on the same file.
// Vault is the shared fixture: its as() puts an account's encryption service in place, and the
// helpers that write or read sealed data go through it first. A test typically adds a credential,
// changes its password so that history exists, performs one operation, and compares opened values,
// raw rows or counts. The encryption service in force is state shared beyond the fixture, so the
// order of as() and clear_encryption() calls decides whether an update can seal anything.
const QString PW_A = QStringLiteral("alpha master 1");
const QString PW_B = QStringLiteral("bravo master 2");
// Far enough in the past that a timestamp written while a test runs cannot equal it, so a changed
// date shows without waiting for the clock to move on.
const QString OLD_TIME = QStringLiteral("2000-01-01 00:00:00");

// Member order matters: members are initialised in declaration order, so path needs dir, mgr needs
// path, and the account ids need mgr. The stores open the same path as mgr and therefore see what
// it has written.
struct Vault {
    QString dir = make_temp_dir(QStringLiteral("extras"));
    QString path = dir + QStringLiteral("/vault.db");
    DatabaseManager mgr{path};
    qint64 a = mgr.register_vault(QStringLiteral("Ada"), QStringLiteral("ada@example.org"), PW_A);
    qint64 b = mgr.register_vault(QStringLiteral("Bob"), QStringLiteral("bob@example.org"), PW_B);
    PasswordHistoryStore history{path};
    CredentialFieldsStore fields{path};
    // One service per account, kept for as long as the account's salt stays the same. as() hands
    // out clones, so these originals stay with the fixture.
    std::map<qint64, std::unique_ptr<EncryptionService>> keys;

    // The current service for the account, as an unlock makes it.
    EncryptionService &as(qint64 user, const QString &password = {})
    {
        // An explicit password wins; without one the account's starting password is used. It
        // matters only when a service is built: while the cached salt still matches, the argument
        // has no effect.
        const QString pw = !password.isEmpty() ? password : user == a ? PW_A : PW_B;
        const QByteArray salt = db::effective_vault_salt(mgr.get_vault_salt(user).value_or(QByteArray()));
        auto &key = keys[user];
        // A master-password change brings a new salt, which makes the cached service stale. The
        // first as() after it must name the new password, or the service is built from the old
        // one; later calls can leave it out because the salt matches again.
        if (!key || key->salt() != salt)
            key = std::make_unique<EncryptionService>(pw, salt);
        return *install_encryption(key->clone());
    }
    // Returns the new id, or -1 if the credential was not stored. The password goes in as plain
    // text here, unlike in set_password(), which seals it before the call.
    qint64 add(qint64 user, const QString &name, const QString &password, const QVariantList &with_fields = {})
    {
        // add_credential() takes no key, so the owner's service must be in place before it.
        // Without this line, adding for Bob right after working as Ada would run under Ada's key.
        as(user);
        QVariantMap data{{"service_name", name}, {"password", password}, {"notes", QStringLiteral("n")}};
        // The "fields" entry is left out when there are none, so such a credential is created
        // without naming fields at all.
        if (!with_fields.isEmpty())
            data.insert("fields", with_fields);
        return mgr.add_credential(data, user).value_or(-1);
    }
    // Goes through the ordinary update path with a sealed value, so history and the password date
    // follow from update_credential() itself and not from anything done here.
    bool set_password(qint64 user, qint64 id, const QString &password)
    {
        return mgr.update_credential(user, id, {{"password_blob", as(user).encrypt(password)}});
    }
    // The account's earlier passwords of a credential, opened, newest first.
    QStringList earlier(qint64 user, qint64 id)
    {
        EncryptionService &key = as(user);
        QStringList out;
        for (const PasswordHistoryEntry &e : history.list(user, id))
            out << key.decrypt(e.password_blob);
        return out;
    }
    // name=value(hidden?) of each field, opened, by position.
    QStringList field_texts(qint64 user, qint64 id)
    {
        EncryptionService &key = as(user);
        QStringList out;
        for (const StoredField &f : fields.list(user, id))
            out << f.name + QLatin1Char('=') + key.decrypt(f.value_blob) + (f.hidden ? QStringLiteral("*") : QString());
        return out;
    }
    // Reads the sealed column straight from the file and opens it with the account's key, so it
    // shows what was really stored. The user_id condition keeps a wrong account and id pair from
    // matching a row.
    QString current_password(qint64 user, qint64 id)
    {
        return as(user).decrypt(
            query_value(path, "SELECT password_blob FROM credentials WHERE id = ? AND user_id = ?", {id, user})
                .toByteArray());
    }
    // The column name is pasted into the statement because SQL placeholders stand for values, not
    // identifiers; the id is bound as usual. There is no account condition, so it reads a row of
    // either account.
    QVariant column(const char *col, qint64 id)
    {
        return query_value(path, QStringLiteral("SELECT %1 FROM credentials WHERE id = ?").arg(col), {id});
    }
};

// Builds the map form of a field that the "fields" entry of a credential takes, for adding as well
// as for updating.
QVariantMap field(const QString &name, const QString &value, bool hidden = false)
{
    return {{"name", name}, {"value", value}, {"hidden", hidden}};
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the rows of its _data namesake.
// Tests and rows do not share a vault: each run builds its own.
class TestCredentialExtras : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each data row, including failed ones. The service in
    // place outlives the Vault object, so without this the next run would start already unlocked.
    void cleanup() { clear_encryption(); }

    void createdCredentialHasIdentityAndPasswordDate()
    {
        Vault v;
        const qint64 id = v.add(v.a, QStringLiteral("Mail"), QStringLiteral("pw"));
        const auto folder = v.mgr.add_folder(QStringLiteral("Work"), v.a);
        QVERIFY(folder);
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(hex.match(v.column("uuid", id).toString()).hasMatch());
        QVERIFY(hex.match(query_value(v.path, "SELECT uuid FROM folders WHERE id = ?", {*folder}).toString()).hasMatch());
        // A new credential's password is as old as the record, so both dates must be the same
        // value and not two separate readings of the clock.
        QCOMPARE(v.column("password_changed_at", id), v.column("created_at", id));
        // A row written by a statement that names neither still gets both.
        exec_sql(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, updated_at) "
                                        "VALUES ('raw', %1, '2001-02-03 04:05:06')").arg(v.a));
        const qint64 raw = query_value(v.path, "SELECT id FROM credentials WHERE service_name = 'raw'").toLongLong();
        QVERIFY(hex.match(v.column("uuid", raw).toString()).hasMatch());
        // The date falls back to the row's updated_at, not to the current time; the 2001 value
        // makes the two easy to tell apart.
        QCOMPARE(v.column("password_changed_at", raw).toString(), QStringLiteral("2001-02-03 04:05:06"));
        // Guards against a fallback identity that has the right form but is the same for different
        // rows.
        QVERIFY(v.column("uuid", raw) != v.column("uuid", id));
    }

    // Only a new password dates the password and goes into the history;
    // no operation changes the record's identity.
    void passwordChangedAt_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("dated");
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QString>("current");
        // The history each row starts from: the credential is created with "first" and changed to
        // "second", which leaves "first" as the one earlier password.
        const QStringList one{"first"};
        QTest::newRow("favourite") << "favourite" << false << one << "second";
        QTest::newRow("move to a folder") << "move" << false << one << "second";
        QTest::newRow("other fields, same password re-sealed") << "edit" << false << one << "second";
        QTest::newRow("fields only") << "fields" << false << one << "second";
        QTest::newRow("recycle and restore") << "recycle" << false << one << "second";
        QTest::newRow("master-password change") << "rekey" << false << one << "second";
        QTest::newRow("new password") << "password" << true << QStringList{"second", "first"} << "third";
        QTest::newRow("new password with other fields") << "password+edit" << true << QStringList{"second", "first"}
                                                        << "third";
        // Restoring swaps: "first" leaves the history as it becomes current, and the replaced
        // "second" takes its place, so the list stays at one entry.
        QTest::newRow("earlier password made current") << "restore" << true << QStringList{"second"} << "first";
    }
    void passwordChangedAt()
    {
        QFETCH(QString, operation);
        QFETCH(bool, dated);
        QFETCH(QStringList, earlier);
        QFETCH(QString, current);
        Vault v;
        const qint64 id = v.add(v.a, QStringLiteral("Mail"), QStringLiteral("first"));
        QVERIFY(v.set_password(v.a, id, QStringLiteral("second")));
        // Backdates after the set-up change, which has itself just dated the password. There is no
        // WHERE because the vault holds one credential.
        exec_sql(v.path, QStringLiteral("UPDATE credentials SET password_changed_at = '%1'").arg(OLD_TIME));
        const QVariant uuid = v.column("uuid", id);
        EncryptionService &key = v.as(v.a);
        QString master = PW_A;
        if (operation == QLatin1String("favourite")) {
            QVERIFY(v.mgr.update_credential(v.a, id, {{"is_favourite", 1}}));
        } else if (operation == QLatin1String("move")) {
            const auto folder = v.mgr.add_folder(QStringLiteral("Work"), v.a);
            QVERIFY(v.mgr.update_credential(v.a, id, {{"folder_id", *folder}}));
        } else if (operation == QLatin1String("edit")) {
            // The password is sealed anew but opens to the same "second". What counts is the
            // opened password, so handing in a password_blob must not by itself date it or add a
            // history entry.
            QVERIFY(v.mgr.update_credential(v.a, id, {{"service_name", QStringLiteral("Renamed")},
                                                      {"password_blob", key.encrypt(QStringLiteral("second"))},
                                                      {"notes_blob", key.encrypt(QStringLiteral("new notes"))}}));
        } else if (operation == QLatin1String("fields")) {
            QVERIFY(v.mgr.update_credential(v.a, id, {{"fields", QVariantList{field("PIN", "1234", true)}}}));
        } else if (operation == QLatin1String("recycle")) {
            v.mgr.delete_credential(v.a, id);
            v.mgr.restore_credential(v.a, id);
        } else if (operation == QLatin1String("rekey")) {
            // The master password is remembered because the checks below have to open the data
            // with it. The new service gets its own salt, which is what later makes as() rebuild
            // its cached one.
            master = QStringLiteral("changed master");
            EncryptionService next(master, QByteArray(16, 'N'));
            QVERIFY(v.mgr.rekey_vault(v.a, master, key, next));
        } else if (operation == QLatin1String("password")) {
            QVERIFY(v.set_password(v.a, id, QStringLiteral("third")));
        } else if (operation == QLatin1String("password+edit")) {
            QVERIFY(v.mgr.update_credential(v.a, id, {{"username", QStringLiteral("ada")},
                                                      {"password_blob", key.encrypt(QStringLiteral("third"))}}));
        } else if (operation == QLatin1String("restore")) {
            // Index 0 is the newest earlier password, here "first".
            QVERIFY(v.history.restore(v.a, id, 0));
        }
        QCOMPARE(v.column("password_changed_at", id).toString() != OLD_TIME, dated);
        QCOMPARE(v.column("uuid", id), uuid);
        // Builds the service for the password now in force, so that the helpers below can call
        // as() without one. For the rows without a master-password change this simply reuses the
        // cached service.
        v.as(v.a, master);
        QCOMPARE(v.earlier(v.a, id), earlier);
        QCOMPARE(v.current_password(v.a, id), current);
    }

    void historyKeepsTheNewestUpToTheSetting_data()
    {
        QTest::addColumn<QString>("setting");  // null: not set
        QTest::addColumn<int>("kept");
        QTest::newRow("default") << QString() << 10;
        QTest::newRow("three") << "3" << 3;
        QTest::newRow("none") << "0" << 0;
        QTest::newRow("negative keeps none") << "-4" << 0;
        QTest::newRow("not a number: default") << "many" << 10;
    }
    void historyKeepsTheNewestUpToTheSetting()
    {
        QFETCH(QString, setting);
        QFETCH(int, kept);
        Vault v;
        // A null string stands for a setting that was not stored at all, which is a different case
        // from storing an empty or unusable value.
        if (!setting.isNull())
            v.mgr.set_setting(v.a, QStringLiteral("history_max"), setting);
        const qint64 id = v.add(v.a, QStringLiteral("Mail"), QStringLiteral("pw-0"));
        for (int i = 1; i <= 12; ++i)
            QVERIFY(v.set_password(v.a, id, QStringLiteral("pw-%1").arg(i)));
        // After twelve changes pw-12 is current and pw-11 is the newest earlier one. With 3 kept
        // the loop gives pw-11, pw-10, pw-9; with 10 it ends at pw-2, so pw-1 and pw-0 must be
        // gone; with 0 it adds nothing.
        QStringList want;
        for (int i = 11; i > 11 - kept; --i)
            want << QStringLiteral("pw-%1").arg(i);
        QCOMPARE(v.earlier(v.a, id), want);
        const auto entries = v.history.list(v.a, id);
        // The index handed to restore() and token() is the position in this newest-first list, so
        // it must count up from 0 without gaps.
        for (int i = 0; i < int(entries.size()); ++i) {
            QCOMPARE(entries[std::size_t(i)].index, i);
            QVERIFY(!entries[std::size_t(i)].replaced_at.isEmpty());
        }
        // An empty password is nothing to keep; the one that replaces it is.
        v.mgr.set_setting(v.a, QStringLiteral("history_max"), QStringLiteral("10"));
        const qint64 blank = v.add(v.a, QStringLiteral("Blank"), QString());
        QVERIFY(v.set_password(v.a, blank, QStringLiteral("set")));
        QVERIFY(v.earlier(v.a, blank).isEmpty());
        QVERIFY(v.set_password(v.a, blank, QString()));
        QCOMPARE(v.earlier(v.a, blank), QStringList{"set"});
    }

    // A second credential of the same account with its own history shows that clearing is limited
    // to the one named.
    void clearForgetsTheHistory()
    {
        Vault v;
        const qint64 id = v.add(v.a, QStringLiteral("Mail"), QStringLiteral("one"));
        const qint64 other = v.add(v.a, QStringLiteral("Bank"), QStringLiteral("x"));
        QVERIFY(v.set_password(v.a, id, QStringLiteral("two")));
        QVERIFY(v.set_password(v.a, other, QStringLiteral("y")));
        QVERIFY(v.history.clear(v.a, id));
        QVERIFY(v.history.list(v.a, id).empty());
        QCOMPARE(v.earlier(v.a, other), QStringList{"x"});
        QVERIFY(!v.history.restore(v.a, id, 0));
        // The other credential has a single earlier password, so 0 is the one valid index; 1 lies
        // just past the end and -1 before the start.
        QVERIFY(!v.history.token(v.a, other, 1));
        QVERIFY(!v.history.token(v.a, other, -1));
        QVERIFY(v.history.token(v.a, other, 0));
    }

    void fieldsAreReplacedAsAWholeAndSealed()
    {
        Vault v;
        // Given in non-alphabetical order on purpose of the check below: the fields must come back
        // in the order they were handed in, with just the first one hidden.
        const qint64 id = v.add(v.a, QStringLiteral("Bank"), QStringLiteral("pw"),
                                {field("Security answer", "blue", true), field("Account no", "12-34")});
        QCOMPARE(v.field_texts(v.a, id), (QStringList{"Security answer=blue*", "Account no=12-34"}));
        // Names in the clear, values never.
        const auto raw = query(v.path, "SELECT name, value_blob FROM credential_fields WHERE credential_id = ?", {id});
        QCOMPARE(raw.size(), 2);
        // Looks for both plain values in both rows, so a value stored in the clear is caught even
        // if it landed in the wrong row.
        for (const QVariantList &row : raw)
            QVERIFY(!row[1].toByteArray().contains("blue") && !row[1].toByteArray().contains("12-34"));
        // Edits without the key keep them; the key replaces the whole list.
        QVERIFY(v.mgr.update_credential(v.a, id, {{"username", QStringLiteral("ada")}}));
        QCOMPARE(v.field_texts(v.a, id).size(), 2);
        // The "key" here is the map key "fields". The new list takes over completely: "Account no"
        // disappears, and "Security answer" moves to second place, changes its value and is no
        // longer hidden.
        QVERIFY(v.mgr.update_credential(v.a, id, {{"fields", QVariantList{field("PIN", "0000", true),
                                                                            field("Security answer", "green")}}}));
        QCOMPARE(v.field_texts(v.a, id), (QStringList{"PIN=0000*", "Security answer=green"}));
        QCOMPARE(v.fields.value_token(v.a, id, 1).has_value(), true);
        // value_token() gives the still sealed value at a position counted from 0, so the caller
        // opens it. With two fields, 1 is the last valid position and 2 yields nothing.
        QCOMPARE(v.as(v.a).decrypt(*v.fields.value_token(v.a, id, 1)), QStringLiteral("green"));
        QVERIFY(!v.fields.value_token(v.a, id, 2));
        // A field without a name stores nothing at all.
        QVERIFY_THROWS_EXCEPTION(StorageError,
                                 v.mgr.update_credential(v.a, id, {{"username", QStringLiteral("changed")},
                                                                   {"fields", QVariantList{field(" ", "v")}}}));
        QCOMPARE(v.column("username", id).toString(), QStringLiteral("ada"));
        QCOMPARE(v.field_texts(v.a, id), (QStringList{"PIN=0000*", "Security answer=green"}));
        // Locked: field values cannot be sealed, nothing is written.
        clear_encryption();
        // The list is empty, so there is no value to seal, yet the update is still refused while
        // locked: naming "fields" is enough to need the key.
        QVERIFY(!v.mgr.update_credential(v.a, id, {{"username", QStringLiteral("locked")},
                                                   {"fields", QVariantList{}}}));
        QCOMPARE(v.column("username", id).toString(), QStringLiteral("ada"));
        // Must stay ahead of the next field_texts() call, because that goes through as() and puts
        // the key back. Reading a column does not, so the vault is still locked here.
        QVERIFY(v.mgr.update_credential(v.a, id, {{"fields", QVariantList{}}}) == false);
        QCOMPARE(v.field_texts(v.a, id).size(), 2);
        // The same update as the refused one, now accepted because field_texts() has just unlocked
        // the account. An empty list removes the fields, while leaving "fields" out keeps them.
        QVERIFY(v.mgr.update_credential(v.a, id, {{"fields", QVariantList{}}}));
        QVERIFY(v.field_texts(v.a, id).isEmpty());
    }

    // Another account's credential id changes and shows nothing.
    void anotherAccountsCredentialIsOutOfReach()
    {
        Vault v;
        const qint64 bobs = v.add(v.b, QStringLiteral("Bob's"), QStringLiteral("b1"), {field("PIN", "9")});
        QVERIFY(v.set_password(v.b, bobs, QStringLiteral("b2")));
        // Whole rows of the three tables, so a change to any column would show, not just to the
        // ones the calls below mention.
        const auto before = query(v.path, "SELECT * FROM credentials ORDER BY id");
        const auto history_before = query(v.path, "SELECT * FROM credential_history ORDER BY id");
        const auto fields_before = query(v.path, "SELECT * FROM credential_fields ORDER BY id");
        // Bob's key was the last one in place. With Ada properly unlocked, the refusals below come
        // from whose credential it is and not from a missing key. Bob has an entry at index 0 in
        // both stores, so they are not range misses either.
        v.as(v.a);
        QVERIFY(v.history.list(v.a, bobs).empty());
        QVERIFY(!v.history.token(v.a, bobs, 0));
        QVERIFY(!v.history.clear(v.a, bobs));
        QVERIFY(!v.history.restore(v.a, bobs, 0));
        QVERIFY(v.fields.list(v.a, bobs).empty());
        QVERIFY(!v.fields.value_token(v.a, bobs, 0));
        QVERIFY(!v.mgr.update_credential(v.a, bobs, {{"fields", QVariantList{field("x", "y")}}}));
        QVERIFY(!v.mgr.update_credential(v.a, bobs, {{"password_blob", v.as(v.a).encrypt(QStringLiteral("z"))}}));
        QCOMPARE(query(v.path, "SELECT * FROM credentials ORDER BY id"), before);
        QCOMPARE(query(v.path, "SELECT * FROM credential_history ORDER BY id"), history_before);
        QCOMPARE(query(v.path, "SELECT * FROM credential_fields ORDER BY id"), fields_before);
    }

    void masterPasswordChangeReSealsHistoryAndFields()
    {
        Vault v;
        const qint64 id = v.add(v.a, QStringLiteral("Bank"), QStringLiteral("one"), {field("PIN", "4321", true)});
        QVERIFY(v.set_password(v.a, id, QStringLiteral("two")));
        const qint64 bobs = v.add(v.b, QStringLiteral("Bob's"), QStringLiteral("b1"), {field("Q", "A")});
        QVERIFY(v.set_password(v.b, bobs, QStringLiteral("b2")));
        // Bob's rows are compared as raw sealed bytes. Opening them would not be enough, since
        // rows sealed again under his own key would still open.
        const auto bob_history = query(v.path, "SELECT * FROM credential_history WHERE user_id = ?", {v.b});
        const auto bob_fields = query(v.path, "SELECT * FROM credential_fields WHERE user_id = ?", {v.b});
        // Taken after Bob's credential was set up, because that work put his key in place and
        // rekey_vault() needs the service that opens Ada's data.
        EncryptionService &old_key = v.as(v.a);
        EncryptionService next(QStringLiteral("changed"), QByteArray(16, 'N'));
        QVERIFY(v.mgr.rekey_vault(v.a, QStringLiteral("changed"), old_key, next));
        // Names the new password once; the helpers that follow then reuse the rebuilt service. If
        // an entry had been left under the old key, it would not open to the expected text here.
        v.as(v.a, QStringLiteral("changed"));
        QCOMPARE(v.earlier(v.a, id), QStringList{"one"});
        QCOMPARE(v.field_texts(v.a, id), QStringList{"PIN=4321*"});
        QCOMPARE(query(v.path, "SELECT * FROM credential_history WHERE user_id = ?", {v.b}), bob_history);
        QCOMPARE(query(v.path, "SELECT * FROM credential_fields WHERE user_id = ?", {v.b}), bob_fields);
    }

    // A history entry or field value that does not open stops the change:
    // nothing at all is re-sealed.
    void unopenableExtraRollsTheChangeBack_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("history") << "credential_history";
        QTest::newRow("field") << "credential_fields";
    }
    void unopenableExtraRollsTheChangeBack()
    {
        QFETCH(QString, table);
        Vault v;
        const qint64 id = v.add(v.a, QStringLiteral("Bank"), QStringLiteral("one"), {field("PIN", "1")});
        QVERIFY(v.set_password(v.a, id, QStringLiteral("two")));
        // Neither password nor salt matches the account, so what this service seals cannot be
        // opened with Ada's key.
        EncryptionService stranger(QStringLiteral("someone else"), QByteArray(16, 'S'));
        const QString column = table == QLatin1String("credential_history") ? "password_blob" : "value_blob";
        // There is one row in the chosen table, so no WHERE is needed. The credential's own
        // password still opens, which leaves the foreign value as the reason for the change to
        // fail.
        query(v.path, QStringLiteral("UPDATE %1 SET %2 = ?").arg(table, column),
              {stranger.encrypt(QStringLiteral("foreign"))});
        // Includes the users table, so account data as well as sealed values must be unchanged.
        // Sorting by the first column gives a fixed row order for the comparison.
        auto snapshot = [&] {
            QList<QVariantList> rows;
            for (const char *t : {"users", "credentials", "credential_history", "credential_fields"})
                rows += query(v.path, QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(t));
            return rows;
        };
        const QList<QVariantList> before = snapshot();
        EncryptionService &old_key = v.as(v.a);
        EncryptionService next(QStringLiteral("changed"), QByteArray(16, 'N'));
        QVERIFY(!v.mgr.rekey_vault(v.a, QStringLiteral("changed"), old_key, next));
        QCOMPARE(snapshot(), before);
        // The account must still accept the old master password; otherwise its data would be
        // sealed under one password and its login would expect another.
        QVERIFY(v.mgr.verify_password(v.a, PW_A));
    }

    void deletionsTakeHistoryAndFieldsAlong_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("delete for good") << "one";
        QTest::newRow("empty the recycle bin") << "purge";
        QTest::newRow("wipe the account") << "wipe";
    }
    void deletionsTakeHistoryAndFieldsAlong()
    {
        QFETCH(QString, how);
        Vault v;
        const qint64 id = v.add(v.a, QStringLiteral("Bank"), QStringLiteral("one"), {field("PIN", "1")});
        QVERIFY(v.set_password(v.a, id, QStringLiteral("two")));
        const qint64 bobs = v.add(v.b, QStringLiteral("Bob's"), QStringLiteral("b1"), {field("Q", "A")});
        QVERIFY(v.set_password(v.b, bobs, QStringLiteral("b2")));
        QString copy;
        // Made before the deletion, so the copy holds history and fields of both accounts when the
        // wipe row looks into it.
        QVERIFY(v.mgr.backup_vault(&copy));
        if (how == QLatin1String("one")) {
            v.mgr.permanently_delete_credential(v.a, id);
        } else if (how == QLatin1String("purge")) {
            // Purging concerns credentials already in the recycle bin, so this one has to be moved
            // there first.
            v.mgr.delete_credential(v.a, id);
            v.mgr.purge_deleted_credentials(v.a);
        } else {
            v.mgr.wipe_user_data(v.a);
            // The copy beside the vault forgets the account too.
            QCOMPARE(query_value(copy, "SELECT COUNT(*) FROM credential_history WHERE user_id = ?", {v.a}).toLongLong(), 0);
            QCOMPARE(query_value(copy, "SELECT COUNT(*) FROM credential_fields WHERE user_id = ?", {v.a}).toLongLong(), 0);
            // Bob's one history entry must survive in the copy: wiping an account removes its rows
            // and does not empty the tables.
            QCOMPARE(query_value(copy, "SELECT COUNT(*) FROM credential_history WHERE user_id = ?", {v.b}).toLongLong(), 1);
        }
        // Ada's count must drop to 0 while Bob keeps the one earlier password and one field he
        // started with, which would expose a deletion that is not limited to the account.
        for (const char *t : {"credential_history", "credential_fields"}) {
            QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE user_id = ?").arg(t), {v.a})
                         .toLongLong(),
                     0);
            QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE user_id = ?").arg(t), {v.b})
                         .toLongLong(),
                     1);
        }
    }

    void restoreCarriesHistoryFieldsAndIdentity_data()
    {
        QTest::addColumn<bool>("rekeyed");  // the master password changed after the copy
        QTest::newRow("same master password") << false;
        QTest::newRow("earlier master password") << true;
    }
    void restoreCarriesHistoryFieldsAndIdentity()
    {
        QFETCH(bool, rekeyed);
        Vault v;
        const qint64 id = v.add(v.a, QStringLiteral("Bank"), QStringLiteral("one"),
                                {field("PIN", "4321", true), field("Branch", "North")});
        QVERIFY(v.set_password(v.a, id, QStringLiteral("two")));
        QVERIFY(v.set_password(v.a, id, QStringLiteral("three")));
        // Set before the copy is made, so the copy carries the old date. A restore that dated the
        // password anew, or kept the date of the later change to "four", would fail the last
        // checks.
        exec_sql(v.path, QStringLiteral("UPDATE credentials SET password_changed_at = '%1'").arg(OLD_TIME));
        const QVariant uuid = v.column("uuid", id);
        // Adds the folder and reads its identity before the backup, so the copy holds the value to
        // compare with.
        const QVariant folder_uuid = [&] {
            v.mgr.add_folder(QStringLiteral("Work"), v.a);
            return query_value(v.path, "SELECT uuid FROM folders WHERE name = 'Work'");
        }();
        QString copy;
        QVERIFY(v.mgr.backup_vault(&copy));
        // Afterwards everything changes.
        QVERIFY(v.set_password(v.a, id, QStringLiteral("four")));
        QVERIFY(v.mgr.update_credential(v.a, id, {{"fields", QVariantList{}}}));
        QString master = PW_A;
        if (rekeyed) {
            master = QStringLiteral("changed master");
            EncryptionService next(master, QByteArray(16, 'C'));
            // as() still returns the service for the old password here, because the salt changes
            // with this very call. The copy is not touched and stays sealed under PW_A.
            QVERIFY(v.mgr.rekey_vault(v.a, master, v.as(v.a), next));
        }
        EncryptionService &now = v.as(v.a, master);
        // The service in force seals what is brought back. The last argument is the password the
        // copy was made under, needed just when it differs from the present one; otherwise it is
        // empty.
        const BackupRestoreResult r = v.mgr.restore_backup(copy, v.a, master, now, rekeyed ? PW_A : QString());
        QVERIFY2(r.ok, qPrintable(r.error));
        // Looked up by account, not taken from before, so the test does not depend on the restored
        // record keeping its row id. The uuid is what must identify it across the restore.
        const qint64 back = query_value(v.path, "SELECT id FROM credentials WHERE user_id = ?", {v.a}).toLongLong();
        QCOMPARE(v.current_password(v.a, back), QStringLiteral("three"));
        QCOMPARE(v.earlier(v.a, back), (QStringList{"two", "one"}));
        QCOMPARE(v.field_texts(v.a, back), (QStringList{"PIN=4321*", "Branch=North"}));
        QCOMPARE(v.column("uuid", back), uuid);
        QCOMPARE(v.column("password_changed_at", back).toString(), OLD_TIME);
        QCOMPARE(query_value(v.path, "SELECT uuid FROM folders WHERE name = 'Work'"), folder_uuid);
    }
};

// The class with Q_OBJECT lives in a .cpp, so its moc output has to be included here, after the
// class definition, for the slots to be found and linked.
KESTRUNE_TEST_MAIN(TestCredentialExtras)
#include "test_credential_extras.moc"
