// The list model of the filtered credentials, against the bridge's own
// filteredCredentials: same rows, same order, same values, no secrets.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "support/bridge_fixture.h"
#include "support/test_env.h"

#include <QAbstractItemModel>
#include <QSignalSpy>
#include <SQLiteCpp/Database.h>

#include <memory>

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Runs a MainController against a vault of its own and checks that credentialModel and
// filteredCredentials tell the same story after filtering, sorting, edits and locking.
// compare_with_list is the shared check, walking every row and role of the model beside the record
// at the same position. One bridge and one vault serve all cases, which QTest runs in the order
// they are declared, so each case has to leave the filter, search and lock state as the next one
// expects it. Role numbers are looked up by name, since the tests know only the names.
QHash<QByteArray, int> roles_by_name(const QAbstractItemModel *m)
{
    QHash<QByteArray, int> out;
    const QHash<int, QByteArray> names = m->roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        out.insert(it.value(), it.key());
    return out;
}

} // namespace

class TestCredentialListModel : public QObject {
    Q_OBJECT

    std::unique_ptr<MainController> bridge;
    // Obtained from the bridge in initTestCase and never deleted here; it must not be used once
    // cleanupTestCase has reset the bridge.
    QAbstractItemModel *model = nullptr;

    QVariantList creds() { return bridge->property("filteredCredentials").toList(); }
    QString add(const QVariantMap &data)
    {
        // The new id is read from selectedId straight after this call, before anything else can
        // change the selection.
        call_void(bridge.get(), "addCredential", data);
        return bridge->property("selectedId").toString();
    }

    // Every row of the model equals the record at the same position of
    // filteredCredentials, for every role.
    void compare_with_list()
    {
        const QVariantList list = creds();
        // Has to come before the loop: on a mismatch QCOMPARE leaves this helper, so no index is
        // built for a row the model lacks.
        QCOMPARE(model->rowCount(), int(list.size()));
        QCOMPARE(model->property("count").toInt(), int(list.size()));
        const QHash<int, QByteArray> names = model->roleNames();
        for (int i = 0; i < list.size(); ++i) {
            const QVariantMap record = list.at(i).toMap();
            const QModelIndex at = model->index(i, 0);
            for (auto it = names.cbegin(); it != names.cend(); ++it) {
                const QString key = QString::fromLatin1(it.value());
                // A missing key would read as an invalid QVariant and could equal an invalid value
                // from the model, so presence is checked first.
                QVERIFY2(record.contains(key), qPrintable(key));
                const QVariant got = model->data(at, it.key());
                // QVariant equality converts between number types, so an int 1 equals a qlonglong
                // 1; comparing the types catches that difference.
                QCOMPARE(got.metaType(), record.value(key).metaType());
                QCOMPARE(got, record.value(key));
            }
            QString id;
            // Called by name, because the pointer has the type QAbstractItemModel, which does not
            // declare idAt.
            QMetaObject::invokeMethod(model, "idAt", Q_RETURN_ARG(QString, id), Q_ARG(int, i));
            QCOMPARE(id, record.value("id").toString());
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        bridge = std::make_unique<MainController>();
        model = qobject_cast<QAbstractItemModel *>(bridge->property("credentialModel").value<QObject *>());
        QVERIFY(model);
        // No vault is open yet, so the model must exist and be empty.
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(call<bool>(bridge.get(), "registerVault", QString("Me"), unique_email("me"), QString("pw")));
        // Created before the first credential, which names this folder.
        call_void(bridge.get(), "createNewFolder", QString("Work"), QString("#222222"), QVariant());
        // The later row counts rest on these four records: three are listed under All, one is a
        // favourite, one is in Work, and "Binned" moves to the Deleted list.
        add({{"service_name", "zeta"}, {"username", "z"}, {"password", "p1"}, {"notes", "n1"}, {"folder", "Work"}});
        add({{"service_name", "Alpha"}, {"email", "a@example.org"}, {"website", "https://a.example"},
             {"favourite", true}, {"password", "p2"}});
        add({{"service_name", ""}, {"username", ""}});
        const QString binned = add({{"service_name", "Binned"}, {"password", "p3"}});
        call_void(bridge.get(), "deleteCredential", binned);
    }
    void cleanupTestCase() { bridge.reset(); }

    void roles_are_the_record_keys_without_secrets()
    {
        const QHash<QByteArray, int> roles = roles_by_name(model);
        for (const char *key : {"id", "service_name", "username", "email", "website", "folder", "favourite", "is_deleted"})
            QVERIFY2(roles.contains(key), key);
        // "zeta" was stored with a password and notes, so these roles are not absent merely for
        // want of data.
        for (const char *secret : {"password", "notes", "password_blob", "notes_blob"})
            QVERIFY2(!roles.contains(secret), secret);
    }

    void rows_follow_filter_search_and_sort_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("rows");
        QTest::newRow("all, ascending") << "All" << "" << "AZ" << 3;
        QTest::newRow("all, descending") << "All" << "" << "ZA" << 3;
        QTest::newRow("favourites") << "Favourites" << "" << "AZ" << 1;
        QTest::newRow("folder") << "Work" << "" << "AZ" << 1;
        QTest::newRow("recycle bin") << "Deleted" << "" << "AZ" << 1;
        QTest::newRow("search") << "All" << "ALP" << "AZ" << 1;
        QTest::newRow("nothing") << "All" << "no such" << "AZ" << 0;
    }
    void rows_follow_filter_search_and_sort()
    {
        QFETCH(QString, filter);
        QFETCH(QString, query);
        QFETCH(QString, order);
        QFETCH(int, rows);
        // Both spies have to exist before the properties are set, or they would miss the signals.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(bridge.get(), &MainController::filteredCredentialsChanged);
        bridge->setProperty("sortOrder", order);
        bridge->setProperty("currentFilter", filter);
        // The two counts are then compared with each other and not with a fixed number, so nothing
        // is assumed about how many recomputations three assignments cause.
        bridge->setProperty("searchQuery", query);
        // A reset with every recomputation of the filtered list.
        QCOMPARE(resets.count(), changes.count());
        QCOMPARE(model->rowCount(), rows);
        compare_with_list();
        // Puts the shared bridge back to the full ascending list, which the following rows and
        // cases start from.
        bridge->setProperty("searchQuery", QString());
        bridge->setProperty("currentFilter", QString("All"));
        bridge->setProperty("sortOrder", QString("AZ"));
    }

    // Each change of the list reaches both forms; no stale copy is handed out.
    void edits_reach_model_and_list()
    {
        // constFirst needs a list that is not empty, which the restored "All" filter provides.
        const QString id = creds().constFirst().toMap().value("id").toString();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        const QVariantList before = creds();
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", id}, {"username", "renamed"}});
        // The one row changes; the model is not reset for it.
        QCOMPARE(resets.count(), 0);
        QCOMPARE(changed.count(), 1);
        // Without this check both forms could still hold the same old values and compare_with_list
        // would pass.
        QVERIFY(creds() != before);
        compare_with_list();
        call_void(bridge.get(), "toggleFavourite", id);
        compare_with_list();
        // The second toggle covers the way back and leaves the record's favourite state as it was.
        call_void(bridge.get(), "toggleFavourite", id);
        compare_with_list();
    }

    // A value of an unusual storage type reads the same through both forms.
    void unusual_stored_types()
    {
        {
            // A second connection, opened past the bridge; the inner block closes it before the
            // bridge is used again.
            SQLite::Database db(get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
            db.exec("UPDATE credentials SET created_at = 1700000000, is_favourite = NULL WHERE service_name = 'zeta'");
        }
        const QString id = find_record(creds(), "service_name", "zeta").value("id").toString();
        // The bridge did not see the direct SQL change. Only an id is passed, so no new field
        // value is given.
        call_void(bridge.get(), "updateCredential", QVariantMap{{"id", id}});  // reloads
        const QVariantMap zeta = find_record(creds(), "service_name", "zeta");
        QCOMPARE(zeta.value("created_at"), QVariant(qlonglong(1700000000)));
        // NULL has to stay null and not turn into 0 or false.
        QVERIFY(zeta.value("is_favourite").isNull());
        compare_with_list();
    }

    void lock_empties_the_model()
    {
        // Guards the signal check below: a list already empty would have no change of count to
        // report.
        QVERIFY(model->rowCount() > 0);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        // The string form is needed because countChanged is not a signal of QAbstractItemModel,
        // the type of the pointer.
        QSignalSpy counts(model, SIGNAL(countChanged()));
        call_void(bridge.get(), "lockVault");
        QVERIFY(resets.count() >= 1);
        // Locking may reset the model more than once, but going from three rows to none is
        // announced exactly once.
        QCOMPARE(counts.count(), 1);
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(creds().isEmpty());
        // The password is the one given to registerVault; unlocking must bring back the three
        // undeleted records.
        QVERIFY(call<bool>(bridge.get(), "unlockVault", QString("pw")));
        compare_with_list();
        QCOMPARE(model->rowCount(), 3);
    }
};

KESTRUNE_TEST_MAIN(TestCredentialListModel)
#include "test_credential_list_model.moc"
