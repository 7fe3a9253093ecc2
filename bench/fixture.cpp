/*
 * Supplies the vault files that the benchmarks open, each with its account's id, salt and hash. A
 * request first tries a per-size cache, then a file left in a kept directory, and otherwise runs a
 * helper process that writes the vault in scratch, from where it is copied to the run's directory.
 * Either way the account is read back from the finished file, and a salt that differs from the
 * cached vaults' is refused. One static object owns both directories until the process exits.
 */
#include "fixture.h"

#include "floor_crypto.h"
#include "services/encryption_service.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bench {
namespace {

std::string self_dir()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

struct Root {
    std::string dir;
    std::string scratch;  // where vaults are written: tmpfs when there is one
    bool kept = false;    // a directory of the caller's, reused across runs
    Root()
    {
        // An empty value counts as unset.
        if (const char *given = std::getenv("KESTRUNE_BENCH_DIR"); given && *given) {
            // For profiling and for the memory probe: the vaults stay, and a
            // later run reuses them.
            dir = fs::absolute(given).string();
            fs::create_directories(dir);
            kept = true;
        } else {
            const char *tmp = std::getenv("TMPDIR");
            // mkdtemp fills in the X's in place, so templ holds the real directory name
            // afterwards.
            std::string templ = std::string((tmp && *tmp) ? tmp : "/tmp") + "/kestrune-bench-XXXXXX";
            if (!mkdtemp(templ.data()))
                throw std::runtime_error("cannot create the benchmark directory");
            dir = templ;
        }
        // Writing thousands of one-row transactions to a real disk costs a
        // sync each; they are written on tmpfs and then copied beside the
        // others, so that the benchmarks themselves run on the real disk.
        scratch = dir;
        if (fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0) {
            std::string s = "/dev/shm/kestrune-bench-XXXXXX";
            if (mkdtemp(s.data()))
                scratch = s;
        }
    }
    ~Root()
    {
        // With an error code, a failed removal is reported there instead of thrown out of the
        // destructor.
        std::error_code ec;
        // Without tmpfs, scratch is dir itself, and removing it here would bypass the keep rules
        // below.
        if (scratch != dir)
            fs::remove_all(scratch, ec);
        if (!kept && !std::getenv("KESTRUNE_BENCH_KEEP"))
            fs::remove_all(dir, ec);
    }
};

Root &root()
{
    static Root r;
    return r;
}

// Returns the user id that the helper prints on stdout. For sizes {500} the arguments are the
// helper's path, out_dir and "500"; base travels in the environment instead.
long long run_make_vault(const std::string &base, const std::string &out_dir, const std::vector<int> &sizes)
{
    const std::string exe = self_dir() + "/bench_make_vault";
    std::vector<std::string> args{exe, out_dir};
    for (int n : sizes)
        args.push_back(std::to_string(n));
    // These pointers refer into args, which must not change until execv has run.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Set after the fork, so the benchmark process keeps its own value.
        setenv("KESTRUNE_DB_NAME", base.c_str(), 1);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit skips static destructors, so the child cannot
        // delete the parent's directories through ~Root; 127 makes the parent throw.
        _exit(127);
    }
    // While the parent holds a write end, read would never see the end of the output.
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so the helper cannot block on a full pipe.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
        throw std::runtime_error("bench_make_vault failed");
    return std::stoll(out);
}

// The lowest user id in the vault, or 0 when the file does not open or holds no user.
long long stored_user(const std::string &path)
{
    sqlite3 *db = nullptr;
    long long id = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM users ORDER BY id LIMIT 1", -1, &st, nullptr);
        if (st && sqlite3_step(st) == SQLITE_ROW)
            id = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return id;
}

void read_account(Fixture &f)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle to release.
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + f.path);
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT vault_salt, master_password_hash FROM users WHERE id = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, f.user_id);
    if (sqlite3_step(st) == SQLITE_ROW) {
        const auto *salt = static_cast<const unsigned char *>(sqlite3_column_blob(st, 0));
        // Copied because SQLite's blob memory is gone once the statement is finalized.
        f.salt.assign(salt, salt + sqlite3_column_bytes(st, 0));
        const auto *hash = sqlite3_column_text(st, 1);
        f.encoded_hash = hash ? reinterpret_cast<const char *>(hash) : "";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // A missing row ends here too, as both fields stay empty.
    if (f.salt.empty() || f.encoded_hash.empty())
        throw std::runtime_error("the benchmark account has no salt or hash");
}

} // namespace

const std::string &bench_root()
{
    return root().dir;
}

std::string vault_path(int n)
{
    return root().dir + "/vault-" + std::to_string(n) + ".db";
}

const Fixture &fixture(int n)
{
    static std::map<int, Fixture> cache;
    if (auto it = cache.find(n); it != cache.end())
        return it->second;
    Fixture f;
    f.n = n;
    f.path = vault_path(n);
    if (root().kept && fs::exists(f.path)) {
        f.user_id = stored_user(f.path);
    } else {
        // Each vault is a copy of the run's one account (kept in scratch as
        // base.db), filled with n credentials.
        // A kept directory keeps its account too, for the vaults it keeps.
        const std::string base = (root().kept ? root().dir : root().scratch) + "/base.db";
        f.user_id = run_make_vault(base, root().scratch, {n});
        const std::string written = root().scratch + "/vault-" + std::to_string(n) + ".db";
        if (written != f.path) {
            fs::copy_file(written, f.path, fs::copy_options::overwrite_existing);
            std::error_code ec;
            fs::remove(written, ec);
        }
    }
    read_account(f);
    // One comparison is enough: each cached entry passed this check before it was added.
    if (!cache.empty() && cache.begin()->second.salt != f.salt)
        throw std::runtime_error("the run's vaults do not share one account");
    // Map nodes do not move, so references handed out earlier survive later insertions.
    return cache.emplace(n, std::move(f)).first->second;
}

const std::vector<unsigned char> &floor_key(const Fixture &f)
{
    // Keyed by salt rather than size, so vaults sharing an account pay for a single derivation.
    static std::map<std::vector<unsigned char>, std::vector<unsigned char>> keys;
    auto it = keys.find(f.salt);
    if (it == keys.end())
        it = keys.emplace(f.salt, floor_derive_key(kMasterPassword, f.salt.data(), f.salt.size(),
                                                   kestrune::EncryptionService::PBKDF2_ITERATIONS))
                 .first;
    return it->second;
}

} // namespace bench
