// Imports through the bridge into real vault files: every format's rows
// checked field by field, the refusals that leave the vault untouched,
// duplicates, folders found again, one reload.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <SQLiteCpp/Database.h>

#include <memory>

#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Writes the bytes exactly as given, with no text mode, so a BOM, CRLF line ends, tabs and invalid
// UTF-8 reach the importer unchanged. The QFile closes when the function returns, so the caller
// gets the path of a finished file.
QString write_temp(const QByteArray &bytes, const QString &name = QStringLiteral("import.csv"))
{
    const QString path = make_temp_dir("import") + QLatin1Char('/') + name;
    QFile f(path);
    // A failed open or a short write aborts the run through qFatal. QVERIFY cannot be used here
    // because it expands to a bare return, which a function returning a QString does not allow.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Expected times are built in the zone of the machine, because the bridge shows timestamps in
// local time. At UTC+2, "2022-01-02T03:04:05Z" becomes "2022-01-02 05:04:05". A hard-coded string
// would pass in one zone and fail in others.
QString local(const QString &iso_utc)
{
    return QDateTime::fromString(iso_utc, Qt::ISODate).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

// The same text form as local(), but from milliseconds since the epoch, as the Firefox columns
// hold them: 1600000000000 is 2020-09-13 12:26:40 UTC before the shift to local time.
QString local_ms(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

using Expected = QList<QVariantMap>;

} // namespace

// One MainController serves the whole class, and each test starts by registering its own account,
// so the vault it imports into begins empty and exact counts can be compared. Slots are called by
// name through call() and call_void(), and results are read back through the bridge's properties,
// mostly with records() and record_named(). The usual path is write_temp(), preview(), import(),
// then a look at what was stored. The data-driven tests take their rows from the _data() function
// of the same name.
class TestImport : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // Used both to register in fresh_account() and to unlock again after lockVault, so both places
    // must keep sharing this one value.
    const QString password = QStringLiteral("import master pw");

    // Gives the calling test an empty vault; call it before anything is stored or counted. A
    // QVERIFY that fails in here returns from this helper alone: the failure is recorded, but the
    // calling test runs on.
    void fresh_account()
    {
        QVERIFY(call<bool>(bridge.get(), "registerVault", QStringLiteral("Importer"), unique_email("imp"), password));
    }
    // Passes the file and no mapping, so the preview works with the mapping it finds itself. Tests
    // that choose the columns call previewImport directly with a third argument.
    QVariantMap preview(const QString &file) { return call<QVariantMap>(bridge.get(), "previewImport", file); }
    // An empty mapping leaves the choice of columns to the importer. A filled one maps a field
    // name to a zero-based column, with -1 for a field that has no column.
    QVariantMap import(const QString &file, const QVariantMap &mapping = {})
    {
        return call<QVariantMap>(bridge.get(), "importCredentials", file, mapping);
    }
    // Every credential of the account (recycled ones too), with its folder
    // path as "Parent/Child" under "path" and "deleted" as a bool.
    QList<QVariantMap> records()
    {
        // Folders are indexed by id first, so that path_of can climb from child to parent without
        // searching the list at every step.
        QHash<qint64, QVariantMap> folders;
        for (const QVariant &v : bridge->property("folders").toList()) {
            const QVariantMap f = v.toMap();
            // An entry without an id is left out. Its missing id would convert to 0 and put it
            // into the index under a key that belongs to no folder.
            if (f.contains("id"))
                folders.insert(f.value("id").toLongLong(), f);
        }
        // Climbs from the credential's folder to the top and puts each name in front: Mail with
        // the parent Work gives "Work/Mail". A null id yields an empty string, which is how the
        // expectations write "no folder".
        auto path_of = [&](const QVariant &id) {
            QStringList parts;
            QVariant cur = id;
            // The climb ends at a null parent, at an id that is not in the index, or after 32
            // steps. The step limit keeps a loop in the parent links from hanging the test.
            for (int guard = 0; !cur.isNull() && folders.contains(cur.toLongLong()) && guard < 32; ++guard) {
                const QVariantMap f = folders.value(cur.toLongLong());
                parts.prepend(f.value("name").toString());
                cur = f.value("parent_id");
            }
            return parts.join('/');
        };
        QList<QVariantMap> out;
        // filteredCredentials depends on the current filter, so reading the whole account means
        // switching it. The old value is kept to be put back below.
        const QString saved = bridge->property("currentFilter").toString();
        // Two passes are needed because recycled credentials are listed under their own filter.
        // The tests compare the size of the joined list, so a credential that showed up in both
        // passes would fail them.
        for (const char *filter : {"All", "Deleted"}) {
            bridge->setProperty("currentFilter", QString(filter));
            for (const QVariant &v : bridge->property("filteredCredentials").toList()) {
                QVariantMap m = v.toMap();
                m.insert("path", path_of(m.value("folder_id")));
                // Stored again as a real bool so that its text is "true" or "false". The
                // expectations are compared as strings, and a numeric flag would read "1" instead.
                m.insert("deleted", m.value("is_deleted").toBool());
                out << m;
            }
        }
        // Without this the bridge would stay on "Deleted", and whatever the test reads next from
        // filteredCredentials would be the recycle bin.
        bridge->setProperty("currentFilter", saved);
        return out;
    }
    // Returns the first match, or an empty map when there is none, which callers test with
    // isEmpty(). Names expected by a data row must therefore be unique within its file. Each call
    // reads the whole account again and so switches the filter twice.
    QVariantMap record_named(const QString &name)
    {
        for (const QVariantMap &m : records()) {
            if (m.value("service_name").toString() == name)
                return m;
        }
        return {};
    }
    // Counts sidebarFolders and not the folders property, whose entries may lack an id. For a new
    // account this is 0, which is why it can be compared directly with the number of folders an
    // import created.
    int folder_count() { return int(bridge->property("sidebarFolders").toList().size()); }

private Q_SLOTS:
    // The controller is built once for the class. State left by one test is still in it when the
    // next one starts, until fresh_account() registers another account.
    void initTestCase() { bridge = std::make_unique<MainController>(); }
    void cleanupTestCase() { bridge.reset(); }

    // Each row gives a file, the format it must be recognised as, the mapping handed to the
    // import, and the counts. The expected maps list just the fields worth checking; a field that
    // is left out is not compared.
    void formats_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QVariantMap>("mapping");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("empty");
        QTest::addColumn<int>("folders");
        QTest::addColumn<Expected>("expected");

        // The four folders are Work, Work/Mail, Home and Home/Mail: the two Mail folders stay
        // apart because their parents differ. The first URI becomes the website and the second a
        // "URL:" line. The "email:" line of the fields column moves to the e-mail field while
        // "PIN" stays in the notes. The bare secret "JBSW Y3DP" loses its space and is wrapped
        // into an otpauth address, and a finished address is kept as it is.
        QTest::newRow("bitwarden: nested folders, same name under two parents, several URIs, fields, TOTP, note")
            << QByteArray("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
                          "Work/Mail,1,login,Mail,\"line one\nline two\",,0,\"https://mail.example.com,https://webmail.example.com\",alice,\"p,w\"\"1\",JBSW Y3DP\n"
                          "Home/Mail,,login,Home mail,,\"email: alice@example.org\nPIN: 1234\",0,https://home.example.net,al,pw2,otpauth://totp/Home?secret=ABC\n"
                          ",,note,Secret note,just a note,,0,,,,\n")
            << QStringLiteral("bitwarden") << QVariantMap() << 3 << 0 << 4
            << Expected{
                   {{"service_name", "Mail"}, {"username", "alice"}, {"password", "p,w\"1"},
                    {"website", "https://mail.example.com"}, {"path", "Work/Mail"}, {"favourite", true},
                    {"email", ""},
                    {"notes", "line one\nline two\nURL: https://webmail.example.com\notpauth://totp/Mail?secret=JBSWY3DP"}},
                   {{"service_name", "Home mail"}, {"email", "alice@example.org"}, {"path", "Home/Mail"},
                    {"favourite", false}, {"notes", "PIN: 1234\notpauth://totp/Home?secret=ABC"}},
                   {{"service_name", "Secret note"}, {"username", ""}, {"password", ""}, {"website", ""},
                    {"notes", "just a note"}, {"path", ""}}};
        // Header names must match despite the byte order mark, the spaces, the quotes and the
        // capitals, and without the reprompt and login_totp columns. When editing the text, mind
        // that a hex escape takes in every hex digit that follows it; "\x89moji" works because m
        // is not one.
        QTest::newRow("bitwarden, older header: BOM, CRLF, spaced and quoted names, emoji, doubled quotes")
            << QByteArray("\xEF\xBB\xBF\"Folder\", Favorite ,Type,Name,Notes,Fields,Login_URI,Login_Username,Login_Password\r\n"
                          ",,login,\xC3\x89moji \xF0\x9F\x94\x91,\"quote \"\"here\"\"\",,https://x.example,bob,pw\r\n")
            << QStringLiteral("bitwarden") << QVariantMap() << 1 << 0 << 0
            << Expected{{{"service_name", QString::fromUtf8("Émoji 🔑")}, {"notes", "quote \"here\""},
                         {"username", "bob"}, {"password", "pw"}}};
        // Root is the database itself and makes no folder, so Root/Work/Mail creates two: Work and
        // Work/Mail. An entry in Root/Recycle Bin arrives as deleted and without a folder, so the
        // bin is not counted either. Created fills created_at and Last Modified fills updated_at.
        QTest::newRow("keepassxc: root group dropped, recycle bin, ISO times")
            << QByteArray("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\",\"Last Modified\",\"Created\"\n"
                          "\"Root/Work/Mail\",\"Mailbox\",\"carol\",\"pw3\",\"https://mail.example.org\",\"n\",\"otpauth://totp/x?secret=AAA\",\"0\",\"2023-05-01T10:20:30Z\",\"2022-01-02T03:04:05Z\"\n"
                          "\"Root/Recycle Bin\",\"Old\",\"dave\",\"pw4\",\"\",\"\",\"\",\"0\",\"\",\"\"\n"
                          "\"Root\",\"Top\",\"erin\",\"pw5\",\"\",\"\",\"\",\"0\",\"\",\"\"\n")
            << QStringLiteral("keepassxc") << QVariantMap() << 3 << 0 << 2
            << Expected{{{"service_name", "Mailbox"}, {"path", "Work/Mail"}, {"notes", "n\notpauth://totp/x?secret=AAA"},
                         {"created_at", local("2022-01-02T03:04:05Z")}, {"updated_at", local("2023-05-01T10:20:30Z")},
                         {"deleted", false}},
                        {{"service_name", "Old"}, {"deleted", true}, {"path", ""}},
                        {{"service_name", "Top"}, {"path", ""}, {"password", "pw5"}}};
        // Six columns are enough to be recognised. Root/A creates the single folder A.
        QTest::newRow("keepassxc, older header without times")
            << QByteArray("Group,Title,Username,Password,URL,Notes\nRoot/A,T,u,p,https://t.example,\n")
            << QStringLiteral("keepassxc") << QVariantMap() << 1 << 0 << 1
            << Expected{{{"service_name", "T"}, {"path", "A"}}};
        // An archived entry is imported, but into the recycle bin, so both rows count as imported.
        // The notes are put together in a fixed order: the note itself, then the tags with a space
        // after each comma, then the one-time code.
        QTest::newRow("1password: favourite, archived to the bin, tags")
            << QByteArray("Title,Url,Username,Password,OTPAuth,Favorite,Archived,Tags,Notes\n"
                          "Bank,https://bank.example,frank,pw6,otpauth://totp/Bank?secret=BBB,true,false,\"finance,important\",my notes\n"
                          "Gone,,gina,pw7,,false,true,,\n")
            << QStringLiteral("1password") << QVariantMap() << 2 << 0 << 0
            << Expected{{{"service_name", "Bank"}, {"favourite", true}, {"deleted", false},
                         {"notes", "my notes\nTags: finance, important\notpauth://totp/Bank?secret=BBB"}},
                        {{"service_name", "Gone"}, {"deleted", true}, {"favourite", false}}};
        QTest::newRow("chrome: note column, empty name takes the host, empty row")
            << QByteArray("name,url,username,password,note\n"
                          "example.com,https://www.example.com/login,hank,pw8,n1\n"
                          ",https://www.shop.example/,ivy,pw9,\n"
                          ",,,,\n"
                          ",,mia,pw14,\n")
            << QStringLiteral("chrome") << QVariantMap() << 3 << 1 << 0
            << Expected{{{"service_name", "example.com"}, {"notes", "n1"}, {"website", "https://www.example.com/login"}},
                        {{"service_name", "shop.example"}, {"username", "ivy"}},
                        {{"service_name", "mia"}, {"password", "pw14"}}};
        // The separator comes from the file: here it is the tab, so the semicolon in "A;B" is part
        // of the name. A tab inside quotes stays part of the password.
        QTest::newRow("chrome, tab-separated, without note")
            << QByteArray("name\turl\tusername\tpassword\nA;B\thttps://ab.example\tx\t\"p\tq\"\n")
            << QStringLiteral("chrome") << QVariantMap() << 1 << 0 << 0
            << Expected{{{"service_name", "A;B"}, {"password", "p\tq"}}};
        // There is no name column, so the host serves as the name. updated_at comes from
        // timePasswordChanged, not from timeLastUsed, and falls back to timeCreated when empty, as
        // in the second row. The realm is kept as a line in the notes.
        QTest::newRow("firefox: host as name, realm, times in milliseconds")
            << QByteArray("\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
                          "\"https://www.forum.example\",\"jack\",\"pw10\",,\"https://www.forum.example\",\"{g1}\",\"1600000000000\",\"1600000001000\",\"1650000000000\"\n"
                          "\"http://router.local\",\"admin\",\"pw11\",\"Router\",,\"{g2}\",\"1600000000000\",\"\",\"\"\n")
            << QStringLiteral("firefox") << QVariantMap() << 2 << 0 << 0
            << Expected{{{"service_name", "forum.example"}, {"notes", ""}, {"created_at", local_ms(1600000000000)},
                         {"updated_at", local_ms(1650000000000)}},
                        {{"service_name", "router.local"}, {"notes", "HTTP realm: Router"},
                         {"created_at", local_ms(1600000000000)}, {"updated_at", local_ms(1600000000000)}}};
        // The secret is upper-cased and stripped of spaces. The title becomes the label of the
        // address, so its space has to be percent-encoded as "My%20Site".
        QTest::newRow("safari: bare TOTP secret")
            << QByteArray("Title,URL,Username,Password,Notes,OTPAuth\nMy Site,https://site.example,kim,pw12,n,jbsw y3dp ehpk 3pxp\n")
            << QStringLiteral("safari") << QVariantMap() << 1 << 0 << 0
            << Expected{{{"service_name", "My Site"}, {"notes", "n\notpauth://totp/My%20Site?secret=JBFHX9CSUMMI2IFV"}}};
        QTest::newRow("lastpass: backslash grouping, favourite, secure note")
            << QByteArray("url,username,password,totp,extra,name,grouping,fav\n"
                          "https://lp.example,leo,pw13,,extra notes,LP,A\\B,1\n"
                          "http://sn,,,,secure text,Note,Notes,0\n")
            << QStringLiteral("lastpass") << QVariantMap() << 2 << 0 << 3
            << Expected{{{"service_name", "LP"}, {"path", "A/B"}, {"favourite", true}, {"notes", "extra notes"}},
                        {{"service_name", "Note"}, {"website", ""}, {"notes", "secure text"}, {"path", "Notes"}}};
        // No known header matches, so the mapping decides: columns 0 to 3 fill four fields and the
        // folder is switched off with -1. Column 4 is not mapped and survives in the notes under
        // its header name, as "Colour: blue".
        QTest::newRow("generic with a mapping; unmapped columns kept in the notes")
            << QByteArray("Service;Login;Secret;Where;Colour\nForum;nina;pw15;https://f.example;blue\n")
            << QStringLiteral("generic")
            << QVariantMap{{"service_name", 0}, {"username", 1}, {"password", 2}, {"website", 3}, {"folder", -1}}
            << 1 << 0 << 0
            << Expected{{{"service_name", "Forum"}, {"username", "nina"}, {"password", "pw15"},
                         {"website", "https://f.example"}, {"notes", "Colour: blue"}}};
    }
    // Runs the preview and then the import on the same file and checks that both report what the
    // row expects, before comparing the stored credentials field by field.
    void formats()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, format);
        QFETCH(QVariantMap, mapping);
        QFETCH(int, imported);
        QFETCH(int, empty);
        QFETCH(int, folders);
        QFETCH(Expected, expected);
        fresh_account();
        const QString path = write_temp(text);

        // The preview gets a file URL and the import below gets a plain path, so both spellings
        // are covered for every format.
        const QVariantMap p = preview(QUrl::fromLocalFile(path).toString());
        QVERIFY2(p.value("ok").toBool(), qPrintable(p.value("error").toString()));
        QCOMPARE(p.value("format").toString(), format);
        QCOMPARE(p.value("empty").toInt(), empty);
        // This preview is not given the row's mapping. Where there is one, its counts rest on the
        // preview's own guess and need not match the import, so they are not compared.
        if (mapping.isEmpty()) {
            QCOMPARE(p.value("new").toInt(), imported);
            QCOMPARE(p.value("folders").toInt(), folders);
        }
        for (const QVariant &s : p.value("sample").toList())
            QVERIFY2(!s.toMap().contains("password"), "the sample never shows a password");

        const QVariantMap r = import(path, mapping);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("format").toString(), format);
        QCOMPARE(r.value("imported").toInt(), imported);
        QCOMPARE(r.value("empty").toInt(), empty);
        QCOMPARE(r.value("folders_created").toInt(), folders);
        // An import that stored something names the backup it made, and that file must exist. When
        // nothing is stored the path is empty, as the refusal and duplicate tests check.
        QVERIFY(QFile::exists(r.value("backup").toString()));
        QCOMPARE(folder_count(), folders);
        // records() includes the recycle bin, so rows imported as deleted count here too.
        QCOMPARE(records().size(), imported);
        for (const QVariantMap &e : expected) {
            const QVariantMap got = record_named(e.value("service_name").toString());
            QVERIFY2(!got.isEmpty(), qPrintable("no credential " + e.value("service_name").toString()));
            // Both sides are compared as text, so bools, numbers and strings can share one table,
            // and a missing value equals an expected empty string. The key is appended to both
            // sides so that a failure message shows which field differed.
            for (auto it = e.constBegin(); it != e.constEnd(); ++it)
                QCOMPARE(got.value(it.key()).toString() + " (" + it.key() + ")", it.value().toString() + " (" + it.key() + ")");
        }
        // The import's own stamp where the file gave none.
        for (const QVariantMap &m : records())
            QVERIFY(!m.value("created_at").toString().isEmpty());
    }

    // Headers as the peers write them, one or two rows each, read field by field.
    void peer_exports_data()
    {
        // Compared with formats_data(), there is no mapping and no folder count. In their place
        // come the rows passed over on purpose and the columns carried into the notes.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("skipped");
        // Header names as the file spells them, in column order. These are the columns that no
        // field takes and whose contents are kept in the notes.
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<Expected>("expected");

        // A credential has one folder, so the first collection, Bank, becomes the folder and the
        // rest are recorded as "Collections: Shared/Team". That line comes before the custom
        // fields in the notes.
        QTest::newRow("bitwarden organisation: collections as folders, custom fields in the notes")
            << QByteArray("collections,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
                          "\"Bank,Shared/Team\",login,aib,,\"pin: 462916\noldpin: 489019\",0,https://onlinebanking.aib.example,dpbx@fner.example,\"ws5T,@;_U\",\n"
                          "Emails/WS,note,Shared note,\"multi\nline\",,0,,,,\n")
            << QStringLiteral("bitwarden") << 2 << 0 << QStringList()
            << Expected{{{"service_name", "aib"}, {"path", "Bank"}, {"username", "dpbx@fner.example"},
                         {"password", "ws5T,@;_U"}, {"website", "https://onlinebanking.aib.example"},
                         {"notes", "Collections: Shared/Team\npin: 462916\noldpin: 489019"}},
                        {{"service_name", "Shared note"}, {"path", "Emails/WS"}, {"notes", "multi\nline"}}};
        // The organisation header must be recognised without reprompt too. The label of the
        // one-time code address is the entry's name, ovh.com.
        QTest::newRow("bitwarden organisation, older header without reprompt")
            << QByteArray("collections,type,name,notes,fields,login_uri,login_username,login_password,login_totp\n"
                          "Servers,login,ovh.com,,,https://www.ovh.example/manager/,jsdk,\"3Z-VW!i,j(\",JBFHX9CSUMMI2IFV\n")
            << QStringLiteral("bitwarden") << 1 << 0 << QStringList()
            << Expected{{{"service_name", "ovh.com"}, {"path", "Servers"}, {"password", "3Z-VW!i,j("},
                         {"notes", "otpauth://totp/ovh.com?secret=JBFHX9CSUMMI2IFV"}}};
        // Without a Group column this header is reported as safari, although its code column is
        // called TOTP and not OTPAuth. The finished address must pass through untouched, with its
        // own label and issuer.
        QTest::newRow("KeePassX style without a group: the TOTP column is the one-time code")
            << QByteArray("\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\"\n"
                          "\"Forge\",\"ada\",\"pw1\",\"https://forge.example\",\"n\",\"otpauth://totp/Forge:ada?secret=GEZDGNBV&issuer=Forge\"\n")
            << QStringLiteral("safari") << 1 << 0 << QStringList()
            << Expected{{{"service_name", "Forge"}, {"username", "ada"},
                         {"notes", "n\notpauth://totp/Forge:ada?secret=GEZDGNBV&issuer=Forge"}}};
        // The same columns with Group in front are reported as keepassxc instead, and then the
        // Root prefix is dropped: Root/Dev becomes Dev.
        QTest::newRow("KeePassX style with the group first")
            << QByteArray("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\"\n"
                          "\"Root/Dev\",\"Forge\",\"ada\",\"pw1\",\"https://forge.example\",\"\",\"GEZD GNBV\"\n")
            << QStringLiteral("keepassxc") << 1 << 0 << QStringList()
            << Expected{{{"service_name", "Forge"}, {"path", "Dev"}, {"notes", "otpauth://totp/Forge?secret=GEZDGNBV"}}};
        // URLS holds several addresses separated by line breaks: the first is the website, the
        // others become "URL:" lines. All three unknown columns are reported as kept, but a row's
        // notes list just those with a value, so Shop shows TYPE and none of the empty card
        // columns.
        QTest::newRow("1Password 7: e-mail, further URLs, tags, card columns kept")
            << QByteArray("TITLE,USERNAME,PASSWORD,URLS,EMAIL,TAGS,NOTESPLAIN,TYPE,CARDHOLDER NAME,NUMBER\n"
                          "Shop,sam,pw2,\"https://shop.example\nhttps://m.shop.example\",sam@example.org,\"a,b\",my note,Login,,\n"
                          "Visa,,,,,,,Credit Card,Sam Smith,4111111111111111\n")
            << QStringLiteral("1password") << 2 << 0 << QStringList{"TYPE", "CARDHOLDER NAME", "NUMBER"}
            << Expected{{{"service_name", "Shop"}, {"username", "sam"}, {"email", "sam@example.org"},
                         {"website", "https://shop.example"},
                         {"notes", "my note\nURL: https://m.shop.example\nTags: a, b\nTYPE: Login"}},
                        {{"service_name", "Visa"},
                         {"notes", "TYPE: Credit Card\nCARDHOLDER NAME: Sam Smith\nNUMBER: 4111111111111111"}}};
        // Line ends inside a quoted field are turned into a plain LF, and the one at the very end
        // of the note is kept, not trimmed.
        QTest::newRow("chrome, CRLF line ends inside the note")
            << QByteArray("name,url,username,password,note\r\n"
                          "Mail,https://mail.example/,kai,pw3,\"first\r\nsecond\r\n\"\r\n")
            << QStringLiteral("chrome") << 1 << 0 << QStringList()
            << Expected{{{"service_name", "Mail"}, {"notes", "first\nsecond\n"}}};
        // With no name given, the package after the @ becomes the name. The website is rewritten
        // to the androidapp form, without the part before the @ and without the closing slash. The
        // two adjacent literals form one CSV line.
        QTest::newRow("chrome, an Android app's entry")
            << QByteArray("name,url,username,password,note\n"
                          ",android://Jzj5T2E45Hb33D-lk-EHZVCrb7a064dEicTwrTYQYGXO99JqE2YERhbMP1qLogwJiy87OsBzC09Gk094Z-U_hg==@com.example.app/,"
                          "lee,pw4,\n")
            << QStringLiteral("chrome") << 1 << 0 << QStringList()
            << Expected{{{"service_name", "com.example.app"}, {"website", "androidapp://com.example.app"}, {"username", "lee"}}};
        // The browser's own account entry is not a site login. It counts as skipped, not as empty
        // or duplicate, so one row is imported and one skipped.
        QTest::newRow("firefox: the FirefoxAccounts row is skipped")
            << QByteArray("\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
                          "\"chrome://FirefoxAccounts\",\"a1b2c3\",\"{\"\"version\"\":1}\",\"Firefox Accounts credentials\",,\"{f1}\",\"1600000000000\",\"1600000000000\",\"1600000000000\"\n"
                          "\"https://www.forum.example\",\"jo\",\"pw5\",,\"https://www.forum.example\",\"{f2}\",\"1600000000000\",\"1600000000000\",\"1600000000000\"\n")
            << QStringLiteral("firefox") << 1 << 1 << QStringList()
            << Expected{{{"service_name", "forum.example"}, {"username", "jo"}}};
        // Spaces in a password may be part of it, so " pw 6 " must arrive with both outer spaces,
        // while the address loses its own.
        QTest::newRow("lastpass: spaces around the address are trimmed, never around the password")
            << QByteArray("url,username,password,totp,extra,name,grouping,fav\n"
                          " https://lp.example/login ,liv, pw 6 ,,,LP,,0\n")
            << QStringLiteral("lastpass") << 1 << 0 << QStringList()
            << Expected{{{"service_name", "LP"}, {"website", "https://lp.example/login"}, {"password", " pw 6 "}}};
        // Icon has the value "0" but must show up neither in the kept list nor in the notes. PIN,
        // which no field takes, must show up in both.
        QTest::newRow("keepassxc: Icon carries nothing, an extra column is kept")
            << QByteArray("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\",\"Last Modified\",\"Created\",\"PIN\"\n"
                          "\"Root\",\"Bank\",\"u\",\"p\",\"\",\"\",\"\",\"0\",\"\",\"\",\"1234\"\n")
            << QStringLiteral("keepassxc") << 1 << 0 << QStringList{"PIN"}
            << Expected{{{"service_name", "Bank"}, {"notes", "PIN: 1234"}}};
    }
    // The same course as formats(), with a plain path for the preview and no mapping anywhere, so
    // these files must be understood from their headers alone.
    void peer_exports()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, format);
        QFETCH(int, imported);
        QFETCH(int, skipped);
        QFETCH(QStringList, kept);
        QFETCH(Expected, expected);
        fresh_account();
        const QString path = write_temp(text);
        const QVariantMap p = preview(path);
        QVERIFY2(p.value("ok").toBool(), qPrintable(p.value("error").toString()));
        QCOMPARE(p.value("format").toString(), format);
        QCOMPARE(p.value("kept").toStringList(), kept);
        QCOMPARE(p.value("new").toInt(), imported);
        // A skipped row is reported by the preview already, and the import below must report the
        // same number.
        QCOMPARE(p.value("skipped").toInt(), skipped);
        const QVariantMap r = import(path);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("imported").toInt(), imported);
        QCOMPARE(r.value("skipped").toInt(), skipped);
        QCOMPARE(records().size(), imported);
        for (const QVariantMap &e : expected) {
            const QVariantMap got = record_named(e.value("service_name").toString());
            QVERIFY2(!got.isEmpty(), qPrintable("no credential " + e.value("service_name").toString()));
            for (auto it = e.constBegin(); it != e.constEnd(); ++it)
                QCOMPARE(got.value(it.key()).toString() + " (" + it.key() + ")", it.value().toString() + " (" + it.key() + ")");
        }
    }

    // The counts follow the columns the user chose, and a file read without
    // a password column says so.
    void generic_preview_counts_follow_the_chosen_columns()
    {
        // The preview is repeated on one file with different mappings. Nothing is stored until the
        // last import, so the duplicates counted here lie within the file itself.
        fresh_account();
        const QString path = write_temp("Site,Login,Secret,Other\nForum,nina,pw1,a\nForum,nina,pw2,b\n");
        QVariantMap p = preview(path);
        QCOMPARE(p.value("format").toString(), QStringLiteral("generic"));
        QVariantMap m = p.value("mapping").toMap();
        QCOMPARE(m.value("password").toInt(), 2);  // "Secret" is taken for the password
        QCOMPARE(p.value("new").toInt(), 2);
        QCOMPARE(p.value("password_missing").toBool(), false);

        // Changes one entry of the guessed mapping and leaves the other columns as they were
        // guessed. With -1 the password has no column any more.
        m.insert("password", -1);
        p = call<QVariantMap>(bridge.get(), "previewImport", path, m);
        QVERIFY2(p.value("ok").toBool(), qPrintable(p.value("error").toString()));
        QCOMPARE(p.value("password_missing").toBool(), true);
        // Once it is no longer the password, Secret joins the columns kept in the notes, in the
        // order of the file.
        QCOMPARE(p.value("kept").toStringList(), (QStringList{"Secret", "Other"}));
        // Without a password the two rows are one credential twice.
        QCOMPARE(p.value("new").toInt(), 1);
        // The rows still differ in Secret and Other, which now go to the notes. They count as
        // duplicates all the same, so the notes play no part in the comparison.
        QCOMPARE(p.value("duplicates").toInt(), 1);

        m.insert("password", 3);  // "Other" as the password: both rows differ
        p = call<QVariantMap>(bridge.get(), "previewImport", path, m);
        QCOMPARE(p.value("new").toInt(), 2);
        // The same name, user and password twice: the second is a duplicate,
        // and the import agrees with the preview.
        const QString twice = write_temp("Site,Login,Secret\nForum,nina,pw1\nForum,nina,pw1\n");
        // Leaving the password out of the mapping has the same effect as setting it to -1: it is
        // reported as missing and not guessed from the header.
        p = call<QVariantMap>(bridge.get(), "previewImport", twice, QVariantMap{{"service_name", 0}, {"username", 1}});
        QCOMPARE(p.value("new").toInt(), 1);
        QCOMPARE(p.value("duplicates").toInt(), 1);
        QCOMPARE(p.value("password_missing").toBool(), true);
        const QVariantMap r = import(twice, QVariantMap{{"service_name", 0}, {"username", 1}});
        QCOMPARE(r.value("imported").toInt(), 1);
        QCOMPARE(r.value("duplicates").toInt(), 1);
    }

    void refusals_leave_the_vault_as_it_was_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QVariantMap>("mapping");
        QTest::addColumn<QString>("words");
        // The byte 0xFF never occurs in valid UTF-8. Row A before it is sound, so this also shows
        // that a good start of the file is not stored on its own.
        QTest::newRow("invalid UTF-8") << QByteArray("name,url,username,password\nA,u,x,y\nB,\xFF,x,y\n") << QVariantMap()
                                       << "Line 3: the file is not valid UTF-8";
        // The error names the line on which the quote opens, where the user has to look.
        QTest::newRow("unterminated quote") << QByteArray("name,url,username,password\nA,u,x,y\n\"B,u,x,y\n")
                                            << QVariantMap() << "Line 3: a quoted field is never closed";
        QTest::newRow("too many fields") << QByteArray("name,url,username,password\nA,u,x,y\nB,u,x,y,z\n")
                                         << QVariantMap() << "Line 3: the row has 5 fields";
        // The last field is 1024 * 1024 + 1 = 1048577 bytes long, one more than the 1 MiB named in
        // the error, so the test sits right at the limit.
        QByteArray big = "name,url,username,password\nA,u,x,";
        big.append(QByteArray(1024 * 1024 + 1, 'p'));
        QTest::newRow("oversize field") << big << QVariantMap() << "Line 2: a field is longer than 1 MiB";
        QTest::newRow("unknown header, no mapping") << QByteArray("Foo,Bar\n1,2\n") << QVariantMap()
                                                    << "Line 1: the header matches no known format";
        // The file has the columns 0 and 1, so column 5 points past the end of the header.
        QTest::newRow("mapping to a missing column") << QByteArray("Foo,Bar\n1,2\n")
                                                     << QVariantMap{{"service_name", 5}} << "Line 1: the column mapping";
        // Column 1 exists, so the unknown field name "colour" is the one reason for the refusal.
        QTest::newRow("mapping of an unknown field") << QByteArray("Foo,Bar\n1,2\n")
                                                     << QVariantMap{{"colour", 1}} << "Line 1: the column mapping";
    }
    // Compares the vault file byte for byte around a refused import and checks that no backup was
    // made for it.
    void refusals_leave_the_vault_as_it_was()
    {
        QFETCH(QByteArray, text);
        QFETCH(QVariantMap, mapping);
        QFETCH(QString, words);
        fresh_account();
        // One credential is stored first, so the comparison is made on a vault with content. This
        // must come before the file is read into "before", since it changes the vault.
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Kept"}, {"password", "k"}});
        const QString vault = get_db_manager().db_path();
        const QByteArray before = read_file(vault);
        const QString backups = QFileInfo(vault).absolutePath() + "/backups";
        // A backup folder that does not exist yet lists no files and counts as 0, so the
        // comparison at the end works in that case as well.
        const int backups_before = int(QDir(backups).entryList(QDir::Files).size());
        const QString path = write_temp(text);

        const QVariantMap p = preview(path);
        // The preview is held to the same error where the file itself is broken. It is not given
        // the mapping, and an unknown header is a matter for the import, so those cases are
        // checked on the import alone.
        if (mapping.isEmpty() && !words.contains("header")) {
            QVERIFY(!p.value("ok").toBool());
            QVERIFY2(p.value("error").toString().startsWith(words), qPrintable(p.value("error").toString()));
        }
        const QVariantMap r = import(path, mapping);
        QVERIFY(!r.value("ok").toBool());
        QVERIFY2(r.value("error").toString().startsWith(words), qPrintable(r.value("error").toString()));
        QCOMPARE(r.value("imported").toInt(), 0);
        // An empty path means that the refusal came before any backup; the file count below
        // confirms it on disk.
        QCOMPARE(r.value("backup").toString(), QString());
        QVERIFY(read_file(vault) == before);
        QCOMPARE(int(QDir(backups).entryList(QDir::Files).size()), backups_before);
    }

    // A row is a duplicate if an equal credential is in the list, in the recycle bin or earlier in
    // the same file. The six rows cover each of these once, and three near misses that must count
    // as new.
    void duplicates_within_the_file_and_against_the_vault_then_a_second_import_adds_nothing()
    {
        fresh_account();
        // Already in the vault: one listed, one in the recycle bin.
        call_void(bridge.get(), "addCredential",
                  QVariantMap{{"service_name", "Live"}, {"username", "u"}, {"website", "https://l.example"}, {"password", "p1"}});
        call_void(bridge.get(), "addCredential",
                  QVariantMap{{"service_name", "Binned"}, {"username", "u"}, {"website", ""}, {"password", "p2"}});
        // Deleting moves the credential to the recycle bin, where records() still finds it. The
        // import must not bring it back as a new entry.
        call_void(bridge.get(), "deleteCredential", record_named("Binned").value("id").toString());
        const QString path = write_temp("name,url,username,password\n"
                                        "Live,https://l.example,u,p1\n"      // in the vault
                                        "Binned,,u,p2\n"                     // in the recycle bin
                                        "Live,https://l.example,u,other\n"   // another password: new
                                        "Fresh,,v,p3\n"
                                        "Fresh,,v,p3\n"                      // earlier row of the file
                                        "Fresh,,V,p3\n");                    // user name differs in case: new
        const QVariantMap p = preview(path);
        // Every row is accounted for: 3 new and 3 duplicates make the 6 rows read.
        QCOMPARE(p.value("rows").toInt(), 6);
        QCOMPARE(p.value("new").toInt(), 3);
        QCOMPARE(p.value("duplicates").toInt(), 3);

        // Created after the setup and the preview, so the signals counted below come from the
        // import alone.
        SignalRecorder rec(bridge.get());
        const QVariantMap r = import(path);
        QVERIFY(r.value("ok").toBool());
        QCOMPARE(r.value("imported").toInt(), 3);
        QCOMPARE(r.value("duplicates").toInt(), 3);
        QCOMPARE(rec.count("foldersChanged"), 1);  // one reload
        // Must be checked before records() is called, because that switches the filter and would
        // disturb the counts.
        QCOMPARE(rec.count("filteredCredentialsChanged"), 1);
        // Two credentials from the setup, one of them in the bin, plus the three imported.
        QCOMPARE(records().size(), 5);

        rec.clear();
        // Read after the first import has been stored, so any difference found later comes from
        // the second one.
        const QByteArray vault_before = read_file(get_db_manager().db_path());
        const QVariantMap again = import(path);
        QVERIFY(again.value("ok").toBool());
        QCOMPARE(again.value("imported").toInt(), 0);
        // The three rows that were new the first time are in the vault now and join the three
        // earlier duplicates.
        QCOMPARE(again.value("duplicates").toInt(), 6);
        QCOMPARE(again.value("backup").toString(), QString());  // nothing stored, nothing to back up
        QVERIFY(read_file(get_db_manager().db_path()) == vault_before);
    }

    void folders_created_by_an_import_are_found_again()
    {
        fresh_account();
        // The empty QVariant is the parent, so Work is created at the top level. Its colour serves
        // as a mark to tell later whether the import used this folder or made another.
        call_void(bridge.get(), "createNewFolder", QStringLiteral("Work"), QStringLiteral("#EF4444"), QVariant());
        const QString first = write_temp("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
                                         "Work/Mail,,login,A,,,,,a,1,\n"
                                         "Home/Mail,,login,B,,,,,b,2,\n");
        QVariantMap r = import(first);
        QCOMPARE(r.value("folders_created").toInt(), 3);  // Work existed: Work/Mail, Home, Home/Mail
        QCOMPARE(record_named("A").value("path").toString(), QStringLiteral("Work/Mail"));
        QCOMPARE(find_record(bridge->property("folders").toList(), "name", "Work").value("color").toString(),
                 QStringLiteral("#EF4444"));  // the existing folder kept, not recreated
        // The same tree with new credentials: no folder is made twice.
        const QString second = write_temp("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
                                          "Work/Mail,,login,C,,,,,c,3,\n"
                                          "Home/Mail/Old,,login,D,,,,,d,4,\n");
        r = import(second);
        QCOMPARE(r.value("imported").toInt(), 2);
        QCOMPARE(r.value("folders_created").toInt(), 1);  // only Home/Mail/Old
        // Compares the ids, not the paths. Two folders of the same name under one parent would
        // give the same path and hide that the folder had been made twice.
        QCOMPARE(record_named("C").value("folder_id"), record_named("A").value("folder_id"));
        QCOMPARE(record_named("D").value("path").toString(), QStringLiteral("Home/Mail/Old"));
        // Work, Work/Mail, Home, Home/Mail and Home/Mail/Old: one made by hand, three by the first
        // import and one by the second.
        QCOMPARE(folder_count(), 5);
        for (const QVariant &v : bridge->property("folders").toList()) {
            const QVariantMap f = v.toMap();
            // A folder made by an import has no icon from the file, so it must get this one.
            if (f.value("name").toString() == "Old")
                QCOMPARE(f.value("icon").toString(), QStringLiteral("folder.svg"));
        }
    }

    // The header matches no known format, so the preview proposes a mapping. The test checks the
    // proposal, then imports with it unchanged, as a user who accepts it would.
    void generic_preview_guesses_and_names_the_columns_kept_in_the_notes()
    {
        fresh_account();
        const QString path = write_temp("Title,User,Password,Colour\nX,u,p,blue\n");
        const QVariantMap p = preview(path);
        QVERIFY(p.value("ok").toBool());
        QCOMPARE(p.value("format").toString(), QStringLiteral("generic"));
        QCOMPARE(p.value("columns").toStringList(), (QStringList{"Title", "User", "Password", "Colour"}));
        const QVariantMap m = p.value("mapping").toMap();
        QCOMPARE(m.value("service_name").toInt(), 0);
        QCOMPARE(m.value("username").toInt(), 1);
        QCOMPARE(m.value("password").toInt(), 2);
        // The guess lists a field without a matching column as -1, the same value a caller uses to
        // switch a field off.
        QCOMPARE(m.value("website").toInt(), -1);
        QCOMPARE(p.value("kept").toStringList(), QStringList{"Colour"});
        // Three columns are mapped and Colour is kept, so there is nothing left that the import
        // would drop.
        QCOMPARE(p.value("ignored").toStringList(), QStringList());
        QCOMPARE(p.value("password_missing").toBool(), false);
        // value(0) on an empty list gives an empty map, so a missing sample fails the comparison
        // below instead of crashing the test.
        const QVariantMap sample = p.value("sample").toList().value(0).toMap();
        QCOMPARE(sample.value("service_name").toString(), QStringLiteral("X"));
        QVERIFY(!sample.contains("password"));
        // Handing the guess back imports with it.
        const QVariantMap r = import(path, m);
        QVERIFY2(r.value("ok").toBool(), qPrintable(r.value("error").toString()));
        QCOMPARE(record_named("X").value("password").toString(), QStringLiteral("p"));
        QCOMPARE(record_named("X").value("notes").toString(), QStringLiteral("Colour: blue"));
    }

    // The header is the same as in the first bitwarden case of formats_data(), so it cannot tell
    // the two formats apart by itself. The rows there have 0 under reprompt, while here that field
    // is empty.
    void a_kestrune_export_is_recognised_as_such()
    {
        fresh_account();
        const QString path = write_temp("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
                                        "W,1,login,N,,email: e@example.org,,https://n.example,u,p,\n");
        const QVariantMap p = preview(path);
        QCOMPARE(p.value("format").toString(), QStringLiteral("kestrune"));
        QCOMPARE(p.value("ignored").toStringList(), QStringList());  // every column of the export is read
        QCOMPARE(p.value("kept").toStringList(), QStringList());
        QVERIFY(import(path).value("ok").toBool());
        QCOMPARE(record_named("N").value("email").toString(), QStringLiteral("e@example.org"));
        // The fields column held just the e-mail line, which has moved to its own field, so
        // nothing of it may be left in the notes.
        QCOMPARE(record_named("N").value("notes").toString(), QString());
    }

    // Goes through paths that must not be read at all and then through a locked vault. The exact
    // error texts are compared, since these are what the user is shown.
    void locked_or_without_a_file()
    {
        fresh_account();
        QVariantMap r = import(QString());
        QVERIFY(!r.value("ok").toBool());
        QCOMPARE(r.value("error").toString(), QStringLiteral("No file was chosen."));
        r = preview(make_temp_dir("missing") + "/nothing.csv");
        QCOMPARE(r.value("error").toString(), QStringLiteral("The file does not exist."));
        r = preview(make_temp_dir("dir"));
        QCOMPARE(r.value("error").toString(), QStringLiteral("That is a folder, not a file."));
        // A FIFO without a writer would block the window thread in open();
        // a device or a link is not the file the user meant to import.
        const QString fifo = make_temp_dir("fifo") + "/import.csv";
        // The name is passed in the file system's own encoding, as the C call needs it. A result
        // of 0 means the pipe exists; without this check the loop below could pass or fail for the
        // wrong reason.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString &special : {fifo, QStringLiteral("/dev/zero")}) {
            r = preview(special);
            QVERIFY(!r.value("ok").toBool());
            QCOMPARE(r.value("error").toString(),
                     QStringLiteral("That is not a regular file (a pipe, a device or a socket)."));
            // The import makes its own check and does not rely on an earlier preview, since the
            // path may be handed to it directly.
            QVERIFY(!import(special).value("ok").toBool());
        }
        // The link leads to a sound CSV file, so the refusal can come from nothing but the link.
        const QString link = make_temp_dir("link") + "/import.csv";
        QVERIFY(QFile::link(write_temp("name,url,username,password\nL,,u,p\n"), link));
        r = preview(link);
        QVERIFY(!r.value("ok").toBool());
        QVERIFY(r.value("error").toString().contains(QStringLiteral("symbolic link")));
        const QString path = write_temp("name,url,username,password\nA,,u,p\n");
        // The file is written before locking and is readable, so the error below must come from
        // the lock and not from the file.
        call_void(bridge.get(), "lockVault");
        for (const char *slot : {"previewImport", "importCredentials"}) {
            r = QString(slot) == "previewImport" ? preview(path) : import(path);
            QVERIFY(!r.value("ok").toBool());
            QCOMPARE(r.value("error").toString(), QStringLiteral("The vault is locked. Unlock it first."));
        }
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        // The credentials can be listed again after unlocking, and the count of 0 shows that none
        // of the refused attempts stored a row.
        QCOMPARE(records().size(), 0);
    }

    // Provokes a storage error in the middle of a sound import and checks that it is all or
    // nothing, then repeats the import once the cause is gone.
    void a_fault_of_the_vault_file_stores_nothing_and_is_reported()
    {
        fresh_account();
        const QString path = write_temp("name,url,username,password\nA,,u,p\nB,,u,p\n");
        const QString vault = get_db_manager().db_path();
        // Another connection holds the write lock for longer than the busy wait.
        SQLite::Database other(vault.toStdString(), SQLite::OPEN_READWRITE);
        // From here until the rollback no other connection can write to the vault file, so the
        // import waits for its busy timeout and then fails. That wait makes this test slow.
        other.exec("BEGIN EXCLUSIVE");
        QSignalSpy failed(bridge.get(), SIGNAL(storageFailed(QString)));
        const QVariantMap r = import(path);
        // The lock must go before the checks below, because the second import has to write to the
        // same file.
        other.exec("ROLLBACK");
        QVERIFY(!r.value("ok").toBool());
        QCOMPARE(r.value("imported").toInt(), 0);
        // The fault is reported in two ways: in the returned map and by exactly one signal, so a
        // listener is not told twice.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(records().size(), 0);
        // The same file now goes in completely. Had the failed attempt left a row behind, it would
        // have shown up in the count of 0 above.
        QVERIFY(import(path).value("ok").toBool());
        QCOMPARE(records().size(), 2);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
KESTRUNE_TEST_MAIN(TestImport)

#include "test_import.moc"
