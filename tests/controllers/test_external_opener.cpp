// Opening a link or folder outside: refused schemes run nothing, and a
// failing opener is reported instead of passing silently.
#include "controllers/external_opener.h"
#include "support/test_env.h"

#include <QSignalSpy>

using namespace kestrune;

class TestExternalOpener : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outcome_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("failure");
        QTest::newRow("opener succeeds") << "/bin/true" << "https://example.org/" << true << "";
        QTest::newRow("no browser") << "/bin/false" << "https://example.org/a b" << true
                                    << "No web browser could open https://example.org/a b. Copy the address instead.";
        QTest::newRow("no file manager") << "/bin/false" << "file:///tmp/backups" << true
                                         << "No file manager could open /tmp/backups.";
        QTest::newRow("no opener program") << "/nonexistent/xdg-open" << "https://example.org/" << true
                                           << "No web browser could open https://example.org/. Copy the address instead.";
        QTest::newRow("javascript refused") << "/bin/true" << "javascript:alert(1)" << false << "";
        QTest::newRow("other scheme refused") << "/bin/true" << "smb://host/share" << false << "";
    }
    void outcome()
    {
        QFETCH(QString, program);
        QFETCH(QString, url);
        QFETCH(bool, started);
        QFETCH(QString, failure);
        // No desktop services fallback finds a handler in the test's HOME.
        qputenv("BROWSER", "/bin/false");
        ExternalOpener opener(program);
        QSignalSpy failed(&opener, &ExternalOpener::failed);
        QCOMPARE(opener.open(QUrl(url)), started);
        if (failure.isEmpty()) {
            // Waits for the opener to end, then checks nothing was reported.
            QTRY_VERIFY_WITH_TIMEOUT(opener.findChildren<QObject *>().isEmpty(), 10000);
            QCOMPARE(failed.count(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(failed.at(0).at(1).toString(), failure);
    }
};

KESTRUNE_TEST_MAIN(TestExternalOpener)
#include "test_external_opener.moc"
