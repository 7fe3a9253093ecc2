// Runs the QML tests in this folder against the real views (kestrune/ui) and
// a real bridge on the process's temporary vault.
#include "controllers/main_controller.h"
#include "database/db_manager.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

#include <SQLiteCpp/Database.h>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

// Another program writing the vault file while the views run (as a second
// instance or a sync tool would): one statement on a connection of its own.
class OtherWriter : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE int run(const QString &sql)
    {
        SQLite::Database db(kestrune::get_db_manager().db_path().toStdString(), SQLite::OPEN_READWRITE);
        return db.exec(sql.toStdString());
    }
};

class Setup : public QObject {
    Q_OBJECT
public:
    Setup()
    {
        // Before the application exists: temporary HOME and vault.
        kestrune::test::prepare_environment();
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
        // The widgets application, as in the program: the tray icon and its
        // menu need it. Qt Quick Test uses an application that already exists.
        static int argc = 1;
        static char name[] = "kestrune_ui_tests";
        static char *argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
        bridges_.push_back(std::make_unique<kestrune::MainController>());
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("uiBridge"), bridges_.back().get());
        context->setContextProperty(QStringLiteral("otherWriter"), &other_writer_);
        context->setContextProperty(
            QStringLiteral("kestruneMainQml"),
            QUrl::fromLocalFile(QStringLiteral(KESTRUNE_SOURCE_ROOT "/kestrune/ui/Main.qml")).toString());
        // Optional: a folder into which the tests save a picture of each screen.
        context->setContextProperty(QStringLiteral("screenshotDir"), qEnvironmentVariable("KESTRUNE_UI_SHOTS"));
    }

private:
    std::unique_ptr<QApplication> app_;
    OtherWriter other_writer_;
    // Kept until the process ends: every engine is gone by then.
    std::vector<std::unique_ptr<kestrune::MainController>> bridges_;
};

QUICK_TEST_MAIN_WITH_SETUP(kestrune_ui, Setup)

#include "tst_ui.moc"
