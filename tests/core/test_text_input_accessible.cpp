// What a text input gives assistive programs, asked in-process the way the
// platform's accessibility bridge asks: the masked text while the input hides
// what is typed, the text while it shows it.
#include "core/text_input_accessible.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

#include <memory>

using namespace kestrune;

// The tests share one QML engine, which outlives the items because each test holds its item in a
// local variable.
class TestTextInputAccessible : public QObject
{
    Q_OBJECT

    QQmlEngine m_engine;

    std::unique_ptr<QQuickItem> make(const QByteArray &body)
    {
        QQmlComponent component(&m_engine);
        // The body is placed inside a TextInput, so callers pass property lines only. create()
        // hands the item to the caller, hence the unique_ptr. On a QML error the result is null
        // and the errors are printed.
        component.setData("import QtQuick\nTextInput {\n" + body + "\n}", QUrl());
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
        if (!item)
            qWarning() << component.errors();
        return item;
    }

private slots:
    // Must run before the first query, so that the interfaces asked for below come from this code
    // and not from Qt Quick's own.
    void initTestCase() { text_input_accessible::install(); }

    void gives_out_text_only_while_shown_data()
    {
        QTest::addColumn<QByteArray>("echo");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("password");
        // The mask has one bullet for each character. "Green" and "ab cd" are both five long, so
        // one constant serves both, and the space is masked like a letter.
        const QString bullets5 = QString(5, QChar(0x25CF));
        QTest::newRow("normal") << QByteArray("Normal") << "Green" << "Green" << false;
        QTest::newRow("password") << QByteArray("Password") << "Green" << bullets5 << true;
        // Such a field shows nothing on screen, yet five bullets are expected, so the length is
        // given out as in the other hidden modes.
        QTest::newRow("no echo") << QByteArray("NoEcho") << "Green" << bullets5 << true;
        QTest::newRow("echo on edit") << QByteArray("PasswordEchoOnEdit") << "Green" << bullets5 << true;
        QTest::newRow("password, two words") << QByteArray("Password") << "ab cd" << bullets5 << true;
        QTest::newRow("normal, no word in it") << QByteArray("Normal") << "!!! *" << "!!! *" << false;
        QTest::newRow("password, empty") << QByteArray("Password") << "" << "" << true;
    }
    void gives_out_text_only_while_shown()
    {
        QFETCH(QByteArray, echo);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(bool, password);
        auto item = make("Accessible.name: \"Field\"\nechoMode: TextInput." + echo);
        QVERIFY(item);
        // Set as a property and not written into the QML source, so the text needs no escaping.
        item->setProperty("text", text);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item.get());
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->state().passwordEdit, password);
        QCOMPARE(iface->text(QAccessible::Value), expected);
        QAccessibleTextInterface *t = iface->textInterface();
        QVERIFY(t);
        // The count is that of the real text even while it is masked, so offsets mean the same in
        // both states.
        QCOMPARE(t->characterCount(), int(text.size()));
        QCOMPARE(t->text(0, t->characterCount()), expected);
        // An end of -1 means up to the end of the text: "Green" gives "reen", and a masked field
        // gives four bullets.
        QCOMPARE(t->text(1, -1), expected.mid(1));
        // Every unit around every offset is a part of what is shown, and the
        // search ends (Qt's default does not on a text without a word).
        for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                              QAccessible::LineBoundary, QAccessible::NoBoundary}) {
            // The last offset lies behind the last character, where the cursor stands after
            // typing: five characters give offsets 0 to 5.
            for (int offset = 0; offset <= int(text.size()); ++offset) {
                int start = -1;
                int end = -1;
                const QString at = t->textAtOffset(offset, boundary, &start, &end);
                QVERIFY(expected.contains(at));
                // The returned text and the reported range must agree: if start is 0 and end is 5
                // for "Green", the text has to be "Green". A range left at -1 and -1 has length 0
                // and fits only an empty result.
                QCOMPARE(at, expected.mid(start, end - start));
                const QString after = t->textAfterOffset(offset, boundary, &start, &end);
                QCOMPARE(after, expected.mid(start, end - start));
                const QString before = t->textBeforeOffset(offset, boundary, &start, &end);
                QCOMPARE(before, expected.mid(start, end - start));
            }
        }
        // An empty text is left out because each string contains the empty string, so the check
        // would fail without anything having been given out.
        if (password && !text.isEmpty())
            QVERIFY(!iface->text(QAccessible::Value).contains(text.left(1)));
    }

    // A field switched to "show" gives out its text; hidden again, the mask.
    void follows_the_echo_mode()
    {
        auto item = make("Accessible.name: \"Master password\"\nechoMode: TextInput.Password\ntext: \"Green\"");
        QVERIFY(item);
        // The same interface is used through both switches, so the echo mode must be read at each
        // call and not remembered from its creation.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item.get());
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Value), QString(5, QChar(0x25CF)));
        // From C++ the modes are set as numbers: 0 is TextInput.Normal and 2, used below, is
        // TextInput.Password.
        item->setProperty("echoMode", 0);
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Green"));
        item->setProperty("echoMode", 2);
        QCOMPARE(iface->textInterface()->text(0, 5), QString(5, QChar(0x25CF)));
    }

    // Qt Quick answers an empty Accessible.name for a hidden input: the view's
    // own name and description properties are given instead.
    void names_a_password_field_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        // Both kinds of name are present here, and for a hidden input the view's own property must
        // win over the attached one.
        QTest::newRow("own properties")
            << QByteArray("property string accessibleName: \"Master password\"\n"
                          "property string accessibleDescription: \"The two passwords do not match.\"\n"
                          "Accessible.name: \"ignored\"\nechoMode: TextInput.Password")
            << "Master password" << "The two passwords do not match.";
        // This input has no properties of its own and shows its text, so the attached name and
        // description are used.
        QTest::newRow("attached, shown") << QByteArray("Accessible.name: \"Search\"\nAccessible.description: \"d\"")
                                         << "Search" << "d";
    }
    void names_a_password_field()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(QString, description);
        auto item = make(body);
        QVERIFY(item);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item.get());
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(iface->text(QAccessible::Description), description);
    }

    // An input nobody made accessible stays out of the tree, as with Qt Quick.
    void leaves_inaccessible_inputs_alone()
    {
        auto item = make("text: \"plain\"");
        QVERIFY(item);
        // The factory is called directly. A null result means that it declines the object, which
        // leaves the answer to the next factory. This input has no Accessible properties; the one
        // below has them but asks to be ignored.
        QVERIFY(!text_input_accessible::create(QStringLiteral("QQuickTextInput"), item.get()));
        auto ignored = make("Accessible.name: \"x\"\nAccessible.ignored: true");
        QVERIFY(ignored);
        QVERIFY(!text_input_accessible::create(QStringLiteral("QQuickTextInput"), ignored.get()));
    }
};

QTEST_MAIN(TestTextInputAccessible)
#include "test_text_input_accessible.moc"
