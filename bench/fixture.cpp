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
    Root()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = (tmp && *tmp) ? tmp : "/tmp";
        std::string templ = base + "/kestrune-bench-XXXXXX";
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("cannot create the benchmark directory");
        dir = templ;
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
        std::error_code ec;
        if (scratch != dir)
            fs::remove_all(scratch, ec);
        if (!std::getenv("KESTRUNE_BENCH_KEEP"))
            fs::remove_all(dir, ec);
    }
};

Root &root()
{
    static Root r;
    return r;
}

long long run_make_vault(const std::string &out_dir, const std::vector<int> &sizes)
{
    const std::string exe = self_dir() + "/bench_make_vault";
    const std::string base = out_dir + "/base.db";
    std::vector<std::string> args{exe, out_dir};
    for (int n : sizes)
        args.push_back(std::to_string(n));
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
        setenv("KESTRUNE_DB_NAME", base.c_str(), 1);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove(base, ec);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
        throw std::runtime_error("bench_make_vault failed");
    return std::stoll(out);
}

void read_account(Fixture &f)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + f.path);
    }
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT vault_salt, master_password_hash FROM users WHERE id = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, f.user_id);
    if (sqlite3_step(st) == SQLITE_ROW) {
        const auto *salt = static_cast<const unsigned char *>(sqlite3_column_blob(st, 0));
        f.salt.assign(salt, salt + sqlite3_column_bytes(st, 0));
        const auto *hash = sqlite3_column_text(st, 1);
        f.encoded_hash = hash ? reinterpret_cast<const char *>(hash) : "";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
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

namespace {
std::vector<int> &sizes()
{
    static std::vector<int> s;
    return s;
}
} // namespace

void configure_sizes(const std::vector<int> &list)
{
    for (int n : list)
        if (std::find(sizes().begin(), sizes().end(), n) == sizes().end())
            sizes().push_back(n);
}

const Fixture &fixture(int n)
{
    static std::map<int, Fixture> cache;
    if (cache.empty()) {
        configure_sizes({n});
        const long long user = run_make_vault(root().scratch, sizes());
        for (int size : sizes()) {
            Fixture f;
            f.n = size;
            f.user_id = user;
            f.path = vault_path(size);
            const std::string written = root().scratch + "/vault-" + std::to_string(size) + ".db";
            if (written != f.path) {
                fs::copy_file(written, f.path, fs::copy_options::overwrite_existing);
                std::error_code ec;
                fs::remove(written, ec);
            }
            read_account(f);
            cache.emplace(size, std::move(f));
        }
    }
    auto it = cache.find(n);
    if (it == cache.end())
        throw std::runtime_error("no benchmark vault of " + std::to_string(n) + " credentials was configured");
    return it->second;
}

const std::vector<unsigned char> &floor_key()
{
    static const std::vector<unsigned char> key = [] {
        const std::vector<int> &all = sizes();
        const Fixture &f = fixture(all.empty() ? 0 : all.front());
        return floor_derive_key(kMasterPassword, f.salt.data(), f.salt.size(),
                                kestrune::EncryptionService::PBKDF2_ITERATIONS);
    }();
    return key;
}

} // namespace bench
