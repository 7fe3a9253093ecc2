/*
 * Turns a composite key into the transformed key by the derivation that a file names, and converts
 * its parameters to and from the header's dictionary. Parameters read from a dictionary are
 * matched by UUID, fetched with strict types and checked against the cost limits before they are
 * returned. derive_transformed_key checks the limits once more and then runs either the AES loop
 * or a single libargon2 call. Both report through the caller's KdfMonitor and wipe their working
 * buffer when they are cancelled.
 */
#include "transfer/kdbx/kdbx_kdf.h"

#include "services/password_hasher.h"
#include "transfer/kdbx/kdbx_error.h"

#include <QCryptographicHash>

#include <argon2.h>
#include <openssl/evp.h>

#include <memory>

namespace kestrune::kdbx {

namespace {

KdbxError too_costly(const QString &what)
{
    return KdbxError(KdbxError::Kind::TooLarge,
                     QStringLiteral("The file's key derivation asks for %1, more than Kestrune allows").arg(what));
}

// The stored type must be exactly T: a 32-bit number where 64 bits are expected is refused as
// damaged, just like a missing item.
template <typename T> T item(const VariantDictionary &dict, const char *name)
{
    const auto *value = dict.find(QLatin1String(name));
    if (!value || !std::holds_alternative<T>(*value))
        throw KdbxError::damaged(QStringLiteral("its key derivation has no valid \"%1\"").arg(QLatin1String(name)));
    return std::get<T>(*value);
}

// Rounds of AES-256-ECB per progress step: short enough for a prompt cancel.
constexpr std::uint64_t AES_ROUNDS_PER_STEP = 1 << 16;

// Encrypts the composite key over and over with the seed as the AES key, then hashes the outcome
// with SHA-256. The seed must be 32 bytes, which check_kdf_bounds ensures, and so must the
// composite key, since each round rewrites 32 bytes in place. With zero rounds the result is
// simply the hash of the composite key.
SecretBytes aes_kdf(const QByteArray &composite, const KdfParameters &params, const KdfMonitor &monitor)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                                   reinterpret_cast<const unsigned char *>(params.seed.constData()), nullptr) != 1)
        throw std::runtime_error("AES-256-ECB is unavailable");
    // The input is whole blocks, and each round must give back exactly the 32 bytes it took.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    QByteArray block = composite;
    // Gives block a buffer of its own, so that neither the rounds nor the wipe touch the caller's
    // composite key.
    block.detach();
    auto *data = reinterpret_cast<unsigned char *>(block.data());
    std::uint64_t done = 0;
    int lastPercent = -1;
    while (done < params.rounds) {
        if (monitor.cancelled()) {
            wipe_bytes(block);
            throw KdbxError(KdbxError::Kind::Cancelled, QStringLiteral("Cancelled"));
        }
        // The last step is cut to what remains: 100,000 rounds run as 65,536 and then 34,464,
        // reported as 65 and 100 percent.
        const std::uint64_t step = std::min(AES_ROUNDS_PER_STEP, params.rounds - done);
        for (std::uint64_t i = 0; i < step; ++i) {
            int outLength = 0;
            // ECB in place: both 16-byte halves, one round each.
            EVP_EncryptUpdate(ctx.get(), data, &outLength, data, 32);
        }
        done += step;
        const int percent = static_cast<int>(done * 100 / params.rounds);
        // Reported only when the whole percentage changes: 500,000,000 rounds take 7,630 steps but
        // at most 101 calls.
        if (monitor.progress && percent != lastPercent) {
            monitor.progress(percent);
            lastPercent = percent;
        }
    }
    SecretBytes result(QCryptographicHash::hash(block, QCryptographicHash::Sha256));
    wipe_bytes(block);
    return result;
}

// Fills an argon2_context by hand and runs it once. The casts to 32 bits rely on the limits that
// check_kdf_bounds applied beforehand. A cancel seen after the call discards the finished key.
SecretBytes argon2(const QByteArray &composite, const KdfParameters &params, const KdfMonitor &monitor)
{
    if (monitor.cancelled())
        throw KdbxError(KdbxError::Kind::Cancelled, QStringLiteral("Cancelled"));
    if (monitor.progress)
        monitor.progress(0);
    QByteArray out(32, Qt::Uninitialized);
    argon2_context ctx{};
    ctx.out = reinterpret_cast<uint8_t *>(out.data());
    ctx.outlen = 32;
    ctx.pwd = reinterpret_cast<uint8_t *>(const_cast<char *>(composite.constData()));
    ctx.pwdlen = static_cast<uint32_t>(composite.size());
    ctx.salt = reinterpret_cast<uint8_t *>(const_cast<char *>(params.seed.constData()));
    ctx.saltlen = static_cast<uint32_t>(params.seed.size());
    ctx.t_cost = static_cast<uint32_t>(params.rounds);
    // libargon2 counts memory in KiB: 67,108,864 bytes become 65,536, and a remainder below 1 KiB
    // is dropped.
    ctx.m_cost = static_cast<uint32_t>(params.memory_bytes / 1024);
    ctx.lanes = params.lanes;
    ctx.threads = params.lanes;
    ctx.version = params.version;
    // The default flags do not ask libargon2 to clear the password, so the const composite key
    // behind the const_cast above stays unchanged.
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, params.kind == KdfParameters::Kind::Argon2d ? Argon2_d : Argon2_id);
    if (rc != ARGON2_OK) {
        wipe_bytes(out);
        // This failure depends on the memory free on this machine and not on a malformed file, so
        // it is reported as too costly and not as damage.
        if (rc == ARGON2_MEMORY_ALLOCATION_ERROR)
            throw too_costly(QStringLiteral("more memory than is free"));
        throw KdbxError::damaged(QStringLiteral("its Argon2 parameters are invalid (%1)")
                                     .arg(QString::fromUtf8(argon2_error_message(rc))));
    }
    if (monitor.cancelled()) {
        wipe_bytes(out);
        throw KdbxError(KdbxError::Kind::Cancelled, QStringLiteral("Cancelled"));
    }
    if (monitor.progress)
        monitor.progress(100);
    return SecretBytes(std::move(out));
}

} // namespace

// These 16-byte ids are compared when reading and stored when writing, so both directions agree on
// them.
QByteArray kdf_aes_kdf_uuid() { return QByteArray::fromHex("c9d9f39a628a4460bf740d08c18a4fea"); }
QByteArray kdf_argon2d_uuid() { return QByteArray::fromHex("ef636ddf8c29444b91f7a9a403e30a0c"); }
QByteArray kdf_argon2id_uuid() { return QByteArray::fromHex("9e298b1956db4773b23dfc3ec6f0a1e6"); }

// AES-KDF needs only its seed size and round limit checked and returns early; the rest applies to
// Argon2. The upper limits come before the minimums, so an excessive value is reported as too
// costly even if another one is too small.
void check_kdf_bounds(const KdfParameters &p)
{
    using namespace kestrune::password_hasher;
    if (p.kind == KdfParameters::Kind::AesKdf) {
        if (p.seed.size() != 32)
            throw KdbxError::damaged(QStringLiteral("its AES-KDF seed is not 32 bytes"));
        if (p.rounds > MAX_AES_KDF_ROUNDS)
            throw too_costly(QStringLiteral("%1 AES rounds").arg(p.rounds));
        return;
    }
    if (p.seed.size() < ARGON2_MIN_SALT_LENGTH || p.seed.size() > 64)
        throw KdbxError::damaged(QStringLiteral("its Argon2 salt has the wrong size"));
    if (p.version != 0x10 && p.version != 0x13)
        throw KdbxError(KdbxError::Kind::Unsupported, QStringLiteral("The file's Argon2 version is unknown"));
    if (p.memory_bytes > std::uint64_t{MAX_VERIFY_M_COST_KIB} * 1024)
        throw too_costly(QStringLiteral("%1 MiB of memory").arg(p.memory_bytes / (1024 * 1024)));
    if (p.rounds > MAX_VERIFY_T_COST)
        throw too_costly(QStringLiteral("%1 Argon2 passes").arg(p.rounds));
    if (p.lanes > MAX_VERIFY_PARALLELISM)
        throw too_costly(QStringLiteral("%1 Argon2 lanes").arg(p.lanes));
    // Memory and passes can each be within their limit and still cost too much together, so their
    // product is bounded as well: 1 GiB over 4 passes counts as 1,048,576 * 4 = 4,194,304.
    if ((p.memory_bytes / 1024) * p.rounds > MAX_VERIFY_COST_KIB_PASSES)
        throw too_costly(QStringLiteral("%1 MiB over %2 passes").arg(p.memory_bytes / (1024 * 1024)).arg(p.rounds));
    // Argon2 needs at least 8 KiB for each lane: 4 lanes need 32 KiB. The 8ull makes the product
    // 64 bits wide, so a large lane count cannot wrap.
    if (p.rounds < 1 || p.lanes < 1 || p.memory_bytes / 1024 < 8ull * p.lanes)
        throw KdbxError::damaged(QStringLiteral("its Argon2 parameters are invalid"));
}

KdfParameters kdf_from_dictionary(const VariantDictionary &dict)
{
    const QByteArray uuid = item<QByteArray>(dict, "$UUID");
    KdfParameters p;
    if (uuid == kdf_aes_kdf_uuid()) {
        p.kind = KdfParameters::Kind::AesKdf;
        p.rounds = item<std::uint64_t>(dict, "R");
        p.seed = item<QByteArray>(dict, "S");
    } else if (uuid == kdf_argon2d_uuid() || uuid == kdf_argon2id_uuid()) {
        p.kind = uuid == kdf_argon2d_uuid() ? KdfParameters::Kind::Argon2d : KdfParameters::Kind::Argon2id;
        p.seed = item<QByteArray>(dict, "S");
        p.rounds = item<std::uint64_t>(dict, "I");
        p.memory_bytes = item<std::uint64_t>(dict, "M");
        p.lanes = item<std::uint32_t>(dict, "P");
        p.version = item<std::uint32_t>(dict, "V");
        // These two items are optional, so they are looked up without item(), which would throw
        // when they are absent. An empty one counts as absent.
        const auto nonEmpty = [&](const char *name) {
            const auto *v = dict.find(QLatin1String(name));
            return v && std::holds_alternative<QByteArray>(*v) && !std::get<QByteArray>(*v).isEmpty();
        };
        // Leaving them out of the derivation would give a different key, and the user would be
        // told that the password is wrong.
        if (nonEmpty("K") || nonEmpty("A"))
            throw KdbxError(KdbxError::Kind::Unsupported,
                            QStringLiteral("The file's Argon2 secret key or associated data is not supported"));
    } else {
        throw KdbxError(KdbxError::Kind::Unsupported, QStringLiteral("The file's key derivation is unknown"));
    }
    check_kdf_bounds(p);
    return p;
}

// Writes the same names and number types that kdf_from_dictionary asks for: 64 bits for rounds and
// memory, 32 for lanes and version. Changing a field's type here would make the result unreadable
// there.
VariantDictionary kdf_to_dictionary(const KdfParameters &p)
{
    VariantDictionary dict;
    if (p.kind == KdfParameters::Kind::AesKdf) {
        dict.set(QStringLiteral("$UUID"), kdf_aes_kdf_uuid());
        dict.set(QStringLiteral("R"), p.rounds);
        dict.set(QStringLiteral("S"), p.seed);
        return dict;
    }
    dict.set(QStringLiteral("$UUID"), p.kind == KdfParameters::Kind::Argon2d ? kdf_argon2d_uuid() : kdf_argon2id_uuid());
    dict.set(QStringLiteral("S"), p.seed);
    dict.set(QStringLiteral("I"), p.rounds);
    dict.set(QStringLiteral("M"), p.memory_bytes);
    dict.set(QStringLiteral("P"), p.lanes);
    dict.set(QStringLiteral("V"), p.version);
    return dict;
}

SecretBytes derive_transformed_key(const QByteArray &composite, const KdfParameters &params,
                                   const KdfMonitor &monitor)
{
    // Parameters can also be filled in by hand, as read_v3 does, and both derivations depend on
    // the sizes and limits checked here.
    check_kdf_bounds(params);
    if (params.kind == KdfParameters::Kind::AesKdf)
        return aes_kdf(composite, params, monitor);
    return argon2(composite, params, monitor);
}

} // namespace kestrune::kdbx
