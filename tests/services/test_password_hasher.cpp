// Argon2 hashing and verification: hashes from another tool, the parameters
// of new hashes, and malformed strings.
#include "services/password_hasher.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace ph = kestrune::password_hasher;

namespace {

QJsonArray known_cases()
{
    return QJsonDocument::fromJson(kestrune::test::read_file(kestrune::test::data_file(QStringLiteral("argon2.json"))))
        .object()
        .value(QStringLiteral("cases"))
        .toArray();
}

// A small argon2i hash from the argon2 tool (-i -v 13 -t 2 -m 10 -p 1), also in argon2.json.
const QString kValid = QStringLiteral(
    "$argon2i$v=19$m=1024,t=2,p=1$c2FsdHNhbHQxMjM0$UglKB0oXxgiBPX+uwDzbT7IoR8lEtfxkyQQU7hNJ3fg");
const QString kValidPassword = QStringLiteral("correct horse battery staple");

} // namespace

class TestPasswordHasher : public QObject {
    Q_OBJECT

private slots:
    void other_tool_hashes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("encoded");
        const QJsonArray cases = known_cases();
        QVERIFY(cases.size() >= 6);
        for (const QJsonValue &v : cases) {
            const QJsonObject c = v.toObject();
            QTest::newRow(qPrintable(c.value(QStringLiteral("desc")).toString()))
                << c.value(QStringLiteral("password")).toString() << c.value(QStringLiteral("encoded")).toString();
        }
    }

    void other_tool_hashes()
    {
        QFETCH(QString, password);
        QFETCH(QString, encoded);
        QVERIFY(ph::verify(password, encoded));
        QVERIFY(!ph::verify(password + QLatin1Char('x'), encoded));
        QVERIFY(!ph::verify(password.left(password.size() - 1), encoded));
        // The type is taken from the string: the same string under another
        // type's name is a different hash and must not verify.
        QString other = encoded;
        if (other.startsWith(QStringLiteral("$argon2id$")))
            other.replace(0, 10, QStringLiteral("$argon2i$"));
        else
            other.replace(0, 9, QStringLiteral("$argon2id$"));
        QVERIFY(!ph::verify(password, other));
    }

    void new_hash_parameters()
    {
        const QString password = QStringLiteral("Grüße 🔑 master");
        const QString h = ph::hash(password);
        static const QRegularExpression form(QStringLiteral(
            "^\\$argon2id\\$v=19\\$m=65536,t=3,p=4\\$([A-Za-z0-9+/]+)\\$([A-Za-z0-9+/]+)$"));
        const QRegularExpressionMatch m = form.match(h);
        QVERIFY2(m.hasMatch(), qPrintable(h));
        // Unpadded base64 of 16 salt bytes and of a 32-byte tag.
        QCOMPARE(m.captured(1).size(), 22);
        QCOMPARE(m.captured(2).size(), 43);
        QVERIFY(ph::verify(password, h));
        QVERIFY(!ph::verify(QStringLiteral("Grüße 🔑 Master"), h));
        // The password is hashed as UTF-8: its NFD spelling is another password.
        QVERIFY(!ph::verify(QStringLiteral("Gru\u0308ße 🔑 master"), h));
    }

    void new_hashes_are_salted()
    {
        const QString a = ph::hash(QStringLiteral("same"));
        const QString b = ph::hash(QStringLiteral("same"));
        QVERIFY(a != b);
        QVERIFY(ph::verify(QStringLiteral("same"), a));
        QVERIFY(ph::verify(QStringLiteral("same"), b));
    }

    void empty_password()
    {
        const QString h = ph::hash(QString());
        QVERIFY(ph::verify(QString(), h));
        QVERIFY(!ph::verify(QStringLiteral(" "), h));
    }

    void malformed_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::newRow("empty") << QString();
        QTest::newRow("garbage") << QStringLiteral("not a hash at all");
        QTest::newRow("bcrypt") << QStringLiteral("$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW");
        QTest::newRow("type only") << QStringLiteral("$argon2id$");
        QTest::newRow("truncated in parameters") << kValid.left(20);
        QTest::newRow("truncated in tag") << kValid.left(kValid.size() - 10);
        QTest::newRow("tag missing") << kValid.left(kValid.lastIndexOf(QLatin1Char('$')));
        QTest::newRow("bad base64 in salt")
            << QStringLiteral("$argon2i$v=19$m=1024,t=2,p=1$c2Fs!!!hbHQxMjM0$UglKB0oXxgiBPX+uwDzbT7IoR8lEtfxkyQQU7hNJ3fg");
        QTest::newRow("bad base64 in tag")
            << QStringLiteral("$argon2i$v=19$m=1024,t=2,p=1$c2FsdHNhbHQxMjM0$Ugl*B0oXxgiBPX+uwDzbT7IoR8lEtfxkyQQU7hNJ3fg");
        QTest::newRow("padded base64") << kValid + QStringLiteral("=");
        QTest::newRow("wrong type name") << QString(kValid).replace(QStringLiteral("$argon2i$"), QStringLiteral("$argon2x$"));
        QTest::newRow("no type") << QString(kValid).replace(QStringLiteral("$argon2i$"), QStringLiteral("$argon2$"));
        QTest::newRow("upper-case type") << QString(kValid).replace(QStringLiteral("$argon2i$"), QStringLiteral("$ARGON2I$"));
        QTest::newRow("unknown version") << QString(kValid).replace(QStringLiteral("v=19"), QStringLiteral("v=20"));
        QTest::newRow("m=0") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=0"));
        QTest::newRow("t=0") << QString(kValid).replace(QStringLiteral("t=2"), QStringLiteral("t=0"));
        QTest::newRow("p=0") << QString(kValid).replace(QStringLiteral("p=1"), QStringLiteral("p=0"));
        QTest::newRow("huge m, 2^32-1 KiB") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=4294967295"));
        QTest::newRow("huge m, above 32 bits") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=99999999999"));
        QTest::newRow("huge m, 20 digits")
            << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=18446744073709551617"));
        QTest::newRow("huge m, 64 GiB") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=67108864"));
        QTest::newRow("negative m") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=-1"));
        QTest::newRow("parameters reordered") << QString(kValid).replace(QStringLiteral("m=1024,t=2"), QStringLiteral("t=2,m=1024"));
        QTest::newRow("trailing junk") << kValid + QStringLiteral("$extra");
        QTest::newRow("embedded NUL") << kValid.left(40) + QChar(0) + kValid.mid(40);
        QTest::newRow("non-ASCII") << QString(kValid).replace(QStringLiteral("c2Fs"), QStringLiteral("c2Fé"));
        QTest::newRow("leading space") << QLatin1Char(' ') + kValid;
    }

    void malformed()
    {
        QFETCH(QString, encoded);
        QVERIFY(!ph::verify(kValidPassword, encoded));
    }

    void valid_reference_string()
    {
        // The base of the malformed table verifies as it is.
        QVERIFY(ph::verify(kValidPassword, kValid));
    }
};

KESTRUNE_TEST_MAIN(TestPasswordHasher)
#include "test_password_hasher.moc"
