// A second process for the reliability tests: performs one operation on the
// vault named by KESTRUNE_DB_NAME through the real bridge, so that a test can
// kill it at any moment (SIGKILL) or run two at once.
//
// It prints "go" on a line of its own right before the operation under test
// and "done <result>" after it; errors end it with exit code 2.
//
//   register <full_name> <email> <password>
//   change   <user_id> <old_password> <new_password>
//   purge    <user_id> <password>
//   add      <user_id> <password> <count> <prefix>
//   writer   <user_id> <password> <seconds>
//            adds and edits until the vault locks (or the time is up),
//            printing "ok|failed add <name>" and "ok|failed edit <id> <value>"
//            for each write, "failed" when it raised storageFailed
//   hold-lock <seconds>          holds an exclusive lock on the vault
//   flows    <email> <master> <new_master> <pin> <secret...>
#include "controllers/main_controller.h"
#include "core/config.h"
#include "services/encryption_service.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>

using namespace kestrune;

namespace {

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "helper: %s\n", what);
    std::exit(2);
}

bool unlock(MainController &bridge, int user_id, const QString &password)
{
    bridge.selectUser(user_id);
    return bridge.unlockVault(password);
}

int run(const QStringList &args)
{
    if (args.isEmpty())
        fail("no command");
    const QString cmd = args[0];

    if (cmd == QLatin1String("hold-lock") && args.size() == 2) {
        SQLite::Database db(config::paths().DB_PATH.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("BEGIN EXCLUSIVE");
        say("locked");
        QThread::msleep(static_cast<unsigned long>(args[1].toDouble() * 1000));
        db.exec("ROLLBACK");
        say("done 1");
        return 0;
    }

    MainController bridge;
    int storage_failures = 0;
    QObject::connect(&bridge, &MainController::storageFailed, [&](const QString &) { ++storage_failures; });

    if (cmd == QLatin1String("register") && args.size() == 4) {
        say("go");
        const bool ok = bridge.registerVault(args[1], args[2], args[3]);
        say(ok ? "done 1" : "done 0");
        return 0;
    }
    if (cmd == QLatin1String("change") && args.size() == 4) {
        if (!unlock(bridge, args[1].toInt(), args[2]))
            fail("unlock failed");
        say("go");
        const bool ok = bridge.changeMasterPassword(args[2], args[3]);
        say(ok ? "done 1" : "done 0");
        return 0;
    }
    if (cmd == QLatin1String("purge") && args.size() == 3) {
        if (!unlock(bridge, args[1].toInt(), args[2]))
            fail("unlock failed");
        say("go");
        bridge.purgeDeletedItems();
        std::printf("done %d\n", storage_failures);
        return 0;
    }
    if (cmd == QLatin1String("add") && args.size() == 5) {
        if (!unlock(bridge, args[1].toInt(), args[2]))
            fail("unlock failed");
        say("go");
        const int count = args[3].toInt();
        for (int i = 0; i < count; ++i) {
            const QString name = args[4] + QLatin1Char('-') + QString::number(i);
            bridge.addCredential({{QStringLiteral("service_name"), name},
                                  {QStringLiteral("username"), name},
                                  {QStringLiteral("password"), QStringLiteral("pw-") + name},
                                  {QStringLiteral("notes"), QStringLiteral("notes of ") + name}});
        }
        std::printf("done %d\n", storage_failures);
        return 0;
    }
    if (cmd == QLatin1String("writer") && args.size() == 4) {
        if (!unlock(bridge, args[1].toInt(), args[2]))
            fail("unlock failed");
        QStringList ids;
        for (const QVariant &row : bridge.filteredCredentials())
            ids.append(row.toMap().value(QStringLiteral("id")).toString());
        if (ids.isEmpty())
            fail("nothing to edit");
        QElapsedTimer clock;
        clock.start();
        say("go");
        for (int i = 0; !bridge.isLocked() && clock.elapsed() < qint64(args[3].toDouble() * 1000); ++i) {
            const int failures_before = storage_failures;
            QByteArray line;
            if (i % 2 == 0) {
                const QString name = QStringLiteral("W-%1").arg(i);
                bridge.addCredential({{QStringLiteral("service_name"), name},
                                      {QStringLiteral("password"), QStringLiteral("pw-") + name},
                                      {QStringLiteral("notes"), QStringLiteral("notes-") + name}});
                line = "add " + name.toUtf8();
            } else {
                const QString id = ids[(i / 2) % ids.size()];
                const QString value = QStringLiteral("edit-%1").arg(i);
                bridge.updateCredential({{QStringLiteral("id"), id},
                                         {QStringLiteral("password"), value},
                                         {QStringLiteral("notes"), QStringLiteral("notes-") + value}});
                line = "edit " + id.toUtf8() + ' ' + value.toUtf8();
            }
            say(((storage_failures > failures_before ? "failed " : "ok ") + line).constData());
        }
        std::printf("done %d\n", storage_failures);
        return 0;
    }
    if (cmd == QLatin1String("flows") && args.size() >= 5) {
        // The flows a user takes, with every secret coming from the command
        // line: register, add credentials, PIN, copy, lock, PIN unlock, a
        // wrong password, unlock, master-password change, backup, logos.
        const QString email = args[1], master = args[2], new_master = args[3], pin = args[4];
        const QStringList secrets = args.mid(5);
        say("go");
        if (!bridge.registerVault(QStringLiteral("Flow Tester"), email, master))
            fail("register failed");
        bridge.createNewFolder(QStringLiteral("Work"));
        for (int i = 0; i < secrets.size(); ++i) {
            bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("GitHub %1").arg(i)},
                                  {QStringLiteral("website"), QStringLiteral("https://github.com")},
                                  {QStringLiteral("folder"), QStringLiteral("Work")},
                                  {QStringLiteral("password"), secrets[i]},
                                  {QStringLiteral("notes"), QStringLiteral("note ") + secrets[i]}});
        }
        const QVariantList rows = bridge.filteredCredentials();
        if (rows.size() != secrets.size())
            fail("credentials missing");
        for (const QVariant &row : rows)
            bridge.resolveLogo(row.toMap().value(QStringLiteral("service_name")).toString(),
                               row.toMap().value(QStringLiteral("website")).toString());
        bridge.setPin(pin);
        if (!secrets.isEmpty())
            bridge.copyToClipboard(secrets[0]);
        // Editing a password and keeping another behind the mask.
        if (!rows.isEmpty()) {
            QVariantMap edit = rows[0].toMap();
            edit[QStringLiteral("password")] = PASSWORD_MASK;
            bridge.updateCredential(edit);
        }
        bridge.lockVault();
        if (!bridge.verifyPin(pin))
            fail("PIN unlock failed");
        bridge.lockVault();
        if (bridge.unlockVault(master + QStringLiteral("-typo")))
            fail("wrong password accepted");
        if (!bridge.unlockVault(master))
            fail("unlock failed");
        if (!bridge.changeMasterPassword(master, new_master))
            fail("master-password change failed");
        bridge.setPin(pin);
        if (!bridge.backupVault())
            fail("backup failed");
        bridge.lockVault();
        if (!bridge.unlockVault(new_master))
            fail("unlock with the new password failed");
        if (bridge.filteredCredentials().size() != secrets.size())
            fail("credentials lost");
        bridge.clearCopiedClipboard();
        // Give logo workers the chance to finish writing.
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        bridge.logout();
        std::printf("done %d\n", storage_failures);
        return 0;
    }
    fail("unknown command or wrong arguments");
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    config::fix_paths();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(config::APP_NAME));
    try {
        return run(app.arguments().mid(1));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "helper: %s\n", e.what());
        return 2;
    }
}
