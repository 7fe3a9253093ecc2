/*
 * Checks how the program's file locations are worked out from a mode, a resource base, a writable
 * base and the variable KESTRUNE_DB_NAME. compute_paths is called with made-up directories, so its
 * results are compared as plain strings. Mode detection and the base paths are then checked
 * against the real source checkout. The last slot looks at the process-wide paths, which
 * fix_paths() sets up and paths() hands out. The environment is shared by all slots, so those that
 * change the variable first save its value.
 */
#include "core/config.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>

using namespace kestrune::config;

class TestConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The column "set" keeps an unset variable apart from an empty one, because they give
    // different paths: /opt/k/bin/vault.db and /opt/k/bin/ when packaged.
    void db_path_data()
    {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dev default") << false << false << QString() << "/src/kestrune/database/vault.db";
        QTest::newRow("packaged default") << true << false << QString() << "/opt/k/bin/vault.db";
        QTest::newRow("dev name") << false << true << "other.db" << "/src/kestrune/database/other.db";
        QTest::newRow("packaged name") << true << true << "other.db" << "/opt/k/bin/other.db";
        // An absolute value replaces the whole path, so the mode and the bases no longer matter.
        QTest::newRow("dev absolute") << false << true << "/var/v.db" << "/var/v.db";
        QTest::newRow("packaged absolute") << true << true << "/var/v.db" << "/var/v.db";
        QTest::newRow("dev subdirectory") << false << true << "sub/v.db" << "/src/kestrune/database/sub/v.db";
        // An empty value does not fall back to vault.db: it names the directory.
        QTest::newRow("dev empty") << false << true << QString("") << "/src/kestrune/database/";
        QTest::newRow("packaged empty") << true << true << QString("") << "/opt/k/bin/";
    }
    void db_path()
    {
        QFETCH(bool, packaged);
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("KESTRUNE_DB_NAME");
        if (set)
            qputenv("KESTRUNE_DB_NAME", value.toUtf8());
        else
            qunsetenv("KESTRUNE_DB_NAME");
        // Packaged mode gets two different bases, and the vault goes under the second, /opt/k/bin.
        // Development uses /src for both and puts the vault in kestrune/database below it.
        const Paths p = packaged ? compute_paths(Mode::Packaged, "/opt/k/share", "/opt/k/bin")
                                 : compute_paths(Mode::Development, "/src", "/src");
        qputenv("KESTRUNE_DB_NAME", saved);
        // Turned to forward slashes first, so that the expected strings also match where the
        // native separator is a backslash.
        QCOMPARE(QDir::fromNativeSeparators(p.DB_PATH), expected);
        // DB_NAME keeps the value as given, even when it is empty or an absolute path; vault.db
        // stands in only for an unset variable.
        QCOMPARE(p.DB_NAME, set ? value : QStringLiteral("vault.db"));
    }

    void derived_paths()
    {
        // All five paths below come from the resource base, /opt/k/share; none lies under the
        // writable one.
        const Paths p = compute_paths(Mode::Packaged, "/opt/k/share", "/opt/k/bin");
        QCOMPARE(p.KESTRUNE_DIR, QStringLiteral("/opt/k/share/kestrune"));
        QCOMPARE(p.ASSETS_DIR, QStringLiteral("/opt/k/share/kestrune/assets"));
        QCOMPARE(p.UI_DIR, QStringLiteral("/opt/k/share/kestrune/ui"));
        QCOMPARE(p.WINDOW_ICON, QStringLiteral("/opt/k/share/kestrune/assets/Kestrune_windowicon.png"));
        QCOMPARE(p.MAIN_QML, QStringLiteral("/opt/k/share/kestrune/ui/Main.qml"));
    }

    // A test binary lives in the build tree of a source checkout.
    void development_mode_from_build_tree()
    {
        QCOMPARE(detect_mode(), Mode::Development);
        const auto bases = get_base_paths();
        QCOMPARE(bases.first, bases.second);
        // These two entries identify the root of the source tree, as opposed to the build
        // directory the binary runs from.
        QVERIFY(QFileInfo(bases.first + "/kestrune/ui").isDir());
        QVERIFY(QFileInfo::exists(bases.first + "/CMakeLists.txt"));
    }

    void fixed_once()
    {
        const Paths &first = fix_paths();
        const QByteArray saved = qgetenv("KESTRUNE_DB_NAME");
        qputenv("KESTRUNE_DB_NAME", "/changed/later.db");
        QCOMPARE(fix_paths().DB_PATH, first.DB_PATH);
        // Compares addresses, so paths() must return the very object that fix_paths() returned,
        // not an equal copy.
        QCOMPARE(&paths(), &first);
        qputenv("KESTRUNE_DB_NAME", saved);
    }
};

KESTRUNE_TEST_MAIN(TestConfig)
#include "test_config.moc"
