// One field token through EncryptionService, and the same work through raw
// OpenSSL calls.
#include "bench_common.h"
#include "fixture.h"
#include "floor_crypto.h"
#include "services/encryption_service.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {
namespace {

// A real password token from the vault, the service and the floor built from
// the same password and vault salt, and the token's plaintext.
struct CryptoSetup {
    // Not owned, and set again by each crypto() call, because the current service can be replaced
    // between benchmarks.
    kestrune::EncryptionService *service = nullptr;  // the current one
    std::unique_ptr<FloorFernet> floor;
    QByteArray token;
    QString plain;
    std::string plain_utf8;
};

// Reads the stored password token with the lowest id of the fixture's user, over a read-only
// connection of its own. The result is empty if no row matches.
QByteArray first_password_token(const Fixture &f)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(f.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT password_blob FROM credentials WHERE user_id = ? ORDER BY id LIMIT 1", -1, &st,
                       nullptr);
    sqlite3_bind_int64(st, 1, f.user_id);
    QByteArray token;
    // SQLite's blob pointer dies with the next step or finalize, so the bytes are copied into the
    // QByteArray while the row is current.
    if (sqlite3_step(st) == SQLITE_ROW)
        token = QByteArray(static_cast<const char *>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    // The statement goes first: sqlite3_close refuses a connection that still has open statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return token;
}

// Gives the benchmarks their shared inputs. The key, token and plaintext are built on the first
// call and kept; the service pointer is fetched on every call, so it must not move into the static
// initialiser.
CryptoSetup &crypto()
{
    // The bridge benchmarks replace the current service; take it afresh.
    ensure_current_service();
    static CryptoSetup s = [] {
        const Fixture &f = fixture(config().process_vault);
        CryptoSetup c;
        c.floor = std::make_unique<FloorFernet>(floor_key(f).data());
        c.token = first_password_token(f);
        // Index 0 of the generator has to describe the same credential as the lowest id read
        // above. The checks at the start of the decrypt benchmarks fail if it does not.
        c.plain = credential_fields(0).value(QStringLiteral("password")).toString();
        c.plain_utf8 = c.plain.toStdString();
        return c;
    }();
    s.service = kestrune::get_encryption_service();
    return s;
}

void BM_FieldDecrypt(benchmark::State &state)
{
    CryptoSetup &c = crypto();
    // Run before timing: it shows that the service holds the right key and that token and
    // plaintext belong together.
    if (c.service->decrypt(QByteArrayView(c.token)) != c.plain) {
        state.SkipWithError("the service does not open the vault's token");
        return;
    }
    for (auto _ : state) {
        QString text = c.service->decrypt(QByteArrayView(c.token));
        benchmark::DoNotOptimize(text);
    }
    state.SetLabel(std::to_string(c.token.size()) + "-char token");
}

void BM_FieldDecryptFloor(benchmark::State &state)
{
    CryptoSetup &c = crypto();
    // Both buffers have the token's length, which is more than enough: base64 turns 4 characters
    // into 3 bytes, so 120 characters decode to at most 90. They are allocated once, which keeps
    // allocation out of the floor's time.
    std::vector<unsigned char> scratch(size_t(c.token.size())), out(size_t(c.token.size()));
    const long n = c.floor->decrypt(c.token.constData(), size_t(c.token.size()), scratch.data(), out.data());
    // The length is compared first, so a negative or wrong n is never used as the size of the
    // string.
    if (n != long(c.plain_utf8.size()) || std::string(reinterpret_cast<char *>(out.data()), size_t(n)) != c.plain_utf8) {
        state.SkipWithError("the floor does not open the vault's token");
        return;
    }
    for (auto _ : state) {
        long m = c.floor->decrypt(c.token.constData(), size_t(c.token.size()), scratch.data(), out.data());
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(c.token.size()) + "-char token");
}

void BM_FieldEncrypt(benchmark::State &state)
{
    CryptoSetup &c = crypto();
    // The check is a round trip, not a comparison of tokens, because a Fernet token carries a
    // random IV and differs from call to call.
    if (c.service->decrypt(QByteArrayView(c.service->encrypt(c.plain))) != c.plain) {
        state.SkipWithError("the service's token does not open");
        return;
    }
    for (auto _ : state) {
        QByteArray token = c.service->encrypt(c.plain);
        benchmark::DoNotOptimize(token);
    }
    // size() counts UTF-16 units, which equals the number of characters for ASCII text.
    state.SetLabel(std::to_string(c.plain.size()) + "-char password");
}

void BM_FieldEncryptFloor(benchmark::State &state)
{
    CryptoSetup &c = crypto();
    const auto *pt = reinterpret_cast<const unsigned char *>(c.plain_utf8.data());
    // Sized once for this plaintext's token and overwritten in each iteration, so the loop
    // measures the encryption without allocating the output.
    std::vector<char> out(FloorFernet::token_text_length(c.plain_utf8.size()));
    {
        // The floor's own token must open with the project's service.
        const size_t len = c.floor->encrypt(pt, c.plain_utf8.size(), out.data());
        // The view covers just the len characters written, with no copy. Opening them with the
        // service proves that both sides use the same key and token format, and so that the two
        // times compare like with like.
        if (c.service->decrypt(QByteArrayView(out.data(), qsizetype(len))) != c.plain) {
            state.SkipWithError("the floor's token does not open with the service");
            return;
        }
    }
    for (auto _ : state) {
        size_t len = c.floor->encrypt(pt, c.plain_utf8.size(), out.data());
        benchmark::DoNotOptimize(len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(c.plain.size()) + "-char password");
}

} // namespace

// No argument is registered, since the token's size comes from the vault, and the config is not
// needed here. Without a Unit call the times are in nanoseconds, which suits single-token work.
void register_crypto_benchmarks(const Config &)
{
    benchmark::RegisterBenchmark("BM_FieldDecrypt", BM_FieldDecrypt);
    benchmark::RegisterBenchmark("BM_FieldDecryptFloor", BM_FieldDecryptFloor);
    benchmark::RegisterBenchmark("BM_FieldEncrypt", BM_FieldEncrypt);
    benchmark::RegisterBenchmark("BM_FieldEncryptFloor", BM_FieldEncryptFloor);
}

} // namespace bench
