// Folders nest at most 32 levels: creating, moving and importing respect
// it, and a vault that already holds a chain thousands of levels deep (made
// before the bound) loads, shows in the real views and is deleted from its
// top. The views are the real kestrune/ui, offscreen.
#include "controllers/folder_tree.h"
#include "controllers/main_controller.h"
#include "core/folder_depth.h"
#include "database/db_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Drives the real bridge, a MainController whose slots and properties are reached by name, and
// checks the outcome twice: in the lists the bridge returns and in row counts read straight from
// the database file. One account and one bridge are shared by the tests, which QtTest runs in the
// order they are declared. Tests that add folders delete them again at their end, because later
// ones expect exact totals for the account. Restarts are played by replacing the bridge, and views
// hold a plain pointer to it, so they must be gone before that happens.
const QString kPassword = QStringLiteral("depth pw");

// The query runs on a connection of its own, so it sees what was committed to the file and not
// what the bridge keeps in memory. The statement must have one placeholder, which takes the
// account's id. A missing row gives -1, which no count can equal.
qint64 count_rows(const char *sql, qint64 user_id)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(db, sql);
    st.bind(1, static_cast<int64_t>(user_id));
    return st.executeStep() ? st.getColumn(0).getInt64() : -1;
}

// A chain of `levels` folders named "a", each in the one before, written
// straight into the file as a vault from before the bound holds it. Returns
// the top folder's id.
qint64 write_chain(qint64 user_id, int levels)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
    // One transaction covers the whole chain: thousands of separate commits would be slow, and an
    // exception halfway rolls everything back when this object is destroyed.
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db, "INSERT INTO folders (name, color, parent_id, user_id, icon, created_at, updated_at) "
                              "VALUES ('a', '#445566', ?, ?, 'folder.svg', '2024-01-01 00:00:00', "
                              "'2024-01-01 00:00:00')");
    qint64 top = 0, parent = 0;
    for (int i = 0; i < levels; ++i) {
        // Zero stands for "no folder yet", as SQLite hands out row ids from 1 here. Binding
        // without a value stores NULL, so the first folder gets no parent.
        if (parent)
            ins.bind(1, static_cast<int64_t>(parent));
        else
            ins.bind(1);
        ins.bind(2, static_cast<int64_t>(user_id));
        ins.exec();
        // A statement that has run must be reset before it can be bound and run again. The
        // bindings survive the reset, but both are set anew in each round.
        ins.reset();
        // The last row id belongs to the connection, so it is read from the same one that did the
        // insert. It becomes the parent of the next folder.
        parent = db.getLastInsertRowid();
        if (!top)
            top = parent;
    }
    // Without the commit the transaction's destructor would undo all the inserts.
    tx.commit();
    return top;
}

// How deep the bridge's tree nests, walked without recursion.
int tree_depth(const QVariantList &tree)
{
    // Counts the layers until one is empty: for A with child B the layers are {A}, {B} and {},
    // which gives 2. An empty tree gives 0.
    int depth = 0;
    QVariantList layer = tree;
    while (!layer.isEmpty()) {
        ++depth;
        QVariantList next;
        // Appending a list to a list of the same type joins their elements, so the children of all
        // nodes in this layer end up side by side in the next.
        for (const QVariant &n : layer)
            next.append(n.toMap().value(QStringLiteral("children")).toList());
        layer = next;
    }
    return depth;
}

// The real main view over a bridge, offscreen.
struct Views {
    QQmlApplicationEngine engine;
    explicit Views(MainController *bridge)
    {
        // The bridge is set before the load, since bindings in the QML look up uiBridge while the
        // view is being created.
        engine.rootContext()->setContextProperty(QStringLiteral("uiBridge"), bridge);
        engine.load(QUrl::fromLocalFile(QStringLiteral(KESTRUNE_SOURCE_ROOT "/kestrune/ui/Main.qml")));
    }
    // A failed load leaves no root object, so null here means that the view did not come up. The
    // tests check this before they use the rows.
    QObject *window() const { return engine.rootObjects().isEmpty() ? nullptr : engine.rootObjects().first(); }
    // Folder rows the sidebar shows.
    int folder_rows() const
    {
        // The list is found by its object name. If the window or the list is missing the result is
        // -1, which fails both a check for at least one row and a check for exactly none.
        QObject *list = window() ? window()->findChild<QObject *>(QStringLiteral("folderList")) : nullptr;
        return list ? list->property("count").toInt() : -1;
    }
};

QString bitwarden_csv(const QString &folder)
{
    // Builds a header and one login row. The folder goes in unquoted, so it must hold no comma,
    // quote or line break; slashes are fine and separate the levels.
    return QStringLiteral("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
                          "login_totp\n%1,,login,Deep,,,,https://deep.example,me,pw,\n")
        .arg(folder);
}

} // namespace

class TestFolderDepth : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    qint64 user_id = 0;

    QVariantList folders() { return bridge->property("folders").toList(); }
    // Takes the highest id as the folder created last, so it has to be called right after a
    // creation. If that creation was refused, it returns an older folder, or 0 when there is none.
    qint64 newest_folder()
    {
        qint64 id = 0;
        for (const QVariant &f : folders())
            id = std::max(id, f.toMap().value("id").toLongLong());
        return id;
    }
    // A fresh bridge, as after a restart, unlocked.
    void restart_and_unlock()
    {
        // The new bridge is built before the assignment destroys the old one. What was in the old
        // one's memory is lost, so the folders seen afterwards come from the file.
        bridge = std::make_unique<MainController>();
        call_void(bridge.get(), "selectUser", int(user_id));
        QVERIFY(call<bool>(bridge.get(), "unlockVault", kPassword));
    }

private Q_SLOTS:
    // Registering also leaves the vault open, which is why the first test can create folders
    // without unlocking. The id is kept because each restart needs it to select the account again.
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Deep"), unique_email("deep"), kPassword));
        user_id = bridge->property("activeUserId").toLongLong();
        QVERIFY(user_id > 0);
    }
    void cleanupTestCase() { bridge.reset(); }

    void the_rule_data()
    {
        QTest::addColumn<int>("parent_level");
        QTest::addColumn<int>("levels_below");
        QTest::addColumn<bool>("fits");
        // The folder itself takes the level after its parent, and its sub-folders take the ones
        // below. Level 31 with nothing below gives 31 + 1 + 0 = 32 and fits; level 31 with one
        // level below gives 33 and does not. Parent level 0 is the top.
        QTest::newRow("at the top") << 0 << 0 << true;
        QTest::newRow("into the 31st level") << 31 << 0 << true;
        QTest::newRow("into the 32nd level") << 32 << 0 << false;
        QTest::newRow("a two-level folder into the 30th") << 30 << 1 << true;
        QTest::newRow("a two-level folder into the 31st") << 31 << 1 << false;
        QTest::newRow("a 32-level folder to the top") << 0 << 31 << true;
    }
    void the_rule()
    {
        QFETCH(int, parent_level);
        QFETCH(int, levels_below);
        QFETCH(bool, fits);
        QCOMPARE(folder_depth::fits(parent_level, levels_below), fits);
    }

    // Creating and moving stop at the bound.
    void creation_and_moves_are_bounded()
    {
        qint64 parent = 0;
        for (int level = 1; level <= folder_depth::MAX_LEVELS; ++level) {
            // The first round passes an empty variant, meaning no parent. Later rounds nest each
            // folder in the one just made, so L1 to L32 form a single chain.
            call_void(bridge.get(), "createNewFolder", QString("L%1").arg(level), QString("#112233"),
                      parent ? QVariant(parent) : QVariant());
            parent = newest_folder();
            QCOMPARE(folder_tree::level_of(folders(), parent), level);
        }
        const int before = int(folders().size());
        // The parent is L32 here, so the new folder would be on level 33. The refusal shows as an
        // unchanged number of folders.
        call_void(bridge.get(), "createNewFolder", QString("L33"), QString("#112233"), QVariant(parent));
        QCOMPARE(int(folders().size()), before);

        // A folder with one sub-folder fits under level 30, not under 31.
        call_void(bridge.get(), "createNewFolder", QString("Pair"), QString("#112233"), QVariant());
        const qint64 pair = newest_folder();
        call_void(bridge.get(), "createNewFolder", QString("PairKid"), QString("#112233"), QVariant(pair));
        const auto id_at = [&](int level) {
            return find_record(folders(), "name", QString("L%1").arg(level)).value("id").toInt();
        };
        // Under L31 the pair would reach 31 + 1 + 1 = 33 levels, so it stays at the top. Under L30
        // it ends at 32: Pair goes to level 31 and PairKid to 32.
        call_void(bridge.get(), "moveFolder", int(pair), id_at(31));
        QCOMPARE(folder_tree::level_of(folders(), pair), 1);
        call_void(bridge.get(), "moveFolder", int(pair), id_at(30));
        QCOMPARE(folder_tree::level_of(folders(), pair), 31);
        // Pair hangs below L30 by now, so deleting L1 must take it along. A count of zero
        // therefore also covers the moved folders.
        call_void(bridge.get(), "deleteFolder", id_at(1));
        QCOMPARE(count_rows("SELECT COUNT(*) FROM folders WHERE user_id = ?", user_id), qint64(0));
    }

    // A row 5,000 folders deep: the preview says so, the import stops at the
    // bound with the whole path in the notes, and the app restarted with
    // the real views unlocks and shows it.
    void deep_csv_import()
    {
        QStringList segments;
        for (int i = 0; i < 5000; ++i)
            segments << QStringLiteral("a");
        // Five thousand one-letter names and 4,999 slashes make a path of 9,999 characters.
        const QString whole = segments.join(QLatin1Char('/'));
        const QString file = make_temp_dir("deep") + "/deep.csv";
        {
            // The inner block closes the file, so its contents are on disk before the preview
            // reads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bitwarden_csv(whole).toUtf8());
        }
        const QVariantMap preview = call<QVariantMap>(bridge.get(), "previewImport", file);
        QVERIFY2(preview.value("ok").toBool(), qPrintable(preview.value("error").toString()));
        QCOMPARE(preview.value("too_deep").toInt(), 1);
        QCOMPARE(preview.value("folders").toInt(), folder_depth::MAX_LEVELS);
        {
            // The views are up during the import, so they have to follow the new folders live. The
            // block ends their life before the restart replaces the bridge they point to.
            Views views(bridge.get());
            QVERIFY(views.window());
            const QVariantMap done = call<QVariantMap>(bridge.get(), "importCredentials", file, QVariantMap());
            QVERIFY2(done.value("ok").toBool(), qPrintable(done.value("error").toString()));
            QCOMPARE(done.value("folders_created").toInt(), folder_depth::MAX_LEVELS);
            QTRY_VERIFY(views.folder_rows() >= 1);
        }
        QCOMPARE(count_rows("SELECT COUNT(*) FROM folders WHERE user_id = ?", user_id),
                 qint64(folder_depth::MAX_LEVELS));

        restart_and_unlock();
        Views views(bridge.get());
        QVERIFY(views.window());
        QTRY_VERIFY(views.folder_rows() >= 1);
        // With 32 rows stored and a depth of 32, the folders can only be one unbroken chain.
        QCOMPARE(tree_depth(bridge->property("folderTree").toList()), folder_depth::MAX_LEVELS);
        const QVariantMap item = find_record(bridge->property("filteredCredentials").toList(), "service_name", "Deep");
        QVERIFY(!item.isEmpty());
        bridge->setProperty("selectedId", item.value("id").toString());
        const QString notes = bridge->property("selectedItem").toMap().value("notes").toString();
        // The failure message is cut to 80 characters, as the notes contain the whole path.
        QVERIFY2(notes.contains(QStringLiteral("Folder: ") + whole), qPrintable(notes.left(80)));
        qint64 top = 0;
        // Each folder of the chain has the same name, so the top one is recognised by having no
        // parent. A null parent reads as 0.
        for (const QVariant &v : folders()) {
            const QVariantMap f = v.toMap();
            if (f.value("name") == QStringLiteral("a") && f.value("parent_id").toLongLong() <= 0)
                top = f.value("id").toLongLong();
        }
        QVERIFY(top > 0);
        call_void(bridge.get(), "deleteFolder", int(top));
        QCOMPARE(count_rows("SELECT COUNT(*) FROM folders WHERE user_id = ?", user_id), qint64(0));
    }

    // Control characters never reach a stored name: an imported service or
    // folder name, and one typed in, lose NUL, ESC, BEL and the like.
    void names_lose_control_characters()
    {
        const QString file = make_temp_dir("controls") + "/controls.csv";
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A hex escape takes in all hex digits that follow it, so the letters after each one
            // matter: t, [ and n are no hex digits and end it. Only the ESC itself goes from the
            // service name, which leaves "[2J" as plain text. The tab in the quoted notes must
            // survive.
            QByteArray row("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
                           "login_totp\nOu\x1bt\a/In\x07ner,,login,Na\x1b[2Jme,\"tab\there\",,,,me,pw,\n");
            f.write(row);
        }
        const QVariantMap done = call<QVariantMap>(bridge.get(), "importCredentials", file, QVariantMap());
        QVERIFY2(done.value("ok").toBool(), qPrintable(done.value("error").toString()));
        QVERIFY(!find_record(folders(), "name", QStringLiteral("Out")).isEmpty());
        QVERIFY(!find_record(folders(), "name", QStringLiteral("Inner")).isEmpty());
        const QVariantMap item = find_record(bridge->property("filteredCredentials").toList(), "service_name",
                                             QStringLiteral("Na[2Jme"));
        QVERIFY(!item.isEmpty());
        bridge->setProperty("selectedId", item.value("id").toString());
        QCOMPARE(bridge->property("selectedItem").toMap().value("notes").toString(), QStringLiteral("tab\there"));

        // The name is joined from pieces because a NUL would end the literal, and because "ed"
        // written directly after \x1b would be read as part of the escape.
        call_void(bridge.get(), "createNewFolder", QString("Typ\x1b") + QChar(0) + "ed", QString("#112233"), QVariant());
        QVERIFY(!find_record(folders(), "name", QStringLiteral("Typed")).isEmpty());
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", QString("Bell\a")}, {"password", "p"}});
        QVERIFY(!find_record(bridge->property("filteredCredentials").toList(), "service_name", QStringLiteral("Bell"))
                     .isEmpty());
        // Deleting the top folders takes their sub-folders along. The loop runs over one copy of
        // the list, so the deletions don't disturb it, and the id check skips the "No Folder"
        // entry.
        for (const QVariant &f : folders())
            if (f.toMap().value("parent_id").toLongLong() <= 0 && f.toMap().value("id").toLongLong() > 0)
                call_void(bridge.get(), "deleteFolder", f.toMap().value("id").toInt());
    }

    // A vault that already holds a 5,000-level chain: after a restart it
    // unlocks with the real views on screen, the tree nests no deeper than
    // the bound, and deleting the top folder removes the whole chain.
    void existing_deep_chain()
    {
        // Logging out comes first, so the chain is written while the account is closed and is
        // first read by the fresh bridge.
        call_void(bridge.get(), "logout");
        const qint64 top = write_chain(user_id, 5000);
        restart_and_unlock();
        QCOMPARE(int(folders().size()), 5000 + 1);  // with "No Folder"
        // The flat list above holds all the folders, while the tree made from it stops at 32
        // levels. Both must hold at once: the bound limits the nesting and loses no record.
        QCOMPARE(tree_depth(bridge->property("folderTree").toList()), folder_depth::MAX_LEVELS);
        Views views(bridge.get());
        QVERIFY(views.window());
        QTRY_VERIFY(views.folder_rows() >= 1);
        call_void(bridge.get(), "deleteFolder", int(top));
        QCOMPARE(count_rows("SELECT COUNT(*) FROM folders WHERE user_id = ?", user_id), qint64(0));
        // The views catch up through the event loop, hence the retry. A missing list would give -1
        // and fail here.
        QTRY_COMPARE(views.folder_rows(), 0);
    }
};

KESTRUNE_TEST_MAIN(TestFolderDepth)
#include "test_folder_depth.moc"
