// One credential's edit as the session makes it, at several vault sizes:
// the storage write, the one row read again, and the listing kept in step
// (its keys, sort orders and counts). Flat means the same cost at 1000 as
// at 50000 credentials.
#include "bench_common.h"
#include "fixture.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "session/listing.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace bench {

namespace {

struct LoadedListing {
    std::unique_ptr<kestrune::DatabaseManager> db;
    kestrune::Listing listing;
    qint64 user = 0;
};

LoadedListing load(const Fixture &f)
{
    LoadedListing l;
    l.db = std::make_unique<kestrune::DatabaseManager>(QString::fromStdString(f.path));
    l.user = f.user_id;
    kestrune::CredentialRows rows = l.db->get_all_credentials(l.user);
    kestrune::credential_list::Index index = kestrune::credential_list::build_index(rows);
    l.listing.replace(l.db->get_all_folders(l.user), std::move(rows), std::move(index));
    return l;
}

void BM_SessionEdit(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    LoadedListing l = load(f);
    const qint64 id = l.listing.rows().front().id;
    const QString names[2] = {QStringLiteral("renamed.holder"), QStringLiteral("Zebra renamed")};
    std::size_t i = 0;
    for (auto _ : state) {
        // The service name moves the row in both sort orders.
        l.db->update_credential(l.user, id, {{QStringLiteral("service_name"), names[++i % 2]}});
        l.listing.put(*l.db->get_credential(l.user, id));
    }
    if (l.listing.rows().at(l.listing.position_of(id)).service_name() != names[i % 2])
        state.SkipWithError("the edit did not reach the listing");
}

void BM_SessionAddDelete(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    LoadedListing l = load(f);
    // Adding seals the password: the account's key, derived once.
    kestrune::install_encryption(std::make_unique<kestrune::EncryptionService>(
        QString::fromUtf8(kMasterPassword), QByteArray(reinterpret_cast<const char *>(f.salt.data()),
                                                      qsizetype(f.salt.size()))));
    const qsizetype before = l.listing.rows().size();
    const QVariantMap added{{QStringLiteral("service_name"), QStringLiteral("Added")},
                            {QStringLiteral("username"), QStringLiteral("someone")},
                            {QStringLiteral("password"), QStringLiteral("pw")}};
    for (auto _ : state) {
        const std::optional<qint64> id = l.db->add_credential(added, l.user);
        l.listing.put(*l.db->get_credential(l.user, *id));
        l.db->permanently_delete_credential(l.user, *id);
        l.listing.remove_at(l.listing.position_of(*id));
    }
    kestrune::clear_encryption();
    if (l.listing.rows().size() != before)
        state.SkipWithError("the listing did not keep in step");
}

} // namespace

void register_session_benchmarks(const Config &cfg)
{
    auto *edit = benchmark::RegisterBenchmark("BM_SessionEdit", BM_SessionEdit);
    auto *add_delete = benchmark::RegisterBenchmark("BM_SessionAddDelete", BM_SessionAddDelete);
    for (int n : cfg.load_sizes) {
        edit->Arg(n);
        add_delete->Arg(n);
    }
    edit->Unit(benchmark::kMillisecond);
    add_delete->Unit(benchmark::kMillisecond);
}

} // namespace bench
