// Edits of one credential change one row of the listing and of the list
// model; what a view or caller observes must be what a full reload gives.
// Random sequences of edits are compared, after every step, with a fresh
// listing read from the vault file; the list model is watched by Qt's
// QAbstractItemModelTester throughout.
#include "controllers/credential_list.h"
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QRandomGenerator>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// The names are chosen to make sorting hard: pairs that differ only in case (alpha and Alpha, Beta
// and beta), an empty name, an accented one, and item10 with item9, which change places depending
// on whether digits compare as characters or as numbers.
const QStringList NAMES{"alpha", "Beta", "beta", "gamma", "Delta", "", "zeta", "Alpha", "Éclair", "echo", "item10", "item9"};
// Four users and twelve names give only 48 pairs, so longer runs tend to produce rows with equal
// names, and sometimes fully equal pairs, whose order must still match a reload.
const QStringList USERS{"ann", "bob", "", "carol"};

// What a view sees of the bridge's list.
struct Observed {
    QStringList filtered;    // filteredCredentials, by id
    QStringList model;       // the list model's rows, by id
    QVariantList records;    // filteredCredentials as records
    QVariantMap counts;
    QVariantList folders;
    QVariantMap selected;
};

// Reads the list twice on purpose, once from the filteredCredentials property and once row by row
// from the list model, so that a row patched in one but not in the other shows up as a difference.
Observed observe(MainController &bridge)
{
    Observed o;
    o.records = bridge.property("filteredCredentials").toList();
    o.filtered = ids_of(o.records);
    auto *model = qobject_cast<QAbstractItemModel *>(bridge.credentialModel());
    for (int i = 0; i < model->rowCount(); ++i)
        o.model.append(model->data(model->index(i, 0), Qt::UserRole + 1).toString());
    o.counts = bridge.property("counts").toMap();
    o.folders = bridge.property("folders").toList();
    o.selected = bridge.property("selectedItem").toMap();
    return o;
}

// A fresh reload of the account, computed from the file as the bridge's
// full reload computes it, under the bridge's view state.
Observed reload(MainController &bridge)
{
    DatabaseManager &db = get_db_manager();
    const qint64 user = bridge.activeUserId();
    // The No Folder entry is put in front of the folders read from the file. Folder lists are
    // compared whole, so its name, colour and first position must equal what the bridge reports.
    QVariantList folders{QVariantMap{{"name", "No Folder"}, {"color", "#4B5563"}}};
    folders.append(db.get_all_folders(user));
    const CredentialRows rows = db.get_all_credentials(user);
    const credential_list::Index index = credential_list::build_index(rows);
    // A negative id means that no folder is chosen and is passed on as nullopt; zero and above go
    // through as an id.
    const int folder_id = bridge.currentFolderId();
    const credential_list::Models models = credential_list::compute_models(
        rows, index, folders, bridge.currentFilter(), bridge.searchQuery(),
        credential_list::order_of(bridge.sortOrder(), bridge.sortCriteria()),
        folder_id >= 0 ? std::optional<qint64>(folder_id) : std::nullopt);
    Observed o;
    // The filtered model holds positions in rows, not credential ids, so each entry has to be
    // looked up in the same rows it was computed from.
    for (int i : models.filtered) {
        o.records.append(rows.at(i).to_record());
        o.filtered.append(QString::number(rows.at(i).id));
    }
    o.model = o.filtered;
    o.counts = models.counts;
    o.folders = folders;
    // The selection is looked up among all rows, not the filtered ones, so a selected credential
    // that the current filter hides still gives its record. An id that is no longer in the file
    // gives an empty map.
    const CredentialRow *selected = credential_list::find_by_id(rows, bridge.selectedId());
    o.selected = selected ? selected->to_record() : QVariantMap();
    return o;
}

} // namespace

// All tests share one bridge and one account, and the vault is not emptied between data rows: each
// run starts with the credentials the run before it left behind.
class TestBridgeIncremental : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Reads the ids from the file and not from the view, so the random edits also hit rows that
    // the current filter or search hides.
    QStringList all_ids()
    {
        QStringList ids;
        for (const CredentialRow &r : get_db_manager().get_all_credentials(bridge->activeUserId()))
            ids.append(QString::number(r.id));
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Inc"), unique_email("inc"), QString("inc pw")));
        for (const char *f : {"Work", "Home"})
            call_void(bridge.get(), "createNewFolder", QString(f), QString("#123456"), QVariant());
        // The tester is attached while the vault still has no credentials, so it follows the model
        // from its first insertion. In QtTest mode a broken model rule is reported as a test
        // failure.
        tester = std::make_unique<QAbstractItemModelTester>(
            qobject_cast<QAbstractItemModel *>(bridge->credentialModel()),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    void cleanupTestCase()
    {
        // The tester watches a model obtained from the bridge, so it is released first.
        tester.reset();
        bridge.reset();
    }

    void randomEditsMatchAFreshReload_data()
    {
        // Each row fixes a seed and a view state. The same edit behaves differently under each:
        // clearing a favourite changes a record under All but takes the row out of the list under
        // Favourites.
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("criteria");
        QTest::newRow("all, A to Z") << 1u << "All" << "" << "name_asc";
        QTest::newRow("all, Z to A") << 2u << "All" << "" << "name_desc";
        QTest::newRow("favourites") << 3u << "Favourites" << "" << "name_asc";
        QTest::newRow("recycle bin") << 4u << "Deleted" << "" << "name_desc";
        QTest::newRow("one folder") << 5u << "Work" << "" << "name_asc";
        QTest::newRow("searching") << 6u << "All" << "a" << "name_desc";
        QTest::newRow("all, locale A to Z") << 7u << "All" << "" << "locale_asc";
        QTest::newRow("all, locale Z to A") << 8u << "All" << "" << "locale_desc";
        QTest::newRow("one folder, locale") << 9u << "Home" << "" << "locale_asc";
        QTest::newRow("searching, locale Z to A") << 10u << "All" << "a" << "locale_desc";
        QTest::newRow("all, last updated") << 11u << "All" << "" << "updated_desc";
        QTest::newRow("favourites, last updated") << 12u << "Favourites" << "" << "updated_desc";
    }

    void randomEditsMatchAFreshReload()
    {
        QFETCH(quint32, seed);
        QFETCH(QString, filter);
        QFETCH(QString, search);
        QFETCH(QString, criteria);
        QRandomGenerator random(seed);
        // The list must not be empty, because at() needs a valid index; the loop below checks the
        // ids before it picks one.
        const auto pick = [&](const QStringList &from) { return from.at(int(random.bounded(quint32(from.size())))); };
        bridge->setProperty("currentFilter", filter);
        bridge->setProperty("searchQuery", search);
        bridge->setProperty("sortCriteria", criteria);
        // reload() takes its order from the bridge, so a criteria value the bridge did not accept
        // would leave both sides sorted alike and the run would test the wrong order unnoticed.
        QCOMPARE(bridge->sortCriteria(), criteria);
        for (int step = 0; step < 60; ++step) {
            const QStringList ids = all_ids();
            const QString some = ids.isEmpty() ? QString("0") : pick(ids);
            // Below three rows the step is forced to be an add, which refills the vault after
            // purges. It also means that the placeholder id 0 is never used as a target, since an
            // empty vault always leads to case 0.
            const quint32 op = ids.size() < 3 ? 0 : random.bounded(8u);
            QString what;
            switch (op) {
            case 0:
                what = "add";
                call_void(bridge.get(), "addCredential",
                          QVariantMap{{"service_name", pick(NAMES)}, {"username", pick(USERS)},
                                      {"password", "p"}, {"folder", pick({"Work", "Home", "No Folder"})},
                                      {"favourite", random.bounded(2u) == 1}});
                break;
            case 1:
                what = "update " + some;
                // Only the name and username are sent. A new name can move the row within the
                // order or bring it into or out of a search.
                call_void(bridge.get(), "updateCredential",
                          QVariantMap{{"id", some}, {"service_name", pick(NAMES)}, {"username", pick(USERS)}});
                break;
            case 2:
                what = "favourite " + some;
                call_void(bridge.get(), "toggleFavourite", some);
                break;
            case 3:
                what = "move " + some;
                call_void(bridge.get(), "updateCredentialFolder", some, pick({"Work", "Home", "No Folder"}));
                break;
            case 4:
                what = "recycle " + some;
                // The target may already be in the recycle bin, just as restore may hit a row that
                // was never recycled. Such edits must also end in the same state as a reload.
                call_void(bridge.get(), "deleteCredential", some);
                break;
            case 5:
                what = "restore " + some;
                call_void(bridge.get(), "restoreCredential", some);
                break;
            case 6:
                what = "purge " + some;
                call_void(bridge.get(), "permanentlyDeleteCredential", some);
                break;
            default:
                what = "select " + some;
                bridge->setProperty("selectedId", some);
                break;
            }
            const Observed seen = observe(*bridge);
            // The reload uses the filter, search, order and selection as they stand after the
            // edit, because an edit may change them too: adding a credential selects it.
            const Observed fresh = reload(*bridge);
            const QByteArray where = QStringLiteral("step %1: %2").arg(step).arg(what).toUtf8();
            QVERIFY2(seen.filtered == fresh.filtered, where.constData());
            QVERIFY2(seen.model == fresh.filtered, where.constData());
            QVERIFY2(seen.records == fresh.records, where.constData());
            QVERIFY2(seen.counts == fresh.counts, where.constData());
            QVERIFY2(seen.folders == fresh.folders, where.constData());
            QVERIFY2(seen.selected == fresh.selected, where.constData());
        }
    }

    void editAnnouncesWhatAReloadAnnounces()
    {
        bridge->setProperty("currentFilter", QString("All"));
        bridge->setProperty("searchQuery", QString());
        call_void(bridge.get(), "addCredential", QVariantMap{{"service_name", "signals"}, {"password", "p"}});
        const QString id = bridge->selectedId();
        // The recorder starts after the add, so only the signals of the update are compared.
        SignalRecorder rec(bridge.get());
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", id}, {"username", "changed"}});
        // Only the username changes, yet the signals for counts and folders are expected as well,
        // and in exactly this order.
        QCOMPARE(rec.names_without({"lastActionTimeChanged"}),
                 (QStringList{"countsChanged", "filteredCredentialsChanged", "selectedItemChanged", "foldersChanged",
                              "sidebarFoldersChanged", "folderTreeChanged"}));
    }

    void writeByAnotherInstanceIsReloaded()
    {
        // Another process (here its own connection) adds a credential; an
        // edit here then takes the full reload and nothing is lost.
        bridge->setProperty("currentFilter", QString("All"));
        bridge->setProperty("searchQuery", QString());
        // An empty list gives an empty id through the chain of default values, which the next
        // check catches.
        const QString mine = bridge->property("filteredCredentials").toList().value(0).toMap().value("id").toString();
        QVERIFY(!mine.isEmpty());
        DatabaseManager elsewhere(get_db_manager().db_path());
        // This write goes through a second connection, so the bridge is not told of it and has to
        // notice it during the next edit.
        elsewhere.update_credential(bridge->activeUserId(), mine.toLongLong(), {{"website", "https://elsewhere"}});
        const auto added = elsewhere.add_folder(QStringLiteral("Theirs too"), bridge->activeUserId());
        QVERIFY(added);
        call_void(bridge.get(), "toggleFavourite", mine);
        const Observed seen = observe(*bridge);
        const Observed fresh = reload(*bridge);
        QCOMPARE(seen.records, fresh.records);
        QCOMPARE(seen.folders, fresh.folders);
        // The comparisons above would also pass if the toggle had overwritten the website in the
        // file, since both sides would then lack it. Checking the value itself rules that out.
        QCOMPARE(find_record(seen.records, "id", mine).value("website").toString(), QString("https://elsewhere"));
    }
};

KESTRUNE_TEST_MAIN(TestBridgeIncremental)
#include "test_bridge_incremental.moc"
