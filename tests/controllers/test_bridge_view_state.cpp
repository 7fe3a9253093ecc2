// What the list shows (filter, search, sort, selection) across the end of a
// session: kept for the same account, fresh for another one.
#include "controllers/list_view_state.h"
#include "controllers/main_controller.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

// One bridge serves all slots. initTestCase registers Bob, then Ada, and leaves Ada's session
// open; each slot shapes her list or uses the shape left over, ends the session, signs in again
// and compares the result with expect_shaped or expect_fresh. The slots before the last hand over
// with Ada unlocked, and the last one reads the sort order the slot before it left, so their order
// matters.
class TestBridgeViewState : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    const QString password = QStringLiteral("view state pass");
    int ada = 0;
    int bob = 0;
    QString github;
    qint64 work = 0;

    // Left out, folder is a null QVariant and the credential goes into no folder. The id is read
    // back from the selection, which moves to the added row.
    QString add(const QString &name, const QVariant &folder = QVariant())
    {
        call_void(bridge.get(), "addCredential",
                  QVariantMap{{"service_name", name}, {"username", "u-" + name}, {"password", "pw"},
                              {"folder_id", folder}});
        return bridge->property("selectedId").toString();
    }
    QString prop(const char *name) { return bridge->property(name).toString(); }
    // The list as this account left it: a folder, a search, a sort, a row.
    void shape_the_list()
    {
        call_void(bridge.get(), "setFilterFolder", int(work));
        bridge->setProperty("searchQuery", QString("git"));
        bridge->setProperty("sortCriteria", QString("locale_desc"));
        // Selected last, when folder and search are already set, so the row is part of the list as
        // it is finally shown.
        bridge->setProperty("selectedId", github);
        // Only GitHub passes both conditions: Gitea matches "git" but is in no folder, and Mail is
        // in Work but doesn't match.
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);
    }
    void expect_shaped()
    {
        QCOMPARE(prop("currentFilter"), QString("Work"));
        // The id is checked beside the name, since a filter by name alone would show the same text
        // with an id of -1.
        QCOMPARE(bridge->property("currentFolderId").toLongLong(), work);
        QCOMPARE(prop("searchQuery"), QString("git"));
        QCOMPARE(prop("sortCriteria"), QString("locale_desc"));
        QCOMPARE(prop("selectedId"), github);
        QCOMPARE(bridge->property("selectedItem").toMap().value("service_name").toString(), QString("GitHub"));
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);
    }
    // These are the values of a list nobody has touched; -1 stands for no folder filter. They hold
    // only until the last slot changes the default sort.
    void expect_fresh()
    {
        QCOMPARE(prop("currentFilter"), QString("All"));
        QCOMPARE(bridge->property("currentFolderId").toInt(), -1);
        QCOMPARE(prop("searchQuery"), QString());
        QCOMPARE(prop("sortOrder"), QString("AZ"));
        QCOMPARE(prop("sortCriteria"), QString("name_asc"));
        QCOMPARE(prop("selectedId"), QString());
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Bob"), unique_email("bob"), password));
        bob = bridge->property("activeUserId").toInt();
        add("Bob's bank");
        call_void(bridge.get(), "logout");
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Ada"), unique_email("ada"), password));
        ada = bridge->property("activeUserId").toInt();
        call_void(bridge.get(), "createNewFolder", QString("Work"), QString("#111111"), QVariant());
        // createNewFolder is called without a result, so the id has to be looked up by name among
        // the folders.
        for (const QVariant &v : bridge->property("folders").toList()) {
            if (v.toMap().value("name") == "Work")
                work = v.toMap().value("id").toLongLong();
        }
        QVERIFY(work > 0);
        github = add("GitHub", work);
        add("Gitea");
        add("Mail", work);
    }
    void cleanupTestCase() { bridge.reset(); }

    // Each row holds the name of the bridge slot that ends the session, and the test calls it by
    // that string.
    void same_account_keeps_the_list_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("lock") << "lockVault";
        QTest::newRow("logout") << "logout";
        QTest::newRow("back to the chooser") << "signInBack";
    }
    void same_account_keeps_the_list()
    {
        QFETCH(QString, ending);
        shape_the_list();
        call_void(bridge.get(), ending.toLatin1().constData());
        QCOMPARE(prop("selectedId"), QString());  // nothing is shown while locked
        // Needed after logout and signInBack, which leave no account active. After lockVault it
        // chooses the same account again, which must not reset the list either.
        call_void(bridge.get(), "selectUser", ada);
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        expect_shaped();
    }

    // The shape is kept only while the same account comes back. Choosing Bob discards it for good,
    // so Ada's return counts as a change of account as well.
    void another_account_starts_fresh_and_leaves_nothing_behind()
    {
        shape_the_list();
        call_void(bridge.get(), "logout");
        call_void(bridge.get(), "selectUser", bob);
        // Already on the unlock screen: the other account's search is gone.
        expect_fresh();
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        expect_fresh();
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 1);
        // And back: Bob's session came in between, so Ada starts fresh too.
        call_void(bridge.get(), "logout");
        call_void(bridge.get(), "selectUser", ada);
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        expect_fresh();
        // All three of Ada's credentials show, so neither the folder nor the search is still at
        // work.
        QCOMPARE(bridge->property("filteredCredentials").toList().size(), 3);
    }

    void a_selection_no_longer_listed_is_dropped()
    {
        shape_the_list();
        call_void(bridge.get(), "lockVault");
        // Another window's change while locked: the row left the folder.
        MainController other;
        call_void(&other, "selectUser", ada);
        QVERIFY(call<bool>(&other, "unlockVault", password));
        // The deletion goes through the second bridge's own session, so the first one, locked
        // meanwhile, learns of it only when it loads the list again.
        call_void(&other, "deleteCredential", github);
        call_void(bridge.get(), "selectUser", ada);
        QVERIFY(call<bool>(bridge.get(), "unlockVault", password));
        QCOMPARE(prop("searchQuery"), QString("git"));
        // The search is restored but the selection isn't: GitHub is no longer in the list, and a
        // remembered id must not point at a row that isn't shown.
        QCOMPARE(prop("selectedId"), QString());
        QCOMPARE(bridge->property("selectedItem").toMap(), QVariantMap());
        // Puts GitHub back, so Ada has her three credentials again.
        call_void(&other, "restoreCredential", github);
    }

    void the_views_default_sort_is_what_a_fresh_list_starts_with()
    {
        // The new default applies to lists that start fresh. Ada's open list still has locale_desc
        // from shape_the_list in the slot before, so that value must stay.
        bridge->setProperty("defaultSortCriteria", QString("locale_asc"));
        // The open session keeps its own.
        QCOMPARE(prop("sortCriteria"), QString("locale_desc"));
        call_void(bridge.get(), "logout");
        call_void(bridge.get(), "selectUser", bob);
        // Bob is another account, so his list starts fresh and picks up the new default already at
        // selectUser, before any unlock.
        QCOMPARE(prop("sortCriteria"), QString("locale_asc"));
        QCOMPARE(prop("sortOrder"), QString("AZ"));
        // A fresh process before any session takes it at once.
        MainController fresh;
        fresh.setProperty("defaultSortCriteria", QString("locale_asc"));
        QCOMPARE(fresh.property("sortCriteria").toString(), QString("locale_asc"));
    }
};

KESTRUNE_TEST_MAIN(TestBridgeViewState)
#include "test_bridge_view_state.moc"
