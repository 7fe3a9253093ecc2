// The benchmark executable: an isolated environment (temporary HOME and XDG
// folders, the bridge's vault at an absolute temporary path), a Qt
// application on the offscreen platform, then Google Benchmark.
//
// --smoke: tiny vaults and one iteration of the slow benchmarks, so that the
// test suite can check in a few seconds that everything still builds and runs.
#include "bench_common.h"
#include "bridge_fixture.h"
#include "fixture.h"
#include "services/encryption_service.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace bench {
namespace {
Config g_config;
}

const Config &config()
{
    return g_config;
}

void ensure_current_service()
{
    const Fixture &f = fixture(g_config.process_vault);
    if (!kestrune::get_encryption_service())
        kestrune::initialize_encryption(QString::fromUtf8(kMasterPassword), f.user_id);
}

} // namespace bench

int main(int argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0)
            bench::g_config.smoke = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (bench::g_config.smoke) {
        bench::g_config.process_vault = 200;
        bench::g_config.load_sizes = {200};
    }

    // Nothing of the user's: HOME, XDG folders and the vault live in the run's
    // temporary directory, and the vault path is fixed before anything asks
    // for the storage manager.
    const std::string &root = bench::bench_root();
    for (const char *var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string dir = root + "/" + var;
        std::filesystem::create_directories(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        setenv(var, dir.c_str(), 1);
    }
    // The views' warnings (a missing icon, say) would bury the table; only
    // critical messages pass unless KESTRUNE_BENCH_VERBOSE is set.
    if (!std::getenv("KESTRUNE_BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::fprintf(stderr, "%s\n", qPrintable(msg));
        });
    setenv("KESTRUNE_DB_NAME", bench::vault_path(bench::g_config.process_vault).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_QUICK_BACKEND", "software", 0);
    setenv("QT_QUICK_CONTROLS_STYLE", "Basic", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrune"));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::register_crypto_benchmarks(bench::g_config);
    bench::register_storage_benchmarks(bench::g_config);
    bench::register_bridge_benchmarks(bench::g_config);
    bench::register_view_benchmarks(bench::g_config);
    bench::register_health_benchmarks(bench::g_config);
    bench::register_transfer_benchmarks(bench::g_config);
    bench::register_kdbx_benchmarks(bench::g_config);
    bench::register_session_benchmarks(bench::g_config);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::release_view();
    bench::release_bridge();
    kestrune::clear_encryption();
    return 0;
}
