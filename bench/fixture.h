#pragma once
// Benchmark vaults: real files written through DatabaseManager by the
// bench_make_vault helper process (the storage manager and the current
// encryption service are process-wide, so the benchmark process cannot write
// them itself), with real tokens under a key derived once from the master
// password and the account's vault salt. All vaults of a run are copies of
// one freshly registered account, so they share its id, salt and hash, and one
// current encryption service reads them all. Only the sizes a run asks for
// are written.
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline constexpr const char *kMasterPassword = "Glacier-vole 58 quartz";
inline constexpr const char *kUserName = "Benchmark Holder";
inline constexpr const char *kUserEmail = "holder@example.org";
inline constexpr int kFolderCount = 8;

// Realistic plain fields of the i-th credential, deterministic in (seed, i):
// service names in mixed case with some non-ASCII, a password of 12 to 24
// characters, notes empty for half and 40 to 400 characters for the rest,
// most credentials in one of kFolderCount folders, about one in ten a
// favourite.
QVariantMap credential_fields(int i, std::uint32_t seed = 20240611);
QString folder_name(int k);
// True for the credentials that the fixture moves to the recycle bin (~3%).
bool goes_to_recycle_bin(int i);

struct Fixture {
    int n = 0;
    std::string path;             // the vault file
    long long user_id = 0;
    std::vector<unsigned char> salt;  // the account's vault salt
    std::string encoded_hash;     // its stored Argon2 hash
};

// The directory of this run's vaults: a fresh temporary directory under
// TMPDIR, removed at exit unless KESTRUNE_BENCH_KEEP is set; or the directory
// KESTRUNE_BENCH_DIR names, kept, whose vaults later runs reuse (profiling).
const std::string &bench_root();
// Path of the vault with n credentials within this run (not yet created).
std::string vault_path(int n);
// The vault with n credentials, written on first request (a copy of the run's
// one account, filled through the storage manager) and cached for the run.
const Fixture &fixture(int n);
// The field key of the vault's account, derived once with raw OpenSSL for the
// floors (all vaults of a run share the account, so they share the key).
const std::vector<unsigned char> &floor_key(const Fixture &f);

} // namespace bench
