#include "core/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <optional>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#include <climits>
#endif

namespace kestrune::config {

QString executable_path()
{
#if defined(Q_OS_WIN)
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    if (n > 0 && n < std::size(buffer))
        return QDir::cleanPath(QString::fromWCharArray(buffer, int(n)));
#elif defined(Q_OS_MACOS)
    char buffer[PATH_MAX];
    uint32_t size = sizeof buffer;
    if (_NSGetExecutablePath(buffer, &size) == 0)
        return QFileInfo(QString::fromLocal8Bit(buffer)).canonicalFilePath();
#else
    char buffer[PATH_MAX];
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
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

// <prefix>/bin/kestrune with <prefix>/share/kestrune beside it.
QString packaged_resource_base(const QString &exe_dir)
{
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
    if (!name.isEmpty() && QDir::isAbsolutePath(name))
        return name;
    return base + QLatin1Char('/') + name;  // an empty name leaves the directory itself
}

} // namespace

Mode detect_mode()
{
    return packaged_resource_base(executable_dir()).isEmpty() ? Mode::Development : Mode::Packaged;
}

std::pair<QString, QString> get_base_paths()
{
    const QString exe_dir = executable_dir();
    const QString packaged = packaged_resource_base(exe_dir);
    if (!packaged.isEmpty())
        return {packaged, exe_dir};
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
    const QString db_base = mode == Mode::Packaged ? writable_base : p.KESTRUNE_DIR + QStringLiteral("/database");
    p.DB_PATH = QDir::toNativeSeparators(join(db_base, p.DB_NAME));
    p.WINDOW_ICON = p.ASSETS_DIR + QStringLiteral("/Kestrune_windowicon.png");
    p.MAIN_QML = p.UI_DIR + QStringLiteral("/Main.qml");
    return p;
}

const Paths &fix_paths()
{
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
