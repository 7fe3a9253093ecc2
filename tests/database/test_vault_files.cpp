// Who may read the vault file and its backups: too-open files the user owns
// are tightened when the vault is opened; another user's files and a backups
// folder that is a link or another user's are refused.
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A user id that is not this process's.
constexpr uid_t OTHER_UID = 65534;

int mode_of(const QString &path)
{
    struct stat sb {};
    if (::lstat(QFile::encodeName(path).constData(), &sb) != 0)
        return -1;
    return int(sb.st_mode & 0777);
}

bool set_mode(const QString &path, int mode) { return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0; }

bool give_away(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), OTHER_UID, OTHER_UID) == 0;
}

// A registered vault with one backup, in a fresh folder.
struct VaultWithBackup {
    QString dir, path, backups, backup;
    VaultWithBackup()
    {
        dir = make_temp_dir(QStringLiteral("files"));
        path = dir + QStringLiteral("/vault.db");
        DatabaseManager mgr(path);
        mgr.register_vault(QStringLiteral("Owner"), QStringLiteral("owner@example.org"), QStringLiteral("pw"));
        mgr.backup_vault(&backup);
        backups = dir + QStringLiteral("/backups");
    }
};

} // namespace

class TestVaultFiles : public QObject {
    Q_OBJECT

private slots:
    void ownFilesAreTightened_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0644") << 0644;
        QTest::newRow("0666") << 0666;
        QTest::newRow("0640") << 0640;
        QTest::newRow("0604") << 0604;
        QTest::newRow("0600 stays") << 0600;
    }
    void ownFilesAreTightened()
    {
        QFETCH(int, mode);
        const VaultWithBackup v;
        QVERIFY(!v.backup.isEmpty());
        // A backup of another vault in the same folder is not this vault's.
        const QString foreign = v.backups + QStringLiteral("/other-20260101-000000.db");
        QVERIFY(QFile::copy(v.backup, foreign));
        for (const QString &p : {v.path, v.backup, foreign})
            QVERIFY(set_mode(p, mode));
        QVERIFY(set_mode(v.backups, 0755));
        const QByteArray before = read_file(v.path);

        DatabaseManager mgr(v.path);
        QCOMPARE(mode_of(v.path), 0600);
        QCOMPARE(mode_of(v.backup), 0600);
        QCOMPARE(mode_of(v.backups), 0700);
        QCOMPARE(mode_of(foreign), mode);
        QCOMPARE(read_file(v.path), before);
        QCOMPARE(mgr.get_all_users().size(), 1);
    }

    void othersFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"vault owned by another user", "backup owned by another user",
                                 "backups folder owned by another user", "backups folder is a link",
                                 "backups is a file"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void othersFilesAreRefused()
    {
        QFETCH(QString, kind);
        const VaultWithBackup v;
        QVERIFY(set_mode(v.path, 0644));
        if (kind == QLatin1String("vault owned by another user")) {
            if (!give_away(v.path))
                QSKIP("chown to another user is not permitted here");
        } else if (kind == QLatin1String("backup owned by another user")) {
            if (!give_away(v.backup))
                QSKIP("chown to another user is not permitted here");
        } else if (kind == QLatin1String("backups folder owned by another user")) {
            if (!give_away(v.backups))
                QSKIP("chown to another user is not permitted here");
        } else {
            const QString elsewhere = make_temp_dir(QStringLiteral("elsewhere"));
            QVERIFY(QDir(v.backups).removeRecursively());
            if (kind == QLatin1String("backups folder is a link")) {
                QVERIFY(QFile::link(elsewhere, v.backups));
            } else {
                QFile f(v.backups);
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
        }
        const QByteArray before = read_file(v.path);

        try {
            DatabaseManager mgr(v.path);
            QFAIL("the vault was opened");
        } catch (const StorageError &e) {
            QVERIFY2(QByteArray(e.what()).contains("backups") || QByteArray(e.what()).contains("another user"),
                     e.what());
        }
        // Refused, not touched: neither the content nor the mode changed.
        QCOMPARE(read_file(v.path), before);
        QCOMPARE(mode_of(v.path), 0644);
    }

    // The folder is checked again for every backup: swapped for a link
    // after start-up, it still gets no copy of the vault.
    void backupIntoLinkedFolderIsRefused()
    {
        const VaultWithBackup v;
        DatabaseManager mgr(v.path);
        const QString elsewhere = make_temp_dir(QStringLiteral("elsewhere"));
        QVERIFY(QDir(v.backups).removeRecursively());
        QVERIFY(QFile::link(elsewhere, v.backups));
        QVERIFY(!mgr.backup_vault());
        QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }
};

KESTRUNE_TEST_MAIN(TestVaultFiles)
#include "test_vault_files.moc"
