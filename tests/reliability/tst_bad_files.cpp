// Vault files that cannot be used: start-up refuses them with a message on
// standard error, a running bridge reports the failure through
// storageFailed, and the file is never overwritten or deleted.
#include "reliability_support.h"
#include "support/test_env.h"

#include "controllers/main_controller.h"
#include "database/db_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <memory>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::reliability;
using kestrune::test::make_temp_dir;
using kestrune::test::read_file;

namespace {

// Registers a vault once in a temporary directory and keeps the file's bytes, so later calls
// return the same content without registering again.
QByteArray good_vault_bytes()
{
    static QByteArray bytes;
    if (bytes.isEmpty()) {
        const QString path = make_temp_dir(QStringLiteral("good")) + QStringLiteral("/vault.db");
        DatabaseManager storage(path);
        storage.register_vault(QStringLiteral("Good"), QStringLiteral("good@example.org"), QStringLiteral("pw"));
        bytes = read_file(path);
    }
    return bytes;
}

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // On failure these macros leave only this function. The calling test is marked as failed but
    // runs on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray not_a_database()
{
    QByteArray junk = "This is a shopping list, not a vault.\n";
    // Doubles the 38-byte line until it holds at least 8192 bytes, which ends at 9728. That is
    // well beyond the size of a SQLite header, so the content is what gets refused, not the
    // length.
    while (junk.size() < 8192)
        junk += junk;
    return junk;
}

} // namespace

// Tests unusable vaults from two sides. startupRefuses launches the real application on a fresh
// vault path for each case. runtimeFailureIsReported damages the vault under bridge_, which
// initTestCase opened and all its cases share, so each case has to put the vault back for the next
// one.
class BadFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { bridge_.reset(); }
    void startupRefuses_data();
    void startupRefuses();
    void runtimeFailureIsReported_data();
    void runtimeFailureIsReported();

private:
    std::unique_ptr<MainController> bridge_;
};

void BadFilesTest::initTestCase()
{
    QVERIFY(QFileInfo::exists(app_path()));
    bridge_ = std::make_unique<MainController>();
    QVERIFY(bridge_->registerVault(QStringLiteral("Runtime"), QStringLiteral("rt@example.org"),
                                   QStringLiteral("runtime pw")));
    // This one credential is what each runtime case must find again at its end. Its password
    // contains "secret", the word that error messages are searched for.
    bridge_->addCredential({{QStringLiteral("service_name"), QStringLiteral("Kept")},
                            {QStringLiteral("password"), QStringLiteral("kept secret")}});
    QCOMPARE(bridge_->filteredCredentials().size(), 1);
}

void BadFilesTest::startupRefuses_data()
{
    QTest::addColumn<QString>("kind");
    // The names must match the comparisons in startupRefuses exactly. A name without a branch
    // would run with no fault set up.
    for (const char *kind : {"not sqlite", "truncated to 50 bytes", "truncated to half", "directory",
                             "missing directory", "read-only directory", "locked", "another user's file",
                             "backups folder is a link"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void BadFilesTest::startupRefuses()
{
    QFETCH(QString, kind);
    const QString dir = make_temp_dir(QStringLiteral("startup"));
    QString path = dir + QStringLiteral("/vault.db");
    std::unique_ptr<Helper> locker;
    bool read_only = false;
    if (kind == QLatin1String("not sqlite")) {
        write_bytes(path, not_a_database());
    } else if (kind == QLatin1String("truncated to 50 bytes")) {
        // Shorter than the 100-byte header of a SQLite file.
        write_bytes(path, good_vault_bytes().left(50));
    } else if (kind == QLatin1String("truncated to half")) {
        // Keeps the start of the file but loses the pages after it.
        write_bytes(path, good_vault_bytes().left(good_vault_bytes().size() / 2));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("missing directory")) {
        path = dir + QStringLiteral("/no/such/dir/vault.db");
    } else if (kind == QLatin1String("read-only directory")) {
        // No vault exists in this directory, so the application would have to create one and
        // cannot.
        if (!make_dir_read_only(dir))
            QSKIP("this machine cannot make a directory read-only for this user");
        read_only = true;
    } else if (kind == QLatin1String("locked")) {
        write_bytes(path, good_vault_bytes());
        locker = std::make_unique<Helper>(path);
        locker->start({QStringLiteral("hold-lock"), QStringLiteral("30")});
        // The application may start only once the lock is held, or it could open the vault first.
        QVERIFY(locker->wait_for_line(QStringLiteral("locked")));
    } else if (kind == QLatin1String("another user's file")) {
        write_bytes(path, good_vault_bytes());
        // Changing the owner normally takes root, so the case is skipped for a normal user.
        if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            QSKIP("chown to another user is not permitted here");
    } else if (kind == QLatin1String("backups folder is a link")) {
        write_bytes(path, good_vault_bytes());
        // The vault itself is good here, so the link is the only reason to refuse it.
        QVERIFY(QFile::link(make_temp_dir(QStringLiteral("elsewhere")), dir + QStringLiteral("/backups")));
    }
    // Taken after the fault is in place, as the state the application has to leave untouched.
    const QByteArray before = snapshot(path);

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = make_temp_dir(QStringLiteral("home"));
    // A fresh home and fresh XDG directories keep the application away from the settings and data
    // of the user who runs the tests.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("KESTRUNE_DB_NAME"), path);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(app_path(), {});
    QVERIFY(app.waitForStarted(30000));
    const bool ended = app.waitForFinished(60000);
    // Still running after 60 s means that the vault was not refused. The process is ended here and
    // the failure reported only after the clean-up.
    if (!ended) {
        app.kill();
        app.waitForFinished(10000);
    }
    // Done before the checks, because a failing check returns at once and would leave a directory
    // that cannot be cleaned up.
    if (read_only)
        make_dir_writable(dir);
    locker.reset();
    QVERIFY2(ended, "the application started on a vault it cannot use");
    const QByteArray err = app.readAllStandardError();
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    // -1 (255) would mean the vault was accepted and only the view failed.
    QVERIFY2(app.exitCode() != 0 && app.exitCode() != 255, qPrintable(QString::number(app.exitCode())));
    QVERIFY2(!err.trimmed().isEmpty(), "no message on standard error");
    QCOMPARE(snapshot(path), before);
    // Nothing existed at the path in these two cases, so no vault file may have been created
    // either.
    if (read_only || kind == QLatin1String("missing directory"))
        QCOMPARE(snapshot(path), QByteArrayLiteral("<missing>"));
}

void BadFilesTest::runtimeFailureIsReported_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"not sqlite", "truncated", "directory", "read-only directory", "locked"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void BadFilesTest::runtimeFailureIsReported()
{
    QFETCH(QString, kind);
    MainController &bridge = *bridge_;
    const QString path = vault_path();
    const QString dir = QFileInfo(path).absolutePath();
    // Serves both to repair the vault and to prove at the end that neither write reached it.
    const QByteArray good = read_file(path);
    QVERIFY(!good.isEmpty());
    // Read before the fault is set up, while the list is known to hold the credential.
    const QString kept_id = bridge.filteredCredentials().constFirst().toMap().value(QStringLiteral("id")).toString();

    std::unique_ptr<Helper> locker;
    if (kind == QLatin1String("not sqlite")) {
        write_bytes(path, not_a_database());
    } else if (kind == QLatin1String("truncated")) {
        write_bytes(path, good.left(good.size() / 2));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("read-only directory")) {
        // The vault file stays writable itself, but SQLite cannot create its rollback journal
        // beside it, so a write fails.
        if (!make_dir_read_only(dir))
            QSKIP("this machine cannot make a directory read-only for this user");
    } else if (kind == QLatin1String("locked")) {
        locker = std::make_unique<Helper>(path);
        locker->start({QStringLiteral("hold-lock"), QStringLiteral("30")});
        QVERIFY(locker->wait_for_line(QStringLiteral("locked")));
    }
    const QByteArray bad = snapshot(path);

    // A spy records only signals sent after it was made, so it must exist before the two writes.
    QSignalSpy failures(&bridge, &MainController::storageFailed);
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("During")},
                          {QStringLiteral("password"), QStringLiteral("during secret")}});
    bridge.deleteCredential(kept_id);
    // Must be taken before the repair below, which would hide a change made by the writes.
    const QByteArray after = snapshot(path);

    // Undo the fault before checking, so that a failed check leaves the
    // vault usable for the next case.
    if (kind == QLatin1String("directory"))
        QDir().rmdir(path);
    if (kind == QLatin1String("read-only directory"))
        make_dir_writable(dir);
    locker.reset();
    // In the two excluded cases the test never altered the file. Writing the good bytes back would
    // hide a change that the comparison with good is there to find.
    if (kind != QLatin1String("read-only directory") && kind != QLatin1String("locked"))
        write_bytes(path, good);

    QVERIFY2(!failures.isEmpty(), "the views were not told");
    // Each message must say something but must not carry a password. Both passwords used here
    // contain "secret".
    for (const QList<QVariant> &f : failures) {
        QVERIFY(!f.constFirst().toString().isEmpty());
        QVERIFY(!f.constFirst().toString().contains(QStringLiteral("secret")));
    }
    // The damaged file or directory was left exactly as it was found.
    QCOMPARE(after, bad);
    // The vault itself was never written: neither write happened.
    QCOMPARE(read_file(path), good);
    // Forgets the expected failures, so the last check counts only those raised after the repair.
    failures.clear();
    bridge.setFilter(QStringLiteral("All"));
    bridge.lockVault();
    QVERIFY(bridge.unlockVault(QStringLiteral("runtime pw")));
    // One entry means that "During" was not added and "Kept" was not deleted.
    QCOMPARE(bridge.filteredCredentials().size(), 1);
    QCOMPARE(bridge.filteredCredentials().constFirst().toMap().value(QStringLiteral("password")).toString(),
             QStringLiteral("kept secret"));
    QVERIFY(failures.isEmpty());
}

KESTRUNE_TEST_MAIN(BadFilesTest)
#include "tst_bad_files.moc"
