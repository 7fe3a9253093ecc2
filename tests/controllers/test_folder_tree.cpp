// The nested folder tree and the descendant check, on plain folder records.
#include "controllers/folder_tree.h"
#include "support/test_env.h"

using namespace kestrune;

namespace {

// Feeds hand-made folder records to the tree functions and compares what comes back, with no
// bridge or database involved. This helper makes the records, where a parent left out is an empty
// variant and means top level. Small trees are turned into text, so that nesting and order are
// compared in one go, while big ones are only counted. The tests share no state and can run in any
// order.
QVariantMap folder(qint64 id, const QString &name, const QVariant &parent = QVariant())
{
    return QVariantMap{{"id", id}, {"name", name}, {"parent_id", parent}, {"color", "#4B5563"}};
}

// The tree as text: "A(B(C),D)" -- names with their children in brackets.
QString shape(const QVariantList &nodes)
{
    // Siblings keep their order in the text, so a tree with the right folders in the wrong order
    // fails too. A folder without children gets no brackets, and an empty list gives an empty
    // string.
    QStringList parts;
    for (const QVariant &v : nodes) {
        const QVariantMap n = v.toMap();
        const QVariantList kids = n.value("children").toList();
        parts << n.value("name").toString() + (kids.isEmpty() ? QString() : "(" + shape(kids) + ")");
    }
    return parts.join(',');
}

// Each node counts as 1 plus its sub-tree, so A(B(C),D) gives 4. It calls itself once per level,
// so the stack it needs depends on how deep the given tree nests.
int count_nodes(const QVariantList &nodes)
{
    int n = 0;
    for (const QVariant &v : nodes)
        n += 1 + count_nodes(v.toMap().value("children").toList());
    return n;
}

} // namespace

class TestFolderTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tree_data()
    {
        QTest::addColumn<QVariantList>("folders");
        QTest::addColumn<QString>("expected");
        // This entry has neither an id nor a parent, unlike a stored folder. It must not show up
        // in the tree.
        const QVariantMap pseudo{{"name", "No Folder"}, {"color", "#4B5563"}};
        QTest::newRow("nested") << QVariantList{pseudo, folder(1, "A"), folder(2, "B", 1)} << "A(B)";
        // C and B both come before the folder they belong in, so a parent can't be expected to be
        // known when its child is read.
        QTest::newRow("child listed before parent")
            << QVariantList{folder(2, "B", 1), folder(3, "C", 2), folder(1, "A")} << "A(B(C))";
        // Z stays ahead of Y: children follow the list and are not sorted by name.
        QTest::newRow("children in list order")
            << QVariantList{folder(1, "A"), folder(3, "Z", 1), folder(2, "Y", 1)} << "A(Z,Y)";
        QTest::newRow("own id as parent is a root") << QVariantList{folder(4, "Self", 4)} << "Self";
        QTest::newRow("missing parent is a root") << QVariantList{folder(5, "Orphan", 99), folder(1, "A")}
                                                  << "Orphan,A";
        QTest::newRow("parent 0 is a root") << QVariantList{folder(1, "A", 0)} << "A";
        // The name decides, even with a valid id. Its child isn't lost with it but moves up to the
        // top.
        QTest::newRow("real folder named No Folder left out")
            << QVariantList{folder(1, "No Folder"), folder(2, "Kid", 1)} << "Kid";
        // Stored cycles: broken at the first folder of the cycle in list order.
        QTest::newRow("two-cycle") << QVariantList{folder(1, "A", 2), folder(2, "B", 1)} << "A(B)";
        QTest::newRow("two-cycle listed the other way")
            << QVariantList{folder(2, "B", 1), folder(1, "A", 2)} << "B(A)";
        // A is in C, C in B and B in A, with Tail hanging on B. Tail is listed first but is not
        // part of the cycle, so the cut is made at A, the first member, and Tail stays under B.
        QTest::newRow("three-cycle with a tail")
            << QVariantList{folder(9, "Tail", 2), folder(1, "A", 3), folder(2, "B", 1), folder(3, "C", 2)}
            << "A(B(Tail,C))";
        QTest::newRow("cycle beside a normal tree")
            << QVariantList{folder(1, "R"), folder(2, "S", 1), folder(3, "X", 4), folder(4, "Y", 3)} << "R(S),X(Y)";
    }
    void tree()
    {
        QFETCH(QVariantList, folders);
        QFETCH(QString, expected);
        const QVariantList roots = folder_tree::build_tree(folders);
        QCOMPARE(shape(roots), expected);
    }

    void node_is_a_copy_of_the_record_plus_children()
    {
        QVariantMap a = folder(1, "A");
        // These two keys are not among those the helper sets, so they show that the record is
        // carried over whole.
        a.insert("item_count", 3);
        a.insert("icon", "folder.svg");
        const QVariantList roots = folder_tree::build_tree({a});
        QCOMPARE(roots.size(), 1);
        QVariantMap node = roots.first().toMap();
        QCOMPARE(node.value("children").toList().size(), 0);
        // Reading a missing key also gives an empty list, so the size alone would not prove that a
        // leaf has the key.
        QVERIFY(node.contains("children"));
        node.remove("children");
        QCOMPARE(node, a);
    }

    void long_chain_and_big_cycle_show_every_folder_once()
    {
        QVariantList chain;
        const int n = 5000;
        // Folder i lies in folder i - 1. However the nesting is handled, all 5,000 have to be in
        // the result.
        for (int i = 1; i <= n; ++i)
            chain << folder(i, QString::number(i), i == 1 ? QVariant() : QVariant(i - 1));
        QCOMPARE(count_nodes(folder_tree::build_tree(chain)), n);
        // Now folder 1 lies in folder 5,000 and none is at the top. The cycle is cut at the first
        // one listed, which makes folder 1 the single root.
        chain[0] = folder(1, "1", n);  // close the chain into one cycle
        const QVariantList roots = folder_tree::build_tree(chain);
        QCOMPARE(roots.size(), 1);
        QCOMPARE(roots.first().toMap().value("id").toInt(), 1);
        QCOMPARE(count_nodes(roots), n);
    }

    void sidebar_drops_no_folder_entries()
    {
        // Both kinds are present, the entry without an id and a real folder of that name. B stays
        // in the flat list although it is nested in A.
        const QVariantList list{QVariantMap{{"name", "No Folder"}}, folder(1, "A"), folder(2, "No Folder"),
                                folder(3, "B", 1)};
        const QVariantList side = folder_tree::sidebar_folders(list);
        QCOMPARE(side.size(), 2);
        QCOMPARE(side.at(0).toMap().value("name").toString(), QString("A"));
        QCOMPARE(side.at(1).toMap().value("name").toString(), QString("B"));
    }

    // The pickers: tree order, each with its path, a moved folder's own
    // sub-tree left out.
    void choices_data()
    {
        QTest::addColumn<qint64>("exclude");
        QTest::addColumn<QStringList>("expected");
        // Excluding 0 leaves nothing out, as no folder has that id. Moving Email drops Email and
        // Archive, but keeps Work, which is a valid target.
        QTest::newRow("every folder") << qint64(0)
            << QStringList{"Cards", "Work", QString::fromUtf8("Work \u203A Email"), QString::fromUtf8("Work \u203A Email \u203A Archive"), "Zed"};
        QTest::newRow("moving Work") << qint64(1) << QStringList{"Cards", "Zed"};
        QTest::newRow("moving Email") << qint64(2) << QStringList{"Cards", "Work", "Zed"};
    }
    void choices()
    {
        QFETCH(qint64, exclude);
        // Sorted by name, Archive comes before its parent Email, and Email before Work. The paths
        // can therefore not be made in one pass down the list.
        QFETCH(QStringList, expected);
        // As storage lists them: by name.
        const QVariantList folders{folder(3, "Archive", 2), folder(5, "Cards"), folder(2, "Email", 1),
                                   folder(1, "Work"), folder(4, "Zed"), QVariantMap{{"name", "No Folder"}}};
        QStringList labels;
        for (const QVariant &v : folder_tree::choices(folders, exclude))
            labels << v.toMap().value("label").toString();
        QCOMPARE(labels, expected);
    }

    void descendant_data()
    {
        QTest::addColumn<qint64>("candidate");
        QTest::addColumn<qint64>("ancestor");
        QTest::addColumn<bool>("expected");
        // A folder counts as inside itself, so one check rules out both moving it into itself and
        // moving it into its own sub-tree.
        QTest::newRow("itself") << qint64(1) << qint64(1) << true;
        QTest::newRow("child") << qint64(2) << qint64(1) << true;
        QTest::newRow("grandchild") << qint64(3) << qint64(1) << true;
        QTest::newRow("parent is not below child") << qint64(1) << qint64(2) << false;
        QTest::newRow("sibling") << qint64(4) << qint64(2) << false;
        // Folders 10 and 11 are each other's parent. Going up from 10 meets 11 at once, while a
        // search for 1 would go round for ever unless it notices the cycle and answers false.
        QTest::newRow("inside a stored cycle") << qint64(10) << qint64(11) << true;
        QTest::newRow("cycle not through ancestor") << qint64(10) << qint64(1) << false;
        QTest::newRow("unknown folder") << qint64(77) << qint64(1) << false;
    }
    void descendant()
    {
        QFETCH(qint64, candidate);
        QFETCH(qint64, ancestor);
        QFETCH(bool, expected);
        const QVariantList folders{folder(1, "A"),          folder(2, "B", 1),   folder(3, "C", 2),
                                   folder(4, "D", 1),       folder(10, "X", 11), folder(11, "Y", 10)};
        QCOMPARE(folder_tree::is_self_or_descendant(folders, candidate, ancestor), expected);
    }
};

KESTRUNE_TEST_MAIN(TestFolderTree)
#include "test_folder_tree.moc"
