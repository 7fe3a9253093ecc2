// The vault file's layout, the start-up check with its upgrades, and the
// refusal of paths that are not vault files.
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtTest/QtTest>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString TS_DEFAULT = QStringLiteral("datetime('now', 'localtime')");

// Older layout: folders and credentials before accounts, nesting, icons and
// the recycle bin existed, and settings keyed by key alone.
const char *OLD_FOLDERS = "CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                          "color TEXT DEFAULT '#4B5563', created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')))";
// folder_id is declared here without a REFERENCES clause. That is why the upgraded table in
// olderFoldersAndCredentialsGainColumns shows a foreign key for user_id alone.
const char *OLD_CREDENTIALS =
    "CREATE TABLE credentials (id INTEGER PRIMARY KEY AUTOINCREMENT, service_name TEXT NOT NULL, "
    "username TEXT, email TEXT, password_blob BLOB, website TEXT, notes_blob BLOB, folder_id INTEGER, "
    "is_favourite BOOLEAN DEFAULT 0, created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "updated_at TIMESTAMP DEFAULT (datetime('now', 'localtime')))";
// Serves the older files as well as the later ones, since the columns equal those freshLayout
// expects of a new file. UNIQUE on email is what makes the "e-mail taken" case of masterVault a
// conflict; several NULL e-mails are still allowed by SQLite.
const char *CURRENT_USERS =
    "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, full_name TEXT, email TEXT UNIQUE, "
    "master_password_hash TEXT, vault_salt BLOB, is_active BOOLEAN DEFAULT 0, "
    "created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')))";
// A single-owner table that may hold several rows; is_registered tells which of them counts as an
// account when masterVault upgrades the file.
const char *MASTER_VAULT = "CREATE TABLE master_vault (id INTEGER PRIMARY KEY, full_name TEXT, email TEXT, "
                           "master_password_hash TEXT, vault_salt BLOB, is_registered BOOLEAN DEFAULT 0)";

// The layout before record history and fields, as files of it hold it.
const char *PLAIN_SCHEMA_INFO = "CREATE TABLE schema_info (version INTEGER PRIMARY KEY)";
// Differs from the present folders table by the missing uuid column only, so an upgrade of this
// layout should add that one column and leave the rest.
const char *PLAIN_FOLDERS =
    "CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, color TEXT DEFAULT '#4B5563', "
    "parent_id INTEGER, user_id INTEGER, icon TEXT DEFAULT 'folder.svg', "
    "created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "updated_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "FOREIGN KEY (parent_id) REFERENCES folders(id) ON DELETE CASCADE, "
    "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";
// SQLite accepts NULL in a composite primary key and treats NULLs as distinct, so settings rows
// without an account can exist under this key. The handover tests depend on that.
const char *PLAIN_SETTINGS = "CREATE TABLE settings (user_id INTEGER, key TEXT, value TEXT, PRIMARY KEY (user_id, key), "
                             "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";
// Lacks password_changed_at and uuid, the last two columns freshLayout expects. Both foreign keys
// are already declared here, unlike in OLD_CREDENTIALS.
const char *PLAIN_CREDENTIALS =
    "CREATE TABLE credentials (id INTEGER PRIMARY KEY AUTOINCREMENT, service_name TEXT NOT NULL, username TEXT, "
    "email TEXT, password_blob BLOB, website TEXT, notes_blob BLOB, folder_id INTEGER, user_id INTEGER, "
    "is_favourite BOOLEAN DEFAULT 0, is_deleted BOOLEAN DEFAULT 0, "
    "created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "updated_at TIMESTAMP DEFAULT (datetime('now', 'localtime')), "
    "FOREIGN KEY (folder_id) REFERENCES folders(id) ON DELETE SET NULL, "
    "FOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE)";

// Every value of every column the file's tables have now, exactly (type and
// bytes, as quote() spells them), table by table in rowid order.
QStringList exact_contents(const QString &path)
{
    QStringList out;
    // sqlite_sequence is SQLite's own bookkeeping for AUTOINCREMENT and is left out. Sorting by
    // name makes the result independent of the order in which the tables were created.
    for (const auto &t : query(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                                    "AND name != 'sqlite_sequence' ORDER BY name"))) {
        const QString table = t[0].toString();
        QStringList columns;
        // Column 1 of a table_info row is the column's name. Names cannot be bound as SQL
        // parameters, so table and column names are spliced into the text; they come from the
        // test's own files.
        for (const auto &c : query(path, QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            columns << QStringLiteral("quote(%1)").arg(c[1].toString());
        // quote() turns NULL into the text NULL, so joining with || cannot swallow a row: a bare
        // NULL would make the whole expression NULL. A row of 1, NULL and the bytes 00 FF reads
        // 1|NULL|X'00FF', and an empty blob stays distinct from NULL as X''.
        for (const auto &row :
             query(path, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(columns.join(" || '|' || "), table)))
            out << table + QLatin1Char(':') + row[0].toString();
    }
    return out;
}

// The same, of the given tables and columns only.
QStringList exact_contents(const QString &path, const QStringList &before_layout)
{
    // Takes the lines layout_of made before an upgrade, so columns and tables added since are
    // ignored. The output keeps the order of those lines, which is by table name as in the other
    // overload, so the two results can be compared directly.
    QStringList out;
    for (const QString &line : before_layout) {
        // The text before the first colon is the table, the rest its columns. "folders:id,name"
        // becomes SELECT quote(id) || '|' || quote(name) FROM folders ORDER BY rowid.
        const QString table = line.section(QLatin1Char(':'), 0, 0);
        const QStringList columns = line.section(QLatin1Char(':'), 1).split(QLatin1Char(','));
        QStringList quoted;
        for (const QString &c : columns)
            quoted << QStringLiteral("quote(%1)").arg(c);
        for (const auto &row :
             query(path, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(quoted.join(" || '|' || "), table)))
            out << table + QLatin1Char(':') + row[0].toString();
    }
    return out;
}

// "table:col,col,..." of each table of the file.
QStringList layout_of(const QString &path)
{
    // Must be taken before the file is opened by a DatabaseManager, or the added columns would be
    // listed too. Column order is kept as the table has it, so comparing two layouts also catches
    // a moved column.
    QStringList out;
    for (const auto &t : query(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                                    "AND name != 'sqlite_sequence' ORDER BY name"))) {
        QStringList columns;
        for (const auto &c : query(path, QStringLiteral("PRAGMA table_info(%1)").arg(t[0].toString())))
            columns << c[1].toString();
        out << t[0].toString() + QLatin1Char(':') + columns.join(QLatin1Char(','));
    }
    return out;
}

// Builds a file by plain SQL, without a DatabaseManager, so the first start on it meets the layout
// just as written. The statements run in list order: a table has to be created before rows go into
// it, and none of them needs a closing semicolon.
QString make_file(const QStringList &statements)
{
    const QString path = new_vault_path(QStringLiteral("old"));
    exec_sql(path, statements.join(QStringLiteral(";\n")));
    return path;
}

} // namespace

// Each test works on a path of its own. Constructing a DatabaseManager runs the check and any
// upgrade, after which the test reads the file through its path with plain SQL, so the
// expectations don't depend on what the manager itself reports. Where the file must be at rest
// before it is read or changed, an inner scope destroys the manager first. Slots ending in _data
// supply the rows for the slot of the same name.
class TestDbSchema : public QObject {
    Q_OBJECT

private slots:
    void freshFileHasTheTablesInOrder()
    {
        const QString path = new_vault_path();
        DatabaseManager mgr(path);
        // In a new file the rowid order of sqlite_master is the order of creation. sqlite_sequence
        // follows users because SQLite adds it with the first AUTOINCREMENT table, and schema_info
        // has no such key.
        const auto tables = query(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                                       "ORDER BY rowid"));
        QStringList names;
        for (const auto &r : tables)
            names << r[0].toString();
        QCOMPARE(names, (QStringList{"schema_info", "users", "sqlite_sequence", "folders", "settings",
                                     "credentials", "credential_history", "credential_fields"}));
        // Besides the tables and SQLite's automatic indexes for the keys:
        // the identity indexes and triggers, and the lookups of the extras.
        const auto others = query(path, QStringLiteral("SELECT type || ' ' || name FROM sqlite_master "
                                                       "WHERE type != 'table' AND name NOT LIKE 'sqlite_autoindex_%' "
                                                       "ORDER BY type, name"));
        QStringList other_names;
        for (const auto &r : others)
            other_names << r[0].toString();
        // Sorted by type first, so the indexes come before the triggers. An index or trigger added
        // to the schema has to be added here at its sorted place.
        QCOMPARE(other_names, (QStringList{"index idx_credential_fields_credential",
                                           "index idx_credential_history_credential", "index idx_credentials_uuid",
                                           "index idx_folders_uuid", "trigger credentials_identity",
                                           "trigger credentials_password_date", "trigger folders_identity"}));
        // The version is 1 here, and also in the file of upgradeKeepsEveryByte that still lacks
        // history and fields. The number alone therefore does not tell the two layouts apart.
        QCOMPARE(query(path, QStringLiteral("SELECT version FROM schema_info")),
                 (QList<QVariantList>{{QVariant(qlonglong(1))}}));
        // Creating the file must not create an account; that is left to register_vault.
        QCOMPARE(query_value(path, QStringLiteral("SELECT COUNT(*) FROM users")).toLongLong(), 0);
        QVERIFY(!mgr.is_vault_registered());
        QVERIFY(mgr.get_all_users().isEmpty());
    }

    // A column is spelled name|type|not null|default|place in the primary key, a foreign key
    // column->table.column|action on delete. The names given to addColumn have to match the QFETCH
    // names in freshLayout.
    void freshLayout_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("foreignKeys");
        // The not-null flag is 0 even for a primary key, because SQLite reports only a NOT NULL
        // that was written out.
        QTest::newRow("schema_info") << "schema_info" << QStringList{"version|INTEGER|0|NULL|1"} << QStringList{};
        QTest::newRow("users") << "users"
                               << QStringList{"id|INTEGER|0|NULL|1",
                                              "full_name|TEXT|0|NULL|0",
                                              "email|TEXT|0|NULL|0",
                                              "master_password_hash|TEXT|0|NULL|0",
                                              "vault_salt|BLOB|0|NULL|0",
                                              "is_active|BOOLEAN|0|0|0",
                                              "created_at|TIMESTAMP|0|" + TS_DEFAULT + "|0"}
                               << QStringList{};
        // Deleting a parent folder or the account takes the folder along, as both keys cascade. An
        // upgraded older file has the same columns in another order and without a default for
        // updated_at, so this list holds for new files only.
        QTest::newRow("folders") << "folders"
                                 << QStringList{"id|INTEGER|0|NULL|1",
                                                "name|TEXT|1|NULL|0",
                                                "color|TEXT|0|'#4B5563'|0",
                                                "parent_id|INTEGER|0|NULL|0",
                                                "user_id|INTEGER|0|NULL|0",
                                                "icon|TEXT|0|'folder.svg'|0",
                                                "created_at|TIMESTAMP|0|" + TS_DEFAULT + "|0",
                                                "updated_at|TIMESTAMP|0|" + TS_DEFAULT + "|0",
                                                "uuid|TEXT|0|NULL|0"}
                                 << QStringList{"parent_id->folders.id|CASCADE", "user_id->users.id|CASCADE"};
        // The last number is the place within the composite key: user_id is 1 and key is 2. Each
        // account can thus hold one row per key.
        QTest::newRow("settings") << "settings"
                                  << QStringList{"user_id|INTEGER|0|NULL|1", "key|TEXT|0|NULL|2",
                                                 "value|TEXT|0|NULL|0"}
                                  << QStringList{"user_id->users.id|CASCADE"};
        // Deleting a folder only clears folder_id and keeps the credential, while deleting the
        // account removes it. These are the 15 columns that emptyExistingFileBecomesAVault counts,
        // so a new column changes both tests.
        QTest::newRow("credentials") << "credentials"
                                     << QStringList{"id|INTEGER|0|NULL|1",
                                                    "service_name|TEXT|1|NULL|0",
                                                    "username|TEXT|0|NULL|0",
                                                    "email|TEXT|0|NULL|0",
                                                    "password_blob|BLOB|0|NULL|0",
                                                    "website|TEXT|0|NULL|0",
                                                    "notes_blob|BLOB|0|NULL|0",
                                                    "folder_id|INTEGER|0|NULL|0",
                                                    "user_id|INTEGER|0|NULL|0",
                                                    "is_favourite|BOOLEAN|0|0|0",
                                                    "is_deleted|BOOLEAN|0|0|0",
                                                    "created_at|TIMESTAMP|0|" + TS_DEFAULT + "|0",
                                                    "updated_at|TIMESTAMP|0|" + TS_DEFAULT + "|0",
                                                    "password_changed_at|TIMESTAMP|0|NULL|0",
                                                    "uuid|TEXT|0|NULL|0"}
                                     << QStringList{"folder_id->folders.id|SET NULL", "user_id->users.id|CASCADE"};
        // Past passwords go with their credential and with the account. Both ids are NOT NULL, so
        // no history row can exist without an owner, unlike rows in credentials or folders.
        QTest::newRow("credential_history")
            << "credential_history"
            << QStringList{"id|INTEGER|0|NULL|1", "credential_id|INTEGER|1|NULL|0", "user_id|INTEGER|1|NULL|0",
                           "password_blob|BLOB|0|NULL|0", "replaced_at|TIMESTAMP|0|" + TS_DEFAULT + "|0"}
            << QStringList{"credential_id->credentials.id|CASCADE", "user_id->users.id|CASCADE"};
        // Only the value is a blob; name and position are plain columns and must be present.
        // hidden defaults to 0.
        QTest::newRow("credential_fields")
            << "credential_fields"
            << QStringList{"id|INTEGER|0|NULL|1",        "credential_id|INTEGER|1|NULL|0", "user_id|INTEGER|1|NULL|0",
                           "position|INTEGER|1|NULL|0",  "name|TEXT|1|NULL|0",             "value_blob|BLOB|0|NULL|0",
                           "hidden|BOOLEAN|0|0|0"}
            << QStringList{"credential_id->credentials.id|CASCADE", "user_id->users.id|CASCADE"};
    }

    // The lists are compared in order, so a column that exists but stands at another position
    // fails as well.
    void freshLayout()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, foreignKeys);
        const QString path = new_vault_path();
        DatabaseManager mgr(path);
        QCOMPARE(table_info(path, table), columns);
        QCOMPARE(foreign_keys(path, table), foreignKeys);
    }

    void keysAreNeverReused()
    {
        const QString path = new_vault_path();
        DatabaseManager mgr(path);
        // The null QVariant stands for no account. The returned id is optional, hence the checks
        // before it is dereferenced.
        const auto first = mgr.add_folder(QStringLiteral("a"), QVariant());
        QVERIFY(first);
        mgr.delete_folder(*first);
        const auto second = mgr.add_folder(QStringLiteral("b"), QVariant());
        // This rests on AUTOINCREMENT. Without it SQLite takes the highest rowid plus one, and
        // with the only folder deleted the second would get the first one's id again, so a stale
        // reference could point at the wrong folder.
        QVERIFY(second && *second > *first);
    }

    void secondStartChangesNothing()
    {
        // The inner scope destroys the first manager before the file is read, so the bytes
        // compared are those left after it has closed. An account and a folder are written first
        // to have the second start meet real rows.
        const QString path = new_vault_path();
        {
            DatabaseManager mgr(path);
            const qint64 uid = mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
            mgr.add_folder(QStringLiteral("Work"), uid);
        }
        const QStringList before = schema_snapshot(path);
        const QByteArray bytes = read_file(path);
        DatabaseManager again(path);
        // Equal schema is not enough: a start that writes the same values again can still alter
        // bytes, such as the change counter in SQLite's header. Comparing the raw file catches
        // such needless writes.
        QCOMPARE(schema_snapshot(path), before);
        QCOMPARE(read_file(path), bytes);
        // The version row must not be inserted a second time on a later start.
        QCOMPARE(query_value(path, QStringLiteral("SELECT COUNT(*) FROM schema_info")).toLongLong(), 1);
    }

    void newFileIsOwnerOnly()
    {
        // With a mask of 022 a file created with the usual 0666 would end up as 0644. Fixing the
        // mask makes sure that 0600 comes from the manager and not from a strict mask in the
        // tester's shell.
        const mode_t old_mask = ::umask(022);
        const QString path = new_vault_path();
        DatabaseManager mgr(path);
        // The mask belongs to the whole process, so it is put back right after the last write and
        // before the comparisons, since a failing QCOMPARE leaves the function at once.
        mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        ::umask(old_mask);
        struct stat sb {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &sb), 0);
        // st_mode also holds the file type; the mask 0777 keeps just the permission bits.
        QCOMPARE(int(sb.st_mode & 0777), 0600);
    }

    // SQLite regards a file of zero bytes as an empty database, so it is accepted and filled. A
    // file that has content but is too short for a header is refused instead, as refusedPaths
    // shows.
    void emptyExistingFileBecomesAVault()
    {
        const QString path = new_vault_path();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        DatabaseManager mgr(path);
        QCOMPARE(table_info(path, QStringLiteral("credentials")).size(), 15);
    }

    // The kind decides what refusedPaths puts at the path: a directory, a file with the given
    // content, or nothing at all with an empty path.
    void refusedPaths_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("directory") << "dir" << QByteArray();
        QTest::newRow("text file") << "file" << QByteArray("name,password\nmail,hunter2\n");
        // Six bytes that match the beginning of the header. A check that compared only as many
        // bytes as the file has would let them through.
        QTest::newRow("shorter than a header") << "file" << QByteArray("SQLite");
        // SQLite's header is the 15 characters "SQLite format 3" and a NUL, 16 bytes in all. Here
        // the sixteenth byte is an exclamation mark, so the text matches and the header still does
        // not.
        QTest::newRow("header without its NUL") << "file" << QByteArray("SQLite format 3!and more bytes here");
        QTest::newRow("empty name") << "empty" << QByteArray();
    }

    void refusedPaths()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        // The file sits in a directory made for this row, so the listing at the end shows anything
        // that was left beside it.
        const QString dir = make_temp_dir(QStringLiteral("refused"));
        QString path;
        if (kind == QLatin1String("dir")) {
            path = dir + QStringLiteral("/vault.db");
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("file")) {
            path = dir + QStringLiteral("/vault.db");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
            f.close();
        }
        // The time is read before the attempt. Later a new QFileInfo is built for the comparison,
        // because an existing one may answer from its cache.
        const QFileInfo before(path);
        const QDateTime mtime = before.lastModified();
        // Only StorageError counts as a refusal; another exception type would leave the slot and
        // fail the test. QFAIL covers the case where the constructor returns normally.
        try {
            DatabaseManager mgr(path);
            QFAIL("the path was accepted");
        } catch (const StorageError &e) {
            // The wording is left open, but the message has to be longer than 10 bytes, so an
            // empty or token text does not pass.
            QVERIFY(QByteArray(e.what()).size() > 10);
        }
        if (kind == QLatin1String("file")) {
            // A refused file must keep both content and modification time, which also rules out a
            // rewrite with equal bytes.
            QCOMPARE(read_file(path), content);
            QCOMPARE(QFileInfo(path).lastModified(), mtime);
        }
        if (kind == QLatin1String("dir"))
            QVERIFY(QDir(path).isEmpty());
        // Nothing was written beside it either (no journal, no new file).
        if (kind != QLatin1String("empty"))
            QCOMPARE(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"vault.db"});
    }

    void missingDirectoryIsNotCreated()
    {
        // The parent exists and only the last directory is missing. The start must fail with
        // StorageError and not create the directory on the way.
        const QString dir = make_temp_dir(QStringLiteral("parent")) + QStringLiteral("/absent");
        QVERIFY_THROWS_EXCEPTION(StorageError, DatabaseManager(dir + QStringLiteral("/vault.db")));
        QVERIFY(!QFileInfo::exists(dir));
    }

    // ---- upgrades

    void masterVault_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("emailTaken");
        QTest::addColumn<int>("expectedUsers");
        QTest::newRow("registered, new e-mail") << true << false << 1;
        QTest::newRow("not registered") << false << false << 0;
        QTest::newRow("registered, e-mail taken") << true << true << 1;
    }

    void masterVault()
    {
        QFETCH(bool, registered);
        QFETCH(bool, emailTaken);
        QFETCH(int, expectedUsers);
        // The salt starts with a zero byte, so handling it as a C string would cut it to nothing.
        // It is bound as a parameter below and compared in full.
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const QString hash = QStringLiteral("$argon2id$v=19$m=65536,t=3,p=4$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo");
        QStringList sql{MASTER_VAULT};
        // Only this case has a users table beforehand. In the others the start has to create it
        // before the old owner can be moved in.
        if (emailTaken) {
            sql << CURRENT_USERS
                << "INSERT INTO users (full_name, email, master_password_hash) VALUES ('Kept', 'old@x', 'keep')";
        }
        const QString path = make_file(sql);
        // A row that is not registered comes first and must not be taken.
        query(path, QStringLiteral("INSERT INTO master_vault (full_name, email, master_password_hash, vault_salt, "
                                   "is_registered) VALUES ('Other', 'other@x', 'h', NULL, 0)"));
        // This row gets id 2, after the unregistered one with id 1, so an upgrade that simply took
        // the first row would pick the wrong owner.
        query(path,
              QStringLiteral("INSERT INTO master_vault (full_name, email, master_password_hash, vault_salt, "
                             "is_registered) VALUES (?, ?, ?, ?, ?)"),
              {QStringLiteral("Old Owner"), QStringLiteral("old@x"), hash, salt, qlonglong(registered ? 1 : 0)});

        DatabaseManager mgr(path);
        // The old table is gone in all three cases, also when nothing was taken from it.
        QCOMPARE(query_value(path, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'master_vault'"))
                     .toLongLong(),
                 0);
        const auto users = query(path, QStringLiteral("SELECT full_name, email, master_password_hash, vault_salt "
                                                      "FROM users"));
        QCOMPARE(users.size(), expectedUsers);
        // On a conflict the existing account wins whole: name and hash stay and the salt stays
        // NULL, with nothing merged in from the old owner.
        if (emailTaken)
            QCOMPARE(users[0], (QVariantList{QStringLiteral("Kept"), QStringLiteral("old@x"), QStringLiteral("keep"),
                                             QVariant()}));
        else if (registered)
            QCOMPARE(users[0], (QVariantList{QStringLiteral("Old Owner"), QStringLiteral("old@x"), hash, salt}));
    }

    void olderFoldersAndCredentialsGainColumns()
    {
        // The e-mails are inserted in reverse order, so b@x has id 1 and a@x id 2. An upgrade that
        // gave old rows to the lowest id would fail below.
        const QString path = make_file({CURRENT_USERS, OLD_FOLDERS, OLD_CREDENTIALS,
                                        "INSERT INTO users (email) VALUES ('b@x')",
                                        "INSERT INTO users (email) VALUES ('a@x')",
                                        "INSERT INTO folders (name) VALUES ('Old')",
                                        "INSERT INTO credentials (service_name, folder_id) VALUES ('svc', 1)"});
        DatabaseManager mgr(path);
        // The added columns stand after the old ones. updated_at has no default here, unlike in a
        // new file: SQLite's ADD COLUMN does not accept an expression default for a table that
        // holds rows.
        QCOMPARE(table_info(path, QStringLiteral("folders")),
                 (QStringList{"id|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0", "color|TEXT|0|'#4B5563'|0",
                              "created_at|TIMESTAMP|0|" + TS_DEFAULT + "|0", "user_id|INTEGER|0|NULL|0",
                              "parent_id|INTEGER|0|NULL|0", "icon|TEXT|0|'folder.svg'|0",
                              "updated_at|TIMESTAMP|0|NULL|0", "uuid|TEXT|0|NULL|0"}));
        // Only the added user_id brings a foreign key; parent_id gets none.
        QCOMPARE(foreign_keys(path, QStringLiteral("folders")), QStringList{"user_id->users.id|CASCADE"});
        const QStringList creds = table_info(path, QStringLiteral("credentials"));
        // The last four columns are the added ones; what stands before them is the old table as it
        // was.
        QCOMPARE(creds.mid(creds.size() - 4), (QStringList{"is_deleted|BOOLEAN|0|0|0", "user_id|INTEGER|0|NULL|0",
                                                           "password_changed_at|TIMESTAMP|0|NULL|0",
                                                           "uuid|TEXT|0|NULL|0"}));
        QCOMPARE(foreign_keys(path, QStringLiteral("credentials")), QStringList{"user_id->users.id|CASCADE"});

        // Old rows: top level, default icon, no update time; not recycled;
        // both given to the account whose e-mail sorts first (id 2).
        const auto folders = mgr.get_all_folders(2);
        QCOMPARE(folders.size(), 1);
        const QVariantMap f = folders[0].toMap();
        QCOMPARE(f.value("icon").toString(), QStringLiteral("folder.svg"));
        QVERIFY(f.value("updated_at").isNull());
        QVERIFY(f.value("parent_id").isNull());
        // The old credential still points at folder 1, so the folder counts one item and the
        // record resolves the folder's name. Both rows must have gone to the same account for this
        // to hold.
        QCOMPARE(f.value("item_count").toLongLong(), 1);
        const auto credsList = to_records(mgr.get_all_credentials(2));
        QCOMPARE(credsList.size(), 1);
        QCOMPARE(credsList[0].toMap().value("is_deleted"), QVariant(false));
        QCOMPARE(credsList[0].toMap().value("folder").toString(), QStringLiteral("Old"));
        // Account 1 sees nothing, which shows the rows were given to one account and not shared.
        QVERIFY(to_records(mgr.get_all_credentials(1)).isEmpty());

        // And the check is stable on the upgraded file.
        const QStringList snap = schema_snapshot(path);
        DatabaseManager again(path);
        QCOMPARE(schema_snapshot(path), snap);
    }

    // A file of an earlier layout gains the extension in place, after the
    // pre-upgrade copy: every value that was there stays, type and bytes.
    void upgradeKeepsEveryByte_data()
    {
        QTest::addColumn<QStringList>("statements");
        // The values are picked to expose conversions: blobs with zero bytes, text in a blob
        // column, an empty blob beside NULLs, a NULL where the column has a default, and fixed old
        // dates. The 42 is stored as the text '42' through the column's TEXT affinity.
        QTest::newRow("layout before accounts")
            << QStringList{CURRENT_USERS, OLD_FOLDERS, OLD_CREDENTIALS,
                           "INSERT INTO users (email, vault_salt) VALUES ('b@x', X'00FF10')",
                           "INSERT INTO folders (name, color, created_at) VALUES ('Old', NULL, '1999-12-31 23:59:59')",
                           "INSERT INTO credentials (service_name, username, password_blob, notes_blob, folder_id, "
                           "created_at, updated_at) VALUES ('svc ✓', 42, X'00010203FF', 'text token', 1, "
                           "'2001-01-01 00:00:00', '2002-02-02 02:02:02')",
                           "INSERT INTO credentials (service_name, email, password_blob, updated_at) "
                           "VALUES ('two', 'a@b', X'', NULL)"};
        // Each row that can name an account names an existing one. user_id belongs to this layout
        // and is compared, so a row without an account would be handed over at the start and show
        // up as a difference. Nested and equally named folders, a recycled record and a quote in a
        // name are covered too.
        QTest::newRow("layout before history and fields")
            << QStringList{PLAIN_SCHEMA_INFO, CURRENT_USERS, PLAIN_FOLDERS, PLAIN_SETTINGS, PLAIN_CREDENTIALS,
                           "INSERT INTO schema_info VALUES (1)",
                           "INSERT INTO users (full_name, email, master_password_hash, vault_salt) "
                           "VALUES ('Ada', 'a@x', '$argon2id$v=19$m=1,t=1,p=1$abc$def', X'0102030405060708090A0B0C0D0E0F10')",
                           "INSERT INTO users (email) VALUES ('b@x')",
                           "INSERT INTO folders (name, user_id, created_at, updated_at) "
                           "VALUES ('Work', 1, '2010-01-01 00:00:00', '2011-01-01 00:00:00')",
                           "INSERT INTO folders (name, user_id, parent_id) VALUES ('Team', 1, 1)",
                           "INSERT INTO folders (name, user_id) VALUES ('Work', 2)",
                           "INSERT INTO settings VALUES (1, 'auto_lock_timer', '5 minutes'), (2, 'pin_code', NULL)",
                           "INSERT INTO credentials (service_name, username, password_blob, notes_blob, folder_id, "
                           "user_id, is_favourite, created_at, updated_at) VALUES ('Mail', 'ada', X'A1B2C3', X'', 2, 1, "
                           "1, '2012-03-04 05:06:07', '2013-03-04 05:06:07')",
                           "INSERT INTO credentials (service_name, user_id, is_deleted, updated_at, website) "
                           "VALUES ('Binned', 1, 1, '2014-01-01 00:00:00', 3.5)",
                           "INSERT INTO credentials (service_name, user_id, password_blob) VALUES ('Bob''s', 2, 'tok')"};
    }
    void upgradeKeepsEveryByte()
    {
        QFETCH(QStringList, statements);
        const QString path = make_file(statements);
        // Layout and contents are taken before the first start; they are the reference for the
        // upgraded file and for the copy.
        const QStringList layout = layout_of(path);
        const QStringList before = exact_contents(path);
        // Guards the comparisons below: if the file could not be read or had no rows, two empty
        // lists would compare as equal.
        QVERIFY(!before.isEmpty());
        {
            DatabaseManager mgr(path);
        }
        // Restricted to the old columns, since the upgrade adds others. For the layout before
        // accounts this also leaves out the user_id that the rows receive.
        QCOMPARE(exact_contents(path, layout), before);

        // The copy taken first holds the file as it was.
        const QDir backups(QFileInfo(path).dir().filePath(QStringLiteral("backups")));
        const QStringList copies = backups.entryList({QStringLiteral("*-pre-upgrade-*.db")}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = backups.filePath(copies.first());
        // The full overload is used here on purpose: a copy taken after the upgrade would contain
        // the added columns and differ.
        QCOMPARE(exact_contents(copy), before);
        QCOMPARE(layout_of(copy), layout);

        // The password date is the row's last write; every record has an
        // identity of its own.
        QCOMPARE(query_value(path, QStringLiteral("SELECT COUNT(*) FROM credentials "
                                                  "WHERE password_changed_at IS NOT updated_at")).toLongLong(), 0);
        // Exactly 32 lower-case hex digits, without hyphens or braces. A NULL would read as an
        // empty string and fail the match.
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        for (const char *table : {"credentials", "folders"}) {
            const auto rows = query(path, QStringLiteral("SELECT uuid FROM %1").arg(table));
            // The set drops repeats, so two rows sharing an identity give 1 against 2 and fail.
            // Uniqueness is checked within each table, not across the two.
            QSet<QString> seen;
            for (const auto &r : rows) {
                QVERIFY2(hex.match(r[0].toString()).hasMatch(), qPrintable(r[0].toString()));
                seen.insert(r[0].toString());
            }
            QCOMPARE(seen.size(), rows.size());
        }
        // The upgrade itself must not look like a password change and leave history rows behind.
        QCOMPARE(query_value(path, "SELECT COUNT(*) FROM credential_history").toLongLong(), 0);
        QCOMPARE(query_value(path, "SELECT COUNT(*) FROM credential_fields").toLongLong(), 0);

        // Upgraded once: the next start changes nothing and copies nothing.
        const QStringList snap = schema_snapshot(path);
        // Taken with all present columns, so identities and password dates are included: a start
        // that generated them anew would differ.
        const QStringList after = exact_contents(path);
        {
            DatabaseManager again(path);
        }
        QCOMPARE(schema_snapshot(path), snap);
        QCOMPARE(exact_contents(path), after);
        QCOMPARE(backups.entryList({QStringLiteral("*-pre-upgrade-*.db")}, QDir::Files).size(), 1);
    }

    void accountlessRowsGoToFirstEmail_data()
    {
        QTest::addColumn<QVariantList>("emails"); // inserted in this order, ids 1..n
        QTest::addColumn<qlonglong>("owner");
        QTest::newRow("lowest id is not the owner") << QVariantList{"b@x", "a@x"} << qlonglong(2);
        // SQLite sorts NULL before any text in ascending order, so the account without an e-mail,
        // id 2, becomes the owner.
        QTest::newRow("NULL sorts first") << QVariantList{"a@x", QVariant()} << qlonglong(2);
        // By bytes 'B' is 0x42 and 'a' is 0x61, so B@x comes first. A comparison that ignored case
        // would choose id 1.
        QTest::newRow("byte order: capitals first") << QVariantList{"a@x", "B@x"} << qlonglong(2);
        // The accented letter begins with the byte 0xC3 in UTF-8, after 'z' at 0x7A. A
        // locale-aware order would usually put it before z and choose id 1.
        QTest::newRow("byte order: non-ASCII last") << QVariantList{"\u00e9@x", "z@x"} << qlonglong(2);
        QTest::newRow("single account") << QVariantList{"only@x"} << qlonglong(1);
    }

    void accountlessRowsGoToFirstEmail()
    {
        QFETCH(QVariantList, emails);
        QFETCH(qlonglong, owner);
        const QString path = new_vault_path();
        {
            // The first start only creates the tables. The accounts and loose rows are added
            // behind its back, and the second start below has to hand the rows over although no
            // upgrade is due.
            DatabaseManager mgr(path);
        }
        for (const QVariant &e : emails)
            query(path, QStringLiteral("INSERT INTO users (email) VALUES (?)"), {e});
        // Rows without account, and one that already has an account.
        exec_sql(path, QStringLiteral("INSERT INTO folders (name) VALUES ('loose');"
                                      "INSERT INTO credentials (service_name) VALUES ('loose');"
                                      "INSERT INTO credentials (service_name, user_id) VALUES ('mine', 1);"
                                      "INSERT INTO settings (user_id, key, value) VALUES (NULL, 'theme', 'dark');"));
        DatabaseManager mgr(path);
        QCOMPARE(query_value(path, QStringLiteral("SELECT user_id FROM folders WHERE name = 'loose'")).toLongLong(),
                 owner);
        QCOMPARE(query_value(path, QStringLiteral("SELECT user_id FROM credentials WHERE service_name = 'loose'"))
                     .toLongLong(),
                 owner);
        // A row that already names an account keeps it, even where the owner of the loose rows is
        // account 2.
        QCOMPARE(query_value(path, QStringLiteral("SELECT user_id FROM credentials WHERE service_name = 'mine'"))
                     .toLongLong(),
                 1);
        QCOMPARE(mgr.get_setting(owner, QStringLiteral("theme")), std::optional<QString>(QStringLiteral("dark")));
    }

    void settingsKeyedByKeyAloneWithoutAccount()
    {
        // There is no users table and no user_id column, so the key has to be rebuilt as (user_id,
        // key) before an account exists to fill it.
        const QString path = make_file({"CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)",
                                        "INSERT INTO settings VALUES ('theme', 'dark')",
                                        "INSERT INTO settings VALUES ('pin_code', 'stale')"});
        {
            DatabaseManager mgr(path);
            QCOMPARE(table_info(path, QStringLiteral("settings")),
                     (QStringList{"user_id|INTEGER|0|NULL|1", "key|TEXT|0|NULL|2", "value|TEXT|0|NULL|0"}));
            QCOMPARE(foreign_keys(path, QStringLiteral("settings")), QStringList{"user_id->users.id|CASCADE"});
            // No account yet: the rows wait without one.
            QCOMPARE(query(path, QStringLiteral("SELECT user_id, key, value FROM settings ORDER BY key")),
                     (QList<QVariantList>{{QVariant(), "pin_code", "stale"}, {QVariant(), "theme", "dark"}}));
            // The account is created after this manager's check has run, so the old rows stay
            // without an owner until the next start.
            mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        }
        // The next start hands them over; where the account already has the
        // key (pin_code from registration) its own row stays.
        DatabaseManager mgr(path);
        QCOMPARE(mgr.get_setting(1, QStringLiteral("theme")), std::optional<QString>(QStringLiteral("dark")));
        // The optional holds an empty string, not nothing: the row from registration exists and is
        // empty. The old value 'stale' must not replace it.
        QCOMPARE(mgr.get_setting(1, QStringLiteral("pin_code")), std::optional<QString>(QString()));
        QCOMPARE(query_value(path, QStringLiteral("SELECT COUNT(*) FROM settings WHERE user_id IS NULL")).toLongLong(),
                 0);
        // That is theme and ten other rows, with pin_code among them once. A 'stale' row that had
        // been kept beside it would make twelve.
        QCOMPARE(query_value(path, QStringLiteral("SELECT COUNT(*) FROM settings")).toLongLong(), 11);
    }

    void settingsKeyedByKeyAloneWithAccounts()
    {
        // user_id exists here but is not part of the key, so the table still needs the rebuild. It
        // has no foreign key, which is how a row for the missing account 7 can be in it.
        const QString path = make_file({CURRENT_USERS,
                                        "CREATE TABLE settings (user_id INTEGER, key TEXT PRIMARY KEY, value TEXT)",
                                        "INSERT INTO users (email) VALUES ('a@x')",
                                        "INSERT INTO settings VALUES (1, 'lock_on_minimize', '0')",
                                        "INSERT INTO settings VALUES (NULL, 'theme', 'dark')",
                                        // names an account that is gone: dropped, never handed over
                                        "INSERT INTO settings VALUES (7, 'pin_wrapped_mp', 'secret')"});
        DatabaseManager mgr(path);
        QCOMPARE(table_info(path, QStringLiteral("settings")),
                 (QStringList{"user_id|INTEGER|0|NULL|1", "key|TEXT|0|NULL|2", "value|TEXT|0|NULL|0"}));
        // An account is present from the start, so rebuild and handover both happen in this one
        // start: the theme row without an account goes to account 1, and its existing row stays as
        // it was.
        QCOMPARE(query(path, QStringLiteral("SELECT user_id, key, value FROM settings ORDER BY key")),
                 (QList<QVariantList>{{qlonglong(1), "lock_on_minimize", "0"}, {qlonglong(1), "theme", "dark"}}));
        // The rebuild must not leave a table of this name behind.
        QCOMPARE(query_value(path, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings_old'"))
                     .toLongLong(),
                 0);
    }

    void duplicateAccountlessKeysKeepTheLastWritten()
    {
        // A key-value table without any key can hold one key twice.
        const QString path = make_file({CURRENT_USERS, "CREATE TABLE settings (key TEXT, value TEXT)",
                                        "INSERT INTO users (email) VALUES ('a@x')",
                                        "INSERT INTO settings VALUES ('theme', 'light')",
                                        "INSERT INTO settings VALUES ('theme', 'dark')"});
        DatabaseManager mgr(path);
        QCOMPARE(query(path, QStringLiteral("SELECT user_id, key, value FROM settings")),
                 (QList<QVariantList>{{qlonglong(1), "theme", "dark"}}));
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in a source file: its
// generated code has to see the class definition.
KESTRUNE_TEST_MAIN(TestDbSchema)
#include "test_db_schema.moc"
