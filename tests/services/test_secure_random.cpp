// Secure random bytes and uniform indices.
#include "services/secure_random.h"
#include "support/test_env.h"

#include <QSet>

#include <stdexcept>

// Qt Test runs each private slot as a test, and a slot ending in _data first fills the table of
// rows for the slot of the same name. The names and types in QFETCH must match the columns added
// there.
class TestSecureRandom : public QObject {
    Q_OBJECT

private slots:
    void byte_counts_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("16") << 16;
        QTest::newRow("4096") << 4096;
    }

    void byte_counts()
    {
        QFETCH(int, n);
        QCOMPARE(kestrune::secure_random_bytes(n).size(), n);
    }

    void bytes_differ_between_draws()
    {
        const QByteArray a = kestrune::secure_random_bytes(32);
        const QByteArray b = kestrune::secure_random_bytes(32);
        QVERIFY(a != b);
        // Two fresh 32-byte draws agree with a chance of 1 in 2^256, so a failure points to the
        // code, not to luck. This second check catches a buffer returned without being filled.
        QVERIFY(a != QByteArray(32, '\0'));
    }

    void bad_arguments()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, kestrune::secure_random_bytes(-1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, kestrune::secure_random_index(0));
    }

    void index_in_range_data()
    {
        QTest::addColumn<quint32>("bound");
        QTest::newRow("1") << quint32(1);
        QTest::newRow("2") << quint32(2);
        QTest::newRow("62") << quint32(62);
        // Just over half of the 32-bit range: 2^32 values hold this bound only once, with 2^31-1
        // left over.
        QTest::newRow("2^31+1") << quint32(0x80000001u);
        QTest::newRow("2^32-1") << quint32(0xffffffffu);
    }

    void index_in_range()
    {
        QFETCH(quint32, bound);
        for (int i = 0; i < 2000; ++i)
            QVERIFY(kestrune::secure_random_index(bound) < bound);
    }

    void every_index_occurs()
    {
        QSet<quint32> seen;
        // A given value is missed by all 1000 draws with chance (6/7)^1000, about 10^-67, so the
        // test does not fail by chance.
        for (int i = 0; i < 1000; ++i)
            seen.insert(kestrune::secure_random_index(7));
        QCOMPARE(seen.size(), 7);
    }

    // With bound 3 * 2^30 a plain "r % bound" would give the first third of
    // the range half of all draws; uniform draws give it a third. 3000 draws:
    // expected 1000 (sd about 26) against 1500 for the biased form.
    void no_modulo_bias()
    {
        const quint32 bound = 0xC0000000u;
        int low = 0;
        for (int i = 0; i < 3000; ++i)
            if (kestrune::secure_random_index(bound) < 0x40000000u)
                ++low;
        // The limits lie 200 from the expected 1000, more than seven standard deviations, and
        // still well short of 1500.
        QVERIFY2(low > 800 && low < 1200, qPrintable(QString::number(low)));
    }
};

KESTRUNE_TEST_MAIN(TestSecureRandom)
#include "test_secure_random.moc"
