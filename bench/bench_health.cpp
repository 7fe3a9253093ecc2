// Password strength per keystroke, the whole health check through the
// bridge, and look-ups in a 1 GiB breached-password list; each beside a
// floor written directly against the estimator's core, sqlite3, OpenSSL
// and pread.
//
// The list file is generated once per run in the run's directory
// (bench_root(): a fresh directory under TMPDIR, /tmp by default), so it is
// in the page cache when the look-ups run; it goes when the run ends.
#include "bench_common.h"
#include "bridge_fixture.h"
#include "fixture.h"
#include "floor_crypto.h"
#include "services/breach_list.h"
#include "services/strength.h"
#include "services/strength/guesses.h"
#include "services/strength/matching.h"

#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {
namespace {

// ---- strength

const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()-_=+[]{};:,.<>?";

// The seed depends on the length alone, so equal arguments give equal passwords. That is how a
// benchmark and its floor, which call this separately, come to work on the same texts; length 16
// is seeded with 1250.
std::vector<QString> random_passwords(int length, int count)
{
    std::mt19937 rng(1234u + unsigned(length));
    // sizeof counts the closing NUL and the distribution includes both ends, so the last usable
    // index is sizeof - 2: for "abc", sizeof is 4 and the indices run from 0 to 2.
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    std::vector<QString> out;
    for (int k = 0; k < count; ++k) {
        QString p;
        for (int i = 0; i < length; ++i)
            p += QLatin1Char(kChars[pick(rng)]);
        out.push_back(p);
    }
    return out;
}

// The meter and its floor are given the same personal texts, so both search the same user
// dictionary.
const QStringList kUserInputs{QString::fromUtf8(kUserName), QString::fromUtf8(kUserEmail),
                              QStringLiteral("GitHub Work"), QStringLiteral("https://github.com/login")};

// One keystroke of the meter: the estimate of the whole text typed so far.
void BM_PasswordStrength(benchmark::State &state)
{
    // Sixteen texts in rotation keep the time from hanging on one of them; they are made before
    // the clock starts.
    const std::vector<QString> passwords = random_passwords(int(state.range(0)), 16);
    std::size_t i = 0;
    int strong = 0;
    for (auto _ : state) {
        const kestrune::strength::Estimate e = kestrune::strength::estimate(passwords[i++ % passwords.size()], kUserInputs);
        strong += e.score == 4;
        benchmark::DoNotOptimize(e);
    }
    // One score of 4 is enough to pass. This catches an estimate that returns nothing useful, not
    // a single weak result.
    if (strong == 0)
        state.SkipWithError("random passwords did not score 4");
}

// The user dictionary as the estimator's core takes it.
kestrune::strength::WordTrie user_words(const QStringList &inputs)
{
    // Ranks follow the order of dictionary_words() and start at 1, since the counter is raised
    // before use: the first word gets 1, the second 2.
    std::vector<kestrune::strength::WordTrie::Word> words;
    std::uint32_t rank = 0;
    for (const QString &w : kestrune::strength::dictionary_words(inputs)) {
        std::u32string text;
        // The core works on code points, so a surrogate pair of the QString becomes one character
        // here.
        for (char32_t c : w.toUcs4())
            text.push_back(c);
        words.push_back({text, ++rank, kestrune::strength::WordList::UserInputs});
    }
    return kestrune::strength::WordTrie(std::move(words));
}

// The estimator's core alone: the matches and the minimum-guesses search on
// text already decoded, the user dictionary already built, no texts made.
void core_floor(benchmark::State &state, const std::vector<QString> &passwords)
{
    // Decoding is done for the whole list up front, because it belongs to the text handling that
    // this floor leaves out.
    std::vector<std::u32string> texts;
    for (const QString &p : passwords) {
        std::u32string text;
        for (char32_t c : p.toUcs4())
            text.push_back(c);
        texts.push_back(text);
    }
    // The matcher gets a pointer to this dictionary in each iteration, so it must live as long as
    // the loop.
    const kestrune::strength::WordTrie words = user_words(kUserInputs);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::u32string &text = texts[i++ % texts.size()];
        const auto analysis = kestrune::strength::minimum_guesses(text, kestrune::strength::find_matches(text, &words));
        benchmark::DoNotOptimize(analysis.guesses);
    }
}

void BM_PasswordStrengthFloor(benchmark::State &state)
{
    // Same length and count as in BM_PasswordStrength, hence the same sixteen passwords.
    core_floor(state, random_passwords(int(state.range(0)), 16));
}

// What people type: words with capitals, digits, years and substitutions,
// keyboard walks, dates, names, phrases.
const std::vector<QString> kTypicalPasswords{
    QStringLiteral("Summer2019!"),       QStringLiteral("p@ssw0rd123"),   QStringLiteral("Quarrington1987"),
    QStringLiteral("correct horse battery staple"), QStringLiteral("1qaz2wsx3edc"), QStringLiteral("12/05/1987"),
    QStringLiteral("Tr0ub4dor&3"),       QStringLiteral("jennifer42"),    QStringLiteral("qwertyuiop[]"),
    QStringLiteral("iloveyou2"),         QStringLiteral("Dragon!Slayer7"), QStringLiteral("fk93kwBj"),
};

// One keystroke of the meter on a typical password.
void BM_PasswordStrengthTypical(benchmark::State &state)
{
    // The time is an average over twelve texts that differ in length and pattern, so it compares
    // with the floor on the same list and not with the random passwords.
    std::size_t i = 0;
    for (auto _ : state) {
        const kestrune::strength::Estimate e =
            kestrune::strength::estimate(kTypicalPasswords[i++ % kTypicalPasswords.size()], kUserInputs);
        benchmark::DoNotOptimize(e);
    }
}

void BM_PasswordStrengthTypicalFloor(benchmark::State &state)
{
    core_floor(state, kTypicalPasswords);
}

// ---- health check

void BM_HealthCheck(benchmark::State &state)
{
    const char *why = nullptr;
    kestrune::MainController *b = unlocked_bridge(&why);
    if (!b) {
        state.SkipWithError(why);
        return;
    }
    // Deleted credentials are not in this count, and the report is expected to leave them out as
    // well.
    const int expected = b->counts().value(QStringLiteral("All")).toInt();
    // Starts at a value no count can have, so the check after the loop fails if no report was ever
    // read.
    int checked = -1;
    for (auto _ : state) {
        // The result arrives by signal, so a local event loop makes the timed body wait until the
        // check has finished.
        QEventLoop loop;
        QVariantMap report;
        // Connected before the check starts, so the signal cannot be missed. The handler writes to
        // report and loop by reference, which is why the connection is cut again before the two go
        // out of scope.
        const QMetaObject::Connection c = QObject::connect(b, &kestrune::MainController::healthReportReady,
                                                           &loop, [&](const QVariantMap &r) {
                                                               report = r;
                                                               loop.quit();
                                                           });
        // Ends the wait after 60 seconds if no report comes. The report is then empty, "checked"
        // reads as -1 and the comparison fails. With loop as its context, the timer has no effect
        // once the iteration is over.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // The report has to arrive while exec() is running: a quit() before exec() is lost, and
        // the wait would last until the timer fires.
        b->startHealthCheck();
        loop.exec();
        QObject::disconnect(c);
        checked = report.value(QStringLiteral("checked"), -1).toInt();
        if (checked != expected)
            break;
    }
    if (checked != expected)
        state.SkipWithError("the report does not cover the vault's credentials");
}

// What the check needs at least: one raw scan of the tokens, each field
// opened, each password through the estimator's core, and the passwords
// sorted for the reuse groups.
void BM_HealthCheckFloor(benchmark::State &state)
{
    const Fixture &f = fixture(int(state.range(0)));
    const FloorFernet fernet(floor_key(f).data());
    // Kept outside the loop so its capacity is reused from password to password.
    std::u32string text;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and that handle has to be
            // closed too.
            sqlite3_close(db);
            state.SkipWithError("cannot open the vault");
            return;
        }
        // One explicit transaction spans the whole scan, so the rows come from a single state of
        // the vault.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT id, password_blob, notes_blob, updated_at FROM credentials "
                           "WHERE user_id = ? AND is_deleted = 0",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, f.user_id);
        std::vector<unsigned char> scratch(8192), plain(8192);
        std::string arena;
        // Room for 32 bytes per credential, 320000 for 10000 of them; longer content just makes
        // the arena grow.
        arena.reserve(std::size_t(f.n) * 32);
        // Offset and length of each password in the arena. Offsets stay right when the arena
        // reallocates, where pointers would not.
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        double sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // Column numbers count from 0: 2 is notes_blob, 1 is password_blob. Both are
            // decrypted, but the password alone goes on to the arena and the estimator.
            for (int col : {2, 1}) {
                const int len = sqlite3_column_bytes(st, col);
                // A NULL or empty blob has length 0 and leaves nothing to decrypt.
                if (len <= 0)
                    continue;
                // Both buffers grow together to the token's length, because the plaintext is never
                // longer than its token.
                if (std::size_t(len) > scratch.size()) {
                    scratch.resize(std::size_t(len));
                    plain.resize(std::size_t(len));
                }
                const long m = fernet.decrypt(static_cast<const char *>(sqlite3_column_blob(st, col)),
                                              std::size_t(len), scratch.data(), plain.data());
                if (col == 1 && m > 0) {
                    // The start is noted before the append. Passwords of 12 and 9 bytes give (0,
                    // 12) and (13, 9), as the NUL between them takes one byte.
                    spans.emplace_back(arena.size(), std::size_t(m));
                    arena.append(reinterpret_cast<const char *>(plain.data()), std::size_t(m));
                    arena.push_back('\0');
                    // The fixture's passwords are ASCII.
                    text.assign(plain.data(), plain.data() + m);
                    // No user dictionary is passed, so this is the estimator's work on the
                    // password alone. The guesses go into sum to keep the result in use.
                    sum += double(kestrune::strength::minimum_guesses(
                                      text, kestrune::strength::find_matches(text, nullptr))
                                      .guesses);
                }
            }
            sum += double(sqlite3_column_bytes(st, 3));
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // Sorting brings equal passwords next to each other, which is what finding reuse groups
        // needs. The pairs are moved and the text stays where it is; the views are made after the
        // arena has stopped growing.
        std::sort(spans.begin(), spans.end(), [&](const auto &a, const auto &b) {
            return std::string_view(arena).substr(a.first, a.second) < std::string_view(arena).substr(b.first, b.second);
        });
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(spans.data());
    }
}

// ---- breached-password list

using Digest = std::array<unsigned char, 20>;

// Digest has exactly the 20 bytes of a SHA-1, so EVP_Digest can write straight into it.
Digest sha1(const std::string &text)
{
    Digest d{};
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), d.data(), &len, EVP_sha1(), nullptr);
    return d;
}

// The passwords looked up: the fixture's; the even ones are in the list.
std::vector<std::string> lookup_passwords(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(credential_fields(i).value(QStringLiteral("password")).toString().toStdString());
    return out;
}

struct ListFile {
    std::string path;
    long long size = 0;
    int listed = 0;  // how many of the looked-up passwords it holds
};

// A list file of about `bytes` bytes: uniformly spread, sorted random hashes
// with counts, plus the even-numbered look-up passwords. Built once.
const ListFile &list_file(long long bytes, int lookups)
{
    // Built on the first call and returned by later calls whatever their arguments. Both look-up
    // benchmarks must therefore ask for the same size and number of look-ups, as their
    // registration does.
    static ListFile file;
    if (!file.path.empty())
        return file;
    file.path = bench_root() + "/breached-" + std::to_string(bytes) + ".txt";
    std::vector<Digest> listed;
    const std::vector<std::string> passwords = lookup_passwords(lookups);
    // Indices 0, 2, 4 and so on: 10000 passwords put 5000 in the list, 5 put 3.
    for (std::size_t i = 0; i < passwords.size(); i += 2)
        listed.push_back(sha1(passwords[i]));
    // The merge below needs these in order. Comparing the bytes gives the same order as comparing
    // the upper-case hex text, since digits come before letters in ASCII.
    std::sort(listed.begin(), listed.end());
    file.listed = int(listed.size());

    constexpr long long kLine = 40 + 1 + 5 + 1;  // the average line below
    // At least one line, so the division for step never has a zero divisor.
    const unsigned long long lines = std::max<unsigned long long>(1, (unsigned long long)(bytes / kLine));
    const unsigned long long step = ~0ull / lines;
    // A fixed seed makes the random part of the list the same in each run.
    std::mt19937_64 rng(42);
    std::FILE *out = std::fopen(file.path.c_str(), "wb");
    if (!out)
        throw std::runtime_error("cannot write the breach list");
    std::vector<char> buf;
    buf.reserve(1 << 20);
    static const char hex[] = "0123456789ABCDEF";
    const auto put = [&](const Digest &d, unsigned count) {
        for (unsigned char c : d) {
            // High half first: the byte 0xA7 becomes "A7".
            buf.push_back(hex[c >> 4]);
            buf.push_back(hex[c & 15]);
        }
        // Large enough for the longest case: a colon, ten digits, CR, LF and the NUL are 14
        // characters.
        char digits[16];
        const int n = std::snprintf(digits, sizeof digits, ":%u\r\n", count);
        buf.insert(buf.end(), digits, digits + n);
        // Flushed once fewer than 128 bytes of the reserved mebibyte are left. A line is at most
        // 53 bytes, so the next one fits and the buffer never reallocates.
        if (buf.size() > (1u << 20) - 128) {
            std::fwrite(buf.data(), 1, buf.size(), out);
            buf.clear();
        }
    };
    std::size_t next = 0;
    for (unsigned long long j = 0; j < lines; ++j) {
        Digest d{};
        const unsigned long long prefix = j * step + rng() % step;
        // Most significant byte first, so the order of the bytes equals the order of the prefix
        // numbers.
        for (int k = 0; k < 8; ++k)
            d[std::size_t(k)] = static_cast<unsigned char>(prefix >> (56 - 8 * k));
        // The other 12 bytes do not affect the order: eight come from r1 and the low four bytes of
        // r2 fill the rest.
        const unsigned long long r1 = rng(), r2 = rng();
        for (int k = 0; k < 12; ++k)
            d[std::size_t(8 + k)] = static_cast<unsigned char>((k < 8 ? r1 : r2) >> (8 * (k % 8)));
        // Merge step: the listed hashes that sort before d are written first, which keeps the file
        // in order. Their count of 7 just has to differ from zero, as that is what the look-up
        // tests.
        while (next < listed.size() && listed[next] < d)
            put(listed[next++], 7);
        // The range is 10000 to 99999, so the count has five digits on each random line.
        put(d, unsigned(10000 + rng() % 90000));
    }
    // Hashes that sort after the last random line would otherwise be missing, and the hit count
    // would fall short.
    while (next < listed.size())
        put(listed[next++], 7);
    std::fwrite(buf.data(), 1, buf.size(), out);
    std::fclose(out);
    // Read after fclose, when the data held in the stdio buffer has reached the file.
    file.size = (long long)std::filesystem::file_size(file.path);
    return file;
}

// 4 MiB in a smoke run, 1 GiB otherwise. Both look-up benchmarks take their size from here and so
// share one file.
long long list_bytes()
{
    return config().smoke ? (4ll << 20) : (1ll << 30);
}

void BM_BreachLookup(benchmark::State &state)
{
    const int n = int(state.range(0));
    // The first caller pays for generating the file, here before the timed loop.
    const ListFile &file = list_file(list_bytes(), n);
    const std::vector<std::string> passwords = lookup_passwords(n);
    int hits = 0;
    for (auto _ : state) {
        // Opened per run, as the health check opens it.
        kestrune::BreachList list(QString::fromStdString(file.path));
        // Reset per pass, so the final value is the hits of one pass and can be compared with
        // file.listed.
        hits = 0;
        for (const std::string &p : passwords)
            hits += list.count_for_password(QByteArrayView(p.data(), qsizetype(p.size()))) != 0;
    }
    state.counters["list_MiB"] = double(file.size) / (1 << 20);
    // The even passwords must be found and the odd ones must not, so a list that reports too many
    // fails as well as one that reports too few.
    if (hits != file.listed)
        state.SkipWithError("the look-ups do not find the listed passwords");
}

// The reads any search by byte offset needs: per password its SHA-1, one
// pread of a short probe per halving down to 2 KiB, then one of 2 KiB.
void BM_BreachLookupFloor(benchmark::State &state)
{
    const int n = int(state.range(0));
    const ListFile &file = list_file(list_bytes(), n);
    const std::vector<std::string> passwords = lookup_passwords(n);
    int levels = 0;
    // Counts the halvings from the file size to 2 KiB: a span of 2^30 needs 19 to reach 2^11, one
    // of 2^22 needs 11.
    for (long long span = file.size; span > 2048; span /= 2)
        ++levels;
    const int fd = ::open(file.path.c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("cannot open the list");
        return;
    }
    // The probes go to random offsets instead of following a real search: this measures hashing
    // and reading, with no parsing or comparing. The seed is fixed, so the offsets repeat from run
    // to run.
    std::mt19937_64 rng(7);
    char buf[2048];
    for (auto _ : state) {
        unsigned sum = 0;
        for (const std::string &p : passwords) {
            const Digest d = sha1(p);
            // Using a digest byte keeps the hashing from being dropped as unused work.
            sum += d[0];
            // Offsets stay below size - 186, so each probe lies wholly inside the file; the 2 KiB
            // read is bounded in the same way. Both need a file larger than 2 KiB.
            for (int l = 0; l < levels; ++l)
                sum += unsigned(::pread(fd, buf, 186, off_t(rng() % std::uint64_t(file.size - 186))));
            sum += unsigned(::pread(fd, buf, sizeof buf, off_t(rng() % std::uint64_t(file.size - 2048))));
        }
        benchmark::DoNotOptimize(sum);
    }
    ::close(fd);
}

} // namespace

// Each floor is given the same arguments as its benchmark, which is what makes the pairs
// comparable and lets the two look-ups share one list file.
void register_health_benchmarks(const Config &cfg)
{
    auto *strength = benchmark::RegisterBenchmark("BM_PasswordStrength", BM_PasswordStrength);
    auto *strength_floor = benchmark::RegisterBenchmark("BM_PasswordStrengthFloor", BM_PasswordStrengthFloor);
    // Each Arg call adds a separate run, so both functions are measured at three text lengths.
    for (int len : {16, 64, 256}) {
        strength->Arg(len);
        strength_floor->Arg(len);
    }
    strength->Unit(benchmark::kMicrosecond);
    strength_floor->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PasswordStrengthTypical", BM_PasswordStrengthTypical)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_PasswordStrengthTypicalFloor", BM_PasswordStrengthTypicalFloor)
        ->Unit(benchmark::kMicrosecond);

    const int n = cfg.process_vault;
    auto *health = benchmark::RegisterBenchmark("BM_HealthCheck", BM_HealthCheck)->Arg(n)->Unit(benchmark::kMillisecond);
    auto *health_floor =
        benchmark::RegisterBenchmark("BM_HealthCheckFloor", BM_HealthCheckFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    auto *lookup = benchmark::RegisterBenchmark("BM_BreachLookup", BM_BreachLookup)->Arg(n)->Unit(benchmark::kMillisecond);
    auto *lookup_floor =
        benchmark::RegisterBenchmark("BM_BreachLookupFloor", BM_BreachLookupFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    // A smoke run fixes the vault-wide benchmarks to one iteration; the strength ones are short
    // and keep the library's choice.
    if (cfg.smoke) {
        for (auto *b : {health, health_floor, lookup, lookup_floor})
            b->Iterations(1);
    }
}

} // namespace bench
