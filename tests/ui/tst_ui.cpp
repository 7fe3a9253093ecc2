// Runs the QML tests in this folder against the real views (kestrune/ui) and
// a real bridge on the process's temporary vault.
#include "controllers/main_controller.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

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
        context->setContextProperty(
            QStringLiteral("kestruneMainQml"),
            QUrl::fromLocalFile(QStringLiteral(KESTRUNE_SOURCE_ROOT "/kestrune/ui/Main.qml")).toString());
        // Optional: a folder into which the tests save a picture of each screen.
        context->setContextProperty(QStringLiteral("screenshotDir"), qEnvironmentVariable("KESTRUNE_UI_SHOTS"));
    }

private:
    std::unique_ptr<QApplication> app_;
    // Kept until the process ends: every engine is gone by then.
    std::vector<std::unique_ptr<kestrune::MainController>> bridges_;
};

QUICK_TEST_MAIN_WITH_SETUP(kestrune_ui, Setup)

#include "tst_ui.moc"
