// The copies made without the user asking: before start-up upgrades an older
// layout, and (for the import) before an import; each kind keeps its newest
// five, and the user's own copies are never touched.
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const char *OLD_FOLDERS = "CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                          "color TEXT DEFAULT '#4B5563', created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')))";
const char *CURRENT_USERS =
    "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, full_name TEXT, email TEXT UNIQUE, "
    "master_password_hash TEXT, vault_salt BLOB, is_active BOOLEAN DEFAULT 0, "
    "created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')))";
const char *MASTER_VAULT = "CREATE TABLE master_vault (id INTEGER PRIMARY KEY, full_name TEXT, email TEXT, "
                           "master_password_hash TEXT, vault_salt BLOB, is_registered BOOLEAN DEFAULT 0)";
const char *OLD_SETTINGS = "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)";

int mode_of(const QString &path)
{
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return -1;
    return int(sb.st_mode & 0777);
}

QStringList backups_of(const QString &vault)
{
    return QDir(QFileInfo(vault).absolutePath() + QStringLiteral("/backups")).entryList(QDir::Files, QDir::Name);
}

void touch(const QString &path, const QByteArray &bytes = "user's own bytes")
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A vault of the current layout with one account, as a fresh start makes it.
QString current_vault(const QString &name)
{
    const QString path = make_temp_dir(QStringLiteral("auto")) + QLatin1Char('/') + name;
    DatabaseManager mgr(path);
    mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
    return path;
}

} // namespace

class TestDbAutomaticBackup : public QObject {
    Q_OBJECT

private slots:
    // An older layout is copied as it was, checked and owner-only, before
    // the upgrade; a new or current file is not copied.
    void preUpgradeCopy_data()
    {
        QTest::addColumn<QStringList>("statements");  // empty: no file at all
        QTest::addColumn<bool>("copied");
        QTest::newRow("folders before accounts") << QStringList{CURRENT_USERS, OLD_FOLDERS,
                                                               "INSERT INTO folders (name) VALUES ('Old')"} << true;
        QTest::newRow("single-account table") << QStringList{MASTER_VAULT,
            "INSERT INTO master_vault (full_name, email, is_registered) VALUES ('A', 'a@x', 1)"} << true;
        QTest::newRow("settings keyed by key alone") << QStringList{OLD_SETTINGS,
                                                                   "INSERT INTO settings VALUES ('theme', 'dark')"} << true;
        QTest::newRow("no file") << QStringList{} << false;
        QTest::newRow("empty file") << QStringList{QString()} << false;
    }
    void preUpgradeCopy()
    {
        QFETCH(QStringList, statements);
        QFETCH(bool, copied);
        const QString path = new_vault_path(QStringLiteral("old"));
        if (statements == QStringList{QString()})
            touch(path, {});
        else if (!statements.isEmpty())
            exec_sql(path, statements.join(QStringLiteral(";\n")));
        const QStringList before = statements.isEmpty() ? QStringList() : schema_snapshot(path);
        const QDateTime started = QDateTime::currentDateTime().addSecs(-1);

        DatabaseManager mgr(path);
        const QStringList copies = backups_of(path);
        if (!copied) {
            QVERIFY2(copies.isEmpty(), qPrintable(copies.join(' ')));
            return;
        }
        QCOMPARE(copies.size(), 1);
        const auto m = QRegularExpression(QStringLiteral("^%1-pre-upgrade-(\\d{8}-\\d{6})\\.db$")
                                              .arg(QFileInfo(path).completeBaseName()))
                           .match(copies[0]);
        QVERIFY2(m.hasMatch(), qPrintable(copies[0]));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        QVERIFY(stamp >= started.addSecs(-1) && stamp <= QDateTime::currentDateTime());
        const QString copy = QFileInfo(path).absolutePath() + QStringLiteral("/backups/") + copies[0];
        QCOMPARE(mode_of(copy), 0600);
        QCOMPARE(query_value(copy, QStringLiteral("PRAGMA integrity_check")), QVariant(QStringLiteral("ok")));
        QCOMPARE(schema_snapshot(copy), before);         // the layout as it was
        QVERIFY(schema_snapshot(path) != before);        // the vault itself was upgraded

        // The upgraded file is current: the next start copies nothing more.
        DatabaseManager again(path);
        QCOMPARE(backups_of(path).size(), 1);
    }

    void currentLayoutIsNotCopied()
    {
        const QString path = current_vault(QStringLiteral("cur.db"));
        DatabaseManager again(path);
        QVERIFY(backups_of(path).isEmpty());
    }

    // No copy, no upgrade: start-up stops and the file stays as it was.
    void failedCopyStopsTheUpgrade()
    {
        const QString path = new_vault_path(QStringLiteral("old"));
        exec_sql(path, QStringList{CURRENT_USERS, OLD_FOLDERS}.join(";\n"));
        touch(QFileInfo(path).absolutePath() + QStringLiteral("/backups"));  // a file where the folder would go
        const QByteArray bytes = read_file(path);
        try {
            DatabaseManager mgr(path);
            QFAIL("the upgrade ran without its copy");
        } catch (const StorageError &e) {
            // Refused by the check of the backups folder when the vault is
            // opened, or by the copy itself: either way before any upgrade.
            const QByteArray why(e.what());
            QVERIFY2(why.contains("older layout") || why.contains("backups folder"), e.what());
        }
        QCOMPARE(read_file(path), bytes);
    }

    // Each kind keeps its newest five (a second copy within one second sorts
    // after the first); the user's copies, the other kind and another
    // vault's copies stay.
    void rotationKeepsTheNewestFive()
    {
        const QString path = current_vault(QStringLiteral("my.vault.db"));
        const QString dir = QFileInfo(path).absolutePath() + QStringLiteral("/backups");
        QVERIFY(QDir().mkpath(dir));
        const QStringList untouched{
            "my.vault-20190101-000000.db",              // the user's own copy
            "my.vault-pre-upgrade-20190101-000000.db",  // the other kind
            "other-pre-import-20190101-000000.db",      // another vault's
            "my.vault-pre-import-notes.txt",
        };
        for (const QString &name : untouched)
            touch(dir + QLatin1Char('/') + name);
        for (const char *old : {"my.vault-pre-import-20190101-000000.db", "my.vault-pre-import-20190101-000000-1.db",
                                "my.vault-pre-import-20190101-000000-2.db", "my.vault-pre-import-20180101-120000.db"})
            touch(dir + QLatin1Char('/') + QLatin1String(old));

        DatabaseManager m(path);
        QStringList made;
        for (int i = 0; i < 4; ++i) {
            QString copy;
            QVERIFY(m.backup_vault_automatic(QStringLiteral("pre-import"), &copy));
            QCOMPARE(QFileInfo(copy).absolutePath(), dir);
            QCOMPARE(query_value(copy, QStringLiteral("SELECT email FROM users")), QVariant(QStringLiteral("a@x")));
            made << QFileInfo(copy).fileName();
        }
        QStringList expected = untouched + made + QStringList{"my.vault-pre-import-20190101-000000-2.db"};
        expected.sort();
        QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), expected);
    }

    void unknownKindIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty") << QString();
        QTest::newRow("manual") << QStringLiteral("manual");
        QTest::newRow("path") << QStringLiteral("../pre-import");
    }
    void unknownKindIsRefused()
    {
        QFETCH(QString, kind);
        const QString path = current_vault(QStringLiteral("k.db"));
        DatabaseManager m(path);
        QString copy = QStringLiteral("unchanged");
        QVERIFY(!m.backup_vault_automatic(kind, &copy));
        QCOMPARE(copy, QStringLiteral("unchanged"));
        QVERIFY(backups_of(path).isEmpty());
    }

};

KESTRUNE_TEST_MAIN(TestDbAutomaticBackup)
#include "test_db_automatic_backup.moc"
