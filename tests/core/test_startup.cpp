// Start-up of the real executable, installed into a temporary prefix so that
// it runs in packaged mode with its own resource directory.
#include "support/app_process.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// A main view that reports what it sees of the bridge and ends the loop with 7.
const char *PROBE_QML = R"(import QtQuick
import QtQuick.Controls
ApplicationWindow {
    visible: false
    Component.onCompleted: {
        console.info("probe registered=" + uiBridge.isRegistered + " locked=" + uiBridge.isLocked
                     + " app=" + Qt.application.name)
        Qt.callLater(function() { Qt.exit(7) })
    }
}
)";

// Two values stand apart from real exit codes, which are 0 to 255 here: -1000 for a run that did
// not start or finish in time, -2000 for a crash. Tests that expect an orderly failure therefore
// ask for a code above -1000.
struct Run {
    int exit_code = -1000;
    QByteArray err;
};

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

    QString prefix_;

    // A copy of the installation with the probe view in place of the real one.
    QString make_prefix(bool probe = true)
    {
        // Each caller gets its own copy because the tests create vaults and delete files in it. A
        // copy that fails gives an empty path.
        const QString dir = kestrune::test::make_temp_dir("prefix");
        if (!kestrune::test::copy_tree(prefix_, dir))
            return {};
        if (probe) {
            QFile qml(dir + "/share/kestrune/ui/Main.qml");
            if (!qml.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return {};
            // Reaching exit code 7 takes a loaded view and a running event loop: the view's
            // completion handler runs during loading, so it puts off Qt.exit with Qt.callLater.
            qml.write(PROBE_QML);
        }
        return dir;
    }

    Run run(const QString &prefix, const std::optional<QString> &db_name, int timeout_ms = 60000,
            const QStringList &extra_env = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A value inherited from the caller's shell must not decide where the vault goes. Without
        // db_name the variable stays unset; an empty db_name sets it to an empty text, which is a
        // different case.
        env.remove("KESTRUNE_DB_NAME");
        if (db_name)
            env.insert("KESTRUNE_DB_NAME", *db_name);
        // Splits at the first equals sign only: "A=b=c" sets A to "b=c".
        for (const QString &kv : extra_env)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kestrune::test::temp_root());  // never the prefix: the mode must not depend on it
        p.start(prefix + "/bin/kestrune", {});
        Run r;
        // This is false for a timeout and also when the executable could not be started. Both
        // leave exit_code at -1000 and err empty.
        if (!p.waitForFinished(timeout_ms)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // After a crash exitCode() has no meaning, so a value no program can return takes its
        // place.
        r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2000;
        r.err = p.readAllStandardError();
        return r;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed once, since this is the slow step. Later tests only read prefix_ or copy it,
        // which is what lets installed_layout() demand that it holds no vault.
        prefix_ = kestrune::test::make_temp_dir("install");
        QProcess install;
        install.start(KESTRUNE_CMAKE_COMMAND, {"--install", KESTRUNE_BINARY_DIR, "--prefix", prefix_});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    }

    void installed_layout()
    {
        QVERIFY(QFileInfo(prefix_ + "/bin/kestrune").isExecutable());
        QVERIFY(QFileInfo::exists(prefix_ + "/share/kestrune/ui/Main.qml"));
        QVERIFY(QFileInfo(prefix_ + "/share/kestrune/assets").isDir());
        QVERIFY(QFileInfo::exists(prefix_ + "/share/kestrune/assets/Kestrune_windowicon.png"));
        QVERIFY(!QFileInfo::exists(prefix_ + "/share/kestrune/database"));
        // The name filter applies at every depth, so a database file anywhere below the prefix
        // fails the test.
        QDirIterator it(prefix_, {"*.db"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), "the installation carries no vault file");
    }

    // Packaged mode: the vault lies beside the executable, owner-only, and a
    // second start leaves it byte for byte as it was.
    void packaged_default_vault()
    {
        const QString prefix = make_prefix();
        const Run first = run(prefix, std::nullopt);
        QCOMPARE(first.exit_code, 7);
        // console.info goes to standard error. A vault just created has no account, and without an
        // account the bridge does not report itself as locked.
        QVERIFY2(first.err.contains("probe registered=false locked=false app=Kestrune"), first.err.constData());
        const QString vault = prefix + "/bin/vault.db";
        QVERIFY(QFileInfo::exists(vault));
        // Masks out the read and write bits of the owner and of the current user, which Qt reports
        // separately; what is left must be empty. Mode 0600 passes, while 0644 would leave the
        // read bits of group and others.
        QCOMPARE(QFile::permissions(vault) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        QVERIFY(!QFileInfo::exists(prefix + "/share/kestrune/database"));
        // Read after the first process has ended, so the file is complete and at rest before the
        // second start.
        const QByteArray bytes = kestrune::test::read_file(vault);
        QCOMPARE(run(prefix, std::nullopt).exit_code, 7);
        QCOMPARE(kestrune::test::read_file(vault), bytes);
    }

    void dotenv_beside_executable()
    {
        const QString prefix = make_prefix();
        QFile env(prefix + "/bin/.env");
        QVERIFY(env.open(QIODevice::WriteOnly));
        // Covers a comment line, a quoted value and a second variable. The vault must be named
        // fromenv.db, without the quotes.
        env.write("# local settings\nKESTRUNE_DB_NAME=\"fromenv.db\"\nQT_QUICK_CONTROLS_STYLE=Material\n");
        env.close();
        QCOMPARE(run(prefix, std::nullopt).exit_code, 7);
        QVERIFY(QFileInfo::exists(prefix + "/bin/fromenv.db"));
        QVERIFY(!QFileInfo::exists(prefix + "/bin/vault.db"));

        // A variable already in the environment wins over the file.
        const QString absolute = kestrune::test::make_temp_dir("abs") + "/chosen.db";
        // The .env file is still in this prefix, so chosen.db appears only if the environment
        // takes precedence.
        QCOMPARE(run(prefix, absolute).exit_code, 7);
        QVERIFY(QFileInfo::exists(absolute));
    }

    void db_name_failures_data()
    {
        QTest::addColumn<QString>("db_name");
        QTest::newRow("empty names the directory") << QString("");
        QTest::newRow("missing subdirectory") << QString("no/such/dir/v.db");
    }
    void db_name_failures()
    {
        QFETCH(QString, db_name);
        const QString prefix = make_prefix();
        const Run r = run(prefix, db_name);
        // Rules out success, the probe's 7, a timeout and a crash, which leaves an exit the
        // program chose itself.
        QVERIFY2(r.exit_code != 0 && r.exit_code != 7 && r.exit_code > -1000, QByteArray::number(r.exit_code));
        QVERIFY(!r.err.trimmed().isEmpty());
        QVERIFY(!r.err.contains("probe"));
        // A missing directory is reported, not created on the way.
        QVERIFY(!QFileInfo::exists(prefix + "/bin/no"));
    }

    void corrupt_vault_is_left_alone()
    {
        const QString prefix = make_prefix();
        const QString vault = kestrune::test::make_temp_dir("corrupt") + "/vault.db";
        QByteArray garbage(8192, 'x');
        // The file now starts with plain text where SQLite expects its own header, so it is not a
        // database. With the 23 characters in front it is 8215 bytes long, and the comparison at
        // the end covers each of them.
        garbage.prepend("this is not a database\n");
        QFile f(vault);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
        f.close();
        const Run r = run(prefix, vault);
        QVERIFY(r.exit_code != 0 && r.exit_code != 7 && r.exit_code > -1000);
        QVERIFY(!r.err.trimmed().isEmpty());
        QCOMPARE(kestrune::test::read_file(vault), garbage);
    }

    // No root object: exit code -1, but the vault was opened (created) first.
    void missing_main_view()
    {
        // The view is removed on the next line, so putting the probe in first would be pointless.
        const QString prefix = make_prefix(false);
        QVERIFY(QFile::remove(prefix + "/share/kestrune/ui/Main.qml"));
        const Run r = run(prefix, std::nullopt);
        // An exit status keeps only the low eight bits, so -1 is seen as 255.
        QCOMPARE(r.exit_code, 255);
        QVERIFY(QFileInfo::exists(prefix + "/bin/vault.db"));
    }

    void missing_window_icon()
    {
        const QString prefix = make_prefix();
        QVERIFY(QFile::remove(prefix + "/share/kestrune/assets/Kestrune_windowicon.png"));
        // The icon is optional: without it the view still loads and the probe still ends the loop.
        QCOMPARE(run(prefix, std::nullopt).exit_code, 7);
    }
};

KESTRUNE_TEST_MAIN(TestStartup)
#include "test_startup.moc"
