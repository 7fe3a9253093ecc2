// Hostile input through the bridge, as the views could send it: huge texts,
// NUL characters, broken UTF-16, SQL metacharacters, bidirectional and
// combining text, folder names that equal the built-in lists, and ids of
// another account's rows. Nothing crashes, nothing is corrupted, and every
// text reads back as its UTF-8 form.
#include "reliability_support.h"
#include "support/test_env.h"

#include "controllers/main_controller.h"
#include "core/name_text.h"
#include "database/db_manager.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QtTest/QtTest>

#include <memory>

using namespace kestrune;
using namespace kestrune::reliability;
using kestrune::test::make_temp_dir;
using kestrune::test::read_file;

namespace {

// What storing a text as UTF-8 keeps of it (broken surrogates cannot be).
QString utf8_form(const QString &s) { return QString::fromUtf8(s.toUtf8()); }

QVariantMap find_by_service(const QVariantList &rows, const QString &name)
{
    for (const QVariant &v : rows)
        if (v.toMap().value(QStringLiteral("service_name")).toString() == name)
            return v.toMap();
    return {};
}

QString mib_text()
{
    // 1 MiB of UTF-8 with one-, two-, three- and four-byte characters.
    const QString unit = QStringLiteral("aé€𝄞");  // 1 + 2 + 3 + 4 bytes
    return unit.repeated((1 << 20) / 10) + QStringLiteral("abcdef");
}

// Every column of every row of an account's credentials and folders.
QByteArray account_rows(qint64 uid)
{
    SQLite::Database db(vault_path().toStdString(), SQLite::OPEN_READWRITE);
    QByteArray out;
    for (const char *sql : {"SELECT * FROM credentials WHERE user_id = ? ORDER BY id",
                            "SELECT * FROM folders WHERE user_id = ? ORDER BY id",
                            "SELECT * FROM settings WHERE user_id = ? ORDER BY key"}) {
        SQLite::Statement q(db, sql);
        q.bind(1, static_cast<int64_t>(uid));
        while (q.executeStep()) {
            for (int i = 0; i < q.getColumnCount(); ++i) {
                const SQLite::Column c = q.getColumn(i);
                out += QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes()) + '|';
            }
            out += '\n';
        }
    }
    return out;
}

} // namespace

class BadInputTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { bridge_.reset(); }
    void textsRoundTrip_data();
    void textsRoundTrip();
    void folderNamedLikeBuiltInList_data();
    void folderNamedLikeBuiltInList();
    void foreignIdsChangeNothing_data();
    void foreignIdsChangeNothing();

private:
    void signInFresh(const QString &tag);
    std::unique_ptr<MainController> bridge_;
    int accounts_ = 0;
};

void BadInputTest::initTestCase() { bridge_ = std::make_unique<MainController>(); }

void BadInputTest::signInFresh(const QString &tag)
{
    bridge_->logout();
    const QString email = QStringLiteral("%1-%2@example.org").arg(tag).arg(++accounts_);
    QVERIFY(bridge_->registerVault(QStringLiteral("Input"), email, QStringLiteral("input pw")));
}

void BadInputTest::textsRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    const QChar nul(u'\0');
    QTest::newRow("1 MiB") << mib_text();
    QTest::newRow("embedded NUL") << (QStringLiteral("before") + nul + QStringLiteral("after"));
    QTest::newRow("only NUL") << QString(3, nul);
    QTest::newRow("lone high surrogate") << (QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"));
    QTest::newRow("lone low surrogate") << (QStringLiteral("x") + QChar(0xDC00));
    QTest::newRow("reversed pair") << (QString(QChar(0xDC00)) + QChar(0xD800));
    QTest::newRow("sql quote") << QStringLiteral("O'Brien'); DROP TABLE credentials; --");
    QTest::newRow("sql comment and wildcards") << QStringLiteral("\" OR 1=1 /* %_ \\ */ ?1 :name @p $q");
    QTest::newRow("right-to-left") << QStringLiteral("שלום مرحبا \u202Egnp.exe\u202C \u200F");
    QTest::newRow("combining") << QStringLiteral("e\u0301\u0308\u0323 Z\u0351\u0352\u0353\u0354 \u0915\u094D\u0937");
    QTest::newRow("emoji and joiners") << QStringLiteral("👩🏽‍💻 🏳️‍🌈 \uFEFF\u200B");
    QTest::newRow("placeholder lookalike") << QStringLiteral("[Locked] ");
    QTest::newRow("control characters") << QStringLiteral("\x01\x02\t\r\n\x1b[31m");
}

void BadInputTest::textsRoundTrip()
{
    QFETCH(QString, text);
    signInFresh(QStringLiteral("text"));
    MainController &bridge = *bridge_;
    const QString expected = utf8_form(text);
    // The name carries a prefix so that the record can be found again. A
    // name is stored without control characters; every other field as given.
    const QString name = QStringLiteral("svc ") + text;
    const QString stored_name = utf8_form(name_text::without_controls(name));
    bridge.addCredential({{QStringLiteral("service_name"), name},
                          {QStringLiteral("username"), text},
                          {QStringLiteral("email"), text},
                          {QStringLiteral("website"), text},
                          {QStringLiteral("password"), text},
                          {QStringLiteral("notes"), text}});
    auto check = [&](const QVariantMap &r) {
        QVERIFY(!r.isEmpty());
        QCOMPARE(r.value(QStringLiteral("service_name")).toString(), stored_name);
        for (const char *key : {"username", "email", "website", "password", "notes"})
            QVERIFY2(r.value(QString::fromLatin1(key)).toString() == expected, key);
    };
    QCOMPARE(bridge.filteredCredentials().size(), 1);
    check(find_by_service(bridge.filteredCredentials(), stored_name));
    if (QTest::currentTestFailed())
        return;

    // Edited to the same text through updateCredential, and read back after
    // a fresh unlock (decryption from the file, not from memory).
    QVariantMap edit = bridge.filteredCredentials().constFirst().toMap();
    const QString edited = text + QStringLiteral(" (2)");
    edit[QStringLiteral("password")] = edited;
    edit[QStringLiteral("notes")] = edited;
    edit[QStringLiteral("username")] = edited;
    bridge.updateCredential(edit);
    bridge.lockVault();
    QVERIFY(bridge.unlockVault(QStringLiteral("input pw")));
    const QVariantMap r = find_by_service(bridge.filteredCredentials(), stored_name);
    QVERIFY(!r.isEmpty());
    QCOMPARE(r.value(QStringLiteral("password")).toString(), utf8_form(edited));
    QCOMPARE(r.value(QStringLiteral("notes")).toString(), utf8_form(edited));
    QCOMPARE(r.value(QStringLiteral("username")).toString(), utf8_form(edited));
    // Searching with the text does not break the filter.
    bridge.setSearchQuery(text.left(64));
    bridge.setSearchQuery(QString());
    // The file is sound, and a folder with the text as its name works too.
    bridge.createNewFolder(text, text);
    QVERIFY(bridge.renameFolder(bridge.sidebarFolders().isEmpty()
                                    ? QVariant()
                                    : bridge.sidebarFolders().constLast().toMap().value(QStringLiteral("id")),
                                text + QStringLiteral("!")));
    QCOMPARE(integrity_check(vault_path()), QStringLiteral("ok"));
    QCOMPARE(count_rows(vault_path(), QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'credentials'")), 1);
}

void BadInputTest::folderNamedLikeBuiltInList_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("listed");      // records the filter of that name shows
    QTest::addColumn<int>("count");       // the counts entry of that name
    QTest::addColumn<QString>("folder");  // the `folder` of a credential added to it
    // A: in the folder; B: no folder, favourite; C: no folder, in the bin.
    QTest::newRow("All") << "All" << 2 << 1 << "All";
    QTest::newRow("Favourites") << "Favourites" << 1 << 1 << "Favourites";
    QTest::newRow("Deleted") << "Deleted" << 1 << 1 << "Deleted";
    // "No Folder" cannot be chosen by name: A lands in no folder as well.
    QTest::newRow("No Folder") << "No Folder" << 2 << 2 << "No Folder";
}

void BadInputTest::folderNamedLikeBuiltInList()
{
    QFETCH(QString, name);
    QFETCH(int, listed);
    QFETCH(int, count);
    QFETCH(QString, folder);
    signInFresh(QStringLiteral("folder"));
    MainController &bridge = *bridge_;
    bridge.createNewFolder(name, QStringLiteral("#123456"));
    QCOMPARE(bridge.folders().size(), 2);  // the pseudo-folder and this one
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("A")}, {QStringLiteral("folder"), name}});
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("B")}, {QStringLiteral("favourite"), true}});
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("C")}});
    const QString c_id = find_by_service(bridge.filteredCredentials(), QStringLiteral("C")).value(QStringLiteral("id")).toString();
    bridge.deleteCredential(c_id);

    const QVariantMap a = find_by_service(bridge.filteredCredentials(), QStringLiteral("A"));
    QCOMPARE(a.value(QStringLiteral("folder")).toString(), folder);
    bridge.setFilter(name);
    QCOMPARE(bridge.filteredCredentials().size(), listed);
    QCOMPARE(bridge.counts().value(name).toInt(), count);
    QCOMPARE(bridge.getFolderColor(name), name == QLatin1String("No Folder") ? QStringLiteral("#4B5563")
                                                                              : QStringLiteral("#123456"));
    // The tree and the sidebar stay consistent (the pseudo-folder's name hides its twin).
    QCOMPARE(bridge.getFolderTree().size(), name == QLatin1String("No Folder") ? 0 : 1);
    bridge.setFilter(QStringLiteral("All"));
}

void BadInputTest::foreignIdsChangeNothing_data()
{
    QTest::addColumn<QString>("how");  // which form the foreign ids take
    QTest::newRow("exact ids") << QStringLiteral("exact");
    QTest::newRow("ids with spaces and signs") << QStringLiteral("decorated");
}

void BadInputTest::foreignIdsChangeNothing()
{
    QFETCH(QString, how);
    MainController &bridge = *bridge_;
    // The victim account, with a credential in a folder and one in the bin.
    signInFresh(QStringLiteral("victim"));
    const qint64 victim = bridge.activeUserId();
    bridge.createNewFolder(QStringLiteral("Theirs"));
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("Their bank")},
                          {QStringLiteral("folder"), QStringLiteral("Theirs")},
                          {QStringLiteral("password"), QStringLiteral("their secret")}});
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("Their old")}});
    const QString cred = find_by_service(bridge.filteredCredentials(), QStringLiteral("Their bank")).value(QStringLiteral("id")).toString();
    const QString binned = find_by_service(bridge.filteredCredentials(), QStringLiteral("Their old")).value(QStringLiteral("id")).toString();
    bridge.deleteCredential(binned);
    const int folder = bridge.sidebarFolders().constFirst().toMap().value(QStringLiteral("id")).toInt();
    const QByteArray before = account_rows(victim);

    // The attacker, signed in to another account of the same file.
    signInFresh(QStringLiteral("attacker"));
    bridge.createNewFolder(QStringLiteral("Mine"));
    bridge.addCredential({{QStringLiteral("service_name"), QStringLiteral("My own")}});
    const int mine = bridge.sidebarFolders().constFirst().toMap().value(QStringLiteral("id")).toInt();
    const QString c = how == QLatin1String("exact") ? cred : QStringLiteral(" +") + cred + QStringLiteral(" ");
    const QString b = how == QLatin1String("exact") ? binned : QStringLiteral("0") + binned;

    bridge.updateCredential({{QStringLiteral("id"), c},
                             {QStringLiteral("service_name"), QStringLiteral("pwned")},
                             {QStringLiteral("password"), QStringLiteral("pwned")},
                             {QStringLiteral("notes"), QStringLiteral("pwned")},
                             {QStringLiteral("folder"), QStringLiteral("Mine")}});
    bridge.toggleFavourite(c);
    bridge.updateCredentialFolder(c, QStringLiteral("Mine"));
    bridge.restoreCredential(b);
    bridge.deleteCredential(c);
    bridge.permanentlyDeleteCredential(b);
    bridge.permanentlyDeleteCredential(c);
    bridge.purgeDeletedItems();
    bridge.renameFolder(folder, QStringLiteral("pwned"));
    bridge.renameFolder(QString::number(folder), QStringLiteral("pwned"));
    bridge.updateFolderColor(folder, QStringLiteral("#000000"));
    bridge.updateFolderIcon(folder, QStringLiteral("../../etc/passwd"));
    bridge.moveFolder(folder, mine);
    bridge.moveFolder(mine, folder);
    bridge.createNewFolder(QStringLiteral("Intruder"), QStringLiteral("#000000"), QString::number(folder));
    bridge.deleteFolder(folder);
    bridge.wipeAllData();

    QCOMPARE(account_rows(victim), before);
    QCOMPARE(count_rows(vault_path(), QStringLiteral("SELECT count(*) FROM folders WHERE parent_id = ?"), {qint64(folder)}), 0);
    QCOMPARE(integrity_check(vault_path()), QStringLiteral("ok"));
}

KESTRUNE_TEST_MAIN(BadInputTest)
#include "tst_bad_input.moc"
