/*
 * Gives the process a throwaway directory tree and points its environment variables there, then
 * hands out paths inside it. The first call of prepare_environment() builds the tree and later
 * calls return at once; temp_root() and make_temp_dir() go through it, so they work without an
 * earlier call.
 */
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdlib>
#include <memory>

namespace kestrune::test {
namespace {
std::unique_ptr<QTemporaryDir> &root_dir()
{
    // As a function-local static, the directory object lives until the process exits, when its
    // destructor removes the tree.
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}
} // namespace

void prepare_environment()
{
    if (root_dir())
        return;
    root_dir() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kestrune-test-XXXXXX"));
    const QString root = root_dir()->path();
    const QString home = root + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/.local/share"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    QDir().mkpath(home + QStringLiteral("/.cache"));
    QDir().mkpath(root + QStringLiteral("/runtime"));
    // The XDG specification requires the runtime directory to be accessible to its owner alone,
    // mode 0700.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto set = [](const char *name, const QString &value) {
        setenv(name, value.toLocal8Bit().constData(), 1);
    };
    set("HOME", home);
    set("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    set("XDG_CACHE_HOME", home + QStringLiteral("/.cache"));
    set("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    // A value set before the first call is kept, unlike HOME and the XDG variables above, which
    // are overwritten.
    if (!std::getenv("KESTRUNE_DB_NAME"))
        set("KESTRUNE_DB_NAME", root + QStringLiteral("/vault.db"));
    // Logo downloads go to a local port where nothing listens (refused at
    // once): no test depends on, or waits for, the internet and its DNS.
    // Tests that exercise downloads point this at their own servers.
    if (!std::getenv("KESTRUNE_LOGO_HOSTS"))
        set("KESTRUNE_LOGO_HOSTS", QStringLiteral("127.0.0.1:9,127.0.0.1:9,127.0.0.1:9"));
    if (!std::getenv("QT_QPA_PLATFORM"))
        set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
}

QString temp_root()
{
    prepare_environment();
    return root_dir()->path();
}

QString make_temp_dir(const QString &hint)
{
    // Eight random hex digits let several calls share one hint without meeting in the same
    // directory.
    const QString path = temp_root() + QLatin1Char('/') + hint + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

QString data_file(const QString &name)
{
    return QStringLiteral(KESTRUNE_TEST_DATA_DIR) + QLatin1Char('/') + name;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace kestrune::test
