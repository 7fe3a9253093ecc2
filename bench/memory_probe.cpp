// bench_memory_probe [user-id]: the application as start-up builds it (a
// widgets application named Kestrune, the QML engine, the bridge as uiBridge)
// with a main view that unlocks the benchmark account of the vault that
// KESTRUNE_DB_NAME names and quits. Run under `/usr/bin/time -v` for the peak
// resident size. Prints "unlocked <n> <rss>": the number of listed credentials
// and the resident size in KiB once the vault is listed. Unlocking verifies
// the Argon2 hash in 64 MiB, freed again before the listing, so the peak of
// vaults up to some 50000 credentials is the hash's; the resident size after
// the listing shows what the credentials themselves cost.
#include "controllers/main_controller.h"
#include "fixture.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlPropertyMap>
#include <QUrl>

#include <cstdio>
#include <fstream>
#include <string>
#include <cstdlib>
#include <exception>
#include <memory>

#ifndef KESTRUNE_BENCH_QML_DIR
#define KESTRUNE_BENCH_QML_DIR "."
#endif

using namespace kestrune;

namespace {

// VmRSS of this process in KiB (0 when /proc cannot tell).
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const int user_id = argc > 1 ? std::atoi(argv[1]) : 1;
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));

    std::unique_ptr<MainController> bridge;
    try {
        bridge = std::make_unique<MainController>();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_memory_probe: %s\n", e.what());
        return 1;
    }
    QQmlPropertyMap result;
    result.insert(QStringLiteral("unlocked"), false);
    result.insert(QStringLiteral("listed"), 0);
    int rc = 0;
    long rss = 0;
    {
        QQmlApplicationEngine engine;
        engine.rootContext()->setContextProperty(QStringLiteral("uiBridge"), bridge.get());
        engine.rootContext()->setContextProperty(QStringLiteral("probeUserId"), user_id);
        engine.rootContext()->setContextProperty(QStringLiteral("probePassword"), QString::fromUtf8(bench::kMasterPassword));
        engine.rootContext()->setContextProperty(QStringLiteral("probeResult"), &result);
        engine.load(QUrl::fromLocalFile(QStringLiteral(KESTRUNE_BENCH_QML_DIR "/MemoryProbe.qml")));
        if (engine.rootObjects().isEmpty())
            return -1;
        rc = app.exec();
        rss = resident_kib();  // the bridge still holds the listed vault
    }
    const bool unlocked = result.value(QStringLiteral("unlocked")).toBool();
    std::printf("%s %d %ld\n", unlocked ? "unlocked" : "locked", result.value(QStringLiteral("listed")).toInt(), rss);
    return unlocked ? rc : 1;
}
