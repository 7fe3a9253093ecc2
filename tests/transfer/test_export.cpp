// Exports through the bridge: the master-password check and the lockout, the
// file's mode and the paths it refuses, what is written, and the round trip
// of a few hundred generated credentials into a second account.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"
#include "transfer/csv.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The exact first line of an export, line end included, so a test can append the expected rows to
// it and compare the whole file byte for byte.
const char *HEADER =
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n";

// Changes the vault file through a connection of its own, without the bridge knowing; lists the
// bridge has already loaded stay as they were until it reads the file again. Values are bound only
// for placeholders the statement has, so one with a single "?" ignores b.
void exec_sql(const std::string &sql, qint64 a = 0, qint64 b = 0)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement st(db, sql);
    if (st.getBindParameterCount() >= 1)
        st.bind(1, static_cast<int64_t>(a));
    if (st.getBindParameterCount() >= 2)
        st.bind(2, static_cast<int64_t>(b));
    st.exec();
}

mode_t mode_of(const QString &path)
{
    // Zeroed first, so if stat() fails the function returns 0, which cannot be mistaken for the
    // expected 0600.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// A printable text of random length from a pool that CSV has to quote.
QString random_text(QRandomGenerator &rng, int min, int max)
{
    static const QString pool = QString::fromUtf8("abcXYZ019 ,;\"'\t\\/=+-@#éΩ🔑");
    // The upper bound of bounded() is exclusive, so the + 1 makes max a possible length. The
    // length counts picks, not UTF-16 units: a picked emoji adds two units.
    const int n = min + int(rng.bounded(max - min + 1));
    QString s;
    for (int i = 0; i < n; ++i) {
        const int k = int(rng.bounded(int(pool.size())));
        // Keep surrogate pairs whole.
        if (pool.at(k).isLowSurrogate())
            s += pool.mid(k - 1, 2);
        else if (pool.at(k).isHighSurrogate())
            s += pool.mid(k, 2);
        else
            s += pool.at(k);
    }
    return s;
}

} // namespace

// The cases share one MainController and one vault file, and each starts by registering an account
// of its own, so it begins without the credentials of earlier cases. Actions go through the bridge
// by slot name, and results are read from returned maps, bridge properties and the exported file.
class TestExport : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    const QString password = QStringLiteral("export master pw");

    QVariantMap do_export(const QString &file, const QString &pw)
    {
        return call<QVariantMap>(bridge.get(), "exportCredentials", file, pw);
    }
    void fresh_account()
    {
        QVERIFY(call<bool>(bridge.get(), "registerVault", QStringLiteral("Exporter"), unique_email("exp"), password));
    }
    // The slot returns nothing, so the new id is read from selectedId; this relies on the bridge
    // selecting the credential it has just added.
    QString add(const QVariantMap &data)
    {
        call_void(bridge.get(), "addCredential", data);
        return bridge->property("selectedId").toString();
    }
    // The slot returns nothing, so the highest id in the list is taken for the new folder. That
    // holds as long as later folders get higher ids. The default parent, an empty QVariant, makes
    // a top-level folder.
    qint64 folder(const QString &name, const QVariant &parent = QVariant())
    {
        call_void(bridge.get(), "createNewFolder", name, QStringLiteral("#4B5563"), parent);
        qint64 id = 0;
        for (const QVariant &v : bridge->property("folders").toList())
            id = std::max(id, v.toMap().value("id").toLongLong());
        return id;
    }
    // An edit that changes nothing still reloads from the file.
    void reload(const QString &any_id) { call_void(bridge.get(), "updateCredential", QVariantMap{{"id", any_id}}); }
    // name -> record with "path", for every credential (the recycle bin too).
    QHash<QString, QVariantMap> by_name()
    {
        QHash<qint64, QVariantMap> folders;
        for (const QVariant &v : bridge->property("folders").toList()) {
            const QVariantMap f = v.toMap();
            // Entries of the list without an id are skipped, as no credential can refer to them.
            if (f.contains("id"))
                folders.insert(f.value("id").toLongLong(), f);
        }
        QHash<QString, QVariantMap> out;
        for (const char *filter : {"All", "Deleted"}) {
            bridge->setProperty("currentFilter", QString(filter));
            for (const QVariant &v : bridge->property("filteredCredentials").toList()) {
                QVariantMap m = v.toMap();
                QStringList parts;
                QVariant cur = m.value("folder_id");
                // Climbs from the credential's folder to the top, putting each name in front:
                // Mail, then Work, gives "Work/Mail". The limit of 32 steps ends the climb even if
                // the parent ids form a loop.
                for (int g = 0; !cur.isNull() && folders.contains(cur.toLongLong()) && g < 32; ++g) {
                    parts.prepend(folders.value(cur.toLongLong()).value("name").toString());
                    cur = folders.value(cur.toLongLong()).value("parent_id");
                }
                m.insert("path", parts.join('/'));
                // The name is the key, so a test that compares records must give each credential a
                // distinct one; of two equal names the later would replace the earlier.
                out.insert(m.value("service_name").toString(), m);
            }
        }
        // The filter is state of the shared bridge, so it is set back for whatever runs next.
        bridge->setProperty("currentFilter", QStringLiteral("All"));
        return out;
    }

private Q_SLOTS:
    // With a umask of 022, a plainly created file would get mode 0644. An export that has 0600
    // therefore cannot owe it to the umask of whoever runs the tests.
    void initTestCase()
    {
        ::umask(022);
        bridge = std::make_unique<MainController>();
    }
    void cleanupTestCase() { bridge.reset(); }

    void writes_the_columns_owner_only()
    {
        fresh_account();
        const qint64 work = folder("Work");
        folder("Mail", QString::number(work));
        add({{"service_name", "Mail, work"}, {"username", "ann"}, {"email", "ann@example.org"},
             {"website", "https://mail.example"}, {"password", "p\"w"}, {"folder", "Mail"}, {"favourite", true},
             {"notes", "first\notpauth://totp/Mail?secret=AAA\notpauth://totp/Other?secret=BBB"}});
        // Goes to the recycle bin before the export, so two of the three credentials are expected
        // in the file.
        const QString binned = add({{"service_name", "Binned"}, {"password", "x"}});
        call_void(bridge.get(), "deleteCredential", binned);
        add({{"service_name", "Plain"}, {"password", ""}});

        const QString target = make_temp_dir("export") + "/out.csv";
        const QVariantMap r = do_export(QUrl::fromLocalFile(target).toString(), password);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("exported").toInt(), 2);
        QCOMPARE(r.value("error").toString(), QString());
        QCOMPARE(r.value("path").toString(), target);
        QCOMPARE(mode_of(target), mode_t(0600));
        const QByteArray text = read_file(target);
        // Pins down where each value goes: the folder as a full path, the e-mail address as
        // "email: ..." in the fields column, and the first otpauth line also in login_totp while
        // the notes keep both. Fields with a comma, a quote or a line break are quoted; a
        // credential that is not a favourite has that column empty.
        QCOMPARE(text, QByteArray(HEADER)
                           + "Work/Mail,1,login,\"Mail, work\",\"first\notpauth://totp/Mail?secret=AAA\notpauth://totp/Other?secret=BBB\","
                             "email: ann@example.org,,https://mail.example,ann,\"p\"\"w\",otpauth://totp/Mail?secret=AAA\n"
                             ",,login,Plain,,,,,,,\n");
        // No temporary file is left beside it.
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.csv"});

        // Replacing an existing world-readable file leaves it owner-only too.
        const QString existing = make_temp_dir("export") + "/old.csv";
        {
            // The inner block closes the file, and so writes it out, before its mode is changed
            // and the export replaces it.
            QFile f(existing);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        ::chmod(QFile::encodeName(existing).constData(), 0644);
        QVERIFY(do_export(existing, password).value("ok").toBool());
        QCOMPARE(mode_of(existing), mode_t(0600));
        QVERIFY(read_file(existing).startsWith(HEADER));
    }

    // The kind selects how refused_targets() builds the path; words is a part of the message that
    // shows the refusal came for the right reason.
    void refused_targets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("words");
        QTest::newRow("the vault file") << "vault" << "over the vault file";
        QTest::newRow("the vault by another spelling") << "vault-dotted" << "over the vault file";
        QTest::newRow("a hard link to the vault") << "hardlink" << "over the vault file";
        QTest::newRow("the vault's journal") << "journal" << "over the vault file";
        QTest::newRow("a symlink") << "symlink" << "symbolic link";
        QTest::newRow("a folder") << "folder" << "a folder";
        QTest::newRow("inside the backups folder") << "backups" << "backups folder";
        QTest::newRow("a missing folder") << "missing" << "does not exist";
        QTest::newRow("a .env file") << "dotenv" << "a .env file";
        QTest::newRow("a new .env file") << "new-dotenv" << "a .env file";
        QTest::newRow("the settings folder") << "config" << "settings folder";
    }
    void refused_targets()
    {
        QFETCH(QString, kind);
        QFETCH(QString, words);
        fresh_account();
        add({{"service_name", "S"}, {"password", "secret-value"}});
        const QString vault = get_db_manager().db_path();
        const QString vault_dir = QFileInfo(vault).absolutePath();
        QVERIFY(call<bool>(bridge.get(), "backupVault"));
        const QString dir = make_temp_dir("target");
        QString target;
        QString guarded;  // a file that must stay as it is
        if (kind == "vault") {
            target = vault;
        } else if (kind == "vault-dotted") {
            target = vault_dir + "/./" + QFileInfo(vault).fileName();
        } else if (kind == "hardlink") {
            target = dir + "/link.csv";
            // A hard link is the same file under an unrelated path, so comparing path names would
            // not reveal it.
            QCOMPARE(::link(QFile::encodeName(vault).constData(), QFile::encodeName(target).constData()), 0);
        } else if (kind == "journal") {
            // SQLite gives its rollback journal the name of the database plus "-journal" and may
            // try to replay a file found there, so this name must be refused along with the vault
            // itself.
            target = vault + "-journal";
        } else if (kind == "symlink") {
            guarded = dir + "/real.csv";
            QFile f(guarded);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
            f.close();
            target = dir + "/link.csv";
            QVERIFY(QFile::link(guarded, target));
        } else if (kind == "folder") {
            target = dir;
        } else if (kind == "backups") {
            target = vault_dir + "/backups/export.csv";
        } else if (kind == "dotenv") {
            guarded = dir + "/.env";
            QFile f(guarded);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("KESTRUNE_DB_NAME=mine.db\n");
            f.close();
            target = guarded;
        } else if (kind == "new-dotenv") {
            target = dir + "/.env";
        } else if (kind == "config") {
            const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
            // The folder has to exist, or the export could be refused for a missing folder
            // instead.
            QVERIFY(QDir().mkpath(config));
            target = config + "/export.csv";
        } else {
            target = dir + "/no/such/dir/out.csv";
        }
        // Read after the setup, so a difference found later can come from nothing but the export
        // attempt.
        const QByteArray vault_before = read_file(vault);
        const QByteArray guarded_before = guarded.isEmpty() ? QByteArray() : read_file(guarded);
        const QVariantMap r = do_export(target, password);
        QVERIFY(!r.value("ok").toBool());
        QVERIFY2(r.value("error").toString().contains(words), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("exported").toInt(), 0);
        QVERIFY(read_file(vault) == vault_before);
        if (!guarded.isEmpty())
            QCOMPARE(read_file(guarded), guarded_before);
        // These targets did not exist before the call, so a refusal must not leave a new file
        // behind.
        if (kind == "backups" || kind == "new-dotenv" || kind == "config")
            QVERIFY(!QFile::exists(target));
        // The password was right, so a refused path must not count toward the lockout.
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
    }

    void a_wrong_master_password_exports_nothing_and_counts_toward_the_lockout()
    {
        fresh_account();
        add({{"service_name", "S"}, {"password", "secret-value"}});
        const QString target = make_temp_dir("wrong") + "/out.csv";
        // Each wrong password is answered and counted on its own; the fifth one starts the lockout
        // of 30 seconds checked below.
        for (int i = 1; i <= 5; ++i) {
            const QVariantMap r = do_export(target, QStringLiteral("not it"));
            QVERIFY(!r.value("ok").toBool());
            QCOMPARE(r.value("error").toString(), QStringLiteral("Wrong master password; nothing was exported."));
            QCOMPARE(bridge->property("failedAttempts").toInt(), i);
            QVERIFY(!QFile::exists(target));
        }
        QCOMPARE(bridge->property("lockoutRemaining").toInt(), 30);
        // During the lockout not even the right password exports.
        QVariantMap r = do_export(target, password);
        QVERIFY(!r.value("ok").toBool());
        QVERIFY(r.value("error").toString().startsWith("Too many wrong master passwords"));
        QVERIFY(!QFile::exists(target));
        // An unlock is refused during it too: it is the same lockout.
        call_void(bridge.get(), "lockVault");
        QVERIFY(!call<bool>(bridge.get(), "unlockVault", password));
        // Calls the countdown slot by name, one call for each second, so the test does not have to
        // wait half a minute.
        for (int i = 0; i < 30; ++i)
            QMetaObject::invokeMethod(bridge.get(), "_update_lockout");
        QCOMPARE(bridge->property("lockoutRemaining").toInt(), 0);
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        // After the lockout has run out, counting starts again at 1, and the successful export
        // that follows sets it back to 0.
        QVERIFY(!do_export(target, QStringLiteral("not it")).value("ok").toBool());
        QCOMPARE(bridge->property("failedAttempts").toInt(), 1);
        r = do_export(target, password);
        QVERIFY(r.value("ok").toBool());
        QCOMPARE(r.value("exported").toInt(), 1);
        QCOMPARE(bridge->property("failedAttempts").toInt(), 0);
        // Locked: refused with a reason.
        call_void(bridge.get(), "lockVault");
        r = do_export(target, password);
        QVERIFY(!r.value("ok").toBool());
        QCOMPARE(r.value("error").toString(), QStringLiteral("The vault is locked. Unlock it first."));
        // Leaves the shared bridge unlocked for the next case.
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
    }

    void a_credential_that_does_not_decrypt_is_left_out_and_counted()
    {
        fresh_account();
        add({{"service_name", "Good"}, {"password", "fine"}});
        const qint64 bad = add({{"service_name", "Bad"}, {"password", "will break"}}).toLongLong();
        // Spoils the notes alone, directly in the file and without a reload. The results below
        // hold only if the export works from the stored data, and they expect the whole credential
        // to be dropped, not just its notes.
        exec_sql("UPDATE credentials SET notes_blob = CAST('gAAAAABnotatoken' AS BLOB) WHERE id = ?", bad);
        const QString target = make_temp_dir("bad") + "/out.csv";
        const QVariantMap r = do_export(target, password);
        QVERIFY(r.value("ok").toBool());
        QCOMPARE(r.value("exported").toInt(), 1);
        QCOMPARE(r.value("error").toString(), QStringLiteral("1 credential could not be decrypted and was left out."));
        const QByteArray text = read_file(target);
        QVERIFY(text.contains("Good"));
        QVERIFY(!text.contains("Bad"));
        // The placeholder text for undecryptable values must not reach the file as if it were
        // data.
        QVERIFY(!text.contains("[Decryption Failed]"));
    }

    // Bitwarden's importer splits login_uri at every comma and trims each
    // part: an address with a comma must come out of that as one address.
    void a_comma_in_an_address_survives_bitwarden_splitting()
    {
        fresh_account();
        const QString site = QStringLiteral("https://shop.example/cart?items=1,2,3");
        add({{"service_name", "Shop"}, {"website", site}, {"password", "pw"}});
        const QString target = make_temp_dir("comma") + "/shop.csv";
        QVERIFY(do_export(target, password).value("ok").toBool());
        const csv::ReadResult read = csv::read_file(target);
        QVERIFY2(read.ok, qPrintable(read.error));
        const int column = int(read.table.header().indexOf("login_uri"));
        QVERIFY(column >= 0);
        QStringList uris;
        // Repeats the importer's splitting on the exported field. A raw comma would give three
        // parts here; written as %2C, the address stays in one.
        for (const QString &part : read.table.text(0, column).split(','))
            if (!part.trimmed().isEmpty())
                uris << part.trimmed();
        QCOMPARE(uris, QStringList{"https://shop.example/cart?items=1%2C2%2C3"});
        // Read back by Kestrune, the address is the one that was stored.
        fresh_account();
        const QVariantMap r = call<QVariantMap>(bridge.get(), "importCredentials", target, QVariantMap());
        QCOMPARE(r.value("format").toString(), QStringLiteral("kestrune"));
        // The import has to turn %2C back into a comma, so the address equals the one stored at
        // first.
        QCOMPARE(by_name().value("Shop").value("website").toString(), site);
    }

    // Generates 300 credentials, exports them, imports the file into an empty account and compares
    // field by field. The source data is kept in original, keyed by name, with the folder paths
    // added from what the bridge reports.
    void round_trip_into_a_second_account()
    {
        fresh_account();
        // Nested folders, with one name under two parents.
        const qint64 work = folder("Work");
        const qint64 home = folder("Home");
        const qint64 work_mail = folder("Mail", QString::number(work));
        const qint64 home_mail = folder("Mail", QString::number(home));
        const qint64 deep = folder("Ölder ✉", QString::number(home_mail));
        // The 0 stands for no folder. The index i % 6 spreads the credentials evenly over the top
        // level and the five folders.
        const qint64 places[] = {0, work, home, work_mail, home_mail, deep};

        // The fixed seed produces the same texts on each run, so a failure can be repeated.
        QRandomGenerator rng(20261221);
        const int n = 300;
        QHash<QString, QVariantMap> original;
        QString last_id;
        for (int i = 0; i < n; ++i) {
            QVariantMap c;
            // Names hold no control characters (a tab is one): those are dropped when stored.
            c.insert("service_name", QStringLiteral("Service %1 ").arg(i) + random_text(rng, 0, 8).remove(QLatin1Char('\t')));
            // The fields are left empty at different intervals, so many mixtures of empty and
            // filled ones occur: at i = 0 the username, e-mail, website and password are all
            // empty, at i = 105 the password alone is filled.
            c.insert("username", i % 7 == 0 ? QString() : random_text(rng, 1, 12));
            c.insert("email", i % 3 == 0 ? QString() : QStringLiteral("user%1@example.org").arg(i));
            // The comma and the quotes in the address test its encoding and the CSV quoting at the
            // same time.
            c.insert("website", i % 5 == 0 ? QString() : QStringLiteral("https://site%1.example/a,b?q=\"x\"").arg(i));
            c.insert("password", i % 11 == 0 ? QString() : random_text(rng, 1, 24));
            QString notes;
            if (i % 2 == 0)
                notes = random_text(rng, 0, 40) + "\nsecond line\r\n" + random_text(rng, 0, 20);
            if (i % 4 == 0)
                notes += QStringLiteral("\notpauth://totp/S%1?secret=JBFHX9CSUMMI2IFV").arg(i);
            c.insert("notes", notes);
            c.insert("favourite", i % 10 == 0);
            const QString id = add(c);
            last_id = id;
            const qint64 place = places[i % 6];
            // Two folders are called Mail, so a name would not say which one is meant; the id is
            // written straight to the file instead.
            if (place)
                exec_sql("UPDATE credentials SET folder_id = ? WHERE id = ?", place, id.toLongLong());
            // Holds for i = 1, 34 and so on up to 298: ten credentials go to the recycle bin, and
            // the remaining 290 are expected in the export.
            if (i % 33 == 1)
                call_void(bridge.get(), "deleteCredential", id);
            else
                original.insert(c.value("service_name").toString(), c);
        }
        // The folders were set behind the bridge's back, so without this by_name() could still
        // report the old paths.
        reload(last_id);
        const QHash<QString, QVariantMap> stored = by_name();
        for (auto it = original.begin(); it != original.end(); ++it)
            it->insert("path", stored.value(it.key()).value("path"));

        const QString target = make_temp_dir("trip") + "/all.csv";
        QVariantMap r = do_export(target, password);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("exported").toInt(), int(original.size()));

        fresh_account();  // a second account, empty
        r = call<QVariantMap>(bridge.get(), "importCredentials", target, QVariantMap());
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("format").toString(), QStringLiteral("kestrune"));
        QCOMPARE(r.value("imported").toInt(), int(original.size()));
        // One for each distinct path: Work, Home, Work/Mail, Home/Mail and the one below
        // Home/Mail. Merging the two Mail folders by name would give four.
        QCOMPARE(r.value("folders_created").toInt(), 5);
        const QHash<QString, QVariantMap> back = by_name();
        // As by_name() also lists the recycle bin, equal sizes show that the import brought in
        // nothing beyond the expected credentials.
        QCOMPARE(back.size(), original.size());
        for (auto it = original.cbegin(); it != original.cend(); ++it) {
            const QVariantMap got = back.value(it.key());
            QVERIFY2(!got.isEmpty(), qPrintable("missing " + it.key()));
            for (const char *key : {"username", "email", "website", "password", "notes", "path", "favourite"}) {
                // Comparing as text covers the favourite flag too, which becomes "true" or
                // "false".
                QString want = it->value(key).toString();
                if (QByteArray(key) == "notes")
                    want.replace("\r\n", "\n");  // line ends inside a field come back as LF
                // The key is appended to both sides, so a failed comparison shows which field
                // differs.
                QCOMPARE(got.value(key).toString() + " (" + key + ")", want + " (" + key + ")");
            }
            QCOMPARE(got.value("is_deleted").toBool(), false);
        }
    }
};

KESTRUNE_TEST_MAIN(TestExport)

#include "test_export.moc"
