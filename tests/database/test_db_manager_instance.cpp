// The process-wide storage manager. Its own process: the path of the run is
// fixed once.
#include "core/config.h"
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest/QtTest>

using namespace kestrune;
using namespace kestrune::test;

class TestDbManagerInstance : public QObject {
    Q_OBJECT

    QString dir_;

private slots:
    void initTestCase()
    {
        // Before the paths are fixed: a vault in a folder that does not exist yet.
        dir_ = temp_root() + QStringLiteral("/later");
        qputenv("KESTRUNE_DB_NAME", QFile::encodeName(dir_ + QStringLiteral("/vault.db")));
    }

    void failedConstructionLeavesNoInstance()
    {
        QCOMPARE(QDir::cleanPath(config::paths().DB_PATH), dir_ + QStringLiteral("/vault.db"));
        QVERIFY_THROWS_EXCEPTION(StorageError, get_db_manager());
        QVERIFY(!QFileInfo::exists(dir_));
    }

    void laterCallRetriesAndKeepsOneInstance()
    {
        QVERIFY(QDir().mkpath(dir_));
        DatabaseManager &first = get_db_manager();
        QCOMPARE(first.db_path(), config::paths().DB_PATH);
        QVERIFY(QFileInfo::exists(dir_ + QStringLiteral("/vault.db")));
        QCOMPARE(table_info(first.db_path(), QStringLiteral("settings")).size(), 3);
        QCOMPARE(&get_db_manager(), &first);
    }
};

KESTRUNE_TEST_MAIN(TestDbManagerInstance)
#include "test_db_manager_instance.moc"
