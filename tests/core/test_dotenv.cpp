#include "core/dotenv.h"
#include "support/test_env.h"

#include <QTemporaryFile>

using kestrune::dotenv::Entries;

Q_DECLARE_METATYPE(Entries)

class TestDotenv : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Entries>("expected");
        QTest::newRow("plain") << QByteArray("A=1\nB=two") << Entries{{"A", "1"}, {"B", "two"}};
        QTest::newRow("comments and blanks") << QByteArray("# note\n\n   \nA=1\n  # indented\n")
                                             << Entries{{"A", "1"}};
        QTest::newRow("crlf and spaces") << QByteArray("A = 1 \r\nB=\t2\r\n") << Entries{{"A", "1"}, {"B", "2"}};
        QTest::newRow("double quotes") << QByteArray("A=\"x y\"") << Entries{{"A", "x y"}};
        QTest::newRow("single quotes") << QByteArray("A='x#y'") << Entries{{"A", "x#y"}};
        QTest::newRow("one pair only") << QByteArray("A=\"\"x\"\"") << Entries{{"A", "\"x\""}};
        QTest::newRow("unbalanced quote kept") << QByteArray("A=\"x") << Entries{{"A", "\"x"}};
        QTest::newRow("empty value") << QByteArray("KESTRUNE_DB_NAME=") << Entries{{"KESTRUNE_DB_NAME", ""}};
        QTest::newRow("empty quoted") << QByteArray("A=\"\"") << Entries{{"A", ""}};
        QTest::newRow("equals in value") << QByteArray("A=b=c") << Entries{{"A", "b=c"}};
        QTest::newRow("hash in value") << QByteArray("A=b#c") << Entries{{"A", "b#c"}};
        QTest::newRow("export prefix") << QByteArray("export A=1") << Entries{{"A", "1"}};
        QTest::newRow("no equals") << QByteArray("JUSTTEXT\nA=1") << Entries{{"A", "1"}};
        QTest::newRow("bad keys") << QByteArray("=1\n1A=2\nA-B=3\nA B=4\nOK_1=5")
                                  << Entries{{"OK_1", "5"}};
        QTest::newRow("nul in value skipped") << QByteArray("A=x\0y\nB=1", 9) << Entries{{"B", "1"}};
        QTest::newRow("utf8 value") << QByteArray("A=pässwörd") << Entries{{"A", "pässwörd"}};
        QTest::newRow("empty") << QByteArray() << Entries{};
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(Entries, expected);
        QCOMPARE(kestrune::dotenv::parse(std::string_view(text.constData(), size_t(text.size()))), expected);
    }

    void load_keeps_existing_variables()
    {
        qputenv("KESTRUNE_TEST_PRESET", "from-environment");
        qunsetenv("KESTRUNE_TEST_NEW");
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("KESTRUNE_TEST_PRESET=from-file\nKESTRUNE_TEST_NEW=\"new\"\nKESTRUNE_TEST_NEW=second\n");
        file.close();
        QVERIFY(kestrune::dotenv::load_file(file.fileName().toStdString()));
        QCOMPARE(qgetenv("KESTRUNE_TEST_PRESET"), QByteArray("from-environment"));
        QCOMPARE(qgetenv("KESTRUNE_TEST_NEW"), QByteArray("new"));
    }

    void missing_file_is_quiet()
    {
        QVERIFY(!kestrune::dotenv::load_file("/nonexistent/kestrune/.env"));
    }
};

KESTRUNE_TEST_MAIN(TestDotenv)
#include "test_dotenv.moc"
