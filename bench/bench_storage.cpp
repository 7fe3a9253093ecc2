// Loading an account's credentials through the storage manager, and the raw
// scan of the same rows: with the floor decrypt of every field (what a
// listing cost while it decrypted everything), and without (what it costs
// now that it keeps the tokens and opens a field only when asked).
#include "bench_common.h"
#include "database/db_manager.h"
#include "fixture.h"
#include "floor_crypto.h"
#include "services/encryption_service.h"

#include <benchmark/benchmark.h>

#include <QVariantMap>

#include <memory>
#include <vector>

namespace bench {
namespace {

// Times whole get_all_credentials calls, with the rows built and destroyed in each pass. The loop
// itself asks for no field.
void BM_LoadCredentials(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Fixture &f = fixture(n);
    ensure_current_service();
    kestrune::DatabaseManager db(QString::fromStdString(f.path));
    {
        // An untimed load first: the count must be n and the first password must match what
        // credential_fields generates for index 0. The scope frees these rows before timing
        // starts.
        const kestrune::CredentialRows first = db.get_all_credentials(f.user_id);
        const QString expected = credential_fields(0).value(QStringLiteral("password")).toString();
        if (first.size() != n || first.front().password() != expected) {
            state.SkipWithError("the listing does not open the vault's credentials");
            return;
        }
    }
    for (auto _ : state) {
        kestrune::CredentialRows rows = db.get_all_credentials(f.user_id);
        benchmark::DoNotOptimize(rows);
    }
    // Counts credentials rather than loads: 10 iterations over 1000 rows report 10000 items.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_LoadFloor(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Fixture &f = fixture(n);
    // The key is derived before the loop, so the timings hold the scan and the decrypts but not
    // the derivation.
    const FloorFernet floor(floor_key(f).data());
    std::size_t rows = 0;
    // An untimed pass checks the row count before a wrong vault can produce a plausible figure.
    floor_scan(f.path, f.user_id, &floor, &rows);
    if (rows != std::size_t(n)) {
        state.SkipWithError("the raw scan does not see the vault's rows");
        return;
    }
    for (auto _ : state) {
        std::uint64_t sum = floor_scan(f.path, f.user_id, &floor, &rows);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same scan as BM_LoadFloor with a null cipher, so the difference between the two is the price
// of decrypting.
void BM_LoadFloorNoDecrypt(benchmark::State &state)
{
    const int n = int(state.range(0));
    const Fixture &f = fixture(n);
    std::size_t rows = 0;
    floor_scan(f.path, f.user_id, nullptr, &rows);
    if (rows != std::size_t(n)) {
        state.SkipWithError("the raw scan does not see the vault's rows");
        return;
    }
    for (auto _ : state) {
        // The sum gives the scan a result to hand to DoNotOptimize, so the compiler cannot discard
        // the work.
        std::uint64_t sum = floor_scan(f.path, f.user_id, nullptr, &rows);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

void register_storage_benchmarks(const Config &cfg)
{
    auto *load = benchmark::RegisterBenchmark("BM_LoadCredentials", BM_LoadCredentials);
    auto *floor = benchmark::RegisterBenchmark("BM_LoadFloor", BM_LoadFloor);
    auto *raw = benchmark::RegisterBenchmark("BM_LoadFloorNoDecrypt", BM_LoadFloorNoDecrypt);
    // The three benchmarks get the same sizes, so their rows can be compared size by size.
    for (int n : cfg.load_sizes) {
        load->Arg(n);
        floor->Arg(n);
        raw->Arg(n);
    }
    load->Unit(benchmark::kMillisecond);
    floor->Unit(benchmark::kMillisecond);
    raw->Unit(benchmark::kMillisecond);
}

} // namespace bench
