/*
 * Prepares and controls runs of the installed program for tests. The build is installed once per
 * test process, and each prefix handed out is a copy of that install, so a test can change its
 * files freely. A run gets an environment cleared of the program's own variables and, when the
 * tests are root, can have its user dropped to nobody with a home that user owns. The caller
 * starts the QProcess, then waits on its error output and ends it with the helpers here.
 */
#include "support/app_process.h"

#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::test {
namespace {

constexpr uid_t NOBODY_UID = 65534;
constexpr gid_t NOBODY_GID = 65534;

} // namespace

QString installed_prefix()
{
    // The lambda runs on the first call and its result is kept, a failure included: after an empty
    // answer later calls do not try again.
    static const QString prefix = [] {
        const QString dir = make_temp_dir(QStringLiteral("install"));
        QProcess install;
        install.start(QStringLiteral(KESTRUNE_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(KESTRUNE_BINARY_DIR), QStringLiteral("--prefix"), dir});
        if (!install.waitForFinished(120000) || install.exitCode() != 0)
            return QString();
        return dir;
    }();
    return prefix;
}

bool copy_tree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    // Hidden is needed for names starting with a dot, which would otherwise be left out of the
    // copy.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        // Keeps the part below from, which must have no trailing slash: with from "/a" and to
        // "/b", "/a/ui/Main.qml" gives "/ui/Main.qml" and so "/b/ui/Main.qml".
        const QString dst = to + src.mid(from.size());
        if (it.fileInfo().isDir()) {
            QDir().mkpath(dst);
        } else if (!QFile::copy(src, dst)) {
            // QFile::copy() does not overwrite, so an existing target also ends up here; what was
            // copied before stays.
            return false;
        } else {
            QFile::setPermissions(dst, QFile::permissions(src));
        }
    }
    return true;
}

QString make_prefix(const QByteArray &main_qml)
{
    const QString base = installed_prefix();
    if (base.isEmpty())
        return {};
    const QString dir = make_temp_dir(QStringLiteral("prefix"));
    if (!copy_tree(base, dir))
        return {};
    if (!main_qml.isEmpty()) {
        QFile qml(dir + QStringLiteral("/share/kestrune/ui/Main.qml"));
        if (!qml.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        qml.write(main_qml);
    }
    return dir;
}

QProcessEnvironment app_environment(const QString &db_name)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The tester's own values would otherwise be inherited from the system environment.
    env.remove(QStringLiteral("KESTRUNE_DB_NAME"));
    env.remove(QStringLiteral("KESTRUNE_ALLOW_DEBUG"));
    // Tests for null, not empty: QString("") sets the variable to an empty value, while a default
    // QString() leaves it unset.
    if (!db_name.isNull())
        env.insert(QStringLiteral("KESTRUNE_DB_NAME"), db_name);
    return env;
}

bool can_run_unprivileged()
{
    // Changing groups and user needs root, hence the check of the effective user id.
    const passwd *pw = ::getpwuid(NOBODY_UID);
    return ::geteuid() == 0 && pw != nullptr;
}

void run_unprivileged(QProcess &p)
{
    // Groups go first and the user last: after setuid() the child is no longer root and could not
    // drop its groups. If a step fails the child exits with 125 instead of running as root.
    p.setChildProcessModifier([] {
        // Only async-signal-safe calls between fork and exec.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY_GID) != 0 || ::setuid(NOBODY_UID) != 0)
            ::_exit(125);
    });
}

// Mode 0711 lets other users pass through to a path they know, but not list the folder.
void open_temp_root()
{
    ::chmod(QFile::encodeName(temp_root()).constData(), 0711);
}

QString make_unprivileged_home(QProcessEnvironment &env)
{
    open_temp_root();
    const QString dir = make_temp_dir(QStringLiteral("nobody"));
    const QString home = dir + QStringLiteral("/home");
    const QString runtime = dir + QStringLiteral("/runtime");
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // The folders were made by the test's user, so they are handed to nobody one by one. The outer
    // one gets 0711, home and runtime 0700.
    for (const QString &path : {dir, home, runtime}) {
        const QByteArray native = QFile::encodeName(path);
        if (::chown(native.constData(), NOBODY_UID, NOBODY_GID) != 0)
            return {};
        ::chmod(native.constData(), path == dir ? 0711 : 0700);
    }
    // Reached only when every chown worked; on failure env is left as it was.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return home;
}

bool wait_for_stderr(QProcess &p, const QByteArray &text, QByteArray *err, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!err->contains(text)) {
        if (p.state() == QProcess::NotRunning || deadline.hasExpired())
            return err->contains(text);
        // Waits in slices of 100 ms so that an exit or the deadline is noticed. Output read here
        // is searched at the top of the loop before the process state is looked at, so a last line
        // written just before exit still counts.
        p.waitForReadyRead(100);
        *err += p.readAllStandardError();
    }
    return true;
}

void kill_process(QProcess &p)
{
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
}

} // namespace kestrune::test
