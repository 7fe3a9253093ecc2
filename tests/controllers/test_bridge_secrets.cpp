// Decrypted fields only while they are handed over: the records, the copy of
// a field straight from the listing, and what locking clears.
#include "controllers/main_controller.h"
#include "core/plaintext_census.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <SQLiteCpp/Database.h>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString MASTER = QStringLiteral("secrets pw");
// The non-ASCII letter makes a lossy text conversion anywhere between storing, opening and copying
// show up in the comparisons.
const QString PASSWORD = QStringLiteral("Pw-s3cret-\u00fc1");
const QString NOTES = QStringLiteral("note s3cret");

// Searches the bridge's children at all depths and takes the first single-shot timer. The tests
// treat it as the clipboard timer, so a second single-shot timer in the bridge could be picked up
// in its place.
QTimer *clipboard_timer(QObject *bridge)
{
    for (QTimer *t : bridge->findChildren<QTimer *>()) {
        if (t->isSingleShot())
            return t;
    }
    return nullptr;
}

QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

} // namespace

// All tests share one account and one bridge, set up once. Each test expects an unlocked vault
// with the Mail record selected, so a test that ends the session must finish with unlock_again().
// The wiping test is the exception, as nothing follows it.
class TestBridgeSecrets : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    int user = 0;
    QString mail_id;    // every field set
    QString broken_id;  // a password token that does not open

    QVariantMap record_of(const QString &id)
    {
        return find_record(bridge->property("filteredCredentials").toList(), QStringLiteral("id"), id);
    }
    bool copy_field(const QString &id, const QString &field)
    {
        return call<bool>(bridge.get(), "copyField", id, field);
    }
    // After a lock the account is still active, but after a logout the id is 0 and it must be
    // selected first. Mail is selected again because selectedItem depends on it. A failing QVERIFY
    // here returns from this helper only; the calling test is marked failed but runs on.
    void unlock_again()
    {
        if (bridge->property("activeUserId").toInt() == 0)
            call_void(bridge.get(), "selectUser", user);
        QVERIFY(call<bool>(bridge.get(), "unlockVault", MASTER));
        bridge->setProperty("selectedId", mail_id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Sec"), unique_email("sec"), MASTER));
        user = bridge->property("activeUserId").toInt();
        call_void(bridge.get(), "addCredential",
                  QVariantMap{{"service_name", "Mail"}, {"username", "ada"}, {"email", "ada@example.org"},
                              {"website", "https://mail.example.org"}, {"password", PASSWORD}, {"notes", NOTES}});
        // Adding a credential selects it, so its id must be read before the next one is added.
        mail_id = bridge->property("selectedId").toString();
        // Has no username and no notes on purpose: the tests for empty fields use this record as
        // well.
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Broken"}, {"password", "x"}});
        broken_id = bridge->property("selectedId").toString();
        QVERIFY(!mail_id.isEmpty() && !broken_id.isEmpty());
        {
            // A token whose MAC no longer matches.
            SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
            // replace() works on text, so the blob is cast to text and back. Each capital A
            // becomes B, which leaves the token's length unchanged. The enclosing block closes
            // this connection before the bridge is used again.
            db.exec("UPDATE credentials SET password_blob = CAST(replace(CAST(password_blob AS TEXT), 'A', 'B') "
                    "AS BLOB) WHERE id = " + broken_id.toStdString());
        }
        // Ends the session in which the records were added, so the tests start from an unlock made
        // after the file was altered.
        call_void(bridge.get(), "lockVault");
        unlock_again();
    }
    void cleanupTestCase() { bridge.reset(); }

    // An opened field counts while it lives; a placeholder or an empty
    // field is no plaintext.
    void census_counts_opened_plaintext()
    {
        // The checks below depend on the order of the rows: Mail at the front, Broken at the back.
        const CredentialRows rows = get_db_manager().get_all_credentials(user);
        QCOMPARE(rows.size(), 2);
        // The counts are compared with this starting value, so the test measures just the fields
        // it opens itself.
        const std::size_t before = plaintext_census::live();
        {
            const OpenedField password = rows.front().open(CredentialRow::Token::Password);
            QCOMPARE(password.text(), PASSWORD);
            QCOMPARE(plaintext_census::live(), before + 1);
            const OpenedField notes = rows.front().open(CredentialRow::Token::Notes);
            QCOMPARE(plaintext_census::live(), before + 2);
            // A null key gives the placeholder even though the same token has just been opened
            // with the usual key.
            const OpenedField locked = rows.front().open(CredentialRow::Token::Password, nullptr);
            QCOMPARE(locked.text(), QStringLiteral("[Locked]"));
            const OpenedField failed = rows.back().open(CredentialRow::Token::Password);
            QCOMPARE(failed.text(), QStringLiteral("[Decryption Failed]"));
            QVERIFY(failed.is_placeholder() && locked.is_placeholder() && !password.is_placeholder());
            const OpenedField empty = rows.back().open(CredentialRow::Token::Notes);
            QVERIFY(empty.text().isNull());
            // Five fields are alive here, but only the password and the notes hold decrypted text.
            // The two placeholders and the empty field add nothing. Leaving the block destroys all
            // five, which brings the count back.
            QCOMPARE(plaintext_census::live(), before + 2);
        }
        QCOMPARE(plaintext_census::live(), before);
    }

    // The records carry the decrypted fields as before, and nothing
    // decrypted stays behind once they have been handed over -- while
    // unlocked, after locking and after logging out.
    void records_open_fields_and_keep_none()
    {
        QCOMPARE(plaintext_census::live(), std::size_t(0));
        const QVariantMap selected = bridge->property("selectedItem").toMap();
        QCOMPARE(selected.value("password").toString(), PASSWORD);
        QCOMPARE(selected.value("notes").toString(), NOTES);
        const QVariantMap listed = record_of(mail_id);
        QCOMPARE(listed.value("password").toString(), PASSWORD);
        QCOMPARE(listed.value("notes").toString(), NOTES);
        // A token that fails to open costs only its own field: the record is still listed, with
        // the placeholder as its password.
        QCOMPARE(record_of(broken_id).value("password").toString(), QStringLiteral("[Decryption Failed]"));
        QVERIFY(copy_field(mail_id, "password"));
        // The maps above still hold the password as ordinary strings, yet the count is zero. It
        // follows opened fields, not copies of text already handed over, so it shows what the
        // bridge keeps and not what its callers do.
        QCOMPARE(plaintext_census::live(), std::size_t(0));

        call_void(bridge.get(), "lockVault");
        QCOMPARE(plaintext_census::live(), std::size_t(0));
        // Without a session there are no records at all, rather than records with placeholders in
        // them.
        QVERIFY(bridge->property("filteredCredentials").toList().isEmpty());
        QVERIFY(bridge->property("selectedItem").toMap().isEmpty());
        QVERIFY(!copy_field(mail_id, "password"));

        unlock_again();  // a new key: the same fields open again
        QCOMPARE(bridge->property("selectedItem").toMap().value("password").toString(), PASSWORD);
        // Logging out straight from the unlocked state, with no lock before it, must leave nothing
        // behind either.
        call_void(bridge.get(), "logout");
        QCOMPARE(plaintext_census::live(), std::size_t(0));
        QVERIFY(bridge->property("filteredCredentials").toList().isEmpty());
        unlock_again();
    }

    // A null copied value means that the call must refuse. Field names are case-sensitive, so
    // "Password" is unknown. A failed password must not put its placeholder on the clipboard.
    void copy_field_data()
    {
        QTest::addColumn<QString>("which");  // "mail", "broken" or an id
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("copied");  // null: nothing copied
        QTest::newRow("password") << "mail" << "password" << PASSWORD;
        QTest::newRow("username") << "mail" << "username" << "ada";
        QTest::newRow("email") << "mail" << "email" << "ada@example.org";
        QTest::newRow("website") << "mail" << "website" << "https://mail.example.org";
        QTest::newRow("no one-time code") << "mail" << "totp" << QString();
        QTest::newRow("notes are not a copy field") << "mail" << "notes" << QString();
        QTest::newRow("unknown field") << "mail" << "Password" << QString();
        QTest::newRow("empty field") << "broken" << "username" << QString();
        QTest::newRow("a password that does not open") << "broken" << "password" << QString();
        QTest::newRow("no such credential") << "999999" << "password" << QString();
        QTest::newRow("id not in canonical form") << "mail+0" << "username" << QString();
    }
    void copy_field()
    {
        QFETCH(QString, which);
        QFETCH(QString, field);
        QFETCH(QString, copied);
        // The row "mail+0" puts a zero before a real id, so 1 would become "01". A number parser
        // would read both as the same id, but the bridge must accept only the plain form.
        const QString id = which == "mail" ? mail_id : which == "broken" ? broken_id
                           : which == "mail+0"                          ? "0" + mail_id
                                                                        : which;
        // Known text makes a refusal visible: the clipboard must still hold it afterwards.
        clipboard()->setText("before");
        // A copy in an earlier row may have left the timer running, so it is stopped here. If it
        // is active below, this call started it.
        clipboard_timer(bridge.get())->stop();
        QCOMPARE(copy_field(id, field), !copied.isNull());
        QCOMPARE(clipboard()->text(), copied.isNull() ? QString("before") : copied);
        QCOMPARE(clipboard_timer(bridge.get())->isActive(), !copied.isNull());
        if (!copied.isNull()) {
            // The usual rules: marked secret, and cleared when the time is up.
            QCOMPARE(clipboard()->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
            // In milliseconds: the default clipboard_clear_time of 30 seconds.
            QCOMPARE(clipboard_timer(bridge.get())->interval(), 30000);
            // Calls the timeout handler directly instead of waiting for the timer. The direct
            // connection runs it before the call returns, so the next line can check the result.
            QVERIFY(QMetaObject::invokeMethod(bridge.get(), "_clear_clipboard", Qt::DirectConnection));
            QCOMPARE(clipboard()->text(), QString());
        }
        QCOMPARE(plaintext_census::live(), std::size_t(0));
    }

    // Every way out of the session empties the clipboard when it still holds
    // what was copied, and leaves what the user copied since.
    void locking_clears_the_copied_secret_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<bool>("user_copied_since");
        QTest::newRow("lock") << "lockVault" << false;
        QTest::newRow("logout") << "logout" << false;
        QTest::newRow("back to the chooser") << "signInBack" << false;
        // Here the clipboard no longer holds what was copied from the vault, so locking has to
        // compare before it clears.
        QTest::newRow("lock after the user copied") << "lockVault" << true;
    }
    void locking_clears_the_copied_secret()
    {
        QFETCH(QString, slot);
        QFETCH(bool, user_copied_since);
        QVERIFY(copy_field(mail_id, "password"));
        if (user_copied_since)
            clipboard()->setText("the user's own");
        // The temporary byte array lives until the end of this statement, so the pointer into it
        // stays valid during the call.
        call_void(bridge.get(), slot.toLatin1().constData());
        QCOMPARE(clipboard()->text(), user_copied_since ? QString("the user's own") : QString());
        // The timer must stop even where the user's own text stays, as no copied secret is left
        // for it to clear.
        QVERIFY(!clipboard_timer(bridge.get())->isActive());
        unlock_again();
    }

    // Selecting a shown password on X11 leaves it in the primary selection.
    void locking_clears_a_secret_from_the_primary_selection_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("cleared");
        // The test copies the username, not the password, so the first two rows are cleared only
        // if locking also compares the selection with the fields of the selected record. The third
        // row matches the copied text itself.
        QTest::newRow("shown password") << PASSWORD << true;
        QTest::newRow("shown notes") << NOTES << true;
        QTest::newRow("copied text") << "ada" << true;
        QTest::newRow("anything else") << "some other text" << false;
    }
    void locking_clears_a_secret_from_the_primary_selection()
    {
        // Checked at run time because it depends on the platform plugin; without a primary
        // selection the row is skipped, not failed.
        if (!clipboard()->supportsSelection())
            QSKIP("this platform has no primary selection");
        QFETCH(QString, selection);
        QFETCH(bool, cleared);
        QVERIFY(copy_field(mail_id, "username"));
        clipboard()->setText(selection, QClipboard::Selection);
        // The selection goes through the window system and may arrive late, so the comparison is
        // retried until it holds or times out. Locking before it has arrived would test nothing.
        QTRY_COMPARE(clipboard()->text(QClipboard::Selection), selection);
        call_void(bridge.get(), "lockVault");
        QTRY_COMPARE(clipboard()->text(QClipboard::Selection), cleared ? QString() : selection);
        unlock_again();
    }

    // Wiping ends the session too; it runs last, since the account goes.
    void wiping_clears_the_copied_secret()
    {
        // Qt Test runs the slots in the order of their declaration, so a new test belongs above
        // this one; after the wipe unlock_again() would have no account to open.
        QVERIFY(copy_field(mail_id, "password"));
        QCOMPARE(clipboard()->text(), PASSWORD);
        call_void(bridge.get(), "wipeAllData");
        QCOMPARE(clipboard()->text(), QString());
        QVERIFY(!clipboard_timer(bridge.get())->isActive());
    }
};

KESTRUNE_TEST_MAIN(TestBridgeSecrets)
#include "test_bridge_secrets.moc"
