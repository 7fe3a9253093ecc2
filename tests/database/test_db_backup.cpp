// The online backup of a vault file.
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Gives -1 when stat fails, a value no check expects, so a missing copy fails the comparison
// instead of matching by chance.
int mode_of(const QString &path)
{
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return -1;
    // st_mode also carries the file type; the mask drops it, so an owner-only regular file,
    // 0100600, comes out as 0600.
    return int(sb.st_mode & 0777);
}

} // namespace

class TestDbBackup : public QObject {
    Q_OBJECT

private slots:
    void backupIsAnOwnerOnlyCheckedCopy()
    {
        // Under mask 022 a file created with the usual 0666 ends up 0644 and a folder 0755, so the
        // 0600 and 0700 checked below must come from the backup itself. The mask belongs to the
        // whole process and is put back after the copy.
        const mode_t old_mask = ::umask(022);
        const QString dir = make_temp_dir(QStringLiteral("bk"));
        // The inner dot matters: only the last suffix may be dropped, so the copy's name starts
        // with my.vault and not with my alone.
        const QString path = dir + QStringLiteral("/my.vault.db");
        DatabaseManager mgr(path);
        const qint64 uid = mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        mgr.add_folder(QStringLiteral("Work"), uid);
        QString copy;
        // The name holds whole seconds: a copy started at 10:00:05.900 is stamped 10:00:05, which
        // would count as too early without some allowance.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(mgr.backup_vault(&copy));
        ::umask(old_mask);

        const QFileInfo info(copy);
        QCOMPARE(info.absolutePath(), dir + QStringLiteral("/backups"));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^my\\.vault-(\\d{8}-\\d{6})\\.db$")).match(info.fileName());
        QVERIFY2(m.hasMatch(), qPrintable(info.fileName()));
        const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
        QVERIFY(stamp >= before.addSecs(-1) && stamp <= QDateTime::currentDateTime());
        QCOMPARE(mode_of(copy), 0600);
        QCOMPARE(mode_of(dir + QStringLiteral("/backups")), 0700);
        // A complete copy, not a snapshot of the layout only.
        QCOMPARE(schema_snapshot(copy), schema_snapshot(path));
        QCOMPARE(query(copy, QStringLiteral("SELECT * FROM users")), query(path, QStringLiteral("SELECT * FROM users")));
        QCOMPARE(query_value(copy, QStringLiteral("PRAGMA integrity_check")), QVariant(QStringLiteral("ok")));
    }

    void neverOverwrites()
    {
        const QString dir = make_temp_dir(QStringLiteral("bk"));
        const QString path = dir + QStringLiteral("/vault.db");
        DatabaseManager mgr(path);
        QVERIFY(QDir().mkdir(dir + QStringLiteral("/backups")));
        // Take the names of this second and the next ones in advance.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList taken;
        // Three seconds in a row are taken, so the name still collides when the clock ticks over
        // between this loop and the first backup.
        for (int s = 0; s < 3; ++s) {
            const QString name = dir + QStringLiteral("/backups/vault-%1.db")
                                           .arg(now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss")));
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
            taken << name;
        }
        QString first, second;
        QVERIFY(mgr.backup_vault(&first));
        QVERIFY(mgr.backup_vault(&second));
        QVERIFY(first != second);
        QVERIFY2(first.endsWith(QStringLiteral("-1.db")), qPrintable(first));
        for (const QString &t : taken)
            QCOMPARE(read_file(t), QByteArray("keep me"));
        QCOMPARE(query_value(first, QStringLiteral("PRAGMA integrity_check")), QVariant(QStringLiteral("ok")));
        QCOMPARE(query_value(second, QStringLiteral("PRAGMA integrity_check")), QVariant(QStringLiteral("ok")));
    }

    void unwritableFolderGivesFalse()
    {
        const QString dir = make_temp_dir(QStringLiteral("bk"));
        const QString path = dir + QStringLiteral("/vault.db");
        DatabaseManager mgr(path);
        // A file where the backups folder should be.
        QFile f(dir + QStringLiteral("/backups"));
        // Created only after the manager has opened the vault, so the failure falls to
        // backup_vault() and not to the constructor.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // A marker value: on failure the out parameter must keep it, so a caller is not handed the
        // path of a copy that was not made.
        QString copy = QStringLiteral("untouched");
        QVERIFY(!mgr.backup_vault(&copy));
        QCOMPARE(copy, QStringLiteral("untouched"));
    }
};

KESTRUNE_TEST_MAIN(TestDbBackup)
#include "test_db_backup.moc"
