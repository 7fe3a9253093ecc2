// Secrets never leave the process except encrypted or hashed: a helper runs
// the flows a user takes (register, credentials, PIN, copy, lock, PIN
// unlock, a mistyped password, master-password change, backup, logos) with
// a private temporary directory and home, and everything it wrote -- its
// output, its temporary files, the logo cache, the vault, its backups -- is
// searched for every secret it was given. The files that hold vault data are
// owner-only, even under a permissive umask.
#include "reliability_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::reliability;
using kestrune::test::make_temp_dir;
using kestrune::test::read_file;

namespace {

// The forms in which a text could sit in a file: UTF-8, UTF-16 and Base64.
QList<QByteArray> forms(const QString &secret)
{
    const QByteArray utf8 = secret.toUtf8();
    QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
    return {utf8, utf16, utf8.toBase64(), utf8.toBase64(QByteArray::Base64UrlEncoding), utf8.toHex()};
}

} // namespace

class SecretsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void flowsLeakNothing();
};

void SecretsTest::flowsLeakNothing()
{
    const QString root = make_temp_dir(QStringLiteral("secrets"));
    const QString home = root + QStringLiteral("/home"), tmp = root + QStringLiteral("/tmp"),
                  vault_dir = root + QStringLiteral("/vault");
    for (const QString &d : {home, tmp, vault_dir})
        QVERIFY(QDir().mkpath(d));
    const QString vault = vault_dir + QStringLiteral("/vault.db");

    const QString master = QStringLiteral("Mq7-first-master-Zx");
    const QString new_master = QStringLiteral("Nv4-second-master-Wp");
    const QString pin = QStringLiteral("Pk2-pin-8841");
    const QStringList stored = {QStringLiteral("Sg9-site-password-one"), QStringLiteral("Sg9-site-password-two-ü")};
    QStringList secrets = {master, new_master, master + QStringLiteral("-typo"), pin};
    for (const QString &s : stored)
        secrets << s << QStringLiteral("note ") + s;

    Helper h(vault);
    QProcessEnvironment &env = h.environment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    // No logo service is reachable: downloads fail fast and stay local.
    env.insert(QStringLiteral("KESTRUNE_LOGO_HOSTS"),
               QStringLiteral("127.0.0.1:9,127.0.0.1:9,127.0.0.1:9"));
    const mode_t old_umask = ::umask(022);
    h.start(QStringList{QStringLiteral("flows"), QStringLiteral("flows@example.org"), master, new_master, pin} + stored);
    ::umask(old_umask);
    QVERIFY(h.wait_for_exit(240000));
    QVERIFY2(h.exit_status() == QProcess::NormalExit && h.exit_code() == 0, h.stderr_text().constData());
    QVERIFY2(h.has_line(QStringLiteral("done 0")), h.stdout_text().constData());

    // Everything written: the two streams and every file under the root.
    QList<QPair<QString, QByteArray>> written = {{QStringLiteral("standard output"), h.stdout_text()},
                                                 {QStringLiteral("standard error"), h.stderr_text()}};
    int files = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        written.append({path, read_file(path)});
        ++files;
    }
    QVERIFY(files >= 2);  // at least the vault and its backup
    for (const auto &[where, bytes] : written)
        for (const QString &secret : secrets)
            for (const QByteArray &form : forms(secret))
                QVERIFY2(!bytes.contains(form),
                         qPrintable(QStringLiteral("a secret (%1 characters) is in %2").arg(secret.size()).arg(where)));

    // Owner-only: the vault, the backups and the logo cache.
    QVERIFY2((mode_of(vault) & 077) == 0, qPrintable(QString::number(mode_of(vault), 8)));
    const QString backups = vault_dir + QStringLiteral("/backups");
    QVERIFY(QFileInfo(backups).isDir());
    QVERIFY2((mode_of(backups) & 077) == 0, qPrintable(QString::number(mode_of(backups), 8)));
    const QFileInfoList copies = QDir(backups).entryInfoList(QDir::Files);
    QVERIFY(!copies.isEmpty());
    for (const QFileInfo &fi : copies)
        QVERIFY2((mode_of(fi.absoluteFilePath()) & 077) == 0, qPrintable(fi.fileName()));
    const QString cache = home + QStringLiteral("/.local/share/Kestrune/Kestrune/logo_cache");
    QVERIFY(QFileInfo(cache).isDir());
    QVERIFY2((mode_of(cache) & 077) == 0, qPrintable(QString::number(mode_of(cache), 8)));
    for (const QFileInfo &fi : QDir(cache).entryInfoList(QDir::Files | QDir::Hidden))
        QVERIFY2((mode_of(fi.absoluteFilePath()) & 077) == 0, qPrintable(fi.fileName()));
}

KESTRUNE_TEST_MAIN(SecretsTest)
#include "tst_secrets.moc"
