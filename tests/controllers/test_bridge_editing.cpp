// Credential and folder editing through the bridge, the list model's
// property rules, and the rule that one account never reaches another's rows.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// One row of a table read straight from the vault file, every column as text.
QVariantMap row(const char *table, qint64 id)
{
    // Opens its own connection on every call, so it sees what has been committed to the file and
    // not what the bridge holds in memory.
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READONLY);
    // SQLite cannot bind a table name, so it is joined into the text; the id is bound.
    SQLite::Statement st(db, std::string("SELECT * FROM ") + table + " WHERE id = ?");
    st.bind(1, static_cast<int64_t>(id));
    QVariantMap out;
    // A missing row gives an empty map, which the tests use as proof that a record is really gone.
    if (!st.executeStep())
        return out;
    for (int i = 0; i < st.getColumnCount(); ++i) {
        const SQLite::Column c = st.getColumn(i);
        // Numbers arrive as their digits, so 5 becomes the bytes "5". NULL becomes an invalid
        // QVariant, which keeps it distinct from empty text when two snapshots are compared.
        out.insert(QString::fromUtf8(c.getName()),
                   c.isNull() ? QVariant() : QVariant(QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes())));
    }
    return out;
}

// Changes the vault file behind the bridge's back. The bridge's loaded lists don't follow until
// one of its own slots reloads them, so callers run such a slot before they look at the lists.
void exec_sql(const std::string &sql)
{
    SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
    db.exec(sql);
}

} // namespace

// Works on two accounts in one vault file: initTestCase fills the first, logs out and registers
// the second, which stays active for the tests. The helpers act through the bridge's slots and
// properties, while row and exec_sql go to the file directly for what the bridge does not show. Qt
// Test runs the slots in declaration order on one shared bridge, so a test that changes the
// filter, search or sort order has to put it back, and most delete the records they add.
class TestBridgeEditing : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // Needed again by the locked-vault test to unlock the same account.
    QString password = QStringLiteral("editing pw");
    // The other account's rows, made before this account was registered.
    QString other_cred;
    qint64 other_folder = 0;
    qint64 other_child = 0;

    QVariantList creds() { return bridge->property("filteredCredentials").toList(); }
    QVariantList folders() { return bridge->property("folders").toList(); }
    // Works by switching the bridge's own currentFilter and restoring it afterwards. The search
    // text still applies, so searchQuery has to be empty for a full look. Gives an empty map when
    // neither list has the service.
    QVariantMap cred_named(const QString &service)
    {
        // Looks through every list, deleted ones included.
        const QString saved = bridge->property("currentFilter").toString();
        QVariantMap found;
        for (const char *f : {"All", "Deleted"}) {
            bridge->setProperty("currentFilter", QString(f));
            found = find_record(creds(), "service_name", service);
            if (!found.isEmpty())
                break;
        }
        bridge->setProperty("currentFilter", saved);
        return found;
    }
    // Gives 0 for a name that isn't there, which folder_moves_by_name uses as its "not created
    // yet" test.
    qint64 folder_id(const QString &name) { return find_record(folders(), "name", name).value("id").toLongLong(); }
    // Relies on addCredential selecting what it has just added, which is how the new id becomes
    // known. The vault must be unlocked, since a locked one adds nothing and the selection would
    // not be a new record.
    QString add(const QVariantMap &data)
    {
        call_void(bridge.get(), "addCredential", data);
        return bridge->property("selectedId").toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Other"), unique_email("other"), QString("o")));
        // The invalid QVariant as parent puts the folder at the top level.
        call_void(bridge.get(), "createNewFolder", QString("Theirs"), QString("#222222"), QVariant());
        other_folder = folder_id("Theirs");
        call_void(bridge.get(), "createNewFolder", QString("TheirKid"), QString("#222222"), QVariant(other_folder));
        other_child = folder_id("TheirKid");
        other_cred = add({{"service_name", "Their secret"}, {"password", "p"}, {"folder", "Theirs"}});
        call_void(bridge.get(), "deleteCredential", QString("0"));  // not theirs either: nothing
        // Guards the isolation tests: with an empty or zero id they would aim at no row at all and
        // pass without testing anything.
        QVERIFY(!other_cred.isEmpty() && other_folder > 0 && other_child > 0);
        // The first account has to be left before the second is registered, so that everything
        // made from here on belongs to "Me".
        call_void(bridge.get(), "logout");
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Me"), unique_email("me"), password));
    }
    void cleanupTestCase() { bridge.reset(); }

    void add_selects_the_new_credential()
    {
        // Raised by hand so that the drop back to false can be credited to the successful add.
        bridge->setProperty("isAddingCredential", true);
        const QString id = add({{"service_name", "Bank"}, {"username", "me"}, {"password", "s3cret"}});
        QVERIFY(!id.isEmpty());
        QCOMPARE(bridge->property("isAddingCredential").toBool(), false);
        const QVariantMap item = bridge->property("selectedItem").toMap();
        QCOMPARE(item.value("id").toString(), id);
        QCOMPARE(item.value("password").toString(), QString("s3cret"));
        // A credential added without a folder reports this name instead of an empty one.
        QCOMPARE(item.value("folder").toString(), QString("No Folder"));
    }

    void update_rules_data()
    {
        QTest::addColumn<QVariantMap>("edit");  // merged into {id}
        QTest::addColumn<QString>("expected_password");
        QTest::addColumn<QString>("notes");
        // Eight bullet characters, the form in which a hidden password comes back from an edit. In
        // the password field they mean "unchanged".
        const QString mask(8, QChar(0x2022));
        QTest::newRow("mask keeps password") << QVariantMap{{"password", mask}} << "old-pw" << "old-notes";
        QTest::newRow("new password replaces") << QVariantMap{{"password", "new-pw"}} << "new-pw" << "old-notes";
        // An empty password counts as "not edited", whereas the empty notes row further down
        // really erases the notes.
        QTest::newRow("empty password keeps") << QVariantMap{{"password", ""}} << "old-pw" << "old-notes";
        // These texts are shown in place of a value that could not be read. Sent back by an edit,
        // they must not overwrite the stored secret, so both fields keep their old content.
        for (const char *p : {"[Locked]", "[Decryption Failed]", "[Error]"}) {
            QTest::addRow("placeholder %s keeps both", p)
                << QVariantMap{{"password", p}, {"notes", p}} << "old-pw" << "old-notes";
        }
        QTest::newRow("empty notes empties") << QVariantMap{{"notes", ""}} << "old-pw" << "";
        // The mask is special in the password field alone; in notes the same eight bullets are
        // stored as typed.
        QTest::newRow("mask is a real note") << QVariantMap{{"notes", mask}} << "old-pw" << mask;
        QTest::newRow("fields copied") << QVariantMap{{"service_name", "Renamed"}, {"username", "u2"}}
                                       << "old-pw" << "old-notes";
    }
    void update_rules()
    {
        QFETCH(QVariantMap, edit);
        QFETCH(QString, expected_password);
        QFETCH(QString, notes);
        // Every row starts from a fresh record, so one edit cannot influence the next row.
        const QString id = add({{"service_name", "Edit me"}, {"password", "old-pw"}, {"notes", "old-notes"}});
        edit.insert("id", id);
        call_void(bridge.get(), "updateCredential", edit);
        // The edited record is still the selected one, because add selected it and the update
        // keeps the selection.
        const QVariantMap item = bridge->property("selectedItem").toMap();
        QCOMPARE(item.value("password").toString(), expected_password);
        QCOMPARE(item.value("notes").toString(), notes);
        if (edit.contains("service_name"))
            QCOMPARE(item.value("service_name").toString(), edit.value("service_name").toString());
        call_void(bridge.get(), "permanentlyDeleteCredential", id);
    }

    void update_with_only_id_writes_nothing_but_reloads()
    {
        const QString id = add({{"service_name", "Still"}, {"password", "x"}});
        // Plants an old timestamp that a real write would replace. If it survives the update, no
        // row was written.
        exec_sql("UPDATE credentials SET updated_at = '2001-01-01 00:00:00' WHERE id = " + id.toStdString());
        // Created after the add, so that the signals of adding are not counted.
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", id}});
        QCOMPARE(row("credentials", id.toLongLong()).value("updated_at").toByteArray(),
                 QByteArray("2001-01-01 00:00:00"));
        // Even an edit with nothing to store reloads the lists, and announces credentials and
        // folders once each.
        QVERIFY(rec.count("filteredCredentialsChanged") == 1 && rec.count("foldersChanged") == 1);
        call_void(bridge.get(), "permanentlyDeleteCredential", id);
    }

    void folder_moves_by_name_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("expected");
        QTest::newRow("existing folder") << "Work" << "Work";
        QTest::newRow("No Folder clears") << "No Folder" << "No Folder";
        // A name that matches no folder takes the credential out of its folder; it neither stays
        // in "Work" nor creates a new folder.
        QTest::newRow("unknown name clears") << "Nowhere" << "No Folder";
        // Names are compared exactly, so "work" does not find "Work" and counts as unknown.
        QTest::newRow("case matters") << "work" << "No Folder";
    }
    void folder_moves_by_name()
    {
        QFETCH(QString, target);
        QFETCH(QString, expected);
        // The folder survives from row to row, so just the first row creates it.
        if (!folder_id("Work"))
            call_void(bridge.get(), "createNewFolder", QString("Work"), QString("#333333"), QVariant());
        const QString id = add({{"service_name", "Mover"}, {"folder", "Work"}});
        QCOMPARE(cred_named("Mover").value("folder").toString(), QString("Work"));
        call_void(bridge.get(), "updateCredentialFolder", id, target);
        QCOMPARE(cred_named("Mover").value("folder").toString(), expected);
        // updateCredential with a folder key follows the same rule.
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", id}, {"folder", "Work"}});
        QCOMPARE(cred_named("Mover").value("folder").toString(), QString("Work"));
        // The credential was put back into "Work" just before, so a row expecting "No Folder" has
        // something to change here.
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", id}, {"folder", target}});
        QCOMPARE(cred_named("Mover").value("folder").toString(), expected);
        const QVariantMap counts = bridge->property("counts").toMap();
        // A lower bound, because credentials left by other tests may sit in the same folder.
        QCOMPARE(counts.value(expected).toInt() >= 1, true);
        call_void(bridge.get(), "permanentlyDeleteCredential", id);
    }

    void favourite_toggles()
    {
        const QString id = add({{"service_name", "Fav"}});
        call_void(bridge.get(), "toggleFavourite", id);
        QCOMPARE(cred_named("Fav").value("favourite").toBool(), true);
        // No other test leaves a favourite behind in this account, so the count is exactly one.
        QCOMPARE(bridge->property("counts").toMap().value("Favourites").toInt(), 1);
        call_void(bridge.get(), "toggleFavourite", id);
        QCOMPARE(cred_named("Fav").value("favourite").toBool(), false);
        call_void(bridge.get(), "permanentlyDeleteCredential", id);
    }

    void recycle_bin_and_selection()
    {
        const QString id = add({{"service_name", "Binned"}});
        QCOMPARE(bridge->property("selectedId").toString(), id);
        call_void(bridge.get(), "deleteCredential", id);
        // Deleting the selected credential also drops the selection.
        QCOMPARE(bridge->property("selectedId").toString(), QString());
        QVERIFY(find_record(creds(), "id", id).isEmpty());
        bridge->setProperty("currentFilter", QString("Deleted"));
        // Holds just this one record because the earlier tests purge theirs with
        // permanentlyDeleteCredential instead of leaving them in the bin.
        QCOMPARE(ids_of(creds()), QStringList{id});
        call_void(bridge.get(), "restoreCredential", id);
        QCOMPARE(bridge->property("selectedId").toString(), QString());  // not selected again
        // The Deleted filter is still on, so the restored record has to vanish from this view
        // before it can be found under "All".
        QVERIFY(creds().isEmpty());
        bridge->setProperty("currentFilter", QString("All"));
        QVERIFY(!find_record(creds(), "id", id).isEmpty());

        // A selection filtered out of the list is no longer the selected
        // item: the detail pane follows the list.
        bridge->setProperty("selectedId", id);
        // An id that is not a number is ignored and leaves the selection in place.
        call_void(bridge.get(), "deleteCredential", QString("not-an-id"));
        QCOMPARE(bridge->property("selectedItem").toMap().value("id").toString(), id);
        bridge->setProperty("searchQuery", QString("zzzz"));
        QVERIFY(creds().isEmpty());
        QVERIFY(bridge->property("selectedItem").toMap().isEmpty());
        bridge->setProperty("searchQuery", QString());
        // Selected until the record is purged.
        bridge->setProperty("selectedId", id);
        // Marked in the file and not through deleteCredential, because that slot would clear the
        // selection first. This way the purge meets a record that is still selected.
        exec_sql("UPDATE credentials SET is_deleted = 1 WHERE id = " + id.toStdString());
        call_void(bridge.get(), "purgeDeletedItems");
        QVERIFY(bridge->property("selectedItem").toMap().isEmpty());
        // Purging removes the row from the file, not just from the lists.
        QVERIFY(row("credentials", id.toLongLong()).isEmpty());
    }

    // The views follow the selection through this index instead of walking the list.
    void filtered_index_follows_sort_and_filter()
    {
        const QString a = add({{"service_name", "Aardvark index"}, {"password", "p"}});
        const QString z = add({{"service_name", "Zebra index"}, {"password", "p"}});
        // The plain search through the list gives the reference answer that filteredIndexOf has to
        // match.
        const auto index_in_list = [&](const QString &id) {
            return int(ids_of(bridge->property("filteredCredentials").toList()).indexOf(id));
        };
        // Narrows the list to the two records made here, so leftovers from other tests cannot
        // shift the positions.
        bridge->setProperty("searchQuery", QString("index"));
        for (const char *order : {"AZ", "ZA"}) {
            bridge->setProperty("sortOrder", QString(order));
            QCOMPARE(call<int>(bridge.get(), "filteredIndexOf", a), index_in_list(a));
            QCOMPARE(call<int>(bridge.get(), "filteredIndexOf", z), index_in_list(z));
        }
        // The loop ends on "ZA", so Zebra is first and its index is 0.
        QCOMPARE(call<int>(bridge.get(), "filteredIndexOf", z), 0);
        bridge->setProperty("searchQuery", QString("aardvark"));
        QCOMPARE(call<int>(bridge.get(), "filteredIndexOf", z), -1);  // filtered out
        QCOMPARE(call<int>(bridge.get(), "filteredIndexOf", QString()), -1);
        // An id from the other account is answered like an unknown one.
        QCOMPARE(call<int>(bridge.get(), "filteredIndexOf", other_cred), -1);
        bridge->setProperty("searchQuery", QString());
        // The next test expects ascending order and does not set it itself.
        bridge->setProperty("sortOrder", QString("AZ"));
    }

    // After an edit the list is reloaded: the renamed row is searched and
    // sorted by its new name, the rows left alone by their old ones.
    void search_and_sort_follow_an_edit()
    {
        const QString a = add({{"service_name", "Alpha reload"}, {"password", "p"}});
        const QString b = add({{"service_name", "Beta reload"}, {"password", "p"}});
        bridge->setProperty("searchQuery", QString("reload"));
        QCOMPARE(ids_of(bridge->property("filteredCredentials").toList()), (QStringList{a, b}));
        // Renames the first of the two so that it has to move behind the other: [a, b] becomes [b,
        // a].
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", a}, {"service_name", "Zulu reload"}});
        QCOMPARE(ids_of(bridge->property("filteredCredentials").toList()), (QStringList{b, a}));
        // The old name must stop matching; a search text kept from before the edit would still
        // find the record here.
        bridge->setProperty("searchQuery", QString("alpha"));
        QVERIFY(bridge->property("filteredCredentials").toList().isEmpty());
        bridge->setProperty("searchQuery", QString("zulu"));
        QCOMPARE(ids_of(bridge->property("filteredCredentials").toList()), (QStringList{a}));
        // The row that was not edited must still be found after the reload.
        bridge->setProperty("searchQuery", QString("beta"));
        QCOMPARE(ids_of(bridge->property("filteredCredentials").toList()), (QStringList{b}));
        bridge->setProperty("searchQuery", QString());
    }

    // sortCriteria and sortOrder are two spellings of one setting: "name_desc" goes with "ZA" and
    // "name_asc" with "AZ". Writing either one changes both.
    void sort_properties_stay_in_step()
    {
        SignalRecorder rec(bridge.get());
        QVERIFY(bridge->setProperty("sortCriteria", QString("name_desc")));
        QCOMPARE(bridge->property("sortOrder").toString(), QString("ZA"));
        QCOMPARE(rec.count("sortOrderChanged"), 1);
        // An unknown order is ignored. setProperty still returns true, since that just says the
        // property was written, so the check has to read the value back.
        QVERIFY(bridge->setProperty("sortOrder", QString("sideways")));
        QCOMPARE(bridge->property("sortCriteria").toString(), QString("name_desc"));
        call_void(bridge.get(), "toggleSort");
        QCOMPARE(bridge->property("sortOrder").toString(), QString("AZ"));
        QCOMPARE(bridge->property("sortCriteria").toString(), QString("name_asc"));
        rec.clear();
        // Both properties already hold these values, and writing the same value again must not
        // emit anything.
        bridge->setProperty("sortOrder", QString("AZ"));
        bridge->setProperty("currentFilter", QString("All"));
        QCOMPARE(rec.names(), QStringList());
        rec.clear();
        bridge->setProperty("searchQuery", QString("b"));
        // Fixes the order as well as the set of signals: the search text is announced first and
        // the selected item last, after the list it depends on.
        QCOMPARE(rec.names(), QStringList({"searchQueryChanged", "countsChanged", "filteredCredentialsChanged",
                                           "selectedItemChanged"}));
        bridge->setProperty("searchQuery", QString());
    }

    void folders_nest_by_parent_text_data()
    {
        // A label rather than the value itself, because the parent's id is known only once the
        // test has created the folder. The test turns it into the QVariant to pass.
        QTest::addColumn<QString>("parent_kind");
        QTest::addColumn<bool>("nested");
        QTest::newRow("id as text") << "text" << true;
        QTest::newRow("id as number") << "int" << true;
        QTest::newRow("non-numeric text") << "abc" << false;
        QTest::newRow("negative") << "-1" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("null") << "null" << false;
        // A fraction must not be cut down to a valid id: with parent 7 the value passed is 7.5,
        // and the child stays at the top level.
        QTest::newRow("fraction") << "fraction" << false;
    }
    void folders_nest_by_parent_text()
    {
        QFETCH(QString, parent_kind);
        QFETCH(bool, nested);
        call_void(bridge.get(), "createNewFolder", QString("Parent"), QString("#444444"), QVariant());
        const qint64 parent = folder_id("Parent");
        // Stays invalid for the "null" row. Labels without a branch of their own, such as "abc" or
        // "-1", are passed as text.
        QVariant arg;
        if (parent_kind == "text")
            arg = QString::number(parent);
        else if (parent_kind == "int")
            arg = int(parent);
        else if (parent_kind == "fraction")
            arg = double(parent) + 0.5;
        else if (parent_kind != "null")
            arg = parent_kind;
        call_void(bridge.get(), "createNewFolder", QString("Child"), QString("#555555"), arg);
        const QVariantMap child = find_record(folders(), "name", "Child");
        QVERIFY(!child.isEmpty());
        // A folder at the top level has no parent id, which reads as 0 here. An unusable parent
        // therefore still creates the folder, just not nested.
        QCOMPARE(child.value("parent_id").toLongLong(), nested ? parent : 0);
        QCOMPARE(child.value("icon").toString(), QString("folder.svg"));
        const QVariantList tree = bridge->property("folderTree").toList();
        const QVariantMap root = find_record(tree, "name", "Parent");
        QCOMPARE(root.value("children").toList().size(), nested ? 1 : 0);
        // A nested child must appear under its parent and not a second time as a root.
        QCOMPARE(find_record(tree, "name", "Child").isEmpty(), nested);
        call_void(bridge.get(), "deleteFolder", int(child.value("id").toLongLong()));
        call_void(bridge.get(), "deleteFolder", int(parent));
    }

    // Starts from a chain in which A holds B and B holds C. A folder may not move into its own
    // branch, because that would cut the branch off from the roots as a cycle.
    void move_folder_rules()
    {
        call_void(bridge.get(), "createNewFolder", QString("A"), QString("#1"), QVariant());
        const int a = int(folder_id("A"));
        call_void(bridge.get(), "createNewFolder", QString("B"), QString("#2"), QVariant(a));
        const int b = int(folder_id("B"));
        call_void(bridge.get(), "createNewFolder", QString("C"), QString("#3"), QVariant(b));
        const int c = int(folder_id("C"));
        auto parent_of = [&](int id) { return find_record(folders(), "id", qint64(id)).value("parent_id"); };

        // Under itself or a descendant: refused, nothing changes.
        for (int target : {a, b, c}) {
            call_void(bridge.get(), "moveFolder", a, target);
            QVERIFY(parent_of(a).isNull());
        }
        // A was already at the top level, so a refusal that reset the parent would go unnoticed
        // there. B has a parent to lose, which shows that a refused move really keeps the old one.
        call_void(bridge.get(), "moveFolder", b, b);
        QCOMPARE(parent_of(b).toInt(), a);

        call_void(bridge.get(), "moveFolder", c, a);
        QCOMPARE(parent_of(c).toInt(), a);
        // Zero means the top level, and so does the negative target below.
        call_void(bridge.get(), "moveFolder", c, 0);
        QVERIFY(parent_of(c).isNull());
        call_void(bridge.get(), "moveFolder", b, -3);
        QVERIFY(parent_of(b).isNull());
        call_void(bridge.get(), "moveFolder", a, c);  // no longer a descendant: allowed
        QCOMPARE(parent_of(a).toInt(), c);

        call_void(bridge.get(), "updateFolderColor", b, QString("#ABCDEF"));
        call_void(bridge.get(), "updateFolderIcon", b, QString("star.svg"));
        QCOMPARE(call<QString>(bridge.get(), "getFolderColor", QString("B")), QString("#ABCDEF"));
        QCOMPARE(find_record(folders(), "id", qint64(b)).value("icon").toString(), QString("star.svg"));
        // The pseudo-folder and an unknown name share one default colour.
        QCOMPARE(call<QString>(bridge.get(), "getFolderColor", QString("No Folder")), QString("#4B5563"));
        QCOMPARE(call<QString>(bridge.get(), "getFolderColor", QString("Nope")), QString("#4B5563"));
        QVERIFY(call<bool>(bridge.get(), "renameFolder", QVariant(b), QString("B2")));
        QVERIFY(!find_record(folders(), "name", "B2").isEmpty());
        // A sits under C by now, so this deletes a nested folder before the one that holds it.
        for (int id : {a, b, c})
            call_void(bridge.get(), "deleteFolder", id);
        for (const char *name : {"A", "B2", "C"})
            QVERIFY(find_record(bridge->property("sidebarFolders").toList(), "name", QString(name)).isEmpty());
    }

    // X and Y become each other's parent, so neither would count as a root by its parent id. The
    // tree must still show both, with X on top and Y below it, and must stop there instead of
    // descending into X again.
    void stored_cycle_is_shown_once_per_folder()
    {
        call_void(bridge.get(), "createNewFolder", QString("X"), QString("#1"), QVariant());
        const qint64 x = folder_id("X");
        call_void(bridge.get(), "createNewFolder", QString("Y"), QString("#1"), QVariant(x));
        const qint64 y = folder_id("Y");
        // An older file may hold a cycle; write one directly.
        exec_sql("UPDATE folders SET parent_id = " + std::to_string(y) + " WHERE id = " + std::to_string(x));
        // Giving the folder its own name changes nothing visible but makes the bridge read the
        // cycle from the file.
        QVERIFY(call<bool>(bridge.get(), "renameFolder", QVariant(x), QString("X")));  // reloads
        const QVariantList tree = call<QVariantList>(bridge.get(), "getFolderTree");
        QCOMPARE(tree.size(), folders().size() - 2);  // every other folder is a root, Y is not
        QVERIFY(find_record(tree, "name", "Y").isEmpty());
        const QVariantList kids = find_record(tree, "name", "X").value("children").toList();
        QCOMPARE(kids.size(), 1);
        QCOMPARE(kids.first().toMap().value("name").toString(), QString("Y"));
        // The walk ends at Y, although the file says that X is its child.
        QVERIFY(kids.first().toMap().value("children").toList().isEmpty());
        // Undoes the cycle in the file before the folder is deleted.
        exec_sql("UPDATE folders SET parent_id = NULL WHERE id = " + std::to_string(x));
        call_void(bridge.get(), "deleteFolder", int(x));
    }

    void delete_folder_resets_filter_and_frees_credentials()
    {
        call_void(bridge.get(), "createNewFolder", QString("Gone"), QString("#1"), QVariant());
        const QString id = add({{"service_name", "Orphaned"}, {"folder", "Gone"}});
        // A folder's name serves as a filter, so deleting that folder would leave the view on a
        // filter that matches nothing.
        bridge->setProperty("currentFilter", QString("Gone"));
        QCOMPARE(ids_of(creds()), QStringList{id});
        call_void(bridge.get(), "deleteFolder", int(folder_id("Gone")));
        // The filter falls back to "All", and the credential outlives its folder.
        QCOMPARE(bridge->property("currentFilter").toString(), QString("All"));
        QCOMPARE(cred_named("Orphaned").value("folder").toString(), QString("No Folder"));
        call_void(bridge.get(), "permanentlyDeleteCredential", id);
    }

    void other_accounts_rows_are_out_of_reach_data()
    {
        QTest::addColumn<QString>("slot");
        // Each name is both the row's label and the key for the branches below. moveFolderUnder,
        // moveOwnUnderTheirs and updateOwnIntoTheirFolder are not slots but further cases of
        // moveFolder and updateCredential.
        for (const char *s : {"updateCredential", "toggleFavourite", "updateCredentialFolder", "deleteCredential",
                              "permanentlyDeleteCredential", "restoreCredential", "renameFolder", "moveFolder",
                              "moveFolderUnder", "moveOwnUnderTheirs", "updateFolderColor", "updateFolderIcon",
                              "deleteFolder", "createNewFolder", "updateOwnIntoTheirFolder"})
            QTest::newRow(s) << QString(s);
    }
    void other_accounts_rows_are_out_of_reach()
    {
        QFETCH(QString, slot);
        call_void(bridge.get(), "createNewFolder", QString("Mine"), QString("#1"), QVariant());
        const int mine = int(folder_id("Mine"));
        // Snapshots come from the file because the bridge does not list another account's rows.
        const QVariantMap cred_before = row("credentials", other_cred.toLongLong());
        const QVariantMap folder_before = row("folders", other_folder);
        const QVariantMap child_before = row("folders", other_child);
        const qsizetype my_folders = folders().size();
        // Two empty maps would compare equal afterwards, so the rows must exist before the
        // attempt.
        QVERIFY(!cred_before.isEmpty() && !folder_before.isEmpty());
        const int theirs = int(other_folder);

        // A refused call gives no sign of it: renameFolder even answers true for the foreign
        // folder. The outcome is therefore judged by comparing the rows below and not by return
        // values.
        if (slot == "updateCredential")
            call_void(bridge.get(), "updateCredential",
                      QVariantMap{{"id", other_cred}, {"service_name", "hijacked"}, {"password", "x"}});
        else if (slot == "toggleFavourite" || slot == "deleteCredential" || slot == "permanentlyDeleteCredential"
                 || slot == "restoreCredential")
            call_void(bridge.get(), slot.toLatin1().constData(), other_cred);
        else if (slot == "updateCredentialFolder")
            call_void(bridge.get(), "updateCredentialFolder", other_cred, QString("Mine"));
        else if (slot == "renameFolder")
            QVERIFY(call<bool>(bridge.get(), "renameFolder", QVariant(theirs), QString("hijacked")));
        else if (slot == "moveFolder")
            call_void(bridge.get(), "moveFolder", int(other_child), 0);
        else if (slot == "moveFolderUnder")
            call_void(bridge.get(), "moveFolder", theirs, mine);
        else if (slot == "moveOwnUnderTheirs")
            call_void(bridge.get(), "moveFolder", mine, theirs);
        else if (slot == "updateFolderColor")
            call_void(bridge.get(), "updateFolderColor", theirs, QString("#000000"));
        else if (slot == "updateFolderIcon")
            call_void(bridge.get(), "updateFolderIcon", theirs, QString("x.svg"));
        else if (slot == "deleteFolder")
            call_void(bridge.get(), "deleteFolder", theirs);
        else if (slot == "createNewFolder")
            call_void(bridge.get(), "createNewFolder", QString("Intruder"), QString("#1"), QVariant(theirs));
        if (slot == "updateOwnIntoTheirFolder") {
            // An own credential given another account's folder_id never
            // points into that account.
            const QString own = add({{"service_name", "Own into theirs"}, {"folder", "Mine"}});
            call_void(bridge.get(), "updateCredential", QVariantMap{{"id", own}, {"folder_id", theirs}});
            QVERIFY(row("credentials", own.toLongLong()).value("folder_id") != QVariant(qlonglong(theirs)));
            call_void(bridge.get(), "permanentlyDeleteCredential", own);
        }

        // Compares every column, so a changed timestamp alone would fail the test too.
        QCOMPARE(row("credentials", other_cred.toLongLong()), cred_before);
        QCOMPARE(row("folders", other_folder), folder_before);
        QCOMPARE(row("folders", other_child), child_before);
        // Covers moveOwnUnderTheirs: the own folder must stay at the top level.
        QVERIFY(find_record(folders(), "id", qint64(mine)).value("parent_id").isNull());
        // Stricter than for an unusable parent such as "abc", where the folder is still created at
        // the top level: with another account's folder as parent nothing is created.
        QCOMPARE(folders().size(), my_folders);  // nothing created under their folder
        call_void(bridge.get(), "deleteFolder", mine);
    }

    void add_while_locked_adds_nothing()
    {
        call_void(bridge.get(), "lockVault");
        bridge->setProperty("isAddingCredential", true);
        // Starts after locking, so the signals of the lock itself are left out.
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "Locked out"}});
        // The call still counts as user activity, so the action time is the one signal allowed.
        QCOMPARE(rec.names_without({"lastActionTimeChanged"}), QStringList());
        // A successful add lowers this flag; here it stays up because nothing was saved.
        QCOMPARE(bridge->property("isAddingCredential").toBool(), true);
        bridge->setProperty("isAddingCredential", false);
        // Unlocks before searching, so that the record is looked for in a readable vault. The
        // following tests also find it open again.
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        QVERIFY(cred_named("Locked out").isEmpty());
    }

    void reload_without_account_emits_nothing()
    {
        MainController idle;
        SignalRecorder rec(&idle);
        call_void(&idle, "purgeDeletedItems");
        // A credential that really exists in the file, so the silence comes from having no account
        // and not from an unknown id.
        call_void(&idle, "restoreCredential", other_cred);
        call_void(&idle, "createNewFolder", QString("Nobody's"), QString("#1"), QVariant());
        QCOMPARE(rec.names_without({"lastActionTimeChanged"}), QStringList());
        // Activity is recorded even without an account.
        QCOMPARE(rec.count("lastActionTimeChanged"), 3);  // once per slot call
    }
};

KESTRUNE_TEST_MAIN(TestBridgeEditing)
#include "test_bridge_editing.moc"
