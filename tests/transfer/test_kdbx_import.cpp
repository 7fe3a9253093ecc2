// KeePass files through the bridge into real vault files: the peers'
// fixture imported field by field (folders, recycle bin, custom strings and
// one-time codes in the notes, counts), refusals that leave the vault file
// byte for byte as it was, and an export opened again by the reader and
// imported into a second account unchanged.
#include "controllers/main_controller.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"
#include "transfer/kdbx/kdbx_reader.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Drives one MainController the way the interface does, calling its methods by name and reading
// its properties, and checks the result maps and the stored credentials. The bridge is shared by
// the whole class, so each test registers its own account first and its counts start from zero.
// Credentials are read back through records(), which puts them into one comparable form with
// folder paths and a fixed order. The export test also opens the written file with the reader
// directly, so that export is checked apart from import.
const QString FIXTURE_PASSWORD = QStringLiteral("fixture-pass");

QString fixture(const QString &name) { return data_file(QStringLiteral("kdbx/") + name); }

// The vault holds times as local text, so the expected value is worked out in the zone of the
// machine running the test. At UTC+1, 2020-01-02T03:04:05Z becomes "2020-01-02 04:04:05".
QString local(const QString &iso_utc)
{
    return QDateTime::fromString(iso_utc, Qt::ISODate).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

QVariantMap kdbx_options(const QString &password, const QString &keyFile = {})
{
    return {{"password", password}, {"key_file", keyFile}};
}

} // namespace

// Qt Test runs only the private slots, so the helpers above them are never taken for tests. A slot
// ending in _data supplies the rows for the slot of the same name.
class TestKdbxImport : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // Used at registration and asked for again by the export, so both must use this same value.
    const QString master = QStringLiteral("kdbx master pw");

    // Registering also moves the bridge to the new account. export_round_trip relies on that when
    // it calls this a second time to get an empty target.
    void fresh_account()
    {
        QVERIFY(call<bool>(bridge.get(), "registerVault", QStringLiteral("Keeper"), unique_email("kdbx"), master));
    }
    QVariantMap preview(const QString &file, const QVariantMap &options)
    {
        return call<QVariantMap>(bridge.get(), "previewImport", file, options);
    }
    QVariantMap import(const QString &file, const QVariantMap &options)
    {
        return call<QVariantMap>(bridge.get(), "importCredentials", file, QVariantMap(), options);
    }
    // Every credential of the account, recycled ones too, with "path".
    QList<QVariantMap> records()
    {
        QHash<qint64, QVariantMap> folders;
        for (const QVariant &v : bridge->property("folders").toList()) {
            const QVariantMap f = v.toMap();
            if (f.contains("id"))
                folders.insert(f.value("id").toLongLong(), f);
        }
        // Climbs parent_id to the root, putting each name in front: Email under Work gives
        // "Work/Email". A null or unknown folder id ends the climb, so a credential outside any
        // folder gets an empty path. The limit of 32 steps keeps a loop of parents from hanging
        // the test. The id is taken by value because the climb overwrites it.
        const auto pathOf = [&](QVariant id) {
            QStringList parts;
            for (int guard = 0; !id.isNull() && folders.contains(id.toLongLong()) && guard < 32; ++guard) {
                parts.prepend(folders.value(id.toLongLong()).value("name").toString());
                id = folders.value(id.toLongLong()).value("parent_id");
            }
            return parts.join('/');
        };
        QList<QVariantMap> out;
        // The filter belongs to the shared bridge, so it is put back once both views are read.
        const QString saved = bridge->property("currentFilter").toString();
        for (const char *filter : {"All", "Deleted"}) {
            // filteredCredentials follows currentFilter, so the filter must be set before each
            // read.
            bridge->setProperty("currentFilter", QString(filter));
            for (const QVariant &v : bridge->property("filteredCredentials").toList()) {
                QVariantMap m = v.toMap();
                m.insert("path", pathOf(m.value("folder_id")));
                m.insert("deleted", m.value("is_deleted").toBool());
                out << m;
            }
        }
        bridge->setProperty("currentFilter", saved);
        // Gives two accounts the same order whatever ids they assigned, which the export test
        // needs to compare by index. The newline sorts below printable characters, so "Home" with
        // any user comes before "Home/Email".
        std::sort(out.begin(), out.end(), [](const QVariantMap &a, const QVariantMap &b) {
            return a.value("path").toString() + '\n' + a.value("username").toString()
                 < b.value("path").toString() + '\n' + b.value("username").toString();
        });
        return out;
    }
    // Reads all records again on each call, so it reflects the vault at that moment. Without a
    // match the map is empty and its values read as empty strings or false.
    QVariantMap with_user(const QString &user)
    {
        for (const QVariantMap &m : records()) {
            if (m.value("username").toString() == user)
                return m;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() { bridge = std::make_unique<MainController>(); }
    void cleanupTestCase() { bridge.reset(); }

    void imports_peer_files_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::newRow("KDBX 3.1") << "content-kdbx31.kdbx" << "kdbx3";
        QTest::newRow("KDBX 4, Argon2id, ChaCha20") << "content-kdbx4-argon2id-chacha20.kdbx" << "kdbx4";
    }

    void imports_peer_files()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        fresh_account();
        // The preview gets a file URL and the import below a plain path, so both forms stay
        // covered.
        const QString url = QUrl::fromLocalFile(fixture(file)).toString();
        const QVariantMap p = preview(url, kdbx_options(FIXTURE_PASSWORD));
        QVERIFY2(p.value("ok").toBool(), qPrintable(p.value("error").toString()));
        QCOMPARE(p.value("format").toString(), format);
        QCOMPARE(p.value("rows").toInt(), 6);
        QCOMPARE(p.value("new").toInt(), 6);
        QCOMPARE(p.value("folders").toInt(), 4);  // Work, Work/Email, Home, Home/Email
        QCOMPARE(p.value("history").toInt(), 2);
        QCOMPARE(p.value("attachments").toInt(), 1);

        const QVariantMap r = import(fixture(file), kdbx_options(FIXTURE_PASSWORD));
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("format").toString(), format);
        // Six again after the preview shows that the preview stored nothing; stored entries would
        // be counted as duplicates here.
        QCOMPARE(r.value("imported").toInt(), 6);
        QCOMPARE(r.value("folders_created").toInt(), 4);
        QCOMPARE(r.value("history").toInt(), 2);
        QCOMPARE(r.value("attachments").toInt(), 1);
        QVERIFY(QFile::exists(r.value("backup").toString()));

        const QVariantMap github = with_user("alice@example.com");
        QCOMPARE(github.value("service_name").toString(), QStringLiteral("GitHub"));
        QCOMPARE(github.value("password").toString(), QStringLiteral("gh-S3cret!"));
        QCOMPARE(github.value("website").toString(), QStringLiteral("https://github.com/login"));
        QCOMPARE(github.value("email").toString(), QStringLiteral("alice@example.com"));
        QCOMPARE(github.value("path").toString(), QString());
        QVERIFY(github.value("favourite").toBool() || github.value("is_favourite").toBool());
        // The order is part of the expectation: the entry's own notes, then the custom strings as
        // "name: value" lines, then the one-time code as an otpauth address.
        QCOMPARE(github.value("notes").toString(),
                 QStringLiteral("First line\nSecond line \u2014 caf\u00e9 \u00f1 \u65e5\u672c\nAccount No: 42\n"
                                "Recovery code: RC-1234-5678\n"
                                "otpauth://totp/GitHub:alice?secret=JBFHX9CSUMMI2IFV&period=30&digits=6&issuer=GitHub"));
        // Both times come from the file, not from the moment of import.
        QCOMPARE(github.value("created_at").toString(), local("2020-01-02T03:04:05Z"));
        QCOMPARE(github.value("updated_at").toString(), local("2021-06-07T08:09:10Z"));

        const QVariantMap untitled = with_user("bob");
        QCOMPARE(untitled.value("service_name").toString(), QStringLiteral("mail.example.org"));

        const QVariantMap bank = with_user("carol");
        QCOMPARE(bank.value("email").toString(), QStringLiteral("carol@bank.example"));
        // With no other text the address stands alone, without a leading line break. Eight digits
        // here against six above shows that the count is carried over.
        QCOMPARE(bank.value("notes").toString(),
                 QStringLiteral("otpauth://totp/Bank:carol?secret=GEZDGNBVGY3TQOJQ&period=30&digits=8&issuer=Bank"));

        // Two folders share the name Email, so matching folders by name without the parent would
        // put one of these in the wrong place.
        QCOMPARE(with_user("alice@work.example").value("path").toString(), QStringLiteral("Work/Email"));
        QCOMPARE(with_user("alice@home.example").value("path").toString(), QStringLiteral("Home/Email"));
        const QVariantMap binned = with_user("al");
        // Checked before the path, because a record that was not found would also have an empty
        // path.
        QVERIFY(binned.value("deleted").toBool());
        QCOMPARE(binned.value("path").toString(), QString());

        // The same file again: every entry a duplicate, nothing stored.
        const QVariantMap again = import(fixture(file), kdbx_options(FIXTURE_PASSWORD));
        QVERIFY(again.value("ok").toBool());
        QCOMPARE(again.value("imported").toInt(), 0);
        // Six includes the recycled credential, so deleted ones count in the duplicate check too.
        QCOMPARE(again.value("duplicates").toInt(), 6);
    }

    void key_files()
    {
        fresh_account();
        const QVariantMap r = import(fixture("key-xml2-and-password.kdbx"),
                                     kdbx_options(FIXTURE_PASSWORD, QUrl::fromLocalFile(fixture("key-xml2.keyx")).toString()));
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("imported").toInt(), 1);
        QCOMPARE(with_user("solo").value("password").toString(), QStringLiteral("s0lo"));
    }

    void refusals_leave_the_vault_as_it_was_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QVariantMap>("options");
        QTest::addColumn<QString>("error");
        // Three rows share this text: the message does not tell which of the two secrets failed.
        // Errors are compared whole, punctuation included.
        const QString wrong = QStringLiteral("The password or key file is wrong");
        QTest::newRow("wrong password") << fixture("content-kdbx4-argon2d-aes256.kdbx") << kdbx_options("nope") << wrong;
        QTest::newRow("no password") << fixture("content-kdbx31.kdbx") << QVariantMap() << wrong;
        QTest::newRow("wrong key file") << fixture("key-xml1-only.kdbx") << kdbx_options({}, fixture("key-hex64.key")) << wrong;
        // The password is the right one, so the refusal comes from the cipher.
        QTest::newRow("Twofish") << fixture("twofish.kdbx") << kdbx_options(FIXTURE_PASSWORD)
                                 << QStringLiteral("This KeePass file is encrypted with Twofish, which Kestrune cannot open. "
                                                   "Change its cipher to AES-256 or ChaCha20 in KeePass first");
        QTest::newRow("missing key file") << fixture("key-xml1-only.kdbx") << kdbx_options({}, "/nonexistent/key.keyx")
                                          << QStringLiteral("The key file could not be read.");
    }

    void refusals_leave_the_vault_as_it_was()
    {
        QFETCH(QString, file);
        QFETCH(QVariantMap, options);
        QFETCH(QString, error);
        fresh_account();
        // Taken after registration, which itself writes to the vault, and before the preview, so
        // the later comparison covers both calls.
        const QByteArray before = read_file(qEnvironmentVariable("KESTRUNE_DB_NAME"));
        // Two empty reads would compare equal and prove nothing.
        QVERIFY(!before.isEmpty());
        const QVariantMap p = preview(file, options);
        QVERIFY(!p.value("ok").toBool());
        QCOMPARE(p.value("error").toString(), error);
        const QVariantMap r = import(file, options);
        QVERIFY(!r.value("ok").toBool());
        QCOMPARE(r.value("error").toString(), error);
        QCOMPARE(r.value("backup").toString(), QString());
        QCOMPARE(read_file(qEnvironmentVariable("KESTRUNE_DB_NAME")), before);
        QVERIFY(records().isEmpty());
    }

    // Export as KeePass, read back by the reader, then imported into a
    // second account: the same credentials, folders and favourites.
    void export_round_trip()
    {
        fresh_account();
        QVERIFY(import(fixture("content-kdbx4-argon2id-chacha20.kdbx"), kdbx_options(FIXTURE_PASSWORD)).value("ok").toBool());
        // Must be read before the second account is registered, since the bridge shows only the
        // current one.
        const QList<QVariantMap> before = records();
        const QString target = make_temp_dir("export") + "/vault.kdbx";
        // Two passwords are involved: the master password permits the export, the one in the
        // options encrypts the new file.
        const QVariantMap wrongMaster = call<QVariantMap>(bridge.get(), "exportCredentials", target, QStringLiteral("not it"),
                                                          QVariantMap{{"format", "kdbx"}, {"password", "new file pw"}});
        QVERIFY(!wrongMaster.value("ok").toBool());
        QVERIFY(!QFile::exists(target));
        const QVariantMap e = call<QVariantMap>(bridge.get(), "exportCredentials", target, master,
                                                QVariantMap{{"format", "kdbx"}, {"password", "new file pw"}});
        QVERIFY2(e.value("ok").toBool(), qPrintable(e.value("error").toString()));
        QCOMPARE(e.value("exported").toInt(), 5);  // not the recycled one
        // The mask keeps just the read bits of group and others, so an empty result means neither
        // may read the file.
        QCOMPARE(QFile(target).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const kdbx::KdbxFile read = kdbx::read_kdbx(read_file(target), QStringLiteral("new file pw"), {});
        QCOMPARE(read.format(), QStringLiteral("kdbx4"));
        QCOMPARE(read.database.entry_count(), 5);

        // In the first account all five would be duplicates and nothing would be imported.
        fresh_account();
        const QVariantMap r = import(target, kdbx_options("new file pw"));
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("imported").toInt(), 5);
        const QList<QVariantMap> after = records();
        QList<QVariantMap> expected;
        // Dropping the recycled credential keeps the sorted order, so index i means the same
        // credential in both lists.
        for (const QVariantMap &m : before) {
            if (!m.value("deleted").toBool())
                expected << m;
        }
        QCOMPARE(after.size(), expected.size());
        for (int i = 0; i < after.size(); ++i) {
            // The key is appended to both sides only so that a failure names the field.
            for (const char *key : {"service_name", "username", "password", "website", "notes", "email", "path", "is_favourite"})
                QCOMPARE(after[i].value(key).toString() + " (" + key + ")", expected[i].value(key).toString() + " (" + key + ")");
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code has to be included
// here, after the class.
KESTRUNE_TEST_MAIN(TestKdbxImport)
#include "test_kdbx_import.moc"
