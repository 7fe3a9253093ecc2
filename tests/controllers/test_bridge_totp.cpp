// One-time codes through the bridge, as the detail pane asks for them: a
// credential whose notes hold an otpauth://totp/ line, one without, one
// malformed, and copying with the password's clipboard rules.
#include "controllers/main_controller.h"
#include "services/totp.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The prose line in front makes the bridge find the otpauth line among other text. The line names
// neither digits nor period, so the test expects 6 digits and 30 seconds, and the label "Example
// (ada)" from issuer and account.
const QString NOTES = QStringLiteral("Backup codes in the drawer.\n"
                                     "otpauth://totp/Example:ada?secret=JBFHX9CSUMMI2IFV&issuer=Example\n");

// Clearing the clipboard happens once per copy, so its timer is taken to be the single-shot child.
// The first match is returned, so another single-shot timer under the bridge could be picked
// instead.
QTimer *clipboard_timer(QObject *bridge)
{
    for (QTimer *t : bridge->findChildren<QTimer *>()) {
        if (t->isSingleShot())
            return t;
    }
    return nullptr;
}

} // namespace

// One slot walks a single bridge through the whole sequence: register, add three credentials, read
// their codes, copy, lock. The expected codes come from totp::current_code on the same notes, so
// what is tested is how the bridge finds, hands out and copies a code, not the algorithm behind
// it.
class TestBridgeTotp : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;

    // addCredential is called without a result, so the new id is read from the selection, which
    // moves to the added row.
    QString add(const QString &name, const QString &notes)
    {
        call_void(bridge.get(), "addCredential",
                  QVariantMap{{"service_name", name}, {"password", "pw"}, {"notes", notes}});
        return bridge->property("selectedId").toString();
    }
    QVariantMap code_of(const QString &id) { return call<QVariantMap>(bridge.get(), "totpCode", id); }

private Q_SLOTS:
    void codes_and_copy_through_the_bridge()
    {
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Ada"), unique_email("totp"), QString("pw")));
        const QString with_code = add("Example", NOTES);
        const QString without = add("Plain", "just a note");
        // The secret is the same as in the working line, so digits=12 is the only thing that can
        // be refused.
        const QString broken = add("Broken", "otpauth://totp/B?secret=JBFHX9CSUMMI2IFV&digits=12");

        // The code the bridge shows is the one due now; retried should the
        // period turn over between the two readings.
        QVariantMap got;
        QString expected;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const qint64 before = QDateTime::currentSecsSinceEpoch();
            got = code_of(with_code);
            expected = totp::current_code(NOTES, before).code;
            // Equal quotients mean that both readings fell into one period. With 59 before and 60
            // after, 1 and 2 differ and the loop tries again; with 60 and 61 both are 2 and the
            // codes can be compared.
            if (before / 30 == QDateTime::currentSecsSinceEpoch() / 30)
                break;
        }
        QCOMPARE(got.value("ok").toBool(), true);
        QCOMPARE(got.value("code").toString(), expected);
        QCOMPARE(got.value("code").toString().size(), 6);
        QCOMPARE(got.value("period").toInt(), 30);
        // The range starts at 1 because a new period begins with 30 seconds left, not 0.
        QVERIFY(got.value("remaining").toInt() >= 1 && got.value("remaining").toInt() <= 30);
        QCOMPARE(got.value("label").toString(), QStringLiteral("Example (ada)"));
        QCOMPARE(got.value("error").toString(), QString());

        got = code_of(without);
        QCOMPARE(got.value("ok").toBool(), false);
        // Notes without a code are no error, so the text stays empty; only a malformed line brings
        // a message.
        QCOMPARE(got.value("error").toString(), QString());
        got = code_of(broken);
        QCOMPARE(got.value("ok").toBool(), false);
        QCOMPARE(got.value("error").toString(), QStringLiteral("digits out of range (6 to 8)"));
        QCOMPARE(code_of("999999").value("ok").toBool(), false);

        // Copying: the clipboard holds the code, marked secret, and clears
        // after the account's delay like a copied password.
        call_void(bridge.get(), "setSetting", QString("clipboard_clear_time"), QString("7"));
        QVERIFY(call<bool>(bridge.get(), "copyTotp", with_code));
        const QString copied = QGuiApplication::clipboard()->text();
        // The clock may enter a new period between copying and checking, so the code of one second
        // earlier is accepted too. Copied at 89 and checked at 90, the code belongs to period 2
        // while the current one is 3; 90 - 1 gives 2 again.
        QVERIFY(copied == totp::current_code(NOTES, QDateTime::currentSecsSinceEpoch()).code
                || copied == totp::current_code(NOTES, QDateTime::currentSecsSinceEpoch() - 1).code);
        // Clipboard managers such as KDE's Klipper read this entry and keep contents marked
        // "secret" out of their history.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
        QVERIFY(clipboard_timer(bridge.get())->isActive());
        // The setting is in seconds and the timer in milliseconds: 7 becomes 7000.
        QCOMPARE(clipboard_timer(bridge.get())->interval(), 7000);
        // copyField's "totp" is the same copy: the code, never the notes line.
        QGuiApplication::clipboard()->setText("mine");
        // The clipboard was overwritten just before, so a code found there now must come from this
        // call and not from copyTotp.
        QVERIFY(call<bool>(bridge.get(), "copyField", with_code, QString("totp")));
        const QString field = QGuiApplication::clipboard()->text();
        QVERIFY(field == totp::current_code(NOTES, QDateTime::currentSecsSinceEpoch()).code
                || field == totp::current_code(NOTES, QDateTime::currentSecsSinceEpoch() - 1).code);
        QVERIFY(!call<bool>(bridge.get(), "copyField", without, QString("totp")));
        // A known text is put in place first, so that the check after the refused copies shows
        // they left the user's clipboard alone.
        QGuiApplication::clipboard()->setText("mine");
        QVERIFY(!call<bool>(bridge.get(), "copyTotp", without));
        QVERIFY(!call<bool>(bridge.get(), "copyTotp", broken));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));

        // Locked: no code and nothing copied.
        call_void(bridge.get(), "lockVault");
        QCOMPARE(code_of(with_code).value("ok").toBool(), false);
        QVERIFY(!call<bool>(bridge.get(), "copyTotp", with_code));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));
        bridge.reset();
    }
};

KESTRUNE_TEST_MAIN(TestBridgeTotp)
#include "test_bridge_totp.moc"
