// A new account's name and e-mail, checked before any key is derived.
#include "controllers/main_controller.h"
#include "controllers/registration_check.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QSignalSpy>

using namespace kestrune;
using namespace kestrune::test;
using registration_check::Problem;

// Lets addColumn and QFETCH carry Problem as a column type. It stands at global scope with the
// full name because the macro specialises a Qt template.
Q_DECLARE_METATYPE(kestrune::registration_check::Problem)

class TestRegistrationCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each failing row spoils just one of the two fields, so the expected problem does not depend
    // on which field is checked first.
    void check_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<Problem>("expected");
        QTest::newRow("fine") << "Ada" << "ada@example.org" << Problem::None;
        QTest::newRow("spaces around are not part of it") << " Ada " << " ada@mail.example.org " << Problem::None;
        QTest::newRow("no name") << "" << "ada@example.org" << Problem::NoName;
        QTest::newRow("only spaces as name") << "   " << "ada@example.org" << Problem::NoName;
        // An address of spaces counts as missing, not as malformed.
        QTest::newRow("no e-mail") << "Ada" << "  " << Problem::NoEmail;
        QTest::newRow("no dot in the domain") << "Ada" << "alice@example" << Problem::NotAnEmail;
        QTest::newRow("no @") << "Ada" << "ada.example.org" << Problem::NotAnEmail;
        QTest::newRow("nothing before @") << "Ada" << "@example.org" << Problem::NotAnEmail;
        QTest::newRow("two @") << "Ada" << "a@b@example.org" << Problem::NotAnEmail;
        QTest::newRow("empty label") << "Ada" << "ada@example..org" << Problem::NotAnEmail;
        QTest::newRow("trailing dot") << "Ada" << "ada@example." << Problem::NotAnEmail;
        QTest::newRow("space inside") << "Ada" << "ada l@example.org" << Problem::NotAnEmail;
        QTest::newRow("used, other case") << "Ada" << "Used@Example.org" << Problem::EmailUsed;
    }
    void check()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(Problem, expected);
        QCOMPARE(registration_check::check(name, email, {"someone@example.org", "used@example.org"}), expected);
        // Compares two truth values: the message is empty exactly when there is no problem, so a
        // refusal without a text fails here.
        QCOMPARE(registration_check::message(expected).isEmpty(), expected == Problem::None);
    }

    // Both registration slots refuse before deriving: the asynchronous one
    // answers at once, without starting the worker.
    void bridge_refuses_before_deriving()
    {
        MainController bridge;
        const QString email = unique_email("first");
        QVERIFY(call<bool>(&bridge, "registerVault", QString("First"), email, QString("pw one two")));
        // The account outlives the logout, which is why its address is still taken below.
        call_void(&bridge, "logout");
        // The upper-case form shows that the bridge looks up stored accounts without regard to
        // case.
        QCOMPARE(call<QString>(&bridge, "registrationProblem", QString("Second"), email.toUpper()),
                 QString("Another account already uses this e-mail address."));
        // The address is new, so the empty name alone causes the refusal.
        QCOMPARE(call<bool>(&bridge, "registerVault", QString(""), unique_email("x"), QString("pw")), false);
        // Must exist before the call, since the signal is expected while registerVaultAsync is
        // still running.
        QSignalSpy finished(&bridge, SIGNAL(operationFinished(QString, bool, QString)));
        call_void(&bridge, "registerVaultAsync", QString("Second"), QString("second@example"), QString("pw"));
        // Read without waiting: an answer sent later by a worker would leave the count at 0.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        // Argument 1 of the signal is the success flag and argument 2 the message shown to the
        // user.
        QCOMPARE(finished.at(0).at(2).toString(), QString("Enter a whole e-mail address, such as ada@example.org."));
        QVERIFY(!bridge.property("operationRunning").toBool());
        // Just the first account is listed, so neither refused registration left one behind.
        QCOMPARE(bridge.property("allUsers").toList().size(), 1);
    }
};

KESTRUNE_TEST_MAIN(TestRegistrationCheck)
#include "test_registration_check.moc"
