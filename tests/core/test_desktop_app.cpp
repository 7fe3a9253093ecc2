// The installed executable as a desktop application: its command line, where
// it writes when bin/ is not writable, one instance per vault, and memory
// that other processes cannot read.
#include "support/app_process.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune::test;

namespace {

// A hidden main view that reports once it is up and ends the loop with 7 as
// soon as its window is shown (by a second start).
const QByteArray WAITING_PROBE = R"(import QtQuick
import QtQuick.Controls
ApplicationWindow {
    visible: false
    onVisibleChanged: if (visible) { console.info("probe shown"); Qt.callLater(function() { Qt.exit(7) }) }
    Component.onCompleted: console.info("probe ready registered=" + uiBridge.isRegistered)
}
)";

// Ends the loop with 7 at once.
const QByteArray QUITTING_PROBE = R"(import QtQuick
import QtQuick.Controls
ApplicationWindow {
    visible: false
    Component.onCompleted: { console.info("probe ran"); Qt.callLater(function() { Qt.exit(7) }) }
}
)";

struct Result {
    int exit_code = -1000;  // -1000: did not end in time; -2000: crashed
    QByteArray out;
    QByteArray err;
};

Result run_to_end(QProcess &p, const QString &program, const QStringList &args, int timeout_ms = 60000)
{
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(timeout_ms)) {
        kill_process(p);
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2000;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

Result run_app(const QString &prefix, const QProcessEnvironment &env, const QStringList &args = {},
               bool unprivileged = false)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QDir::rootPath());
    if (unprivileged)
        run_unprivileged(p);
    return run_to_end(p, prefix + QStringLiteral("/bin/kestrune"), args);
}

int mode_of(const QString &path)
{
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return -1;
    return int(sb.st_mode & 0777);
}

QStringList files_under(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(dir.size());
    files.sort();
    return files;
}

QString paths_line(const QByteArray &out, const char *name)
{
    const QRegularExpression re(QStringLiteral("^%1: (.*)$").arg(QLatin1String(name)),
                                QRegularExpression::MultilineOption);
    return re.match(QString::fromLocal8Bit(out)).captured(1);
}

} // namespace

class TestDesktopApp : public QObject {
    Q_OBJECT

    QString prefix_;  // one installed copy with the quitting probe

    // A process of the app that is left running; ended by the test.
    struct Running {
        QProcess process;
        QByteArray err;
    };

private Q_SLOTS:
    void initTestCase()
    {
        prefix_ = make_prefix(QUITTING_PROBE);
        QVERIFY(!prefix_.isEmpty());
    }

    // None of the options opens the vault or a window (the probe would say
    // "probe ran"); mistakes give the usage on standard error and exit 2.
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");   // a regular expression the whole output must match
        QTest::addColumn<QString>("err");
        const QString usage = QStringLiteral("Usage: kestrune \\[options\\]\\n(.|\\n)*--paths(.|\\n)*");
        const QString version = QStringLiteral("Kestrune %1\\n").arg(QRegularExpression::escape(KESTRUNE_PROJECT_VERSION));
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << QString()
                                        << QStringLiteral("kestrune: Unknown option 'frobnicate'.\\n") + usage;
        QTest::newRow("unknown after a good one") << QStringList{"--paths", "-x"} << 2 << QString()
                                                  << QStringLiteral("kestrune: Unknown option 'x'.\\n") + usage;
        QTest::newRow("an argument") << QStringList{"vault.db"} << 2 << QString()
                                     << QStringLiteral("kestrune: unexpected argument 'vault.db'.\\n") + usage;
        QTest::newRow("a value for --version") << QStringList{"--version=3"} << 2 << QString()
                                               << QStringLiteral("kestrune: Unexpected value after '--version'.\\n") + usage;
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const QString vault = make_temp_dir(QStringLiteral("opt")) + QStringLiteral("/v.db");
        const Result r = run_app(prefix_, app_environment(vault), args);
        QCOMPARE(r.exit_code, exit_code);
        const auto whole = [](const QString &re) { return QRegularExpression(QStringLiteral("\\A(?:%1)\\z").arg(re)); };
        QVERIFY2(whole(out).match(QString::fromLocal8Bit(r.out)).hasMatch(), r.out.constData());
        QVERIFY2(whole(err).match(QString::fromLocal8Bit(r.err)).hasMatch(), r.err.constData());
        QVERIFY(!QFileInfo::exists(vault));
    }

    // Qt's own options still reach the application.
    void qt_options_pass_through()
    {
        const Result r = run_app(prefix_, app_environment(make_temp_dir(QStringLiteral("qt")) + "/v.db"),
                                 {"-platform", "offscreen", "-style", "Fusion"});
        QCOMPARE(r.exit_code, 7);
        QVERIFY(r.err.contains("probe ran"));
    }

    // A copy whose bin/ the user can write keeps everything beside the
    // executable; --paths says so without creating anything.
    void paths_of_a_portable_copy()
    {
        QProcessEnvironment env = app_environment();
        const QString data = make_temp_dir(QStringLiteral("xdg"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        const Result r = run_app(prefix_, env, {"--paths"});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(paths_line(r.out, "resource base"), prefix_ + QStringLiteral("/share"));
        QCOMPARE(paths_line(r.out, "writable base"), prefix_ + QStringLiteral("/bin"));
        QCOMPARE(paths_line(r.out, "vault"), prefix_ + QStringLiteral("/bin/vault.db"));
        QCOMPARE(paths_line(r.out, "logo cache"), data + QStringLiteral("/Kestrune/Kestrune/logo_cache"));
        QVERIFY(!QFileInfo::exists(prefix_ + QStringLiteral("/bin/vault.db")));
        QVERIFY(files_under(data).isEmpty());
        QVERIFY(QDir(data).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // An installation the user cannot write (a system-wide one): the vault,
    // .env and backups live in the per-user data directory, created
    // owner-only, and nothing is written beside the executable. With a vault
    // already beside the executable, that one stays in use.
    void read_only_installation()
    {
        if (!can_run_unprivileged())
            QSKIP("needs root to run the installed copy as the unprivileged user nobody");
        open_temp_root();
        const QString prefix = make_prefix(QUITTING_PROBE);
        QVERIFY(::chmod(QFile::encodeName(prefix + "/bin").constData(), 0755) == 0);
        const QStringList before = files_under(prefix);

        QProcessEnvironment env = app_environment();
        const QString home = make_unprivileged_home(env);
        QVERIFY(!home.isEmpty());
        const QString base = home + QStringLiteral("/.local/share/Kestrune/Kestrune");

        Result r = run_app(prefix, env, {"--paths"}, true);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(paths_line(r.out, "writable base"), base);
        QCOMPARE(paths_line(r.out, "vault"), base + QStringLiteral("/vault.db"));

        r = run_app(prefix, env, {}, true);
        QVERIFY2(r.exit_code == 7, r.err.constData());
        QVERIFY(r.err.contains("probe ran"));
        QVERIFY(QFileInfo(base + QStringLiteral("/vault.db")).isFile());
        QCOMPARE(mode_of(base), 0700);
        QCOMPARE(mode_of(base + QStringLiteral("/vault.db")) & 077, 0);
        QCOMPARE(files_under(prefix), before);

        // .env comes from the per-user base too.
        QFile dotenv(base + QStringLiteral("/.env"));
        QVERIFY(dotenv.open(QIODevice::WriteOnly));
        dotenv.write("KESTRUNE_DB_NAME=other.db\n");
        dotenv.close();
        // .env is read only when it is the user's own.
        QVERIFY(::chown(QFile::encodeName(dotenv.fileName()).constData(), 65534, 65534) == 0);
        r = run_app(prefix, env, {"--paths"}, true);
        QCOMPARE(paths_line(r.out, "vault"), base + QStringLiteral("/other.db"));

        // A vault that already lies beside the executable keeps it the base.
        QVERIFY(QFile::copy(base + QStringLiteral("/vault.db"), prefix + QStringLiteral("/bin/vault.db")));
        QVERIFY(::chown(QFile::encodeName(prefix + "/bin/vault.db").constData(), 65534, 65534) == 0);
        env.insert(QStringLiteral("KESTRUNE_DB_NAME"), QStringLiteral("vault.db"));
        r = run_app(prefix, env, {"--paths"}, true);
        QCOMPARE(paths_line(r.out, "writable base"), prefix + QStringLiteral("/bin"));
        QCOMPARE(paths_line(r.out, "vault"), prefix + QStringLiteral("/bin/vault.db"));
    }

    // A second start for the same vault shows the first one's window and
    // exits 0 without opening a window of its own; another vault runs side
    // by side.
    void second_start_shows_the_first()
    {
        const QString prefix = make_prefix(WAITING_PROBE);
        const QString dir = make_temp_dir(QStringLiteral("single"));
        Running first;
        first.process.setProcessEnvironment(app_environment(dir + QStringLiteral("/a.db")));
        first.process.start(prefix + QStringLiteral("/bin/kestrune"), {});
        QVERIFY2(wait_for_stderr(first.process, "probe ready", &first.err), first.err.constData());

        // Another vault: a separate instance that stays up.
        Running other;
        other.process.setProcessEnvironment(app_environment(dir + QStringLiteral("/b.db")));
        other.process.start(prefix + QStringLiteral("/bin/kestrune"), {});
        QVERIFY2(wait_for_stderr(other.process, "probe ready", &other.err), other.err.constData());

        // The same vault named another way (a relative name through a link).
        QVERIFY(QFile::link(dir, dir + QStringLiteral("-link")));
        QProcess second;
        second.setProcessEnvironment(app_environment(dir + QStringLiteral("-link/./a.db")));
        const Result r = run_to_end(second, prefix + QStringLiteral("/bin/kestrune"), {});
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(!r.err.contains("probe"), r.err.constData());

        QVERIFY(first.process.waitForFinished(20000));
        first.err += first.process.readAllStandardError();
        QVERIFY2(first.err.contains("probe shown"), first.err.constData());
        QCOMPARE(first.process.exitCode(), 7);
        QVERIFY(other.process.state() == QProcess::Running);
        QVERIFY(!other.err.contains("probe shown"));
        kill_process(other.process);
    }

    // Without a private XDG_RUNTIME_DIR (a su or cron session, or one that
    // group or others may use) the socket goes to an owner-only folder under
    // the user's cache folder, never to a shared temporary folder: there
    // another user may have made Qt's runtime folder first and may listen on
    // the name, answering "ok" so that every start exits with no window.
    void single_instance_without_runtime_dir_data()
    {
        QTest::addColumn<QString>("runtime");  // "unset", or "shared" (a 0777 folder)
        QTest::newRow("unset") << "unset";
        QTest::newRow("shared") << "shared";
    }
    void single_instance_without_runtime_dir()
    {
        QFETCH(QString, runtime);
        const QString prefix = make_prefix(WAITING_PROBE);
        const QString dir = make_temp_dir(QStringLiteral("noruntime"));
        const QString tmp = make_temp_dir(QStringLiteral("noruntime-tmp"));
        const QString cache = make_temp_dir(QStringLiteral("noruntime-cache"));
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        QProcessEnvironment env = app_environment(dir + QStringLiteral("/v.db"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        if (runtime == QLatin1String("unset")) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        } else {
            const QString shared = make_temp_dir(QStringLiteral("shared-runtime"));
            QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared);
        }
        // Another user got there first: Qt's fallback runtime folder is
        // theirs, and they listen where the old fallback put the socket.
        const QString uid = QString::number(::getuid());
        const QString theirs = tmp + QStringLiteral("/runtime-") + qEnvironmentVariable("USER", QStringLiteral("root"));
        QVERIFY(QDir().mkpath(theirs));
        const bool other_user = ::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0;
        const QByteArray hash = QCryptographicHash::hash(QFileInfo(dir).canonicalFilePath().toUtf8() + "/v.db",
                                                         QCryptographicHash::Sha256).toHex().left(24);
        const QString name = QStringLiteral("kestrune-%1-%2.sock").arg(uid, QString::fromLatin1(hash));
        QLocalServer impostor;
        QVERIFY(impostor.listen(tmp + QLatin1Char('/') + name));
        int impostor_answers = 0;
        connect(&impostor, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *c = impostor.nextPendingConnection()) {
                c->write("ok\n");
                c->flush();
                ++impostor_answers;
            }
        });

        Running first;
        first.process.setProcessEnvironment(env);
        first.process.start(prefix + QStringLiteral("/bin/kestrune"), {});
        QVERIFY2(wait_for_stderr(first.process, "probe ready", &first.err), first.err.constData());
        QCOMPARE(impostor_answers, 0);

        const QString folder = cache + QStringLiteral("/kestrune-") + uid;
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(mode_of(folder), 0700);
        const QStringList sockets = QDir(folder).entryList({"kestrune-*.sock"}, QDir::System);
        QCOMPARE(sockets, QStringList{name});
        QCOMPARE(mode_of(folder + QLatin1Char('/') + sockets.first()) & 077, 0);

        QProcess second;
        second.setProcessEnvironment(env);
        QCOMPARE(run_to_end(second, prefix + QStringLiteral("/bin/kestrune"), {}).exit_code, 0);
        QVERIFY(first.process.waitForFinished(20000));
        first.err += first.process.readAllStandardError();
        QVERIFY2(first.err.contains("probe shown"), first.err.constData());
        QCOMPARE(impostor_answers, 0);
        if (!other_user)
            QSKIP("chown to another user is not permitted here: Qt's runtime folder was the test's own");
    }

    // An instance that died leaves its socket behind: the next start removes
    // it, runs, and is itself found by the start after it.
    void stale_socket_is_recovered()
    {
        const QString prefix = make_prefix(WAITING_PROBE);
        const QString vault = make_temp_dir(QStringLiteral("stale")) + QStringLiteral("/v.db");
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QStringList sockets_before = QDir(runtime).entryList({"kestrune-*.sock"}, QDir::System);

        Running dead;
        dead.process.setProcessEnvironment(app_environment(vault));
        dead.process.start(prefix + QStringLiteral("/bin/kestrune"), {});
        QVERIFY(wait_for_stderr(dead.process, "probe ready", &dead.err));
        kill_process(dead.process);
        const QStringList left = QDir(runtime).entryList({"kestrune-*.sock"}, QDir::System);
        QCOMPARE(left.size(), sockets_before.size() + 1);  // SIGKILL leaves it
        const QString socket = runtime + QLatin1Char('/') + [&] {
            for (const QString &s : left)
                if (!sockets_before.contains(s))
                    return s;
            return QString();
        }();
        QCOMPARE(mode_of(socket) & 077, 0);

        Running next;
        next.process.setProcessEnvironment(app_environment(vault));
        next.process.start(prefix + QStringLiteral("/bin/kestrune"), {});
        QVERIFY2(wait_for_stderr(next.process, "probe ready", &next.err), next.err.constData());

        QProcess third;
        third.setProcessEnvironment(app_environment(vault));
        QCOMPARE(run_to_end(third, prefix + QStringLiteral("/bin/kestrune"), {}).exit_code, 0);
        QVERIFY(next.process.waitForFinished(20000));
        next.err += next.process.readAllStandardError();
        QVERIFY(next.err.contains("probe shown"));
        // A clean exit removes the socket.
        QVERIFY(!QFileInfo::exists(socket));
    }

    // The running app is not dumpable and has no core dumps: its limits say
    // so, and another process of the same user cannot open its memory.
    // KESTRUNE_ALLOW_DEBUG=1 in the environment leaves both off and says so;
    // in .env it is ignored (whoever can write that file must not get to
    // switch the guard off) and the guard holds.
    void memory_is_guarded_data()
    {
        QTest::addColumn<bool>("allow_debug");
        QTest::addColumn<bool>("in_dotenv");
        QTest::newRow("guarded") << false << false;
        QTest::newRow("KESTRUNE_ALLOW_DEBUG=1") << true << false;
        QTest::newRow("KESTRUNE_ALLOW_DEBUG=1 in .env") << false << true;
    }
    void memory_is_guarded()
    {
        QFETCH(bool, allow_debug);
        QFETCH(bool, in_dotenv);
        const bool unprivileged = can_run_unprivileged();
        if (unprivileged)
            open_temp_root();
        const QString prefix = make_prefix(WAITING_PROBE);
        QProcessEnvironment env = app_environment();
        if (unprivileged)
            QVERIFY(!make_unprivileged_home(env).isEmpty());
        else
            env.insert(QStringLiteral("KESTRUNE_DB_NAME"), make_temp_dir(QStringLiteral("mem")) + "/v.db");
        if (allow_debug)
            env.insert(QStringLiteral("KESTRUNE_ALLOW_DEBUG"), QStringLiteral("1"));
        if (in_dotenv) {
            const Result paths = run_app(prefix, env, {"--paths"}, unprivileged);
            const QString base = paths_line(paths.out, "writable base");
            QVERIFY2(!base.isEmpty(), paths.out.constData());
            QProcess mkdir;  // made by the user the app runs as, so it stays theirs
            if (unprivileged)
                run_unprivileged(mkdir);
            QCOMPARE(run_to_end(mkdir, QStringLiteral("/bin/mkdir"), {"-p", "-m", "0700", base}).exit_code, 0);
            QFile dotenv(base + QStringLiteral("/.env"));
            QVERIFY(dotenv.open(QIODevice::WriteOnly));
            dotenv.write("KESTRUNE_ALLOW_DEBUG=1\n");
            dotenv.close();
            if (unprivileged)
                QVERIFY(::chown(QFile::encodeName(dotenv.fileName()).constData(), 65534, 65534) == 0);
        }
        Running app;
        app.process.setProcessEnvironment(env);
        if (unprivileged)
            run_unprivileged(app.process);
        app.process.start(prefix + QStringLiteral("/bin/kestrune"), {});
        QVERIFY2(wait_for_stderr(app.process, "probe ready", &app.err), app.err.constData());
        const QString pid = QString::number(app.process.processId());
        QCOMPARE(app.err.contains("the memory guard is off"), allow_debug);
        if (in_dotenv)
            QVERIFY2(app.err.contains("ignored") && app.err.contains("KESTRUNE_ALLOW_DEBUG"), app.err.constData());

        const QByteArray limits = read_file(QStringLiteral("/proc/%1/limits").arg(pid));
        const QRegularExpression core(QStringLiteral("^Max core file size\\s+(\\S+)\\s+(\\S+)"),
                                      QRegularExpression::MultilineOption);
        const auto m = core.match(QString::fromLatin1(limits));
        QVERIFY2(m.hasMatch(), limits.constData());
        if (allow_debug)
            QVERIFY2(m.captured(1) != QLatin1String("0") || m.captured(2) != QLatin1String("0"), limits.constData());
        else
            QVERIFY2(m.captured(1) == QLatin1String("0") && m.captured(2) == QLatin1String("0"), limits.constData());

        if (unprivileged) {
            // Opening /proc/<pid>/mem asks the kernel for ptrace access.
            QProcess reader;
            run_unprivileged(reader);
            const Result r = run_to_end(reader, QStringLiteral("/bin/sh"),
                                        {"-c", "exec 3< \"$1\"", "sh", QStringLiteral("/proc/%1/mem").arg(pid)});
            if (allow_debug)
                QVERIFY2(r.exit_code == 0, r.err.constData());
            else
                QVERIFY2(r.exit_code != 0 && r.err.contains("Permission denied"), r.err.constData());
        }
        kill_process(app.process);
        if (!unprivileged)
            QSKIP("the tests do not run as root: the unprivileged reader of /proc/<pid>/mem was not tried");
    }
};

KESTRUNE_TEST_MAIN(TestDesktopApp)
#include "test_desktop_app.moc"
