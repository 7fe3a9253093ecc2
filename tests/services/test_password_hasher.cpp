// Argon2 hashing and verification: hashes from another tool, the parameters
// of new hashes, and malformed strings.
#include "services/password_hasher.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <argon2.h>

#include <string>

namespace ph = kestrune::password_hasher;

namespace {

// Content that does not parse, or that has no "cases" entry, gives an empty array and no error.
// The caller therefore checks the number of cases.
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
// The right password for kValid. The malformed rows are checked with it, so that a refusal comes
// from the damaged string and not from a wrong password.
const QString kValidPassword = QStringLiteral("correct horse battery staple");

// Every hash made by genuine() uses this password, and verification_bounds() verifies with it.
const QString kBoundsPassword = QStringLiteral("bounds");

// A genuine hash made by libargon2 itself with the given parameters, so that
// only the verification bounds can refuse it.
QString genuine(uint32_t t, uint32_t m_kib, uint32_t lanes, uint32_t salt_len = 16, uint32_t tag_len = 32,
                argon2_version version = ARGON2_VERSION_13)
{
    const QByteArray pw = kBoundsPassword.toUtf8();
    // A fixed salt of 's' bytes makes the encoded text the same on every run. The row with the
    // 7-byte salt relies on that, because it replaces the salt by its literal Base64 text.
    const QByteArray salt(qsizetype(salt_len), 's');
    std::string encoded(argon2_encodedlen(t, m_kib, lanes, salt_len, tag_len, Argon2_id) + 1, '\0');
    // The null pointer stands where the raw tag would go: only the encoded string is wanted.
    const int rc = argon2_hash(t, m_kib, lanes, pw.constData(), size_t(pw.size()), salt.constData(), salt_len,
                               nullptr, tag_len, encoded.data(), encoded.size(), Argon2_id, version);
    // Stops the whole run, since a table row without a real hash would say nothing about the
    // bounds. libargon2 itself refuses some inputs, such as a salt under 8 bytes or less than 8
    // KiB of memory per lane.
    if (rc != ARGON2_OK)
        qFatal("argon2_hash: %s", argon2_error_message(rc));
    // Reading through c_str() ends the text at the terminating NUL and drops the unused rest of
    // the buffer.
    return QString::fromLatin1(encoded.c_str());
}

// The cheapest genuine hash (t=1, m=8 KiB, p=1) with one field's text replaced.
QString edited(const QString &from, const QString &to)
{
    // Only the text changes; the tag still belongs to the original parameters. An edited hash can
    // therefore show whether a string is parsed and lies within the bounds, but it would not
    // verify even where its parameters are allowed.
    QString h = genuine(1, 8, 1);
    // If the text to replace were missing, the hash would stay genuine and the row would test
    // something else. The assertion is active in debug builds only.
    Q_ASSERT(h.contains(from));
    return h.replace(from, to);
}

} // namespace

// The verifier takes type, version, costs, salt and tag length from the encoded string, so most
// tests vary that string and keep the password. Strings come from three places: the JSON file with
// hashes of another tool, libargon2 through genuine(), and hash() itself. A string that cannot be
// used is expected to make verify() return false, the same answer as for a wrong password.
class TestPasswordHasher : public QObject {
    Q_OBJECT

private slots:
    void other_tool_hashes_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("encoded");
        const QJsonArray cases = known_cases();
        // Guards against an empty or shortened data file, with which the test would have few rows
        // or none and prove nothing.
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
        // The passwords in the data file must not be empty: shortening an empty one leaves it
        // unchanged, and it would verify.
        QVERIFY(!ph::verify(password.left(password.size() - 1), encoded));
        // The type is taken from the string: the same string under another
        // type's name is a different hash and must not verify.
        QString other = encoded;
        // The counts are the lengths of the prefixes: "$argon2id$" has 10 characters, while
        // "$argon2i$" and "$argon2d$" have 9. The closing dollar sign belongs to the comparison
        // and keeps argon2i from being taken for argon2id.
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
        // Fixes the parameters of new hashes: 65536 KiB, which is 64 MiB, three passes and four
        // lanes. Version 19 is 0x13 in hexadecimal.
        static const QRegularExpression form(QStringLiteral(
            "^\\$argon2id\\$v=19\\$m=65536,t=3,p=4\\$([A-Za-z0-9+/]+)\\$([A-Za-z0-9+/]+)$"));
        const QRegularExpressionMatch m = form.match(h);
        QVERIFY2(m.hasMatch(), qPrintable(h));
        // Unpadded base64 of 16 salt bytes and of a 32-byte tag.
        QCOMPARE(m.captured(1).size(), 22);
        // Base64 carries 6 bits per character: 16 bytes are 128 bits and need 22 characters, 32
        // bytes are 256 bits and need 43.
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
        // Equal strings would mean a fixed salt, and equal passwords could then be recognised by
        // their hashes. Both still verify because each string carries its own salt.
        QVERIFY(a != b);
        QVERIFY(ph::verify(QStringLiteral("same"), a));
        QVERIFY(ph::verify(QStringLiteral("same"), b));
    }

    // An empty password is a valid input and not an error; it is hashed like any other and differs
    // from a single space.
    void empty_password()
    {
        const QString h = ph::hash(QString());
        QVERIFY(ph::verify(QString(), h));
        QVERIFY(!ph::verify(QStringLiteral(" "), h));
    }

    // Most rows damage one place in kValid, which verifies as it stands, so a refusal can be
    // traced to that one change.
    void malformed_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::newRow("empty") << QString();
        QTest::newRow("garbage") << QStringLiteral("not a hash at all");
        QTest::newRow("bcrypt") << QStringLiteral("$2b$12$R9h/cIPz0gi.URNNX3kh2OPST9/PgBkqquzi.Ss7KIUgO2t0jWMUW");
        QTest::newRow("type only") << QStringLiteral("$argon2id$");
        // The first 20 characters end right after "m=1024", in the middle of the parameter list.
        QTest::newRow("truncated in parameters") << kValid.left(20);
        // Leaves 33 of the tag's 43 characters. That is one more than a multiple of four, a length
        // no Base64 text can have.
        QTest::newRow("truncated in tag") << kValid.left(kValid.size() - 10);
        QTest::newRow("tag missing") << kValid.left(kValid.lastIndexOf(QLatin1Char('$')));
        QTest::newRow("bad base64 in salt")
            << QStringLiteral("$argon2i$v=19$m=1024,t=2,p=1$c2Fs!!!hbHQxMjM0$UglKB0oXxgiBPX+uwDzbT7IoR8lEtfxkyQQU7hNJ3fg");
        QTest::newRow("bad base64 in tag")
            << QStringLiteral("$argon2i$v=19$m=1024,t=2,p=1$c2FsdHNhbHQxMjM0$Ugl*B0oXxgiBPX+uwDzbT7IoR8lEtfxkyQQU7hNJ3fg");
        QTest::newRow("padded base64") << kValid + QStringLiteral("=");
        // replace() changes the string it is called on, so each row edits a copy and kValid stays
        // intact for the others.
        QTest::newRow("wrong type name") << QString(kValid).replace(QStringLiteral("$argon2i$"), QStringLiteral("$argon2x$"));
        QTest::newRow("no type") << QString(kValid).replace(QStringLiteral("$argon2i$"), QStringLiteral("$argon2$"));
        QTest::newRow("upper-case type") << QString(kValid).replace(QStringLiteral("$argon2i$"), QStringLiteral("$ARGON2I$"));
        QTest::newRow("unknown version") << QString(kValid).replace(QStringLiteral("v=19"), QStringLiteral("v=20"));
        QTest::newRow("m=0") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=0"));
        QTest::newRow("t=0") << QString(kValid).replace(QStringLiteral("t=2"), QStringLiteral("t=0"));
        QTest::newRow("p=0") << QString(kValid).replace(QStringLiteral("p=1"), QStringLiteral("p=0"));
        // The largest value 32 bits can hold: it reads as a number, so it has to be refused for
        // its size. The next two rows are too large for the field and must not be accepted as a
        // smaller, wrapped value.
        QTest::newRow("huge m, 2^32-1 KiB") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=4294967295"));
        QTest::newRow("huge m, above 32 bits") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=99999999999"));
        // The value is 2^64 + 1, which would wrap around to 1 in 64-bit arithmetic.
        QTest::newRow("huge m, 20 digits")
            << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=18446744073709551617"));
        QTest::newRow("huge m, 64 GiB") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=67108864"));
        QTest::newRow("negative m") << QString(kValid).replace(QStringLiteral("m=1024"), QStringLiteral("m=-1"));
        QTest::newRow("parameters reordered") << QString(kValid).replace(QStringLiteral("m=1024,t=2"), QStringLiteral("t=2,m=1024"));
        QTest::newRow("trailing junk") << kValid + QStringLiteral("$extra");
        // The NUL falls inside the salt, 11 characters in. The string must be judged by its full
        // length, since C string functions would stop at that point.
        QTest::newRow("embedded NUL") << kValid.left(40) + QChar(0) + kValid.mid(40);
        QTest::newRow("non-ASCII") << QString(kValid).replace(QStringLiteral("c2Fs"), QStringLiteral("c2Fé"));
        QTest::newRow("leading space") << QLatin1Char(' ') + kValid;
    }

    void malformed()
    {
        QFETCH(QString, encoded);
        QVERIFY(!ph::verify(kValidPassword, encoded));
    }

    // Each bound just inside and just outside. Inside rows are genuine hashes
    // that verify; a genuine hash outside a bound must be refused although
    // libargon2 would accept it. Rows whose verification would be expensive
    // (a 1 GiB memory cost) check the bounds only; the outside ones are still
    // verified, since they must be refused before any hashing.
    void verification_bounds_data()
    {
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<bool>("inside");
        // Says whether verify() is run for the row. It is off for the rows inside the bounds with
        // a large memory cost; these come from edited(), so they would spend the memory and then
        // fail on the tag.
        QTest::addColumn<bool>("cheap");
        QTest::newRow("t=64") << genuine(64, 8, 1) << true << true;
        QTest::newRow("t=65") << genuine(65, 8, 1) << false << true;
        QTest::newRow("t=2^32-1") << edited(QStringLiteral("t=1,"), QStringLiteral("t=4294967295,")) << false << true;
        // Argon2 needs at least 8 KiB per lane, so 64 lanes take 512 KiB and the 65 lanes of the
        // next row 520. With less, libargon2 would refuse to make the hash.
        QTest::newRow("p=64") << genuine(1, 512, 64) << true << true;
        QTest::newRow("p=65") << genuine(1, 520, 65) << false << true;
        // The cost is given in KiB, so 1048576 is exactly 1 GiB, and the next row is the smallest
        // step above it.
        QTest::newRow("m=1 GiB") << edited(QStringLiteral("m=8,"), QStringLiteral("m=1048576,")) << true << false;
        QTest::newRow("m=1 GiB + 1 KiB") << edited(QStringLiteral("m=8,"), QStringLiteral("m=1048577,")) << false << true;
        QTest::newRow("m=2^32-1") << edited(QStringLiteral("m=8,"), QStringLiteral("m=4294967295,")) << false << true;
        // One more than 32 bits can hold; cut to 32 bits it would read as 0.
        QTest::newRow("m=2^32") << edited(QStringLiteral("m=8,"), QStringLiteral("m=4294967296,")) << false << true;
        // Memory times passes at most 16 times our own (64 MiB x 3): each
        // field inside its bound is not enough.
        QTest::newRow("m=1 GiB, t=3: 16x our cost") << edited(QStringLiteral("m=8,"), QStringLiteral("m=1048576,")).replace(QStringLiteral("t=1,"), QStringLiteral("t=3,")) << true << false;
        // Our own cost is 65536 x 3 = 196608, and 16 times that is 3145728. With 1048576 KiB,
        // three passes reach this limit exactly and are allowed, while four give 4194304 and are
        // refused.
        QTest::newRow("m=1 GiB, t=4") << edited(QStringLiteral("m=8,"), QStringLiteral("m=1048576,")).replace(QStringLiteral("t=1,"), QStringLiteral("t=4,")) << false << true;
        QTest::newRow("m=1 GiB, t=64") << edited(QStringLiteral("m=8,"), QStringLiteral("m=1048576,")).replace(QStringLiteral("t=1,"), QStringLiteral("t=64,")) << false << true;
        // 49152 x 64 is again exactly 3145728. One KiB more, in the next row, gives 3145792 and is
        // refused, so the product is compared exactly and not after rounding to MiB.
        QTest::newRow("m=48 MiB, t=64: 16x") << edited(QStringLiteral("m=8,"), QStringLiteral("m=49152,")).replace(QStringLiteral("t=1,"), QStringLiteral("t=64,")) << true << false;
        QTest::newRow("m=48 MiB + 1 KiB, t=64") << edited(QStringLiteral("m=8,"), QStringLiteral("m=49153,")).replace(QStringLiteral("t=1,"), QStringLiteral("t=64,")) << false << true;
        // Argon2 has two versions in use, 0x10 and 0x13, written as 16 and 19. A number between or
        // above them is refused and not treated as the nearest known version.
        QTest::newRow("version 16") << genuine(1, 8, 1, 16, 32, ARGON2_VERSION_10) << true << true;
        QTest::newRow("version 19") << genuine(1, 8, 1) << true << true;
        QTest::newRow("version 18") << edited(QStringLiteral("v=19"), QStringLiteral("v=18")) << false << true;
        QTest::newRow("version 20") << edited(QStringLiteral("v=19"), QStringLiteral("v=20")) << false << true;
        QTest::newRow("salt 8 bytes") << genuine(1, 8, 1, 8) << true << true;
        QTest::newRow("salt 64 bytes") << genuine(1, 8, 1, 64) << true << true;
        QTest::newRow("salt 65 bytes") << genuine(1, 8, 1, 65) << false << true;
        // libargon2 makes no salt under 8 bytes: 7 bytes are 10 Base64 characters.
        QTest::newRow("salt 7 bytes")
            << edited(QStringLiteral("$c3Nzc3Nzc3Nzc3Nzc3Nzcw$"), QStringLiteral("$c3Nzc3Nzcw$")) << false << true;
        QTest::newRow("tag 4 bytes") << genuine(1, 8, 1, 16, 4) << true << true;
        QTest::newRow("tag 64 bytes") << genuine(1, 8, 1, 16, 64) << true << true;
        QTest::newRow("tag 65 bytes") << genuine(1, 8, 1, 16, 65) << false << true;
        QTest::newRow("tag 3 bytes") << [] {
            // The tag is swapped for "AAAA", four Base64 characters that decode to 3 bytes,
            // because libargon2 makes no tag shorter than 4.
            QString h = genuine(1, 8, 1);
            return h.left(h.lastIndexOf(QLatin1Char('$')) + 1) + QStringLiteral("AAAA");
        }() << false << true;
    }

    void verification_bounds()
    {
        QFETCH(QString, encoded);
        QFETCH(bool, inside);
        QFETCH(bool, cheap);
        const auto parameters = ph::parse_encoded(encoded.toLatin1());
        // A string that does not parse counts as outside, as with m=2^32. The order matters: the
        // parameters may be read only once has_value() is true.
        QCOMPARE(parameters.has_value() && ph::within_verify_bounds(*parameters), inside);
        if (cheap)
            QCOMPARE(ph::verify(kBoundsPassword, encoded), inside);
    }

    void parsed_fields()
    {
        // Two lanes need at least 16 KiB, hence the memory cost. The lengths expected below are in
        // decoded bytes and not in Base64 characters: the 24-byte salt is written with 32
        // characters and the 40-byte tag with 54.
        const auto p = ph::parse_encoded(genuine(2, 16, 2, 24, 40, ARGON2_VERSION_10).toLatin1());
        QVERIFY(p.has_value());
        QCOMPARE(p->variant, ph::Variant::Argon2id);
        QCOMPARE(p->version, 16u);
        QCOMPARE(p->t_cost, 2u);
        QCOMPARE(p->m_cost_kib, 16u);
        QCOMPARE(p->parallelism, 2u);
        QCOMPARE(p->salt_len, 24u);
        QCOMPARE(p->tag_len, 40u);
        // What this program writes lies inside the bounds.
        const auto ours = ph::parse_encoded(ph::hash(QStringLiteral("x")).toLatin1());
        // If the cost of new hashes is raised, or the bounds are lowered, this check fails before
        // users are locked out by hashes the program wrote itself.
        QVERIFY(ours && ph::within_verify_bounds(*ours));
    }

    // Without this test the malformed rows could all pass for the wrong reason, for example if
    // kValidPassword did not belong to kValid.
    void valid_reference_string()
    {
        // The base of the malformed table verifies as it is.
        QVERIFY(ph::verify(kValidPassword, kValid));
    }
};

KESTRUNE_TEST_MAIN(TestPasswordHasher)
#include "test_password_hasher.moc"
