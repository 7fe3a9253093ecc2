/*
 * Checks how .env text turns into key and value pairs, and which pairs reach the process
 * environment. Table rows feed parse() and is_accepted_key() directly, while the load_file() tests
 * pass a path and then look at the return value, the notice or the variables. Those that load a
 * real file share one process environment, so each first unsets the variables it expects the file
 * to set.
 */
#include "core/dotenv.h"
#include "support/test_env.h"

#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using kestrune::dotenv::Entries;

// QTest::addColumn and QFETCH carry values by metatype, so Entries must be known to Qt's type
// system.
Q_DECLARE_METATYPE(Entries)

class TestDotenv : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs parse() once for each row added here. The order of the expected entries follows
    // the order of the lines in the text.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<Entries>("expected");
        QTest::newRow("plain") << QByteArray("A=1\nB=two") << Entries{{"A", "1"}, {"B", "two"}};
        QTest::newRow("comments and blanks") << QByteArray("# note\n\n   \nA=1\n  # indented\n")
                                             << Entries{{"A", "1"}};
        // Blanks around both key and value go, and so does the carriage return: "A = 1 \r" yields
        // A and 1.
        QTest::newRow("crlf and spaces") << QByteArray("A = 1 \r\nB=\t2\r\n") << Entries{{"A", "1"}, {"B", "2"}};
        QTest::newRow("double quotes") << QByteArray("A=\"x y\"") << Entries{{"A", "x y"}};
        QTest::newRow("single quotes") << QByteArray("A='x#y'") << Entries{{"A", "x#y"}};
        // Only the outer pair of quotes is removed, so ""x"" keeps its inner pair and becomes "x".
        QTest::newRow("one pair only") << QByteArray("A=\"\"x\"\"") << Entries{{"A", "\"x\""}};
        QTest::newRow("unbalanced quote kept") << QByteArray("A=\"x") << Entries{{"A", "\"x"}};
        QTest::newRow("empty value") << QByteArray("KESTRUNE_DB_NAME=") << Entries{{"KESTRUNE_DB_NAME", ""}};
        QTest::newRow("empty quoted") << QByteArray("A=\"\"") << Entries{{"A", ""}};
        // The first equals sign splits the line; later ones belong to the value, giving A and b=c.
        QTest::newRow("equals in value") << QByteArray("A=b=c") << Entries{{"A", "b=c"}};
        QTest::newRow("hash in value") << QByteArray("A=b#c") << Entries{{"A", "b#c"}};
        QTest::newRow("export prefix") << QByteArray("export A=1") << Entries{{"A", "1"}};
        QTest::newRow("no equals") << QByteArray("JUSTTEXT\nA=1") << Entries{{"A", "1"}};
        // An empty key, a leading digit, a hyphen and an inner space each drop their own line
        // only. OK_1 shows that digits and underscores are fine after the first letter.
        QTest::newRow("bad keys") << QByteArray("=1\n1A=2\nA-B=3\nA B=4\nOK_1=5")
                                  << Entries{{"OK_1", "5"}};
        // The length of 9 is needed because a QByteArray built from a plain C string would end at
        // the NUL. The line with A is dropped whole, not cut to x, and B still follows.
        QTest::newRow("nul in value skipped") << QByteArray("A=x\0y\nB=1", 9) << Entries{{"B", "1"}};
        QTest::newRow("utf8 value") << QByteArray("A=pässwörd") << Entries{{"A", "pässwörd"}};
        QTest::newRow("empty") << QByteArray() << Entries{};
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(Entries, expected);
        // The view takes its length from the byte array, so an embedded NUL reaches the parser.
        QCOMPARE(kestrune::dotenv::parse(std::string_view(text.constData(), size_t(text.size()))), expected);
    }

    void load_keeps_existing_variables()
    {
        qputenv("KESTRUNE_TEST_PRESET", "from-environment");
        qunsetenv("KESTRUNE_TEST_NEW");
        QTemporaryFile file;
        QVERIFY(file.open());
        // The preset variable must win over the file, and of two lines for one new key the first
        // must win: the result is new, not second.
        file.write("KESTRUNE_TEST_PRESET=from-file\nKESTRUNE_TEST_NEW=\"new\"\nKESTRUNE_TEST_NEW=second\n");
        // Closing flushes the buffered text so that load_file() finds it by name; the file itself
        // stays until the object is destroyed.
        file.close();
        QVERIFY(kestrune::dotenv::load_file(file.fileName().toStdString()));
        QCOMPARE(qgetenv("KESTRUNE_TEST_PRESET"), QByteArray("from-environment"));
        QCOMPARE(qgetenv("KESTRUNE_TEST_NEW"), QByteArray("new"));
    }

    void missing_file_is_quiet()
    {
        // Starting with old text proves that the notice is cleared even when there is no file to
        // read.
        std::string notice = "stale";
        QVERIFY(!kestrune::dotenv::load_file("/nonexistent/kestrune/.env", &notice));
        QVERIFY(notice.empty());
    }

    // Whoever may write the file could set this process's environment.
    void who_may_write_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("other_owner");
        QTest::addColumn<bool>("read");
        QTest::newRow("0600") << 0600 << false << true;
        QTest::newRow("0644, readable by all") << 0644 << false << true;
        QTest::newRow("0620, group may write") << 0620 << false << false;
        QTest::newRow("0602, others may write") << 0602 << false << false;
        QTest::newRow("0666") << 0666 << false << false;
        QTest::newRow("another user's, 0600") << 0600 << true << false;
    }
    void who_may_write()
    {
        QFETCH(int, mode);
        QFETCH(bool, other_owner);
        QFETCH(bool, read);
        // Rows run in one process: without this, the value loaded by the 0644 row would still be
        // set when the 0620 row expects nothing.
        qunsetenv("KESTRUNE_TEST_MODE");
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("KESTRUNE_TEST_MODE=from-file\n");
        file.close();
        const QByteArray native = QFile::encodeName(file.fileName());
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
        // Changing the owner normally needs root, so without that right only this row is skipped.
        // The other rows never reach chown.
        if (other_owner && ::chown(native.constData(), 65534, 65534) != 0)
            QSKIP("chown to another user is not permitted here");

        std::string notice;
        QCOMPARE(kestrune::dotenv::load_file(file.fileName().toStdString(), &notice), read);
        QCOMPARE(qEnvironmentVariableIsSet("KESTRUNE_TEST_MODE"), read);
        // Ignored with exactly one line that names the file; read silently.
        if (read) {
            QVERIFY(notice.empty());
        } else {
            QVERIFY(notice.find('\n') == std::string::npos);
            // Requiring the file name also rules out an empty notice, which the newline check
            // alone would let through.
            QVERIFY2(notice.find(file.fileName().toStdString()) != std::string::npos, notice.c_str());
        }
    }

    // Only the application's own settings come from the file: a line that
    // loads code (Qt's plugins, the loader, OpenSSL, Mesa), opens the window
    // to the network (a VNC platform) or switches the memory guard off is
    // ignored, and all of them are named in one line.
    void only_own_keys_come_from_the_file()
    {
        const char *keys[] = {"QML_IMPORT_PATH", "QML2_IMPORT_PATH", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                              "LD_PRELOAD",      "LD_LIBRARY_PATH",  "OPENSSL_CONF",   "OPENSSL_MODULES",
                              "QT_QPA_PLATFORM", "LIBGL_DRIVERS_PATH", "GTK_MODULES",   "QT_QUICK_CONTROLS_STYLE",
                              "KESTRUNE_ALLOW_DEBUG"};
        const QByteArray saved_platform = qgetenv("QT_QPA_PLATFORM");
        QByteArray text = "KESTRUNE_TEST_BESIDE=kept\n";
        for (const char *key : keys) {
            // A key inherited from the caller's environment would otherwise be counted as leaked
            // from the file.
            qunsetenv(key);
            text += QByteArray("export ") + key + "=/tmp/evil\n";
        }
        // These two keys now occur twice, once with export and once without; the notice must still
        // be a single line.
        text += "QT_QPA_PLATFORM=vnc:port=5977\nLD_PRELOAD=/tmp/evil-again\n";
        qunsetenv("KESTRUNE_TEST_BESIDE");
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(text);
        file.close();
        std::string notice;
        // Refused keys do not make the load fail: it still returns true, and the accepted line
        // beside them takes effect.
        QVERIFY(kestrune::dotenv::load_file(file.fileName().toStdString(), &notice));
        QByteArrayList leaked;
        for (const char *key : keys) {
            if (qEnvironmentVariableIsSet(key))
                leaked << key;
            QVERIFY2(notice.find(key) != std::string::npos, key);
        }
        // Put back ahead of the checks below, since a failed QVERIFY2 returns from the function at
        // once.
        qputenv("QT_QPA_PLATFORM", saved_platform);
        QVERIFY2(leaked.isEmpty(), leaked.join(' ').constData());
        QVERIFY(notice.find('\n') == std::string::npos);
        QCOMPARE(qgetenv("KESTRUNE_TEST_BESIDE"), QByteArray("kept"));
    }

    void accepted_keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("vault name") << "KESTRUNE_DB_NAME" << true;
        QTest::newRow("logo hosts") << "KESTRUNE_LOGO_HOSTS" << true;
        // The prefix alone does not admit a key: this one carries it and is still refused.
        QTest::newRow("debug switch") << "KESTRUNE_ALLOW_DEBUG" << false;
        QTest::newRow("debug switch, lower case") << "kestrune_allow_debug" << false;
        QTest::newRow("prefix alone") << "KESTRUNE_" << false;
        QTest::newRow("prefix without underscore") << "KESTRUNEX" << false;
        QTest::newRow("platform") << "QT_QPA_PLATFORM" << false;
        QTest::newRow("Mesa drivers") << "LIBGL_DRIVERS_PATH" << false;
        QTest::newRow("loader") << "LD_PRELOAD" << false;
        // The prefix is right here, but the hyphen makes it no valid key, so the character rule
        // applies as well.
        QTest::newRow("not a key") << "KESTRUNE_A-B" << false;
    }
    void accepted_keys()
    {
        QFETCH(QString, key);
        QFETCH(bool, accepted);
        QCOMPARE(kestrune::dotenv::is_accepted_key(key.toStdString()), accepted);
    }
};

KESTRUNE_TEST_MAIN(TestDotenv)
#include "test_dotenv.moc"
