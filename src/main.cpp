// Start-up: environment, paths, application, engine, bridge, main view,
// window treatment, event loop -- in this order.
#include "controllers/main_controller.h"
#include "core/config.h"
#include "core/dotenv.h"
#include "core/window_effects.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

using namespace kestrune;

int main(int argc, char *argv[])
{
    // 1. .env from the writable base, before anything reads the environment.
    {
        const auto bases = config::get_base_paths();
        dotenv::load_file(QDir(bases.second).filePath(QStringLiteral(".env")).toStdString());
    }
    // 2. Paths and constants, fixed for the run.
    const config::Paths &paths = config::fix_paths();
    // 3.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // 4. Always the Basic controls style, whatever .env or the environment said.
    qputenv("QT_QUICK_CONTROLS_STYLE", config::QT_CONTROLS_STYLE);
    // 5-8.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(config::APP_NAME));
    QApplication::setApplicationVersion(QString::fromLatin1(config::VERSION));
    if (QFileInfo::exists(paths.WINDOW_ICON))
        QApplication::setWindowIcon(QIcon(paths.WINDOW_ICON));
    QApplication::setStyle(QString::fromLatin1(config::QT_STYLE));

    // 9-10. The engine is declared after the bridge, so it is destroyed
    // first and the views never reach a destroyed bridge.
    std::unique_ptr<MainController> bridge;
    auto engine = std::make_unique<QQmlApplicationEngine>();
    try {
        bridge = std::make_unique<MainController>();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Kestrune cannot start: %s\n", e.what());
        return 1;
    }
    // 11-12.
    engine->rootContext()->setContextProperty(QStringLiteral("uiBridge"), bridge.get());
    engine->load(QUrl::fromLocalFile(paths.MAIN_QML));
    // 13.
    if (engine->rootObjects().isEmpty())
        return -1;
    // 14.
    apply_mica_effect(engine->rootObjects().constFirst(), bridge.get());
    // 15.
    return app.exec();
}
