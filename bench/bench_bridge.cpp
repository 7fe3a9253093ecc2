// The bridge's own work on the process vault: a search keystroke, an edit with
// its reload, and a whole unlock; each beside its floor.
#include "bench_common.h"
#include "bridge_fixture.h"
#include "fixture.h"
#include "floor_crypto.h"
#include "services/encryption_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

namespace bench {

namespace {
// One controller is shared by the benchmarks that call unlocked_bridge(): the first call creates
// it and later calls reuse the loaded vault. What one benchmark leaves set, such as a filter or a
// search text, is still there for the next.
std::unique_ptr<kestrune::MainController> bridge;
}

// Destroys the controller at a moment the caller picks instead of leaving it to static destruction
// after main. Pointers handed out by unlocked_bridge() dangle from here on. With no controller the
// reset does nothing, and a later unlocked_bridge() would build a new one.
void release_bridge()
{
    bridge.reset();
}

// Returns the shared controller unlocked and checked, or nullptr with the reason in *why. The
// reasons are string literals, so they stay valid for SkipWithError, and why itself may be null.
// Ownership stays with the static pointer.
kestrune::MainController *unlocked_bridge(const char **why)
{
    const Fixture &f = fixture(config().process_vault);
    if (!bridge) {
        bridge = std::make_unique<kestrune::MainController>();
        // The user is chosen once, at creation; the lock and unlock cycles of BM_Unlock do not
        // repeat it.
        bridge->selectUser(int(f.user_id));
    }
    // isLocked() comes first, so an open bridge costs no key derivation here, while one left
    // locked by a benchmark that broke off is opened again.
    if (bridge->isLocked() && !bridge->unlockVault(QString::fromUtf8(kMasterPassword))) {
        if (why)
            *why = "the bridge does not unlock the benchmark vault";
        return nullptr;
    }
    // The two counts are added because the fixture's n covers deleted credentials too: with n =
    // 10000, 9900 live and 100 deleted pass, 9900 and 0 do not.
    if (bridge->counts().value(QStringLiteral("All")).toInt() + bridge->counts().value(QStringLiteral("Deleted")).toInt()
        != f.n) {
        if (why)
            *why = "the unlocked bridge does not hold the vault's credentials";
        return nullptr;
    }
    return bridge.get();
}

namespace {

// Typing a letter into the search field and taking it out again: every
// iteration is one write of searchQuery, alternating between the whole list
// and a broad match.
const QString kQueries[2] = {QString(), QStringLiteral("e")};

void BM_UpdateModels(benchmark::State &state)
{
    const char *why = nullptr;
    kestrune::MainController *b = unlocked_bridge(&why);
    if (!b) {
        state.SkipWithError(why);
        return;
    }
    // An earlier user of the shared bridge may have left a narrower filter, which would shorten
    // the list being searched.
    b->setCurrentFilter(QStringLiteral("All"));
    std::size_t i = 0, shown = 0;
    for (auto _ : state) {
        // The index is raised before use, so the first write is "e", the second the empty text,
        // and so on. Two writes in a row always differ.
        b->setSearchQuery(kQueries[++i % 2]);
        // What the views read: the list model, not a map per credential.
        shown += std::size_t(list_model(b)->rowCount());
    }
    // Leaves the full list behind, since BM_EditReload takes its credential from the front of the
    // filtered one.
    b->setSearchQuery(QString());
    // Average rows per write: 10000 on the empty query and 6000 on the match give 8000 over an
    // even number of writes. The max avoids a division by zero if no iteration ran.
    state.counters["listed"] = double(shown) / double(std::max<std::size_t>(1, i));
}

// Times nothing but a stable sort of n indices by lower-case service name. The names come from the
// fixture's generator, so no vault is opened, and they are lowered before the clock starts.
void BM_SortFloor(benchmark::State &state)
{
    const int n = int(state.range(0));
    std::vector<QString> keys;
    keys.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        keys.push_back(credential_fields(i).value(QStringLiteral("service_name")).toString().toLower());
    std::vector<int> order(static_cast<std::size_t>(n));
    for (auto _ : state) {
        // Refilled in each iteration; otherwise the second one would sort an order that is sorted
        // already and look cheaper.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[std::size_t(a)] < keys[std::size_t(b)]; });
        benchmark::DoNotOptimize(order.data());
    }
}

void BM_EditReload(benchmark::State &state)
{
    const char *why = nullptr;
    kestrune::MainController *b = unlocked_bridge(&why);
    if (!b) {
        state.SkipWithError(why);
        return;
    }
    // Taken once, so the iterations edit the same credential even if its place in the list
    // changes.
    const QString id = b->filteredCredentials().front().toMap().value(QStringLiteral("id")).toString();
    const QString names[2] = {QStringLiteral("renamed.holder"), QStringLiteral("holder.renamed")};
    std::size_t i = 0;
    for (auto _ : state) {
        // The two names alternate so that each update changes the username from what the previous
        // one wrote. The first iteration writes names[1], the second names[0].
        QVariantMap change{{QStringLiteral("id"), id}, {QStringLiteral("username"), names[++i % 2]}};
        b->updateCredential(change);
    }
    // The edit must have landed and been reloaded.
    QString seen = QStringLiteral("(not listed)");
    for (const QVariant &v : b->filteredCredentials()) {
        const QVariantMap m = v.toMap();
        if (m.value(QStringLiteral("id")).toString() == id)
            seen = m.value(QStringLiteral("username")).toString();
    }
    // i still holds the number of edits made, so names[i % 2] is the last name written: after
    // three edits, names[1].
    if (seen != names[i % 2]) {
        // Static, so the text behind c_str() outlives this block and the benchmark's return.
        static std::string wrong;
        wrong = "after the edit, credential " + id.toStdString() + " reads username " + seen.toStdString()
            + " instead of " + names[i % 2].toStdString();
        state.SkipWithError(wrong.c_str());
    }
}

void BM_Unlock(benchmark::State &state)
{
    const char *why = nullptr;
    kestrune::MainController *b = unlocked_bridge(&why);
    if (!b) {
        state.SkipWithError(why);
        return;
    }
    const QString password = QString::fromUtf8(kMasterPassword);
    for (auto _ : state) {
        // Locking is needed before each unlock but is not part of the measurement.
        state.PauseTiming();
        b->lockVault();
        state.ResumeTiming();
        if (!b->unlockVault(password)) {
            state.SkipWithError("unlockVault refused the master password");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
}

void BM_UnlockFloor(benchmark::State &state)
{
    const Fixture &f = fixture(config().process_vault);
    // Checked once before timing, because a rejected hash would make the timed verification
    // meaningless.
    if (!floor_argon2_verify(kMasterPassword, f.encoded_hash)) {
        state.SkipWithError("libargon2 rejects the stored hash");
        return;
    }
    for (auto _ : state) {
        bool ok = floor_argon2_verify(kMasterPassword, f.encoded_hash);
        // Salt and iteration count are the vault's and the service's own, so the derivation costs
        // what a real unlock needs. The two steps run in sequence here, so the time is their sum.
        std::vector<unsigned char> key =
            floor_derive_key(kMasterPassword, f.salt.data(), f.salt.size(), kestrune::EncryptionService::PBKDF2_ITERATIONS);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(key.data());
    }
}

// The same two checks as BM_UnlockFloor, run side by side as unlockVault
// runs them: the PBKDF2 derivation on a second thread during the Argon2
// verification. Beside it, BM_Unlock shows what the bridge adds.
void BM_UnlockFloorOverlapped(benchmark::State &state)
{
    const Fixture &f = fixture(config().process_vault);
    for (auto _ : state) {
        std::vector<unsigned char> key;
        // The thread writes to key by reference, so key is declared before it and outlives it. Run
        // in parallel, steps of 300 ms and 200 ms take about 300 ms at best, not 500.
        std::thread derive([&] {
            key = floor_derive_key(kMasterPassword, f.salt.data(), f.salt.size(),
                                   kestrune::EncryptionService::PBKDF2_ITERATIONS);
        });
        bool ok = floor_argon2_verify(kMasterPassword, f.encoded_hash);
        // The join must come before key is read: it ends the thread's writes and makes them
        // visible here.
        derive.join();
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(key.data());
    }
}

} // namespace

// Of the benchmarks given n, BM_SortFloor alone reads it; for the others it just shows the vault
// size in the name, since they take the vault from config().
void register_bridge_benchmarks(const Config &cfg)
{
    const int n = cfg.process_vault;
    benchmark::RegisterBenchmark("BM_UpdateModels", BM_UpdateModels)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SortFloor", BM_SortFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EditReload", BM_EditReload)->Arg(n)->Unit(benchmark::kMillisecond);
    auto *unlock = benchmark::RegisterBenchmark("BM_Unlock", BM_Unlock)->Arg(n)->Unit(benchmark::kMillisecond);
    auto *floor = benchmark::RegisterBenchmark("BM_UnlockFloor", BM_UnlockFloor)->Unit(benchmark::kMillisecond);
    auto *overlapped =
        benchmark::RegisterBenchmark("BM_UnlockFloorOverlapped", BM_UnlockFloorOverlapped)->Unit(benchmark::kMillisecond);
    // The runs with key derivations are the ones cut to a single iteration; the rest keep the
    // library's own choice.
    if (cfg.smoke) {
        unlock->Iterations(1);
        floor->Iterations(1);
        overlapped->Iterations(1);
    }
}

} // namespace bench
