// One-time codes: the RFC 6238 known answers for all three algorithms through
// a parsed otpauth URI, the accepted secret forms, and malformed URIs.
#include "services/totp.h"
#include "support/test_env.h"

#include <liboath/oath.h>

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>

using namespace kestrune::totp;

namespace {

// Base32 by liboath itself (with "=" padding), so the test shares no code
// with the parser it checks.
QByteArray base32(const QByteArray &bytes)
{
    // liboath allocates the text and the caller must release it with free(). The QByteArray takes
    // its own copy first, so the result outlives the buffer. A failed encoding gives an empty
    // array.
    char *out = nullptr;
    size_t len = 0;
    if (oath_base32_encode(bytes.constData(), std::size_t(bytes.size()), &out, &len) != OATH_OK)
        return {};
    const QByteArray text(out, qsizetype(len));
    std::free(out);
    return text;
}

// The secret goes in exactly as given, without percent-encoding, so a test can hand the parser raw
// spaces and "=" signs. The extra text must bring its own leading "&".
QString uri_for(const QByteArray &secret, const QString &extra = QString())
{
    return QStringLiteral("otpauth://totp/Test:t%40example.org?secret=") + QString::fromLatin1(secret) + extra;
}

} // namespace

class TestTotp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before every other slot, including the _data slots that call base32(). If
    // it fails, none of the tests run.
    void initTestCase() { QCOMPARE(oath_init(), int(OATH_OK)); }

    void rfc6238_vectors_data();
    void rfc6238_vectors();
    void secret_forms_data();
    void secret_forms();
    void label_and_defaults_data();
    void label_and_defaults();
    void malformed_data();
    void malformed();
    void code_from_notes();
};

void TestTotp::rfc6238_vectors_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("seed");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");

    QFile file(kestrune::test::data_file(QStringLiteral("totp/rfc6238_appendix_b.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QHash<QString, QByteArray> seeds;
    // Matches a table row and captures the time, the 8-digit code and the algorithm, in that
    // order. The UTC date and the hexadecimal counter between them must be there but are not kept,
    // and any other line fails to match and is skipped.
    const QRegularExpression row(QStringLiteral(R"(^\s*\|\s*(\d+)\s*\|[^|]*\|\s*[0-9A-F]{16}\s*\|\s*(\d{8})\s*\|\s*(SHA\d+)\s*\|)"));
    int rows = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        // A seed line holds the algorithm name and then the seed as plain text. It must come
        // before the table rows that use it, or the seeds.contains() check below stops the
        // reading.
        if (line.startsWith(QLatin1String("seed "))) {
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            seeds.insert(parts.value(1), parts.value(2).toLatin1());
            continue;
        }
        const QRegularExpressionMatch m = row.match(line);
        if (!m.hasMatch())
            continue;
        const QString mode = m.captured(3);
        QVERIFY2(seeds.contains(mode), qPrintable(mode));
        // Time and algorithm together make the row name unique, for example "SHA1 at 59"; the time
        // alone occurs three times.
        QTest::addRow("%s at %s", qPrintable(mode), qPrintable(m.captured(1)))
            << mode << seeds.value(mode) << m.captured(1).toLongLong() << m.captured(2);
        ++rows;
    }
    QCOMPARE(rows, 18);  // six times, three algorithms: the whole table was read
}

void TestTotp::rfc6238_vectors()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, seed);
    QFETCH(qint64, time);
    QFETCH(QString, code);

    const Uri uri = parse_uri(uri_for(base32(seed), "&digits=8&algorithm=" + mode));
    QVERIFY2(uri.ok, qPrintable(uri.error));
    // Checked before the code so that a wrong base32 decoding shows up as a wrong key and not just
    // as a code that does not match.
    QCOMPARE(uri.key.bytes(), seed);
    QCOMPARE(generate_code(uri, time), code);
}

void TestTotp::secret_forms_data()
{
    QTest::addColumn<QString>("secret");
    // The RFC's 32-byte seed: base32 with four "=" of padding.
    const QString padded = QString::fromLatin1(base32("12345678901234567890123456789012"));
    QVERIFY(padded.endsWith(QLatin1String("====")));
    // The 56 characters become 14 groups, each followed by a space, so the secret also ends in a
    // space and its last group is nothing but padding.
    QString spaced;
    for (qsizetype i = 0; i < padded.size(); i += 4)
        spaced += padded.mid(i, 4) + QLatin1Char(' ');

    QTest::newRow("padded") << padded;
    QTest::newRow("unpadded") << QString(padded).remove(QLatin1Char('='));
    QTest::newRow("lower case") << padded.toLower();
    QTest::newRow("groups with spaces") << spaced;
    QTest::newRow("spaces percent-encoded") << QString(spaced).replace(QLatin1Char(' '), QLatin1String("%20"));
    QTest::newRow("padding percent-encoded") << QString(padded).replace(QLatin1Char('='), QLatin1String("%3D"));
}

void TestTotp::secret_forms()
{
    QFETCH(QString, secret);
    const Uri uri = parse_uri(uri_for(secret.toLatin1(), "&algorithm=SHA256&digits=8"));
    QVERIFY2(uri.ok, qPrintable(uri.error));
    // Every form stands for the same key, so a single known answer serves them all: the RFC's
    // SHA256 code for this time.
    QCOMPARE(generate_code(uri, 1111111109), QStringLiteral("68084774"));
}

void TestTotp::label_and_defaults_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("label");

    QTest::newRow("issuer in label and parameter")
        << "otpauth://totp/ACME%20Co:jane%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME%20Co"
        << "ACME Co" << "jane@example.com" << "ACME Co (jane@example.com)";
    // The issuer also stands before the secret here, so the row depends on neither the order of
    // the parameters nor the label prefix.
    QTest::newRow("parameter wins over label prefix")
        << "otpauth://totp/Old:jane?issuer=New&secret=JBFHX9CSUMMI2IFV" << "New" << "jane" << "New (jane)";
    QTest::newRow("account only") << "otpauth://totp/jane?secret=JBFHX9CSUMMI2IFV" << "" << "jane" << "jane";
    QTest::newRow("no label") << "otpauth://totp/?secret=JBFHX9CSUMMI2IFV&issuer=Site" << "Site" << ""
                              << "Site";
    // Not only the scheme: the type and the parameter name are in capitals too and must be
    // recognised.
    QTest::newRow("scheme in capitals") << "OTPAUTH://TOTP/jane?SECRET=JBFHX9CSUMMI2IFV" << "" << "jane"
                                        << "jane";
}

void TestTotp::label_and_defaults()
{
    QFETCH(QString, uri);
    QFETCH(QString, issuer);
    QFETCH(QString, account);
    QFETCH(QString, label);
    const Uri parsed = parse_uri(uri);
    QVERIFY2(parsed.ok, qPrintable(parsed.error));
    QCOMPARE(parsed.issuer, issuer);
    QCOMPARE(parsed.account, account);
    QCOMPARE(parsed.display_label(), label);
    // None of the rows sets algorithm, digits or period, so these are the parser's defaults.
    QCOMPARE(parsed.algorithm, Algorithm::Sha1);
    QCOMPARE(parsed.digits, 6);
    QCOMPARE(parsed.period, 30);
    QCOMPARE(generate_code(parsed, 59).size(), 6);
}

void TestTotp::malformed_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("error");
    const QString base = QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV");

    QTest::newRow("counter type") << "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1"
                                  << "not an otpauth://totp/ URI";
    QTest::newRow("no secret") << "otpauth://totp/x?issuer=A" << "missing secret";
    QTest::newRow("empty secret") << "otpauth://totp/x?secret=&issuer=A" << "missing secret";
    // The first "=" ends the parameter name and the other four are the value. Once the padding is
    // removed nothing is left, so the secret counts as missing and not as bad base32.
    QTest::newRow("only padding") << "otpauth://totp/x?secret=====" << "missing secret";
    // The base32 alphabet is A to Z and 2 to 7, so the "1" in the middle is invalid.
    QTest::newRow("digit outside base32") << "otpauth://totp/x?secret=JBMRU4FOPZ9P9OCB" << "bad base32 secret";
    // Nine characters are one full group of eight and a single one more. Its 5 bits cannot hold a
    // byte, so no encoder produces this length.
    QTest::newRow("impossible length") << "otpauth://totp/x?secret=JBSWY3DPE" << "bad base32 secret";
    QTest::newRow("punctuation") << "otpauth://totp/x?secret=JBSW-Y3DP" << "bad base32 secret";
    QTest::newRow("md5") << base + "&algorithm=MD5" << "unknown algorithm";
    QTest::newRow("dashed name") << base + "&algorithm=SHA-256" << "unknown algorithm";
    QTest::newRow("5 digits") << base + "&digits=5" << "digits out of range (6 to 8)";
    QTest::newRow("9 digits") << base + "&digits=9" << "digits out of range (6 to 8)";
    QTest::newRow("digits as a word") << base + "&digits=six" << "digits out of range (6 to 8)";
    // This row and the next lie just outside the range; the accepted ends, 15 and 300, appear in
    // code_from_notes().
    QTest::newRow("period 14") << base + "&period=14" << "period out of range (15 to 300 seconds)";
    QTest::newRow("period 301") << base + "&period=301" << "period out of range (15 to 300 seconds)";
    QTest::newRow("negative period") << base + "&period=-30" << "period out of range (15 to 300 seconds)";
    QTest::newRow("period with unit") << base + "&period=30s" << "period out of range (15 to 300 seconds)";
}

void TestTotp::malformed()
{
    QFETCH(QString, uri);
    QFETCH(QString, error);
    const Uri parsed = parse_uri(uri);
    QVERIFY(!parsed.ok);
    QCOMPARE(parsed.error, error);
    // A Uri that failed to parse can still be passed on: it yields an empty code, not one made
    // from a partly filled key.
    QVERIFY(generate_code(parsed, 59).isEmpty());
}

void TestTotp::code_from_notes()
{
    // The first otpauth://totp/ line counts, wherever it stands and however
    // indented; the bounds of digits and period are accepted.
    const QString notes = QStringLiteral(
        "Recovery codes are in the safe.\n"
        "  otpauth://totp/Bank:me?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&digits=8&period=15  \r\n"
        "otpauth://totp/Other:me?secret=JBFHX9CSUMMI2IFV&digits=6&period=300\n");
    // The chosen line has spaces on both sides and a carriage return at its end, none of which may
    // reach the parsed values. The later line is valid too but must not be used.
    Current c = current_code(notes, 59);
    QVERIFY2(c.ok, qPrintable(c.error));
    QCOMPARE(c.code.size(), 8);
    QCOMPARE(c.period, 15);
    QCOMPARE(c.remaining, 1);  // 59 is the last second of the 45-59 window
    QCOMPARE(c.label, QStringLiteral("Bank (me)"));
    // 60 is a multiple of 15, so a new window starts at that second with its full 15 seconds left,
    // and the code changes with it.
    QCOMPARE(current_code(notes, 60).remaining, 15);
    QVERIFY(current_code(notes, 60).code != c.code);

    c = current_code(QStringLiteral("no codes here\notpauth://hotp/x?secret=JBFHX9CSUMMI2IFV"), 59);
    QVERIFY(!c.ok);
    // A counter-based URI does not count as a code at all. Notes without one give present false
    // and no error, which lets a caller tell "nothing here" from "something broken".
    QVERIFY(!c.present);
    QVERIFY(c.error.isEmpty());

    // A malformed first line is reported, not skipped for a later one.
    c = current_code(QStringLiteral("otpauth://totp/A?secret=1\notpauth://totp/B?secret=JBFHX9CSUMMI2IFV"), 59);
    QVERIFY(!c.ok);
    QVERIFY(c.present);
    QCOMPARE(c.error, QStringLiteral("bad base32 secret"));
    // The label is filled in even though the secret was rejected, so the error can be shown with
    // the entry it belongs to.
    QCOMPARE(c.label, QStringLiteral("A"));
}

KESTRUNE_TEST_MAIN(TestTotp)
#include "test_totp.moc"
