// Start-up: environment, paths, command line, memory guard, application,
// one instance per vault, engine, bridge, main view, window treatment,
// session lock, event loop -- in this order.
#include "controllers/main_controller.h"
#include "core/command_line.h"
#include "core/config.h"
#include "core/dotenv.h"
#include "core/process_guard.h"
#include "core/quit_signals.h"
#include "core/session_lock.h"
#include "core/single_instance.h"
#include "core/text_input_accessible.h"
#include "core/window_effects.h"
#include "services/strength.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <sys/stat.h>

using namespace kestrune;

int main(int argc, char *argv[])
{
    // Everything this process creates (vault, settings, caches, sockets) is
    // the user's alone.
    ::umask(077);
    // The per-user data directory is named after the application, before
    // the application object exists.
    QApplication::setApplicationName(QString::fromLatin1(config::APP_NAME));
    // 1. .env from the writable base, before anything reads the environment.
    {
        const auto bases = config::get_base_paths();
        dotenv::load_file(QDir(bases.second).filePath(QStringLiteral(".env")).toStdString());
    }
    // 2. Paths and constants, fixed for the run.
    const config::Paths &paths = config::fix_paths();
    // --help, --version, --paths and mistakes answer here: no vault, no window.
    {
        const auto parsed = command_line::parse(command_line::arguments(argc, argv));
        if (parsed.action != command_line::Action::Run)
            return command_line::finish(parsed, paths, config::logo_cache_dir());
    }
    // Before anything secret exists: no debugger, no /proc/<pid>/mem, no core.
    process_guard::apply();
    // 3. Fractional scale factors as the screen reports them, not rounded.
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // 4. Always the Basic controls style, whatever .env or the environment said.
    qputenv("QT_QUICK_CONTROLS_STYLE", config::QT_CONTROLS_STYLE);
    // 5-8. The application object, its name and version, the window icon
    // and the widget style.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(config::APP_NAME));
    QApplication::setApplicationVersion(QString::fromLatin1(config::VERSION));
    if (QFileInfo::exists(paths.WINDOW_ICON))
        QApplication::setWindowIcon(QIcon(paths.WINDOW_ICON));
    QApplication::setStyle(QString::fromLatin1(config::QT_STYLE));
    // The desktop entry's name, so that the shell groups the window with it.
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrune"));
    // Password fields give assistive programs the masked text, never what is typed.
    text_input_accessible::install();

    {
        QString error;
        if (!config::ensure_writable_base(paths, &error)) {
            std::fprintf(stderr, "Kestrune cannot start: %s\n", qPrintable(error));
            return 1;
        }
    }
    // One window per vault: a second start shows the first one's window.
    SingleInstance instance(paths.DB_PATH);
    {
        QString error;
        switch (instance.start(&error)) {
        case SingleInstance::Role::Primary:
            break;
        case SingleInstance::Role::Signalled:
            return 0;
        case SingleInstance::Role::Failed:
            std::fprintf(stderr, "Kestrune cannot start: %s\n", qPrintable(error));
            return 1;
        }
    }

    // A termination signal quits as the window's own quit does. Installed as
    // soon as the instance socket exists, so a signal during the rest of the
    // start-up still removes it (the quit waits for the event loop).
    QuitSignals quit_signals;
    QObject::connect(&quit_signals, &QuitSignals::quitRequested, &app, [] { QCoreApplication::quit(); });

    // The strength meter's tables, ready before the first keystroke.
    strength::prepare_in_background();

    // 9-10. The QML engine and the bridge. The engine is declared after the
    // bridge, so it is destroyed first and the views never reach a destroyed
    // bridge.
    std::unique_ptr<MainController> bridge;
    auto engine = std::make_unique<QQmlApplicationEngine>();
    try {
        bridge = std::make_unique<MainController>();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Kestrune cannot start: %s\n", e.what());
        return 1;
    }
    // 11-12. The bridge as the views' uiBridge, then the main view.
    engine->rootContext()->setContextProperty(QStringLiteral("uiBridge"), bridge.get());
    engine->load(QUrl::fromLocalFile(paths.MAIN_QML));
    // 13. A main view that failed to load ends the run.
    if (engine->rootObjects().isEmpty())
        return -1;
    // 14. The window treatment, and a second start brings the window forward.
    apply_mica_effect(engine->rootObjects().constFirst(), bridge.get());
    if (auto *window = qobject_cast<QWindow *>(engine->rootObjects().constFirst())) {
        QObject::connect(&instance, &SingleInstance::showRequested, window, [window] {
            if (window->windowStates() & Qt::WindowMinimized)
                window->showNormal();
            else
                window->show();
            window->raise();
            window->requestActivate();
        });
    }
    // The vault locks with the desktop session and before the machine sleeps.
    SessionLock session_lock;
    QObject::connect(&session_lock, &SessionLock::lockRequested, bridge.get(), &MainController::lockVault);
    // 15. The event loop, until the window quits.
    return app.exec();
}
