// The Debian package: made by "cpack -G DEB" from the build tree, its fields
// and contents, its desktop entry and metadata validated by the Debian
// tools, and the executable extracted from it started with a fresh home.
#include "support/app_process.h"
#include "support/test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <sys/stat.h>

using namespace kestrune::test;

namespace {

struct Result {
    int exit_code = -1000;
    QByteArray out;
    QByteArray err;
};

Result run(const QString &program, const QStringList &args, int timeout_ms = 300000,
           const QString &cwd = {}, QProcess *configured = nullptr)
{
    QProcess own;
    QProcess &p = configured ? *configured : own;
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(timeout_ms)) {
        kill_process(p);
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2000;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Stands in for the main view: loads the real one (renamed RealMain.qml) with
// everything it imports, shows it, and ends the loop with 7.
const QByteArray REAL_VIEW_PROBE = R"(import QtQuick
import QtQuick.Controls
ApplicationWindow {
    visible: false
    Component.onCompleted: {
        var c = Qt.createComponent("RealMain.qml")
        if (c.status !== Component.Ready) {
            console.info("probe view failed: " + c.errorString())
            Qt.exit(3)
            return
        }
        var w = c.createObject(null)
        console.info("probe view=" + (w !== null) + " registered=" + uiBridge.isRegistered + " app=" + Qt.application.name)
        Qt.callLater(function() { Qt.exit(7) })
    }
}
)";

const QStringList QML_MODULES{
    "qml6-module-qtquick",          "qml6-module-qtquick-controls", "qml6-module-qtquick-layouts",
    "qml6-module-qtquick-templates", "qml6-module-qtquick-window",  "qml6-module-qtquick-dialogs",
    "qml6-module-qtqml-workerscript", "qml6-module-qt-labs-platform", "qml6-module-qt-labs-folderlistmodel",
    "libqt6svg6",
};
const QStringList LIBRARIES{"libqt6core6", "libqt6gui6", "libqt6qml6", "libqt6widgets6", "libqt6network6",
                            "libqt6dbus6", "libsqlite3-0", "libssl3", "libargon2-1", "libc6"};
const QList<int> ICON_SIZES{16, 32, 48, 64, 128, 256, 512};

// Modules that Qt opens from C++ rather than through an import: the dialogs
// of QtQuick.Dialogs are the non-native implementations of quickimpl whenever
// no platform dialog is used (always under the offscreen and xcb platforms
// without a desktop theme).
const QHash<QString, QStringList> OPENED_BY_MODULE{
    {QStringLiteral("QtQuick.Dialogs"), {QStringLiteral("QtQuick.Dialogs.quickimpl")}},
};

QString module_dir(const QString &uri)
{
    return QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QLatin1Char('/') + QString(uri).replace('.', '/');
}

// The modules named by "import X" lines of the QML files under dir, not
// descending into folders that are modules of their own.
void imports_of_qml_files(const QString &dir, bool stop_at_modules, QStringList &out)
{
    static const QRegularExpression line(QStringLiteral("^\\s*import\\s+([A-Za-z_][A-Za-z0-9_.]*)"),
                                         QRegularExpression::MultilineOption);
    const QDir d(dir);
    for (const QFileInfo &f : d.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (f.isDir()) {
            // Qt Design Studio's property sheets: never loaded by a program.
            if (f.fileName() == QLatin1String("designer"))
                continue;
            if (!stop_at_modules || !QFileInfo::exists(f.filePath() + QStringLiteral("/qmldir")))
                imports_of_qml_files(f.filePath(), stop_at_modules, out);
            continue;
        }
        if (f.suffix() != QLatin1String("qml") && f.suffix() != QLatin1String("js"))
            continue;
        QFile file(f.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto it = line.globalMatch(QString::fromUtf8(file.readAll()));
        while (it.hasNext())
            out << it.next().captured(1);
    }
}

// Every QML module the views load, directly, through the modules they
// import (their QML files, their qmldir's import and depends lines) and
// through the implementations Qt opens for them. A missing optional import
// is no fault; a missing required one is listed with an empty directory.
QMap<QString, QString> modules_the_views_load(QStringList *missing)
{
    QStringList queue;
    imports_of_qml_files(QStringLiteral(KESTRUNE_SOURCE_ROOT "/kestrune/ui"), false, queue);
    QMap<QString, QString> found;  // uri -> qmldir
    QSet<QString> seen;
    while (!queue.isEmpty()) {
        const QString uri = queue.takeFirst();
        if (seen.contains(uri))
            continue;
        seen.insert(uri);
        const QString dir = module_dir(uri);
        const QString qmldir = dir + QStringLiteral("/qmldir");
        QFile file(qmldir);
        if (!file.open(QIODevice::ReadOnly)) {
            missing->append(uri);
            continue;
        }
        found.insert(uri, qmldir);
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QStringList words = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() < 2)
                continue;
            const bool optional = words[0] == QLatin1String("optional");
            const int at = optional ? 1 : (words[0] == QLatin1String("default") ? 1 : 0);
            if (words.size() <= at + 1)
                continue;
            if (words[at] != QLatin1String("import") && words[at] != QLatin1String("depends"))
                continue;
            const QString dep = words[at + 1];
            if (optional && !QFileInfo::exists(module_dir(dep) + QStringLiteral("/qmldir")))
                continue;
            queue << dep;
        }
        imports_of_qml_files(dir, true, queue);
        queue << OPENED_BY_MODULE.value(uri);
    }
    return found;
}

QStringList listed_packages(const QString &path)
{
    QStringList names;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString name = QString::fromUtf8(raw).section(QLatin1Char('#'), 0, 0).trimmed();
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QString deb_;
    QString root_;  // the package extracted

private Q_SLOTS:
    void initTestCase()
    {
        const QString out = make_temp_dir(QStringLiteral("deb"));
        QElapsedTimer timer;
        timer.start();
        const Result r = run(QStringLiteral(KESTRUNE_CPACK_COMMAND),
                             {"-G", "DEB", "-B", out, "--config", QStringLiteral(KESTRUNE_BINARY_DIR "/CPackConfig.cmake")},
                             300000, QStringLiteral(KESTRUNE_BINARY_DIR));
        QVERIFY2(r.exit_code == 0, (r.out + r.err).constData());
        qInfo("cpack took %lld ms", qlonglong(timer.elapsed()));
        deb_ = out + QStringLiteral("/kestrune_" KESTRUNE_PROJECT_VERSION "_amd64.deb");
        QVERIFY2(QFileInfo::exists(deb_), qPrintable(QDir(out).entryList().join(' ')));

        root_ = make_temp_dir(QStringLiteral("root"));
        const Result x = run(QStringLiteral("dpkg-deb"), {"-x", deb_, root_});
        QVERIFY2(x.exit_code == 0, x.err.constData());
    }

    void control_fields()
    {
        const Result r = run(QStringLiteral("dpkg-deb"), {"-f", deb_, "Package", "Version", "Architecture", "Depends"});
        QCOMPARE(r.exit_code, 0);
        const QString fields = QString::fromUtf8(r.out);
        QVERIFY2(fields.contains(QStringLiteral("Package: kestrune\n")), qPrintable(fields));
        QVERIFY(fields.contains(QStringLiteral("Version: " KESTRUNE_PROJECT_VERSION "\n")));
        QVERIFY(fields.contains(QStringLiteral("Architecture: amd64\n")));
        const QString depends = QRegularExpression(QStringLiteral("^Depends: (.*)$"), QRegularExpression::MultilineOption)
                                    .match(fields)
                                    .captured(1);
        QStringList names;
        for (const QString &d : depends.split(QLatin1Char(',')))
            names << d.trimmed().section(QLatin1Char(' '), 0, 0);
        for (const QString &pkg : QML_MODULES + LIBRARIES)
            QVERIFY2(names.contains(pkg), qPrintable(pkg + QStringLiteral(" missing from: ") + depends));
        // Strength is estimated by the program's own code, with zxcvbn's data
        // built in.
        QVERIFY2(!depends.contains(QLatin1String("zxcvbn")), qPrintable(depends));
        // The shared libraries come with the versions dpkg-shlibdeps found.
        QVERIFY2(QRegularExpression(QStringLiteral("libqt6core6 \\(>= [0-9.]+\\)")).match(depends).hasMatch(),
                 qPrintable(depends));
    }

    // A module that nothing installs makes Qt fail while a view or a dialog
    // is being built: every module the views and Qt's dialog implementations
    // load comes from a package that the build's package list installs and
    // that the .deb depends on.
    void qml_modules_provided_by_packages()
    {
        QStringList missing;
        const QMap<QString, QString> modules = modules_the_views_load(&missing);
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not installed here: ") + missing.join(' ')));
        QVERIFY2(modules.contains(QStringLiteral("Qt.labs.folderlistmodel")), qPrintable(modules.keys().join(' ')));

        const QStringList listed = listed_packages(QStringLiteral(KESTRUNE_SOURCE_ROOT "/scripts/debian-packages.txt"));
        const Result f = run(QStringLiteral("dpkg-deb"), {"-f", deb_, "Depends"});
        QCOMPARE(f.exit_code, 0);
        QStringList depends;
        QString field = QString::fromUtf8(f.out).trimmed();
        if (field.startsWith(QLatin1String("Depends:")))
            field = field.mid(8);
        for (const QString &d : field.split(QLatin1Char(',')))
            depends << d.trimmed().section(QLatin1Char(' '), 0, 0);

        for (auto it = modules.cbegin(); it != modules.cend(); ++it) {
            const Result owner = run(QStringLiteral("dpkg"), {"-S", it.value()});
            QVERIFY2(owner.exit_code == 0, qPrintable(it.key() + QStringLiteral(": no package owns ") + it.value()));
            const QString package = QString::fromUtf8(owner.out).section(QLatin1Char(':'), 0, 0).trimmed();
            QVERIFY2(listed.contains(package),
                     qPrintable(it.key() + QStringLiteral(" comes from ") + package
                                + QStringLiteral(", which scripts/debian-packages.txt does not list")));
            QVERIFY2(depends.contains(package),
                     qPrintable(it.key() + QStringLiteral(" comes from ") + package
                                + QStringLiteral(", which the package does not depend on")));
        }
    }

    void contents()
    {
        QStringList files;
        QDirIterator it(root_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(root_.size());
        QStringList wanted{"/usr/bin/kestrune", "/usr/share/kestrune/ui/Main.qml", "/usr/share/kestrune/ui/qmldir",
                           "/usr/share/kestrune/assets/Kestrune_windowicon.png",
                           "/usr/share/applications/kestrune.desktop",
                           "/usr/share/icons/hicolor/scalable/apps/kestrune.svg",
                           "/usr/share/metainfo/" KESTRUNE_APP_ID ".metainfo.xml",
                           // The MIT notice of zxcvbn's lists and keyboard graphs, built into the program
                           "/usr/share/doc/kestrune/zxcvbn-data.LICENSE"};
        for (int size : ICON_SIZES)
            wanted << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/kestrune.png").arg(size);
        for (const QString &w : wanted)
            QVERIFY2(files.contains(w), qPrintable(w));
        QVERIFY(QFileInfo(root_ + "/usr/bin/kestrune").isExecutable());
        for (const QString &f : files) {
            QVERIFY2(f.startsWith(QLatin1String("/usr/")), qPrintable(f));
            QVERIFY2(!f.endsWith(QLatin1String(".db")), qPrintable(f));
            QVERIFY2(!f.startsWith(QLatin1String("/usr/bin/")) || f == QLatin1String("/usr/bin/kestrune"), qPrintable(f));
        }
        // Rendered from the one SVG at its size.
        for (int size : ICON_SIZES) {
            const QImage icon(root_ + QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/kestrune.png").arg(size));
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
        }
        QCOMPARE(read_file(root_ + "/usr/share/icons/hicolor/scalable/apps/kestrune.svg"),
                 read_file(QStringLiteral(KESTRUNE_SOURCE_ROOT "/kestrune/assets/icons/kestrune.svg")));
    }

    void desktop_entry_is_valid()
    {
        const QString entry = root_ + QStringLiteral("/usr/share/applications/kestrune.desktop");
        const Result r = run(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY2(r.exit_code == 0 && !r.out.contains("error"), (r.out + r.err).constData());
        QSettings desktop(entry, QSettings::IniFormat);
        desktop.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(desktop.value("Exec").toString(), QStringLiteral("kestrune"));
        QCOMPARE(desktop.value("Icon").toString(), QStringLiteral("kestrune"));
        QCOMPARE(desktop.value("GenericName").toString(), QStringLiteral("Password Manager"));
        // X11 groups windows by WM_CLASS, whose class is the application name.
        QCOMPARE(desktop.value("StartupWMClass").toString(), QStringLiteral("Kestrune"));
        QCOMPARE(read_file(entry).contains("\nCategories=Utility;Security;Qt;\n"), true);
    }

    void metainfo_is_valid()
    {
        const QString meta = root_ + QStringLiteral("/usr/share/metainfo/" KESTRUNE_APP_ID ".metainfo.xml");
        const Result r = run(QStringLiteral("appstreamcli"), {"validate", "--no-net", meta});
        QVERIFY2(r.exit_code == 0, (r.out + r.err).constData());
        const QByteArray xml = read_file(meta);
        QVERIFY(xml.contains("<id>" KESTRUNE_APP_ID "</id>"));
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">kestrune.desktop</launchable>"));
        QVERIFY(xml.contains("<release version=\"" KESTRUNE_PROJECT_VERSION "\""));
        QVERIFY(xml.contains("<content_rating"));
        QVERIFY(xml.contains("<screenshot"));
    }

    // The extracted executable finds its resources under share/kestrune,
    // loads the real views with the system's QML modules, puts its vault in
    // the per-user data directory (its bin/ is not the user's to write) and
    // ends cleanly.
    void extracted_start()
    {
        const QString ui = root_ + QStringLiteral("/usr/share/kestrune/ui");
        QVERIFY(QFile::rename(ui + "/Main.qml", ui + "/RealMain.qml"));
        QFile probe(ui + "/Main.qml");
        QVERIFY(probe.open(QIODevice::WriteOnly));
        probe.write(REAL_VIEW_PROBE);
        probe.close();

        QProcessEnvironment env = app_environment();
        QProcess app;
        QString home;
        if (can_run_unprivileged()) {
            home = make_unprivileged_home(env);
            run_unprivileged(app);
        } else {
            // bin/ is this user's own: only its mode keeps the vault out.
            QVERIFY(::chmod(QFile::encodeName(root_ + "/usr/bin").constData(), 0555) == 0);
            home = make_temp_dir(QStringLiteral("home"));
            env.insert(QStringLiteral("HOME"), home);
            env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        }
        QVERIFY(!home.isEmpty());
        app.setProcessEnvironment(env);
        const Result r = run(root_ + QStringLiteral("/usr/bin/kestrune"), {}, 120000, QDir::rootPath(), &app);
        ::chmod(QFile::encodeName(root_ + "/usr/bin").constData(), 0755);  // so that the temporary root can go
        QVERIFY2(r.exit_code == 7, r.err.constData());
        QVERIFY2(r.err.contains("probe view=true registered=false app=Kestrune"), r.err.constData());
        const QString vault = home + QStringLiteral("/.local/share/Kestrune/Kestrune/vault.db");
        QVERIFY(QFileInfo(vault).isFile());
        QVERIFY(!QFileInfo::exists(root_ + QStringLiteral("/usr/bin/vault.db")));
    }
};

KESTRUNE_TEST_MAIN(TestPackage)
#include "test_package.moc"
