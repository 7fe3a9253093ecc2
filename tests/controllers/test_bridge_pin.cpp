// PIN unlock and the master-password change through the bridge.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Reads the first column of the first row through a separate read-only connection, so the tests
// see what is stored in the file and not what the bridge holds in memory. A missing row, a NULL
// and a zero-length value all give an empty array; column_is_null tells NULL apart. A number comes
// back as its text, so 0 is read as the character "0".
QByteArray column(const std::string &sql, qint64 id)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, sql);
    st.bind(1, static_cast<int64_t>(id));
    if (!st.executeStep() || st.getColumn(0).isNull())
        return QByteArray();
    const SQLite::Column c = st.getColumn(0);
    return QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes());
}

// True only if the row exists and its value is NULL; a missing row gives false.
bool column_is_null(const std::string &sql, qint64 id)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, sql);
    st.bind(1, static_cast<int64_t>(id));
    return st.executeStep() && st.getColumn(0).isNull();
}

// The stored bytes that depend on the master password. Equality compares every member, so two
// equal snapshots show that a refused change left the hash, the salt and each encrypted field as
// they were.
struct Snapshot {
    QByteArray hash, salt;
    QList<QByteArray> blobs;
    bool operator==(const Snapshot &) const = default;
};

// Ordering by id gives the blobs fixed places: the credential at position k has its password at 2k
// and its notes at 2k + 1. Two snapshots can therefore be compared index by index as long as no
// credential was added or purged in between.
Snapshot snapshot(qint64 user)
{
    Snapshot s;
    s.hash = column("SELECT master_password_hash FROM users WHERE id = ?", user);
    s.salt = column("SELECT vault_salt FROM users WHERE id = ?", user);
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, "SELECT password_blob, notes_blob FROM credentials WHERE user_id = ? ORDER BY id");
    st.bind(1, static_cast<int64_t>(user));
    while (st.executeStep()) {
        for (int i = 0; i < 2; ++i) {
            const SQLite::Column c = st.getColumn(i);
            // NULL is stored as an empty entry and not skipped, otherwise all later fields would
            // move by one place.
            s.blobs << (c.isNull() ? QByteArray() : QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes()));
        }
    }
    return s;
}

} // namespace

// The tests share one bridge and account and run in the order they are declared, each building on
// the state left by the one before. The PIN 2468 set early on serves several later tests, and a
// test that locks the vault unlocks it again before it ends.
class TestBridgePin : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // The master password in force at the moment. A test that changes it for the tests after it
    // must store the new one here.
    QString password = QStringLiteral("master one");
    qint64 user = 0;

    QString setting(const char *key) { return call<QString>(bridge.get(), "getSetting", QString(key)); }
    bool verify_pin(const QString &pin) { return call<bool>(bridge.get(), "verifyPin", pin); }
    bool unlock(const QString &pw) { return call<bool>(bridge.get(), "unlockVault", pw); }
    // Runs the countdown by calling its slot directly, so no test has to wait for a real lockout
    // of 30 seconds. If the slot cannot be invoked, QVERIFY records the failure and leaves this
    // helper, which also keeps the loop from running forever.
    void tick_out_lockout()
    {
        while (bridge->property("lockoutRemaining").toInt() > 0)
            QVERIFY(QMetaObject::invokeMethod(bridge.get(), "_update_lockout", Qt::DirectConnection));
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        QCOMPARE(bridge->property("isPinSet").toBool(), false);  // no account active
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Pin"), unique_email("pin"), password));
        user = bridge->property("activeUserId").toInt();
        QCOMPARE(bridge->property("isPinSet").toBool(), false);
        // This credential stays for the whole class: it is the single row expected after the PIN
        // unlock, and its password must still be readable after the master password has changed.
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Kept"}, {"password", "pw1"}});
        // This class covers the PIN kept in the file; the memory-only PIN
        // (the default) has its own tests.
        call_void(bridge.get(), "setSetting", QString("pin_persist"), QString("1"));
    }
    void cleanupTestCase() { bridge.reset(); }

    void set_pin_while_locked_does_nothing()
    {
        call_void(bridge.get(), "lockVault");
        // Recording starts after the lock, so the signals of locking itself do not count against
        // setPin.
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "setPin", QString("1234"));
        QCOMPARE(rec.names_without({"lastActionTimeChanged"}), QStringList());
        QCOMPARE(setting("pin_code"), QString());
        QVERIFY(unlock(password));
    }

    void set_pin_writes_verifier_salt_and_wrapped_password()
    {
        QSignalSpy settings(bridge.get(), SIGNAL(settingsChanged()));
        call_void(bridge.get(), "setPin", QString("2468"));
        // The number of notifications is part of what is checked: setting, clearing and removing a
        // PIN each give exactly four.
        QCOMPARE(settings.count(), 4);
        QCOMPARE(bridge->property("isPinSet").toBool(), true);
        const QString code = setting("pin_code");
        // What is stored is an Argon2 hash string, so the PIN can be checked but not read back;
        // the next check confirms that its digits do not appear in the text.
        QVERIFY(code.startsWith("$argon2"));
        QVERIFY(!code.contains("2468"));
        // 32 lowercase hex digits, which is a salt of 16 bytes.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(setting("pin_salt")).hasMatch());
        const QString wrapped = setting("pin_wrapped_mp");
        // The size follows from the Fernet layout. Ten bytes are padded to 16, and with 1 version
        // byte, 8 of time, 16 of IV and 32 of HMAC that makes 73 bytes, or 100 characters in
        // base64. The token is then encoded once more, which gives 136. A master password of 16
        // bytes or more would need another block and change both sizes.
        QCOMPARE(wrapped.size(), 136);  // a 10-byte master password
        // The strict option makes the decoder fail on a foreign character; by default it would
        // skip it and the check would prove little.
        const auto token = QByteArray::fromBase64Encoding(wrapped.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(token);
        QVERIFY(token.decoded.startsWith("gAAAAA"));
        QCOMPARE(token.decoded.size(), 100);
    }

    void wrong_pin_counts_nothing_and_right_pin_unlocks()
    {
        call_void(bridge.get(), "lockVault");
        for (int i = 0; i < 4; ++i)  // a fifth would remove the PIN
            QCOMPARE(verify_pin(QString("0000")), false);
        // failedAttempts and the lockout belong to wrong master passwords. Wrong PINs leave both
        // alone and use up their own tries instead.
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
        QCOMPARE(bridge->property("lockoutRemaining").toInt(), 0);
        SignalRecorder rec(bridge.get());
        QVERIFY(verify_pin(QString("2468")));
        // Only the last three signals are compared, so others may come before them, but the unlock
        // must be announced before the reset of the attempts.
        QCOMPARE(rec.names().mid(rec.names().size() - 3),
                 QStringList({"isLockedChanged", "failedAttemptsChanged", "lastActionTimeChanged"}));
        QCOMPARE(rec.count("lastActionTimeChanged"), 1);
        QCOMPARE(bridge->property("isLocked").toBool(), false);
        QVERIFY(get_encryption_service() != nullptr);
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);
    }

    void lockout_refuses_the_right_pin()
    {
        call_void(bridge.get(), "lockVault");
        // The fifth wrong master password starts the lockout.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(unlock(QString("bad")), false);
        QCOMPARE(bridge->property("lockoutRemaining").toInt(), 30);
        QCOMPARE(verify_pin(QString("2468")), false);
        // The count is still five, so a PIN turned away during the lockout is not counted as
        // another failure. Once the lockout has run out, the count is back at zero and the same
        // PIN works.
        QCOMPARE(bridge->property("failedAttempts").toInt(), 5);
        tick_out_lockout();
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
        QVERIFY(verify_pin(QString("2468")));
    }

    void damaged_pin_settings_give_false_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // The length is right but the characters are not hex. The next row is valid hex of the
        // right length that differs from the stored salt, so it gets past any check of the format
        // and must fail later.
        QTest::newRow("salt not hex") << "pin_salt" << QString(32, 'z');
        QTest::newRow("salt of another pin") << "pin_salt" << QString(32, 'a');
        QTest::newRow("salt empty") << "pin_salt" << QString();
        QTest::newRow("wrapped not base64") << "pin_wrapped_mp" << QString("!!!not base64!!!");
        QTest::newRow("wrapped empty") << "pin_wrapped_mp" << QString();
        // Valid base64 whose content is not a token, so decoding succeeds and the failure has to
        // come from decrypting.
        QTest::newRow("wrapped garbage token") << "pin_wrapped_mp" << QString::fromLatin1(QByteArray("junk").toBase64());
    }
    void damaged_pin_settings_give_false()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The value is put back at the end, so each data row damages one setting of an otherwise
        // working PIN. The verifier in pin_code is never touched: the right PIN is entered and
        // must still be refused.
        const QString saved = setting(key.toLatin1().constData());
        call_void(bridge.get(), "setSetting", key, value);
        call_void(bridge.get(), "lockVault");
        QCOMPARE(verify_pin(QString("2468")), false);
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
        call_void(bridge.get(), "setSetting", key, saved);
        // Shows that the failed try harmed nothing stored, and leaves the vault unlocked for the
        // next row.
        QVERIFY(verify_pin(QString("2468")));
    }

    void second_pin_replaces_the_first()
    {
        const QString first_salt = setting("pin_salt");
        // Five characters that take nine bytes in UTF-8, so setting and checking the PIN must turn
        // the text into bytes in the same way.
        const QString pin = QString::fromUtf8("\xC3\xA9t\xC3\xA9-\xE2\x82\xAC");  // non-ASCII
        call_void(bridge.get(), "setPin", pin);
        QVERIFY(setting("pin_salt") != first_salt);
        call_void(bridge.get(), "lockVault");
        QCOMPARE(verify_pin(QString("2468")), false);
        QVERIFY(verify_pin(pin));
    }

    void empty_pin_and_remove_pin_clear_all_three()
    {
        QSignalSpy settings(bridge.get(), SIGNAL(settingsChanged()));
        // Setting an empty PIN acts as removing it: the same four notifications, and all three
        // settings end up empty.
        call_void(bridge.get(), "setPin", QString());
        QCOMPARE(settings.count(), 4);
        QCOMPARE(bridge->property("isPinSet").toBool(), false);
        for (const char *k : {"pin_code", "pin_salt", "pin_wrapped_mp"})
            QCOMPARE(setting(k), QString());
        // Sets a PIN again so that removePin has something to remove; the spy is then cleared to
        // drop the notifications of this call.
        call_void(bridge.get(), "setPin", QString("1111"));
        settings.clear();
        call_void(bridge.get(), "removePin");
        QCOMPARE(settings.count(), 4);
        QCOMPARE(bridge->property("isPinSet").toBool(), false);
        call_void(bridge.get(), "lockVault");
        QCOMPARE(verify_pin(QString("1111")), false);
        QVERIFY(unlock(password));

        MainController idle;  // no account: still four notifications, nothing stored
        QSignalSpy idle_settings(&idle, SIGNAL(settingsChanged()));
        call_void(&idle, "removePin");
        QCOMPARE(idle_settings.count(), 4);
    }

    // Fields ending in _blob are overwritten in the file with bytes the vault's key cannot read.
    // The plain fields instead take a marker text through the normal add, so they are encrypted
    // correctly, and the change must be refused all the same.
    void change_refused_when_a_field_does_not_decrypt_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("how");
        QTest::newRow("notes under another key") << "notes_blob" << "foreign";
        QTest::newRow("password under another key") << "password_blob" << "foreign";
        QTest::newRow("password not a token") << "password_blob" << "garbage";
        for (const char *p : {"[Decryption Failed]", "[Error]", "[Locked]"}) {
            QTest::addRow("password text %s", p) << "password" << QString(p);
            QTest::addRow("notes text %s", p) << "notes" << QString(p);
        }
    }
    void change_refused_when_a_field_does_not_decrypt()
    {
        QFETCH(QString, field);
        QFETCH(QString, how);
        QVariantMap data{{"service_name", "Blocker"}, {"password", "p"}, {"notes", "n"}};
        if (field == "password" || field == "notes")
            data.insert(field, how);
        call_void(bridge.get(), "addCredential", data);
        // Adding a credential selects it, which is how the test learns the new id.
        const QString id = bridge->property("selectedId").toString();
        if (field.endsWith("_blob")) {
            // The foreign value is a well-formed token made with another password and salt, so it
            // fails only when it is decrypted; the other value is not a token at all.
            const QByteArray blob = how == "foreign" ? EncryptionService("other", QByteArray(16, '\1')).encrypt("x")
                                                     : QByteArray("not-a-token");
            SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
            // A column name cannot be a bound parameter, so it is joined into the statement, while
            // the value and the id are bound.
            SQLite::Statement st(db, "UPDATE credentials SET " + field.toStdString() + " = ? WHERE id = ?");
            st.bind(1, blob.constData(), int(blob.size()));
            st.bind(2, static_cast<int64_t>(id.toLongLong()));
            st.exec();
        }
        const Snapshot before = snapshot(user);
        const QString pin_before = setting("pin_code");
        QCOMPARE(call<bool>(bridge.get(), "changeMasterPassword", password, QString("never")), false);
        // A single unreadable field stops the whole change: hash, salt and all fields stay as they
        // were, so no credential is left under a key that the stored password does not match.
        QCOMPARE(snapshot(user), before);
        QCOMPARE(setting("pin_code"), pin_before);
        // The row has to go for good, because while it exists it would make every later change
        // fail too.
        call_void(bridge.get(), "permanentlyDeleteCredential", id);
    }

    void change_refused_when_locked_or_old_password_wrong()
    {
        const Snapshot before = snapshot(user);
        QCOMPARE(call<bool>(bridge.get(), "changeMasterPassword", QString("wrong"), QString("x")), false);
        // A wrong old password here does not count as a failed unlock and brings no lockout
        // closer.
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
        QCOMPARE(bridge->property("lockoutRemaining").toInt(), 0);
        call_void(bridge.get(), "lockVault");
        // The old password is right this time, so the refusal comes from the locked state alone.
        QCOMPARE(call<bool>(bridge.get(), "changeMasterPassword", password, QString("x")), false);
        QCOMPARE(snapshot(user), before);
        QVERIFY(unlock(password));
    }

    void change_re_encrypts_everything()
    {
        call_void(bridge.get(), "addCredential",
                  QVariantMap{{"service_name", "Recycled"}, {"password", "rpw"}, {"notes", QString::fromUtf8("n\xC3\xB6tes")}});
        const QString recycled = bridge->property("selectedId").toString();
        // Recycled credentials must be re-encrypted as well, or they could no longer be read once
        // restored.
        call_void(bridge.get(), "deleteCredential", recycled);
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Empty"}});
        const QString empty = bridge->property("selectedId").toString();
        {
            // An older row may hold NULL instead of a zero-length blob.
            SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
            db.exec("UPDATE credentials SET notes_blob = NULL WHERE id = " + empty.toStdString());
        }
        // The PIN settings wrap the current master password, which the change makes useless, so
        // the change is expected to remove the PIN.
        call_void(bridge.get(), "setPin", QString("9999"));
        QVERIFY(bridge->property("isPinSet").toBool());

        const Snapshot before = snapshot(user);
        QSignalSpy settings(bridge.get(), SIGNAL(settingsChanged()));
        SignalRecorder rec(bridge.get());
        QVERIFY(call<bool>(bridge.get(), "changeMasterPassword", password, QString("master two")));
        QCOMPARE(settings.count(), 4);  // only the PIN removal signals
        // The PIN removal also announces its tries (none left).
        QCOMPARE(rec.names_without({"settingsChanged", "pinTriesLeftChanged", "lastActionTimeChanged"}), QStringList());
        QCOMPARE(rec.count("pinTriesLeftChanged"), 1);
        QCOMPARE(bridge->property("isPinSet").toBool(), false);
        QCOMPARE(verify_pin(QString("9999")), false);

        const Snapshot after = snapshot(user);
        QVERIFY(after.hash != before.hash);
        QVERIFY(after.salt != before.salt);
        QCOMPARE(after.salt.size(), 16);
        QCOMPARE(after.blobs.size(), before.blobs.size());
        for (int i = 0; i < after.blobs.size(); ++i) {
            // Empty fields have no token to renew and are skipped; each field with content must
            // hold different bytes.
            if (!before.blobs[i].isEmpty())
                QVERIFY(after.blobs[i] != before.blobs[i]);
        }
        // The change rewrites the NULL as a zero-length value.
        QVERIFY(!column_is_null("SELECT notes_blob FROM credentials WHERE id = ?", empty.toLongLong()));
        // length() of a zero-length blob is 0 and arrives as the text "0". A NULL field or a
        // missing row would give an empty array, so this also proves that the row is still there.
        QCOMPARE(column("SELECT length(notes_blob) FROM credentials WHERE id = ?", empty.toLongLong()), QByteArray("0"));

        // The rebuilt current service reads the new tokens at once...
        const QByteArray token = column("SELECT notes_blob FROM credentials WHERE id = ?", recycled.toLongLong());
        QCOMPARE(get_encryption_service()->decrypt(QByteArrayView(token)), QString::fromUtf8("n\xC3\xB6tes"));
        // ...the open session's rows hold the new tokens, not the old key's...
        call_void(bridge.get(), "setFilter", QString("Deleted"));
        // The vault has not been locked since the change, so these values come from the session
        // that was already open and not from a new unlock.
        const QVariantMap open = find_record(bridge->property("filteredCredentials").toList(), "id", recycled);
        QCOMPARE(open.value("password").toString(), QString("rpw"));
        QCOMPARE(open.value("notes").toString(), QString::fromUtf8("n\xC3\xB6tes"));
        call_void(bridge.get(), "setFilter", QString("All"));
        // ...and after locking only the new password unlocks.
        call_void(bridge.get(), "lockVault");
        // This counts as one failed attempt, well below the five that start a lockout, so the
        // unlock that follows is accepted.
        QCOMPARE(unlock(password), false);
        QVERIFY(unlock(QString("master two")));
        call_void(bridge.get(), "setFilter", QString("Deleted"));
        // The same record after a new unlock, which shows that the fields in the file match the
        // new password.
        const QVariantMap r = find_record(bridge->property("filteredCredentials").toList(), "id", recycled);
        QCOMPARE(r.value("password").toString(), QString("rpw"));
        call_void(bridge.get(), "setFilter", QString("All"));
        const QVariantMap kept = find_record(bridge->property("filteredCredentials").toList(), "service_name", "Kept");
        QCOMPARE(kept.value("password").toString(), QString("pw1"));
        // The next test passes this as the old password.
        password = QStringLiteral("master two");
    }

    void change_to_the_same_password_still_renews_salt_and_tokens()
    {
        const Snapshot before = snapshot(user);
        QVERIFY(call<bool>(bridge.get(), "changeMasterPassword", password, password));
        const Snapshot after = snapshot(user);
        // The new salt gives a new key even from the same password, which is why the tokens must
        // differ too.
        QVERIFY(after.salt != before.salt);
        for (int i = 0; i < after.blobs.size(); ++i) {
            if (!before.blobs[i].isEmpty())
                QVERIFY(after.blobs[i] != before.blobs[i]);
        }
        // That the unchanged password is accepted here as the old one also confirms the change
        // before it. An empty text is allowed as the new password, and the vault then opens with
        // it.
        QVERIFY(call<bool>(bridge.get(), "changeMasterPassword", password, QString()));  // any text
        call_void(bridge.get(), "lockVault");
        QVERIFY(unlock(QString()));
    }
};

KESTRUNE_TEST_MAIN(TestBridgePin)
#include "test_bridge_pin.moc"
