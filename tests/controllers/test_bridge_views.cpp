// What the views added to the bridge: folders told apart by id (filter,
// folder_id on add and update, a renamed filter), listing the backups and
// restoring one into the vault, and the generator's further slots.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <SQLiteCpp/Database.h>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

// One bridge stays open across the slots, and they build on each other. initTestCase makes two
// folders named Email under different parents, the first slot puts Mail A and Mail B into them,
// and the filter and rename slots expect those two rows; the rename slot ends by deleting the
// first Email folder. The restore comes last because it replaces the vault, ends the session and
// leaves the bridge locked.
class TestBridgeViews : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    QString password = QStringLiteral("views pw");
    QString email;
    qint64 work = 0, work_email = 0, personal = 0, personal_email = 0;

    QVariantList creds() { return bridge->property("filteredCredentials").toList(); }
    // The names come in the order of the list, and the comparisons below depend on that order.
    QStringList names()
    {
        QStringList out;
        for (const QVariant &v : creds())
            out << v.toMap().value("service_name").toString();
        return out;
    }
    // The name isn't enough to find a folder, so the parent is compared too. A null parent_id
    // converts to 0, so passing 0 finds top-level folders. The result is 0 when nothing matches,
    // which initTestCase checks for both Email folders.
    qint64 folder_named(const QString &name, qint64 parent)
    {
        for (const QVariant &v : bridge->property("folders").toList()) {
            const QVariantMap f = v.toMap();
            if (f.value("name") == name && f.value("parent_id").toLongLong() == parent)
                return f.value("id").toLongLong();
        }
        return 0;
    }
    QString add(const QVariantMap &data)
    {
        call_void(bridge.get(), "addCredential", data);
        return bridge->property("selectedId").toString();
    }
    // The full record is read through the selection, so each call moves the selection to id as a
    // side effect.
    QVariantMap record(const QString &id)
    {
        bridge->setProperty("selectedId", id);
        return bridge->property("selectedItem").toMap();
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        email = unique_email("views");
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Views"), email, password));
        call_void(bridge.get(), "createNewFolder", QString("Work"), QString("#111111"), QVariant());
        call_void(bridge.get(), "createNewFolder", QString("Personal"), QString("#222222"), QVariant());
        // The parents' ids are needed before the two Email folders can be created beneath them.
        work = folder_named("Work", 0);
        personal = folder_named("Personal", 0);
        call_void(bridge.get(), "createNewFolder", QString("Email"), QString("#333333"), QVariant(work));
        call_void(bridge.get(), "createNewFolder", QString("Email"), QString("#444444"), QVariant(personal));
        work_email = folder_named("Email", work);
        personal_email = folder_named("Email", personal);
        QVERIFY(work_email > 0 && personal_email > 0 && work_email != personal_email);
    }
    void cleanupTestCase() { bridge.reset(); }

    void folder_id_chooses_among_folders_of_one_name()
    {
        // folder_id wins over folder; a foreign or bad id means no folder.
        const QString a = add({{"service_name", "Mail A"}, {"password", "p"}, {"folder_id", work_email},
                               {"folder", "Personal"}});
        // The id is passed as a double, the type in which a JavaScript number can arrive from QML;
        // it must still be understood as a folder id.
        const QString b = add({{"service_name", "Mail B"}, {"password", "p"}, {"folder_id", double(personal_email)}});
        const QString c = add({{"service_name", "Nowhere"}, {"password", "p"}, {"folder_id", 999999},
                               {"folder", "Work"}});
        QCOMPARE(record(a).value("folder_id").toLongLong(), work_email);
        QCOMPARE(record(b).value("folder_id").toLongLong(), personal_email);
        // The unknown id 999999 doesn't fall back to the name "Work" given beside it: once
        // folder_id is present, the name is ignored.
        QVERIFY(record(c).value("folder_id").isNull());
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", c}, {"folder_id", personal_email}, {"folder", "Work"}});
        QCOMPARE(record(c).value("folder_id").toLongLong(), personal_email);
        // The step before put the credential into a folder, so a null folder_id has something to
        // clear here. The -1 that follows must be read as no folder as well.
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", c}, {"folder_id", QVariant()}});
        QVERIFY(record(c).value("folder_id").isNull());
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", c}, {"folder_id", -1}});
        QVERIFY(record(c).value("folder_id").isNull());
        // Counts per folder, by id.
        for (const QVariant &v : bridge->property("sidebarFolders").toList()) {
            const QVariantMap f = v.toMap();
            const qint64 id = f.value("id").toLongLong();
            // The two Email folders hold one credential each. Work and Personal show 0, so a
            // parent doesn't count what lies in its subfolders, and the credential without a
            // folder adds to none.
            QCOMPARE(f.value("item_count").toInt(), id == work_email || id == personal_email ? 1 : 0);
        }
    }

    void filter_by_folder_id()
    {
        QSignalSpy ids(bridge.get(), SIGNAL(currentFolderIdChanged()));
        QCOMPARE(bridge->property("currentFolderId").toInt(), -1);
        call_void(bridge.get(), "setFilterFolder", int(work_email));
        QCOMPARE(bridge->property("currentFilter").toString(), QString("Email"));
        QCOMPARE(bridge->property("currentFolderId").toInt(), int(work_email));
        QCOMPARE(names(), QStringList{"Mail A"});
        call_void(bridge.get(), "setFilterFolder", int(personal_email));
        QCOMPARE(names(), QStringList{"Mail B"});
        // Both folders carry the name Email, so currentFilter reads the same after the switch.
        // Only the id signal can tell the views that the list changed: once for each of the two
        // calls.
        QCOMPARE(ids.count(), 2);
        // An unknown id changes nothing.
        call_void(bridge.get(), "setFilterFolder", 424242);
        QCOMPARE(bridge->property("currentFolderId").toInt(), int(personal_email));
        // The name filter of the same text takes over: both folders named Email.
        call_void(bridge.get(), "setFilter", QString("Email"));
        // The text of the filter stays "Email", but the id goes back to -1, which makes the third
        // signal. The unknown id before it sent none, or the count would be 4.
        QCOMPARE(bridge->property("currentFolderId").toInt(), -1);
        // The extra parentheses are needed because QCOMPARE is a macro, and the comma inside the
        // braces would otherwise split its arguments.
        QCOMPARE(names(), (QStringList{"Mail A", "Mail B"}));
        QCOMPARE(ids.count(), 3);
        call_void(bridge.get(), "setFilter", QString("All"));
    }

    void rename_of_the_filtered_folder_moves_the_filter()
    {
        call_void(bridge.get(), "setFilterFolder", int(work_email));
        QSignalSpy filter(bridge.get(), SIGNAL(currentFilterChanged()));
        // The filter holds on to the folder by its id, so the list keeps showing Mail A while the
        // text changes to the new name.
        QVERIFY(call<bool>(bridge.get(), "renameFolder", QVariant(work_email), QString("Inbox")));
        QCOMPARE(bridge->property("currentFilter").toString(), QString("Inbox"));
        QCOMPARE(filter.count(), 1);
        QCOMPARE(names(), QStringList{"Mail A"});
        // Renaming another folder leaves the filter alone.
        QVERIFY(call<bool>(bridge.get(), "renameFolder", QVariant(personal_email), QString("Post")));
        QCOMPARE(bridge->property("currentFilter").toString(), QString("Inbox"));
        // Deleting it resets to All, and the folder filter with it.
        call_void(bridge.get(), "deleteFolder", int(work_email));
        QCOMPARE(bridge->property("currentFilter").toString(), QString("All"));
        QCOMPARE(bridge->property("currentFolderId").toInt(), -1);
    }

    void generator_slots()
    {
        const QString pw = call<QString>(bridge.get(), "generatePassword", 64, true, true, true, true);
        QCOMPARE(pw.size(), 64);
        // These characters are easily mistaken for one another, so a generated password must not
        // contain them.
        for (const char c : {'I', 'l', '1', 'O', '0'})
            QVERIFY(!pw.contains(QLatin1Char(c)));
        const QString phrase = call<QString>(bridge.get(), "generatePassphrase", 6, QString("."));
        QCOMPARE(phrase.split('.').size(), 6);
        // 12 words are more than the maximum of 10, and the answer is an empty string, not a
        // phrase cut to the limit. The 6 words above lie inside the range of 4 to 10.
        QVERIFY(call<QString>(bridge.get(), "generatePassphrase", 12, QString(".")).isEmpty());
        const QVariantMap limits = call<QVariantMap>(bridge.get(), "passphraseLimits");
        QCOMPARE(limits.value("min_words").toInt(), 4);
        QCOMPARE(limits.value("max_words").toInt(), 10);
        QVERIFY(limits.value("list_size").toInt() >= 7776);
    }

    // The detail pane shows only what the list holds: a credential that
    // leaves the list is no longer selected (Ctrl+C then copies nothing).
    void the_selection_follows_the_list_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a search that matches nothing") << "search";
        QTest::newRow("a folder it is not in") << "folder";
        QTest::newRow("restored from the bin the list shows") << "bin";
    }
    // Each row makes the selected credential leave the list in another way, and all three must end
    // with an empty selection. The row's name is part of the service name, so credentials added by
    // earlier rows can't be confused with this one.
    void the_selection_follows_the_list()
    {
        QFETCH(QString, change);
        const QString id = add({{"service_name", "Followed " + change}, {"password", "followed-secret"}});
        QCOMPARE(bridge->property("selectedId").toString(), id);
        if (change == QLatin1String("search")) {
            bridge->setProperty("searchQuery", QString("zzz no such thing"));
        } else if (change == QLatin1String("folder")) {
            // The credential was added without a folder, so a list filtered to Work can't contain
            // it.
            call_void(bridge.get(), "setFilterFolder", int(work));
        } else {
            call_void(bridge.get(), "deleteCredential", id);
            call_void(bridge.get(), "setFilter", QString("Deleted"));
            // Selects the credential again inside the bin, so that restoring it removes a selected
            // row from the list shown. The check below confirms it really was selected first.
            bridge->setProperty("selectedId", id);
            QCOMPARE(bridge->property("selectedItem").toMap().value("service_name").toString(), "Followed " + change);
            call_void(bridge.get(), "restoreCredential", id);
        }
        QVERIFY(!names().contains("Followed " + change));
        QCOMPARE(bridge->property("selectedId").toString(), QString());
        QVERIFY(bridge->property("selectedItem").toMap().isEmpty());
        // Back to the whole list: nothing is selected behind the user's back.
        bridge->setProperty("searchQuery", QString());
        call_void(bridge.get(), "setFilter", QString("All"));
        QVERIFY(names().contains("Followed " + change));
        // The credential is listed again, but its return must not bring the selection back.
        QCOMPARE(bridge->property("selectedId").toString(), QString());
    }

    void restore_a_backup()
    {
        // Lives through the whole slot: it is in the backup with old-secret, gets new-secret
        // afterwards, and must read old-secret again at the end.
        const QString kept = add({{"service_name", "Before"}, {"password", "old-secret"}});
        QVERIFY(call<bool>(bridge.get(), "backupVault"));
        const QVariantList backups = call<QVariantList>(bridge.get(), "listBackups");
        QCOMPARE(backups.size(), 1);
        const QVariantMap newest = backups.first().toMap();
        QVERIFY(newest.value("file").toString().endsWith(".db"));
        QVERIFY(newest.value("size").toLongLong() > 0);
        QVERIFY(!newest.value("created").toString().isEmpty());
        // These two changes come after the backup, so vault and backup differ in a password and in
        // a row. Both differences are used below to tell which of the two is open.
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", kept}, {"password", "new-secret"}});
        add({{"service_name", "After"}, {"password", "p"}});

        // Refused: a file outside the backups folder, a damaged copy, no or
        // a wrong master password.
        const QString outside = get_db_manager().db_path() + ".copy.db";
        // An exact copy of a good backup, tried with the right password, so its place outside the
        // backups folder is the only reason left to refuse it.
        QVERIFY(QFile::copy(newest.value("file").toString(), outside));
        QVariantMap result = call<QVariantMap>(bridge.get(), "restoreBackup", outside, password);
        QCOMPARE(result.value("ok").toBool(), false);
        QVERIFY(!result.value("error").toString().isEmpty());
        // This one lies in the right folder and has a .db name but holds no database, so here the
        // content must be the reason. The block closes the file, and so writes it out, before the
        // bridge reads it.
        const QString damaged = QFileInfo(newest.value("file").toString()).absolutePath() + "/vault-broken.db";
        {
            QFile f(damaged);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        result = call<QVariantMap>(bridge.get(), "restoreBackup", damaged, password);
        QCOMPARE(result.value("ok").toBool(), false);
        // Refused before anything was replaced, so no safety copy was made.
        QVERIFY(result.value("safety_copy").toString().isEmpty());
        QCOMPARE(call<QVariantList>(bridge.get(), "listBackups").size(), 1);  // the broken file holds no account
        result = call<QVariantMap>(bridge.get(), "restoreBackup", newest.value("file").toString());
        QCOMPARE(result.value("ok").toBool(), false);
        QCOMPARE(result.value("error").toString(), QString("The master password is needed."));
        // Read beforehand, so the check asks for one more failure, whatever the count was.
        const int failures_before = bridge->property("failedAttempts").toInt();
        result = call<QVariantMap>(bridge.get(), "restoreBackup", newest.value("file").toString(), QString("not it"));
        QCOMPARE(result.value("ok").toBool(), false);
        QCOMPARE(bridge->property("failedAttempts").toInt(), failures_before + 1);  // counted as a wrong unlock
        // A wrong password given for a restore is counted but doesn't end the open session.
        QVERIFY(!bridge->property("isLocked").toBool());

        call_void(bridge.get(), "setPin", QString("246810"));  // held in memory only
        QVERIFY(bridge->property("isPinSet").toBool());
        QSignalSpy backups_changed(bridge.get(), SIGNAL(backupsChanged()));
        result = call<QVariantMap>(bridge.get(), "restoreBackup", newest.value("file").toString(), password);
        QVERIFY2(result.value("ok").toBool(), qPrintable(result.value("error").toString()));
        {
            SQLite::Database copy(newest.value("file").toString().toStdString(), SQLite::OPEN_READONLY);
            // The expected number is read from the backup file itself and covers the credentials
            // of all accounts in it, since a restore brings back the whole vault.
            QCOMPARE(result.value("restored").toInt(), copy.execAndGet("SELECT COUNT(*) FROM credentials").getInt());
        }
        QVERIFY(backups_changed.count() >= 1);  // the safety copy
        const QString safety = result.value("safety_copy").toString();
        QVERIFY(QFile::exists(safety));
        // Back at the account chooser, nothing of the session left.
        QCOMPARE(bridge->property("activeUserId").toInt(), 0);
        QVERIFY(bridge->property("isLocked").toBool());
        QVERIFY(creds().isEmpty());
        // The vault is the backup: the old password, no "After".
        int me = 0;
        // The session is over and activeUserId is 0, so the account is looked up again in the
        // restored vault, by its email.
        for (const QVariant &v : bridge->property("allUsers").toList())
            if (v.toMap().value("email") == email)
                me = v.toMap().value("id").toInt();
        call_void(bridge.get(), "selectUser", me);
        QVERIFY(!bridge->property("isPinSet").toBool());  // the session's PIN went with it
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        QVERIFY(names().contains("Before") && !names().contains("After"));
        // The id from before the backup still names the same credential, and its password is the
        // one it had when the backup was made.
        QCOMPARE(record(kept).value("password").toString(), QString("old-secret"));
        // The safety copy holds the vault as it was just before the restore.
        SQLite::Database copy(safety.toStdString(), SQLite::OPEN_READONLY);
        // "After" was added after the backup and is gone from the vault, so finding it here shows
        // that the copy was taken before the replacement.
        QCOMPARE(copy.execAndGet("SELECT COUNT(*) FROM credentials WHERE service_name = 'After'").getInt(), 1);
        // Locked, nothing is listed or restored.
        call_void(bridge.get(), "lockVault");
        QVERIFY(call<QVariantList>(bridge.get(), "listBackups").isEmpty());
        // File and password are the ones that belong to this account, so the lock must be what
        // refuses the restore.
        QCOMPARE(call<QVariantMap>(bridge.get(), "restoreBackup", safety, password).value("ok").toBool(), false);
        QFile::remove(outside);
    }
};

KESTRUNE_TEST_MAIN(TestBridgeViews)
#include "test_bridge_views.moc"
