// Credentials and folders on a real vault file, with the real field encryption.
#include "database/db_manager.h"
#include "database/db_test_support.h"
#include "services/encryption_service.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;
using namespace kestrune::test;

namespace {

const QString OLD_TIME = QStringLiteral("2000-01-01 00:00:00");

// An account whose vault salt is NULL, so the current service made by
// initialize_encryption(password) (fallback salt) is the right one for it.
struct Vault {
    QString path = new_vault_path();
    DatabaseManager mgr{path};
    qint64 uid = 0;
    Vault()
    {
        uid = mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("master"));
        exec_sql(path, QStringLiteral("UPDATE users SET vault_salt = NULL"));
    }
    QVariantMap record(qint64 id)
    {
        for (const QVariant &r : to_records(mgr.get_all_credentials(uid)))
            if (r.toMap().value("id").toString() == QString::number(id))
                return r.toMap();
        return {};
    }
    void age(const char *table, qint64 id)
    {
        query(path, QStringLiteral("UPDATE %1 SET updated_at = ? WHERE id = ?").arg(table), {OLD_TIME, id});
    }
};

QVariantMap cred(const QString &service, const QString &password = QString(), const QString &notes = QString())
{
    QVariantMap m{{"service_name", service}};
    if (!password.isNull())
        m.insert("password", password);
    if (!notes.isNull())
        m.insert("notes", notes);
    return m;
}

} // namespace

class TestVaultStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initialize_encryption(QStringLiteral("master")); } // key derived once
    void init()
    {
        if (!get_encryption_service())
            initialize_encryption(QStringLiteral("master"));
    }

    void recordShape()
    {
        Vault v;
        const auto folder = v.mgr.add_folder(QStringLiteral("Work"), v.uid);
        QVariantMap data = cred(QStringLiteral("Mail"), QStringLiteral("p\u00e4ss"), QStringLiteral("n"));
        data.insert("username", QStringLiteral("ada"));
        data.insert("folder", QStringLiteral("Work"));
        data.insert("favourite", true);
        data.insert("unknown_key", QStringLiteral("ignored"));
        const auto id = v.mgr.add_credential(data, v.uid);
        QVERIFY(id);
        const QVariantMap r = v.record(*id);
        QCOMPARE(r.keys(), (QStringList{"created_at", "email", "favourite", "folder", "folder_id", "folder_name", "id",
                                        "is_deleted", "is_favourite", "notes", "notes_blob", "password",
                                        "password_blob", "service_name", "updated_at", "user_id", "username",
                                        "website"}));
        QCOMPARE(r.value("id"), QVariant(QString::number(*id)));
        QCOMPARE(r.value("service_name"), QVariant(QStringLiteral("Mail")));
        QCOMPARE(r.value("username"), QVariant(QStringLiteral("ada")));
        QVERIFY(r.value("email").isNull());
        QVERIFY(r.value("website").isNull());
        QCOMPARE(r.value("folder_id").toLongLong(), *folder);
        QCOMPARE(r.value("folder_name"), QVariant(QStringLiteral("Work")));
        QCOMPARE(r.value("folder"), QVariant(QStringLiteral("Work")));
        QCOMPARE(r.value("user_id"), QVariant(qlonglong(v.uid)));
        QCOMPARE(r.value("is_favourite"), QVariant(qlonglong(1)));
        QCOMPARE(r.value("favourite"), QVariant(true));
        QCOMPARE(r.value("is_deleted"), QVariant(false));
        QCOMPARE(r.value("password"), QVariant(QStringLiteral("p\u00e4ss")));
        QCOMPARE(r.value("notes"), QVariant(QStringLiteral("n")));
        QCOMPARE(r.value("created_at"), r.value("updated_at"));
        // Blobs are the stored tokens, unchanged.
        const auto stored = query(v.path, QStringLiteral("SELECT password_blob, notes_blob FROM credentials"));
        QCOMPARE(r.value("password_blob"), stored[0][0]);
        QCOMPARE(r.value("notes_blob"), stored[0][1]);
        QCOMPARE(r.value("password_blob").metaType().id(), int(QMetaType::QByteArray));
        QCOMPARE(r.value("password_blob").toByteArray().size(), 100);
    }

    // Every text of a listed row comes back exactly as it was added, beside
    // a second credential whose texts share no bytes with it.
    void listedTextsRoundTrip_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("notes");
        QTest::newRow("ascii") << "Mail" << "ada" << "Tr0ub4dor&3" << "a note";
        QTest::newRow("non-ascii") << "Bänk 漢字" << "élève" << "päß"
                                   << "👩🏽‍💻";
        QTest::newRow("leading U+FEFF in secrets is kept") << "svc" << "u" << "﻿pw" << "﻿note";
        QTest::newRow("notes past the stack room") << "svc" << "u" << "pw" << QString(3000, QChar(0x00e9));
        QTest::newRow("no notes") << "svc" << "" << "pw" << "";
    }
    void listedTextsRoundTrip()
    {
        QFETCH(QString, service);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, notes);
        Vault v;
        QVariantMap data = cred(service, password, notes);
        data.insert("username", username);
        const auto id = v.mgr.add_credential(data, v.uid);
        const auto other = v.mgr.add_credential(cred(QStringLiteral("Other"), QStringLiteral("x"), QStringLiteral("y")),
                                                v.uid);
        QVERIFY(id && other);
        CredentialRows rows = v.mgr.get_all_credentials(v.uid);
        QCOMPARE(rows.size(), 2);
        // A copy shares the buffer; dropping the original leaves it intact.
        const CredentialRow copy = rows.front();
        rows.clear();
        QCOMPARE(copy.service_name(), service);
        QCOMPARE(copy.username(), username);
        QCOMPARE(copy.password(), password);
        QCOMPARE(copy.notes(), notes);
        QCOMPARE(copy.created_at(), copy.updated_at());
        const QVariantMap r = copy.to_record();
        QCOMPARE(r.value("password").toString(), password);
        QCOMPARE(r.value("notes").toString(), notes);
        QCOMPARE(r.value("password_blob"), query_value(v.path, QStringLiteral("SELECT password_blob FROM credentials "
                                                                              "WHERE id = ?"),
                                                       {*id}));
    }

    // Rows of one listing share a few buffers: each reads back its own
    // texts and tokens, also across buffers and once the others are gone.
    void manyRowsReadBackTheirOwnTexts()
    {
        Vault v;
        const int n = 60;  // some 600 bytes of tokens each: several buffers
        for (int i = 0; i < n; ++i) {
            QVariantMap data = cred(QStringLiteral("svc %1").arg(i), QStringLiteral("pw %1").arg(i),
                                    QString(300, QChar('a' + i % 26)));
            data.insert("username", i % 3 ? QVariant(QStringLiteral("u%1").arg(i)) : QVariant());
            QVERIFY(v.mgr.add_credential(data, v.uid));
        }
        CredentialRows rows = v.mgr.get_all_credentials(v.uid);
        QCOMPARE(rows.size(), n);
        const CredentialRow last = rows.back();
        const CredentialRow first = rows.front();
        for (int i = 0; i < n; ++i) {
            const CredentialRow &r = rows.at(i);
            QCOMPARE(r.service_name(), QStringLiteral("svc %1").arg(i));
            QCOMPARE(r.username(), i % 3 ? QStringLiteral("u%1").arg(i) : QString());
            QCOMPARE(r.password(), QStringLiteral("pw %1").arg(i));
            QCOMPARE(r.notes(), QString(300, QChar('a' + i % 26)));
        }
        rows.clear();
        QCOMPARE(first.password(), QStringLiteral("pw 0"));
        QCOMPARE(last.notes(), QString(300, QChar('a' + (n - 1) % 26)));
    }

    // A listing given the previous one shares the rows whose stored bytes
    // are unchanged, and reads every other row afresh: either way it equals
    // a listing made from nothing. Rows hold no decrypted text, so the key
    // they were listed under does not matter.
    void reloadSharesOnlyUnchangedRows_data()
    {
        QTest::addColumn<QString>("change");  // SQL, or "key:" and what happens to the key
        QTest::addColumn<bool>("shared");
        QTest::newRow("nothing changed") << "" << true;
        QTest::newRow("username edited") << "UPDATE credentials SET username = 'z'" << false;
        QTest::newRow("empty username made NULL") << "UPDATE credentials SET username = NULL" << false;
        QTest::newRow("notes token replaced") << "UPDATE credentials SET notes_blob = password_blob" << false;
        QTest::newRow("favourite toggled") << "UPDATE credentials SET is_favourite = 1" << false;
        QTest::newRow("folder renamed") << "UPDATE folders SET name = 'Renamed'" << false;
        QTest::newRow("text in a number column") << "UPDATE credentials SET is_favourite = 'no'" << false;
        QTest::newRow("another key") << "key:other" << true;
        QTest::newRow("listed while locked") << "key:locked before" << true;
    }
    void reloadSharesOnlyUnchangedRows()
    {
        QFETCH(QString, change);
        QFETCH(bool, shared);
        Vault v;
        QVERIFY(v.mgr.add_folder(QStringLiteral("Work"), v.uid));
        QVariantMap data = cred(QStringLiteral("Mail"), QStringLiteral("pw"), QStringLiteral("n"));
        data.insert("username", QString(""));
        data.insert("folder", QStringLiteral("Work"));
        QVERIFY(v.mgr.add_credential(data, v.uid));
        if (change == "key:locked before")
            clear_encryption();
        const CredentialRows before = v.mgr.get_all_credentials(v.uid);
        if (change == "key:other")
            initialize_encryption(QStringLiteral("not the master password"));
        else if (change.startsWith("key:"))
            initialize_encryption(QStringLiteral("master"));
        else if (!change.isEmpty())
            exec_sql(v.path, change);
        const CredentialRows after = v.mgr.get_all_credentials(v.uid, before);
        const CredentialRows fresh = v.mgr.get_all_credentials(v.uid);
        initialize_encryption(QStringLiteral("master"));
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.front().shares_texts_with(before.front()), shared);
        QCOMPARE(after.front().to_record(), fresh.front().to_record());
    }

    void lockedAndUnlocked()
    {
        Vault v;
        const auto with_pw = v.mgr.add_credential(cred(QStringLiteral("a"), QStringLiteral("pw")), v.uid);
        const auto empty = v.mgr.add_credential(cred(QStringLiteral("b")), v.uid);
        QCOMPARE(type_of(v.path, "credentials", "password_blob", *empty), QStringLiteral("blob"));
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT length(password_blob) FROM credentials WHERE id = ?"),
                             {*empty})
                     .toLongLong(),
                 0);
        clear_encryption();
        QCOMPARE(v.record(*with_pw).value("password"), QVariant(QStringLiteral("[Locked]")));
        QCOMPARE(v.record(*with_pw).value("notes"), QVariant(QString()));
        QCOMPARE(v.record(*empty).value("password"), QVariant(QString()));
        initialize_encryption(QStringLiteral("master"));
        QCOMPARE(v.record(*with_pw).value("password"), QVariant(QStringLiteral("pw")));
        QCOMPARE(v.record(*empty).value("password"), QVariant(QString()));
    }

    void storedTokenVariants()
    {
        Vault v;
        const QByteArray token = get_encryption_service()->encrypt(QStringLiteral("secret"));
        // Kept as TEXT, as NULL, and a token made under another key.
        query(v.path,
              QStringLiteral("INSERT INTO credentials (id, service_name, user_id, password_blob, notes_blob) "
                             "VALUES (1, 's', ?, ?, NULL)"),
              {v.uid, QString::fromLatin1(token)});
        EncryptionService other(QStringLiteral("other"), fallback_salt());
        query(v.path,
              QStringLiteral("INSERT INTO credentials (id, service_name, user_id, password_blob, notes_blob) "
                             "VALUES (2, 's', ?, ?, ?)"),
              {v.uid, other.encrypt(QStringLiteral("x")), token});
        QCOMPARE(type_of(v.path, "credentials", "password_blob", 1), QStringLiteral("text"));
        const QVariantMap text = v.record(1);
        QCOMPARE(text.value("password"), QVariant(QStringLiteral("secret")));
        QCOMPARE(text.value("notes"), QVariant(QString()));
        QVERIFY(text.value("notes_blob").isNull());
        const QVariantMap wrong = v.record(2);
        QCOMPARE(wrong.value("password"), QVariant(QStringLiteral("[Decryption Failed]")));
        QCOMPARE(wrong.value("notes"), QVariant(QStringLiteral("secret")));
    }

    // Values as stored, whatever their storage type: the column types do not
    // bind what a file may hold, and empty is not NULL.
    void storedValuesAsRead_data()
    {
        QTest::addColumn<QString>("assignment");  // SET clause for credential 1
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("integer created_at") << "created_at = 1700000000" << "created_at"
                                            << QVariant(qlonglong(1700000000));
        QTest::newRow("real updated_at") << "updated_at = 1.5" << "updated_at" << QVariant(1.5);
        QTest::newRow("blob service_name") << "service_name = X'4142'" << "service_name"
                                           << QVariant(QByteArray("AB"));
        QTest::newRow("text folder_id") << "folder_id = 'none'" << "folder_id" << QVariant(QStringLiteral("none"));
        QTest::newRow("text folder_id has no folder") << "folder_id = 'none'" << "folder"
                                                      << QVariant(QStringLiteral("No Folder"));
        QTest::newRow("text is_favourite") << "is_favourite = 'yes'" << "is_favourite"
                                           << QVariant(QStringLiteral("yes"));
        QTest::newRow("NULL is_favourite") << "is_favourite = NULL" << "is_favourite" << QVariant();
        QTest::newRow("NULL is_deleted is false") << "is_deleted = NULL" << "is_deleted" << QVariant(false);
        QTest::newRow("empty username") << "username = ''" << "username" << QVariant(QString(""));
        QTest::newRow("NULL username") << "username = NULL" << "username" << QVariant();
        QTest::newRow("empty token") << "password_blob = X''" << "password_blob" << QVariant(QByteArray(""));
        QTest::newRow("empty token, empty password") << "password_blob = X''" << "password" << QVariant(QString());
    }
    void storedValuesAsRead()
    {
        QFETCH(QString, assignment);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        Vault v;
        const auto id = v.mgr.add_credential(cred(QStringLiteral("s"), QStringLiteral("pw")), v.uid);
        QVERIFY(id);
        // A damaged folder reference is the point of one case.
        exec_sql(v.path, QStringLiteral("PRAGMA foreign_keys = OFF; UPDATE credentials SET %1").arg(assignment));
        const QVariantMap r = v.record(*id);
        QCOMPARE(r.size(), 18);
        const QVariant got = r.value(key);
        QCOMPARE(got.metaType(), expected.metaType());
        QCOMPARE(got.isNull(), expected.isNull());
        QCOMPARE(got, expected);
    }

    void addWhileLockedStoresNothing()
    {
        Vault v;
        v.mgr.add_folder(QStringLiteral("Work"), v.uid);
        clear_encryption();
        QVariantMap data = cred(QStringLiteral("s"), QStringLiteral("pw"));
        data.insert("folder", QStringLiteral("Work"));
        QVERIFY(!v.mgr.add_credential(data, v.uid));
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM credentials")).toLongLong(), 0);
    }

    void addFailuresPassOn()
    {
        Vault v;
        QVERIFY_THROWS_EXCEPTION(std::exception, v.mgr.add_credential(QVariantMap{{"password", "x"}}, v.uid));
        QVERIFY_THROWS_EXCEPTION(std::exception, v.mgr.add_credential(cred(QStringLiteral("s")), v.uid + 7));
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT COUNT(*) FROM credentials")).toLongLong(), 0);
    }

    void folderByName_data()
    {
        QTest::addColumn<QVariant>("folder");
        QTest::addColumn<QString>("expected"); // folder name chosen, or "" for none
        QTest::newRow("absent") << QVariant() << "";
        QTest::newRow("empty") << QVariant(QString()) << "";
        QTest::newRow("No Folder is not chosen by name") << QVariant(QStringLiteral("No Folder")) << "";
        QTest::newRow("unknown name") << QVariant(QStringLiteral("Nope")) << "";
        QTest::newRow("exact name, lower id of two") << QVariant(QStringLiteral("Twin")) << "Twin#1";
        QTest::newRow("case matters") << QVariant(QStringLiteral("twin")) << "";
        QTest::newRow("another account's folder") << QVariant(QStringLiteral("Theirs")) << "";
    }

    void folderByName()
    {
        QFETCH(QVariant, folder);
        QFETCH(QString, expected);
        Vault v;
        const qint64 other = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
        v.mgr.add_folder(QStringLiteral("Theirs"), other);
        v.mgr.add_folder(QStringLiteral("No Folder"), v.uid);
        const auto twin1 = v.mgr.add_folder(QStringLiteral("Twin"), v.uid);
        const auto twin2 = v.mgr.add_folder(QStringLiteral("Twin"), v.uid);
        QVERIFY(twin1 && twin2 && *twin2 > *twin1);
        QVariantMap data = cred(QStringLiteral("s"));
        if (folder.isValid())
            data.insert("folder", folder);
        const QVariantMap r = v.record(*v.mgr.add_credential(data, v.uid));
        if (expected.isEmpty()) {
            QVERIFY(r.value("folder_id").isNull());
            QCOMPARE(r.value("folder"), QVariant(QStringLiteral("No Folder")));
        } else {
            QCOMPARE(r.value("folder_id").toLongLong(), *twin1);
        }
    }

    void missingFolderReadsNoFolder()
    {
        Vault v;
        // folder_id naming no folder (as left by an older layout without the
        // key); a raw connection has foreign keys off.
        {
            SQLite::Database raw(v.path.toStdString(), SQLite::OPEN_READWRITE);
            raw.exec("INSERT INTO credentials (service_name, user_id, folder_id) VALUES ('s', "
                     + std::to_string(v.uid) + ", 42)");
        }
        const QVariantMap r = to_records(v.mgr.get_all_credentials(v.uid)).value(0).toMap();
        QVERIFY(r.value("folder_name").isNull());
        QCOMPARE(r.value("folder"), QVariant(QStringLiteral("No Folder")));
        // An empty folder name also reads "No Folder".
        const auto blank = v.mgr.add_folder(QString(""), v.uid);
        query(v.path, QStringLiteral("UPDATE credentials SET folder_id = ?"), {*blank});
        const QVariantMap b = to_records(v.mgr.get_all_credentials(v.uid)).value(0).toMap();
        QCOMPARE(b.value("folder_name"), QVariant(QString("")));
        QCOMPARE(b.value("folder"), QVariant(QStringLiteral("No Folder")));
    }

    void listsAreOrderedAndPerAccount()
    {
        Vault v;
        const qint64 other = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
        QList<qint64> mine;
        for (int i = 0; i < 3; ++i) {
            mine << *v.mgr.add_credential(cred(QStringLiteral("m%1").arg(i)), v.uid);
            v.mgr.add_folder(QStringLiteral("f%1").arg(i), i == 1 ? other : v.uid);
        }
        query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id) VALUES ('theirs', ?)"), {other});
        QStringList ids;
        for (const QVariant &r : to_records(v.mgr.get_all_credentials(v.uid)))
            ids << r.toMap().value("id").toString();
        QCOMPARE(ids, (QStringList{QString::number(mine[0]), QString::number(mine[1]), QString::number(mine[2])}));
        QCOMPARE(v.mgr.get_all_folders(v.uid).size(), 2);
        QVERIFY(to_records(v.mgr.get_all_credentials(999)).isEmpty());
        QVERIFY(v.mgr.get_all_folders(999).isEmpty());
    }

    // ---- update, recycle bin

    void updateCredential_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("touchesTime");
        QTest::newRow("none of the keys") << QVariantMap{{"password", "x"}, {"folder", "F"}, {"id", 5}} << "service_name"
                                          << QVariant(QStringLiteral("orig")) << false;
        QTest::newRow("empty map") << QVariantMap{} << "service_name" << QVariant(QStringLiteral("orig")) << false;
        QTest::newRow("service_name") << QVariantMap{{"service_name", "new"}} << "service_name"
                                      << QVariant(QStringLiteral("new")) << true;
        QTest::newRow("username null") << QVariantMap{{"username", QVariant()}} << "username" << QVariant() << true;
        QTest::newRow("folder_id null takes it out") << QVariantMap{{"folder_id", QVariant()}} << "folder_id"
                                                     << QVariant() << true;
        QTest::newRow("favourite from bool") << QVariantMap{{"is_favourite", true}} << "is_favourite"
                                             << QVariant(qlonglong(1)) << true;
        QTest::newRow("token") << QVariantMap{{"password_blob", QByteArray("tok")}} << "password_blob"
                               << QVariant(QByteArray("tok")) << true;
        QTest::newRow("empty token stays a blob") << QVariantMap{{"notes_blob", QByteArray()}} << "notes_blob"
                                                  << QVariant(QByteArray("")) << true;
        QTest::newRow("website beside ignored keys")
            << QVariantMap{{"website", "w"}, {"updated_at", "1999"}, {"user_id", 99}} << "website"
            << QVariant(QStringLiteral("w")) << true;
    }

    void updateCredential()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, column);
        QFETCH(QVariant, stored);
        QFETCH(bool, touchesTime);
        Vault v;
        const auto folder = v.mgr.add_folder(QStringLiteral("F"), v.uid);
        query(v.path, QStringLiteral("INSERT INTO credentials (id, service_name, username, folder_id, user_id, "
                                     "notes_blob, updated_at) VALUES (3, 'orig', 'u', ?, ?, X'AA', ?)"),
              {*folder, v.uid, OLD_TIME});
        const auto before = query(v.path, QStringLiteral("SELECT * FROM credentials"));
        v.mgr.update_credential(QStringLiteral("3"), data);
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT %1 FROM credentials").arg(column)), stored);
        const QString updated = query_value(v.path, QStringLiteral("SELECT updated_at FROM credentials")).toString();
        QCOMPARE(updated != OLD_TIME, touchesTime);
        if (!touchesTime)
            QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials")), before);
        QCOMPARE(query_value(v.path, QStringLiteral("SELECT user_id FROM credentials")).toLongLong(), v.uid);
    }

    void updateCredentialFailuresLeaveRow_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::newRow("service_name null") << QVariantMap{{"username", "changed"}, {"service_name", QVariant()}};
        QTest::newRow("unknown folder") << QVariantMap{{"username", "changed"}, {"folder_id", 77}};
    }

    void updateCredentialFailuresLeaveRow()
    {
        QFETCH(QVariantMap, data);
        Vault v;
        const auto id = v.mgr.add_credential(cred(QStringLiteral("s")), v.uid);
        const auto before = query(v.path, QStringLiteral("SELECT * FROM credentials"));
        QVERIFY_THROWS_EXCEPTION(std::exception, v.mgr.update_credential(*id, data));
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials")), before);
    }

    void idForms_data()
    {
        QTest::addColumn<bool>("asText");
        QTest::newRow("integer") << false;
        QTest::newRow("decimal text") << true;
    }

    void idForms()
    {
        QFETCH(bool, asText);
        Vault v;
        const qint64 id = *v.mgr.add_credential(cred(QStringLiteral("s"), QStringLiteral("pw")), v.uid);
        const qint64 keep = *v.mgr.add_credential(cred(QStringLiteral("keep")), v.uid);
        const QVariant ref = asText ? QVariant(QString::number(id)) : QVariant(id);
        v.age("credentials", id);
        const QVariantMap original = v.record(id);

        v.mgr.delete_credential(ref);
        QCOMPARE(v.record(id).value("is_deleted"), QVariant(true));
        QCOMPARE(v.record(id).value("updated_at"), QVariant(OLD_TIME));
        v.mgr.restore_credential(ref);
        QVariantMap restored = v.record(id);
        // Same record again; password tokens and the time included.
        QCOMPARE(restored, original);

        v.mgr.update_credential(ref, {{"website", "w"}});
        QCOMPARE(v.record(id).value("website"), QVariant(QStringLiteral("w")));
        v.mgr.permanently_delete_credential(ref);
        QVERIFY(v.record(id).isEmpty());
        QVERIFY(!v.record(keep).isEmpty());
        // An id that names no row changes nothing and reports nothing.
        const QStringList snap = schema_snapshot(v.path);
        v.mgr.delete_credential(asText ? QVariant(QStringLiteral("12345")) : QVariant(12345));
        v.mgr.permanently_delete_credential(QStringLiteral("not a number"));
        QCOMPARE(schema_snapshot(v.path), snap);
    }

    void purgeOnlyTheAccountsRecycled()
    {
        Vault v;
        const qint64 other = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
        const qint64 recycled = *v.mgr.add_credential(cred(QStringLiteral("r")), v.uid);
        const qint64 active = *v.mgr.add_credential(cred(QStringLiteral("a")), v.uid);
        query(v.path, QStringLiteral("INSERT INTO credentials (id, service_name, user_id, is_deleted) "
                                     "VALUES (50, 'theirs', ?, 1)"),
              {other});
        v.mgr.delete_credential(recycled);
        v.mgr.purge_deleted_credentials(v.uid);
        QCOMPARE(query(v.path, QStringLiteral("SELECT id FROM credentials ORDER BY id")),
                 (QList<QVariantList>{{qlonglong(active)}, {qlonglong(50)}}));
    }

    // ---- folders

    void itemCountSkipsRecycledAndSubFolders()
    {
        Vault v;
        const qint64 top = *v.mgr.add_folder(QStringLiteral("Top"), v.uid);
        const qint64 sub = *v.mgr.add_folder(QStringLiteral("Sub"), v.uid, QStringLiteral("#123456"), top,
                                             QStringLiteral("star.svg"));
        query(v.path, QStringLiteral("INSERT INTO credentials (service_name, user_id, folder_id, is_deleted) VALUES "
                                     "('active', ?1, ?2, 0), ('recycled', ?1, ?2, 1), ('in sub', ?1, ?3, 0)"),
              {v.uid, top, sub});
        const QVariantList folders = v.mgr.get_all_folders(v.uid);
        QCOMPARE(folders.size(), 2);
        const QVariantMap t = folders[0].toMap();
        QCOMPARE(t.keys(), (QStringList{"color", "created_at", "icon", "id", "item_count", "name", "parent_id",
                                        "updated_at", "user_id"}));
        QCOMPARE(t.value("id"), QVariant(qlonglong(top)));
        QCOMPARE(t.value("item_count"), QVariant(qlonglong(1)));
        QCOMPARE(t.value("color"), QVariant(QStringLiteral("#4B5563")));
        QCOMPARE(t.value("icon"), QVariant(QStringLiteral("folder.svg")));
        QVERIFY(t.value("parent_id").isNull());
        const QVariantMap s = folders[1].toMap();
        QCOMPARE(s.value("parent_id"), QVariant(qlonglong(top)));
        QCOMPARE(s.value("color"), QVariant(QStringLiteral("#123456")));
        QCOMPARE(s.value("icon"), QVariant(QStringLiteral("star.svg")));
        QCOMPARE(s.value("item_count"), QVariant(qlonglong(1)));
    }

    void addFolderConstraints_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QVariant>("user");   // -1: the test account
        QTest::addColumn<QVariant>("parent"); // -1: an existing folder
        QTest::addColumn<bool>("stored");
        QTest::newRow("plain") << QVariant("F") << QVariant(-1) << QVariant() << true;
        QTest::newRow("existing parent") << QVariant("F") << QVariant(-1) << QVariant(-1) << true;
        QTest::newRow("same name again") << QVariant("Base") << QVariant(-1) << QVariant() << true;
        QTest::newRow("no account is not refused") << QVariant("F") << QVariant() << QVariant() << true;
        QTest::newRow("parent names no folder") << QVariant("F") << QVariant(-1) << QVariant(999) << false;
        QTest::newRow("account names no account") << QVariant("F") << QVariant(999) << QVariant() << false;
        QTest::newRow("null name") << QVariant() << QVariant(-1) << QVariant() << false;
    }

    void addFolderConstraints()
    {
        QFETCH(QVariant, name);
        QFETCH(QVariant, user);
        QFETCH(QVariant, parent);
        QFETCH(bool, stored);
        Vault v;
        const qint64 base = *v.mgr.add_folder(QStringLiteral("Base"), v.uid);
        if (user == QVariant(-1))
            user = v.uid;
        if (parent == QVariant(-1))
            parent = base;
        const QStringList snap = schema_snapshot(v.path);
        const auto id = v.mgr.add_folder(name, user, QStringLiteral("#4B5563"), parent);
        QCOMPARE(bool(id), stored);
        if (!stored)
            QCOMPARE(schema_snapshot(v.path), snap);
        else
            QCOMPARE(query_value(v.path, QStringLiteral("SELECT name FROM folders WHERE id = ?"), {*id}), name);
    }

    void updateFolder_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("touched");
        QTest::newRow("empty") << QVariantMap{} << "orig" << false;
        QTest::newRow("only other keys") << QVariantMap{{"user_id", 5}, {"id", 9}} << "orig" << false;
        QTest::newRow("rename") << QVariantMap{{"name", "new"}} << "new" << true;
        QTest::newRow("given updated_at loses") << QVariantMap{{"updated_at", "1999-09-09 09:09:09"}} << "orig" << true;
    }

    void updateFolder()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, name);
        QFETCH(bool, touched);
        Vault v;
        const qint64 id = *v.mgr.add_folder(QStringLiteral("orig"), v.uid);
        v.age("folders", id);
        v.mgr.update_folder(id, data);
        const auto row = query(v.path, QStringLiteral("SELECT name, updated_at FROM folders"));
        QCOMPARE(row[0][0].toString(), name);
        const QString now = query_value(v.path, QStringLiteral("SELECT datetime('now', 'localtime')")).toString();
        if (touched) {
            QVERIFY(row[0][1].toString() != OLD_TIME);
            QVERIFY(row[0][1].toString() <= now);
            QVERIFY(row[0][1].toString().startsWith(now.left(10)));
        } else {
            QCOMPARE(row[0][1].toString(), OLD_TIME);
        }
    }

    void updateFolderFailures()
    {
        Vault v;
        const qint64 id = *v.mgr.add_folder(QStringLiteral("orig"), v.uid);
        const auto before = query(v.path, QStringLiteral("SELECT * FROM folders"));
        QVERIFY_THROWS_EXCEPTION(std::exception, v.mgr.update_folder(id, {{"name", QVariant()}}));
        QVERIFY_THROWS_EXCEPTION(std::exception, v.mgr.update_folder(id, {{"color", "#000"}, {"parent_id", 404}}));
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM folders")), before);
        v.mgr.update_folder(id, {{"color", "#000"}, {"icon", "i.svg"}, {"parent_id", QVariant()}});
        QCOMPARE(query(v.path, QStringLiteral("SELECT color, icon FROM folders")),
                 (QList<QVariantList>{{"#000", "i.svg"}}));
    }

    void deleteFolderCascadesOnCurrentLayout()
    {
        Vault v;
        const qint64 top = *v.mgr.add_folder(QStringLiteral("Top"), v.uid);
        const qint64 sub = *v.mgr.add_folder(QStringLiteral("Sub"), v.uid, QStringLiteral("#fff"), top);
        const qint64 subsub = *v.mgr.add_folder(QStringLiteral("SubSub"), v.uid, QStringLiteral("#fff"), sub);
        const qint64 kept = *v.mgr.add_folder(QStringLiteral("Kept"), v.uid);
        query(v.path, QStringLiteral("INSERT INTO credentials (id, service_name, user_id, folder_id, is_deleted) VALUES "
                                     "(1, 'a', ?1, ?2, 0), (2, 'b', ?1, ?3, 1), (3, 'c', ?1, ?4, 0), (4, 'd', ?1, ?5, 0)"),
              {v.uid, top, sub, subsub, kept});
        v.mgr.delete_folder(top);
        QCOMPARE(query(v.path, QStringLiteral("SELECT id FROM folders")), (QList<QVariantList>{{qlonglong(kept)}}));
        QCOMPARE(query(v.path, QStringLiteral("SELECT id, folder_id, is_deleted FROM credentials ORDER BY id")),
                 (QList<QVariantList>{{qlonglong(1), QVariant(), qlonglong(0)},
                                      {qlonglong(2), QVariant(), qlonglong(1)},
                                      {qlonglong(3), QVariant(), qlonglong(0)},
                                      {qlonglong(4), qlonglong(kept), qlonglong(0)}}));
        for (const QVariant &r : to_records(v.mgr.get_all_credentials(v.uid)))
            if (r.toMap().value("id") != QVariant(QStringLiteral("4")))
                QCOMPARE(r.toMap().value("folder"), QVariant(QStringLiteral("No Folder")));
    }

    void deleteFolderOnOlderLayoutLeavesSubFolders()
    {
        const QString path = new_vault_path();
        exec_sql(path, QStringLiteral(
                           "CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                           "color TEXT DEFAULT '#4B5563', created_at TIMESTAMP DEFAULT (datetime('now', 'localtime')));"
                           "INSERT INTO folders (name) VALUES ('Top');"));
        DatabaseManager mgr(path);
        const qint64 uid = mgr.register_vault(QStringLiteral("A"), QStringLiteral("a@x"), QStringLiteral("pw"));
        exec_sql(path, QStringLiteral("UPDATE folders SET user_id = 1"));
        const qint64 sub = *mgr.add_folder(QStringLiteral("Sub"), uid, QStringLiteral("#fff"), 1);
        query(path, QStringLiteral("INSERT INTO credentials (service_name, user_id, folder_id) VALUES "
                                   "('top', ?1, 1), ('sub', ?1, ?2)"),
              {uid, sub});
        mgr.delete_folder(1);
        // The sub-folder stays, naming a parent that is gone; its credential
        // keeps its folder. The top folder's credential lost its folder.
        QCOMPARE(query(path, QStringLiteral("SELECT id, parent_id FROM folders")),
                 (QList<QVariantList>{{qlonglong(sub), qlonglong(1)}}));
        QCOMPARE(query(path, QStringLiteral("SELECT service_name, folder_id FROM credentials ORDER BY id")),
                 (QList<QVariantList>{{"top", QVariant()}, {"sub", qlonglong(sub)}}));
    }

    // ---- every statement about a row binds its account

    void boundFormsLeaveAnotherAccountsRows_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *op : {"update", "recycle", "restore", "purge one", "rename folder", "delete folder"})
            QTest::newRow(op) << QString::fromLatin1(op);
    }

    void boundFormsLeaveAnotherAccountsRows()
    {
        QFETCH(QString, operation);
        Vault v;
        const qint64 other = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
        const qint64 their_folder = *v.mgr.add_folder(QStringLiteral("Theirs"), other);
        query(v.path, QStringLiteral("INSERT INTO credentials (id, service_name, user_id, folder_id, is_deleted) "
                                     "VALUES (40, 'theirs', ?, ?, 1)"),
              {other, their_folder});
        const QStringList snap = schema_snapshot(v.path);
        const auto before = query(v.path, QStringLiteral("SELECT * FROM credentials"));
        const auto folders_before = query(v.path, QStringLiteral("SELECT * FROM folders"));
        // The active account names the other account's rows by id.
        if (operation == QLatin1String("update"))
            v.mgr.update_credential(v.uid, 40, {{"service_name", "mine now"}, {"folder_id", QVariant()}});
        else if (operation == QLatin1String("recycle"))
            v.mgr.delete_credential(v.uid, 40);
        else if (operation == QLatin1String("restore"))
            v.mgr.restore_credential(v.uid, QStringLiteral("40"));
        else if (operation == QLatin1String("purge one"))
            v.mgr.permanently_delete_credential(v.uid, 40);
        else if (operation == QLatin1String("rename folder"))
            v.mgr.update_folder(v.uid, their_folder, {{"name", "Mine"}});
        else
            v.mgr.delete_folder(v.uid, their_folder);
        QCOMPARE(schema_snapshot(v.path), snap);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials")), before);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM folders")), folders_before);
    }

    void boundFormsChangeTheAccountsOwnRows()
    {
        Vault v;
        const qint64 folder = *v.mgr.add_folder(QStringLiteral("F"), v.uid);
        const qint64 id = *v.mgr.add_credential(cred(QStringLiteral("s")), v.uid);
        v.mgr.update_credential(v.uid, id, {{"folder_id", folder}, {"username", "u"}});
        QCOMPARE(v.record(id).value("folder"), QVariant(QStringLiteral("F")));
        v.mgr.delete_credential(v.uid, id);
        QCOMPARE(v.record(id).value("is_deleted"), QVariant(true));
        v.mgr.restore_credential(v.uid, id);
        QCOMPARE(v.record(id).value("is_deleted"), QVariant(false));
        v.mgr.update_folder(v.uid, folder, {{"name", "G"}});
        QCOMPARE(v.record(id).value("folder"), QVariant(QStringLiteral("G")));
        v.mgr.delete_folder(v.uid, folder);
        QCOMPARE(v.record(id).value("folder"), QVariant(QStringLiteral("No Folder")));
        v.mgr.permanently_delete_credential(v.uid, id);
        QVERIFY(v.record(id).isEmpty());
    }

    void anotherAccountsFolderIsRefused_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::newRow("bound to the account") << true;
        QTest::newRow("bound to the row's owner") << false;
    }

    void anotherAccountsFolderIsRefused()
    {
        // A credential or folder never points into another account, whichever
        // form of the operation is used and whatever the caller checked.
        QFETCH(bool, bound);
        Vault v;
        const qint64 other = v.mgr.register_vault(QStringLiteral("B"), QStringLiteral("b@x"), QStringLiteral("pw"));
        const qint64 their_folder = *v.mgr.add_folder(QStringLiteral("Theirs"), other);
        const qint64 my_folder = *v.mgr.add_folder(QStringLiteral("Mine"), v.uid);
        const qint64 id = *v.mgr.add_credential(cred(QStringLiteral("s")), v.uid);
        const auto before = query(v.path, QStringLiteral("SELECT * FROM credentials"));
        const auto folders_before = query(v.path, QStringLiteral("SELECT * FROM folders"));
        const QVariantMap move{{"folder_id", their_folder}, {"username", "changed"}};
        const QVariantMap reparent{{"parent_id", their_folder}};
        if (bound) {
            QVERIFY_THROWS_EXCEPTION(StorageError, v.mgr.update_credential(v.uid, id, move));
            QVERIFY_THROWS_EXCEPTION(StorageError, v.mgr.update_folder(v.uid, my_folder, reparent));
        } else {
            QVERIFY_THROWS_EXCEPTION(StorageError, v.mgr.update_credential(id, move));
            QVERIFY_THROWS_EXCEPTION(StorageError, v.mgr.update_folder(my_folder, reparent));
        }
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials")), before);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM folders")), folders_before);
    }

    // ---- consistency with another instance

    void staleKeyIsRefused()
    {
        Vault v;
        const qint64 id = *v.mgr.add_credential(cred(QStringLiteral("s"), QStringLiteral("pw")), v.uid);
        // Another instance changed the master password: a new salt is stored.
        query(v.path, QStringLiteral("UPDATE users SET vault_salt = ?"), {QByteArray(16, 'N')});
        const QStringList snap = schema_snapshot(v.path);
        const auto before = query(v.path, QStringLiteral("SELECT * FROM credentials"));
        QVERIFY_THROWS_EXCEPTION(VaultKeyChangedError,
                                 v.mgr.add_credential(cred(QStringLiteral("t"), QStringLiteral("pw")), v.uid));
        const QByteArray token = get_encryption_service()->encrypt(QStringLiteral("new"));
        QVERIFY_THROWS_EXCEPTION(VaultKeyChangedError, v.mgr.update_credential(id, {{"password_blob", token}}));
        QVERIFY_THROWS_EXCEPTION(VaultKeyChangedError,
                                 v.mgr.update_credential(id, {{"notes_blob", token}, {"website", "w"}}));
        QCOMPARE(schema_snapshot(v.path), snap);
        QCOMPARE(query(v.path, QStringLiteral("SELECT * FROM credentials")), before);
        // Writes that carry no new token are not affected.
        v.mgr.update_credential(id, {{"website", "w"}, {"password_blob", QByteArray()}});
        QCOMPARE(v.record(id).value("website"), QVariant(QStringLiteral("w")));
        // An empty stored salt also stands for the fallback salt.
        exec_sql(v.path, QStringLiteral("UPDATE users SET vault_salt = X''"));
        QVERIFY(v.mgr.add_credential(cred(QStringLiteral("t"), QStringLiteral("pw")), v.uid));
    }
};

KESTRUNE_TEST_MAIN(TestVaultStore)
#include "test_vault_store.moc"
