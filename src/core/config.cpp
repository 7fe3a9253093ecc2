/*
 * Finds the running executable, derives the resource and writable bases from its location, and
 * builds every other path from those two. get_base_paths() and detect_mode() both rest on
 * packaged_resource_base(), so the mode and the bases agree. fix_paths() runs the whole chain once
 * and keeps the result, so the environment must be complete before its first call.
 * ensure_writable_base() is the only step that creates folders.
 */
#include "core/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <optional>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#endif

namespace kestrune::config {

// Asks the operating system first, since that needs no application object, and falls back to Qt
// only if this fails and an application exists. Empty when neither can answer.
QString executable_path()
{
#if defined(Q_OS_WIN)
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    // A result as long as the buffer means the path was cut off, so it is not used.
    if (n > 0 && n < std::size(buffer))
        return QDir::cleanPath(QString::fromWCharArray(buffer, int(n)));
#elif defined(Q_OS_MACOS)
    char buffer[PATH_MAX];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) == 0)
        return QFileInfo(QString::fromLocal8Bit(buffer)).canonicalFilePath();
#else
    char buffer[PATH_MAX];
    // readlink() adds no terminating zero; the returned length marks the end of the text.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        return QString::fromLocal8Bit(buffer, int(n));
#endif
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return {};
}

namespace {

QString executable_dir()
{
    const QString exe = executable_path();
    // The current directory serves only when the executable's path is unknown.
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

// <prefix>/bin/kestrune with <prefix>/share/kestrune beside it.
QString packaged_resource_base(const QString &exe_dir)
{
    // For /opt/k/bin this gives /opt/k/share. The share folder itself is returned, not
    // share/kestrune, because compute_paths() appends "/kestrune".
    const QString share = QDir::cleanPath(exe_dir + QStringLiteral("/../share"));
    if (QFileInfo(share + QStringLiteral("/kestrune")).isDir())
        return share;
    return {};
}

// A build inside (or beside) a source tree: the nearest ancestor of the
// executable that holds kestrune/ and the project's CMakeLists.txt.
QString development_root(const QString &exe_dir)
{
    QDir dir(exe_dir);
    // Looks at the executable's own folder and at most seven above it, stopping early at the root.
    // Both markers must be present, so a folder that merely has a CMakeLists.txt, such as a
    // subproject, is passed over.
    for (int depth = 0; depth < 8; ++depth) {
        if (QFileInfo(dir.filePath(QStringLiteral("kestrune"))).isDir()
            && QFileInfo::exists(dir.filePath(QStringLiteral("CMakeLists.txt"))))
            return dir.absolutePath();
        if (!dir.cdUp())
            break;
    }
    // Out-of-tree build directory: the tree it was configured from.
    return QDir::cleanPath(QStringLiteral(KESTRUNE_SOURCE_ROOT));
}

QString join(const QString &base, const QString &name)
{
    // An absolute name replaces the base altogether.
    if (!name.isEmpty() && QDir::isAbsolutePath(name))
        return name;
    return base + QLatin1Char('/') + name;  // an empty name leaves the directory itself
}

} // namespace

Mode detect_mode()
{
    return packaged_resource_base(executable_dir()).isEmpty() ? Mode::Development : Mode::Packaged;
}

QString per_user_data_dir()
{
    // AppDataLocation contains the application name, so the name must be set first or the folder
    // would differ between early and later calls.
    if (QCoreApplication::applicationName().isEmpty())
        QCoreApplication::setApplicationName(QString::fromLatin1(APP_NAME));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/')
        + QString::fromLatin1(APP_NAME);
}

QString logo_cache_dir()
{
    return per_user_data_dir() + QStringLiteral("/logo_cache");
}

QString packaged_writable_base(const QString &exe_dir)
{
#if defined(Q_OS_UNIX)
    // The system's own program folders are never a vault's home, not even
    // for root, who can write them.
    const QString canonical = QFileInfo(exe_dir).canonicalFilePath();
    const bool system_bin = canonical == QLatin1String("/usr/bin") || canonical == QLatin1String("/usr/local/bin")
        || canonical == QLatin1String("/bin");
    // Creating a file in a folder takes both write and search permission on it.
    const bool writable = !system_bin && ::access(QFile::encodeName(exe_dir).constData(), W_OK | X_OK) == 0;
#else
    const bool writable = QFileInfo(exe_dir).isWritable();
#endif
    if (writable)
        return exe_dir;
    const QString name = qEnvironmentVariableIsSet("KESTRUNE_DB_NAME") ? qEnvironmentVariable("KESTRUNE_DB_NAME")
                                                                       : QStringLiteral("vault.db");
    // A folder that cannot be written still counts when the vault file is there, so an existing
    // vault is found again. An absolute name says nothing about this folder and is left out.
    if (!name.isEmpty() && !QDir::isAbsolutePath(name) && QFileInfo(join(exe_dir, name)).isFile())
        return exe_dir;
    return per_user_data_dir();
}

bool ensure_writable_base(const Paths &paths, QString *error)
{
    const QString base = QDir::cleanPath(paths.writable_base);
    // An empty base has nothing to create and counts as success.
    if (base.isEmpty() || QFileInfo(base).isDir())
        return true;
#if defined(Q_OS_UNIX)
    // Component by component, so that every folder made here is owner-only
    // from the moment it exists.
    const QStringList parts = base.split(QLatin1Char('/'));
    QString path;
    for (const QString &part : parts) {
        // "/home/a" splits into "", "home" and "a"; the leading empty part becomes the root, to
        // which the others are added.
        if (part.isEmpty() && path.isEmpty()) {
            path = QStringLiteral("/");
            continue;
        }
        path = path.endsWith(QLatin1Char('/')) ? path + part : path + QLatin1Char('/') + part;
        // EEXIST is expected for parents that are already there. It is also the answer when a
        // plain file has the name, which the isDir() check at the end catches.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = QStringLiteral("The folder %1 cannot be created (%2)")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
#else
    // The result is not looked at here, as the check below covers it.
    QDir().mkpath(base);
#endif
    if (!QFileInfo(base).isDir()) {
        if (error)
            *error = QStringLiteral("The folder %1 cannot be created").arg(base);
        return false;
    }
    return true;
}

std::pair<QString, QString> get_base_paths()
{
    const QString exe_dir = executable_dir();
    const QString packaged = packaged_resource_base(exe_dir);
    if (!packaged.isEmpty()) {
        // Decided once: the .env read from this base may name another vault,
        // but it must not move the base it was read from.
        static const QString writable = packaged_writable_base(exe_dir);
        return {packaged, writable};
    }
    // In development the source tree is both bases.
    const QString root = development_root(exe_dir);
    return {root, root};
}

Paths compute_paths(Mode mode, const QString &resource_base, const QString &writable_base)
{
    Paths p;
    p.mode = mode;
    p.resource_base = resource_base;
    p.writable_base = writable_base;
    p.KESTRUNE_DIR = resource_base + QStringLiteral("/kestrune");
    p.ASSETS_DIR = p.KESTRUNE_DIR + QStringLiteral("/assets");
    p.UI_DIR = p.KESTRUNE_DIR + QStringLiteral("/ui");
    // A set variable counts even when empty.
    p.DB_NAME = qEnvironmentVariableIsSet("KESTRUNE_DB_NAME") ? qEnvironmentVariable("KESTRUNE_DB_NAME")
                                                              : QStringLiteral("vault.db");
    // In development the vault lies inside the source tree, whatever writable_base says. With the
    // packaged base /opt/k/bin and no variable set, DB_PATH is /opt/k/bin/vault.db; with the
    // variable set to /srv/v.db it is /srv/v.db in either mode.
    const QString db_base = mode == Mode::Packaged ? writable_base : p.KESTRUNE_DIR + QStringLiteral("/database");
    p.DB_PATH = QDir::toNativeSeparators(join(db_base, p.DB_NAME));
    p.WINDOW_ICON = p.ASSETS_DIR + QStringLiteral("/Kestrune_windowicon.png");
    p.MAIN_QML = p.UI_DIR + QStringLiteral("/Main.qml");
    return p;
}

const Paths &fix_paths()
{
    // The initializer of a local static runs once, even with several threads; changing
    // KESTRUNE_DB_NAME afterwards has no effect on the result.
    static const Paths fixed = [] {
        const auto bases = get_base_paths();
        return compute_paths(detect_mode(), bases.first, bases.second);
    }();
    return fixed;
}

const Paths &paths()
{
    return fix_paths();
}

} // namespace kestrune::config
