/*
 * Seals and opens Fernet tokens, derives and verifies password hashes, and reads an account's
 * credentials straight from SQLite. FloorFernet's constructor keys one HMAC and two AES contexts,
 * which encrypt and decrypt then restart for each token. Opening goes from text through
 * b64url_decode to raw bytes, then the HMAC check, then AES; sealing runs the other way and ends
 * in b64url_encode. Both methods are const yet change the shared contexts, so one object must not
 * be used by two threads at once. floor_scan calls decrypt for each non-empty password and notes
 * field when it is given a key.
 */
#include "floor_crypto.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

namespace bench {
namespace {

// Sizes in bytes of the token's parts. The header is 1 + 8 + 16 = 25 bytes, so the smallest token,
// with one cipher block, has 25 + 16 + 32 = 73.
constexpr std::size_t kVersion = 1, kTime = 8, kIv = 16, kMac = 32, kBlock = 16;
constexpr std::size_t kHeader = kVersion + kTime + kIv;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet, built at compile time. It has an entry for every unsigned char value,
// so no input byte can index outside it, and -1 marks bytes that are not in the alphabet.
struct DecodeTable {
    signed char v[256];
    constexpr DecodeTable() : v{}
    {
        for (int i = 0; i < 256; ++i)
            v[i] = -1;
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr DecodeTable kDecode;

// Strict base64url with '=' padding to a multiple of 4; -1 on anything else.
long b64url_decode(const char *in, std::size_t len, unsigned char *out)
{
    // Refusing empty input here also makes the reads of the last two characters below valid.
    if (len == 0 || len % 4 != 0)
        return -1;
    std::size_t pad = 0;
    if (in[len - 1] == '=')
        pad = (in[len - 2] == '=') ? 2 : 1;
    std::size_t o = 0;
    // Only a padded last group is left for the code after the loop. Anywhere else '=' decodes to
    // -1 and fails.
    const std::size_t full = len - (pad ? 4 : 0);
    for (std::size_t i = 0; i < full; i += 4) {
        const int a = kDecode.v[static_cast<unsigned char>(in[i])];
        const int b = kDecode.v[static_cast<unsigned char>(in[i + 1])];
        const int c = kDecode.v[static_cast<unsigned char>(in[i + 2])];
        const int d = kDecode.v[static_cast<unsigned char>(in[i + 3])];
        // Valid values are 0 to 63, so the OR is negative exactly when at least one of them is -1.
        if ((a | b | c | d) < 0)
            return -1;
        // "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E, the bytes of "Man".
        const unsigned n = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        out[o++] = static_cast<unsigned char>(n >> 16);
        out[o++] = static_cast<unsigned char>(n >> 8);
        out[o++] = static_cast<unsigned char>(n);
    }
    if (pad) {
        const char *q = in + full;
        const int a = kDecode.v[static_cast<unsigned char>(q[0])];
        const int b = kDecode.v[static_cast<unsigned char>(q[1])];
        if ((a | b) < 0)
            return -1;
        if (pad == 2) {
            // Two characters carry 12 bits for one byte, and the four spare bits must be zero so
            // that a byte has a single spelling: "TQ==" is "M", while "TR==" is refused.
            if ((b & 0x0f) != 0)
                return -1;
            out[o++] = static_cast<unsigned char>((a << 2) | (b >> 4));
        } else {
            const int c = kDecode.v[static_cast<unsigned char>(q[2])];
            // The same rule for the two spare bits of three characters: "TWE=" is "Ma", "TWF=" is
            // refused.
            if (c < 0 || (c & 0x03) != 0)
                return -1;
            out[o++] = static_cast<unsigned char>((a << 2) | (b >> 4));
            out[o++] = static_cast<unsigned char>(((b & 0x0f) << 4) | (c >> 2));
        }
    }
    return static_cast<long>(o);
}

// Writes 4 characters for every started group of 3 bytes and no terminating NUL; the caller must
// use the returned length.
std::size_t b64url_encode(const unsigned char *in, std::size_t len, char *out)
{
    std::size_t o = 0, i = 0;
    for (; i + 3 <= len; i += 3) {
        const unsigned n = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kAlphabet[(n >> 6) & 63];
        out[o++] = kAlphabet[n & 63];
    }
    if (len - i == 1) {
        const unsigned n = unsigned(in[i]) << 16;
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (len - i == 2) {
        const unsigned n = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        out[o++] = kAlphabet[(n >> 18) & 63];
        out[o++] = kAlphabet[(n >> 12) & 63];
        out[o++] = kAlphabet[(n >> 6) & 63];
        out[o++] = '=';
    }
    return o;
}

bool hmac(EVP_MAC_CTX *ctx, const unsigned char *data, std::size_t len, unsigned char out[32])
{
    std::size_t n = 0;
    // Initialising with a null key keeps the key and digest set by the constructor and only starts
    // a new message.
    return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(ctx, data, len) == 1
        && EVP_MAC_final(ctx, out, &n, 32) == 1 && n == 32;
}

} // namespace

// The first 16 bytes of key sign and the last 16 encrypt, as Fernet divides them.
FloorFernet::FloorFernet(const unsigned char key[32])
{
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    aes_ = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    enc_ = EVP_CIPHER_CTX_new();
    dec_ = EVP_CIPHER_CTX_new();
    if (!mac || !aes_ || !enc_ || !dec_)
        throw std::runtime_error("OpenSSL algorithms unavailable");
    mac_ = EVP_MAC_CTX_new(mac);
    // The context holds its own reference to the algorithm, so this one can go at once.
    EVP_MAC_free(mac);
    char digest[] = "SHA256";
    // A length of 0 makes OpenSSL measure the string itself.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (!mac_ || EVP_MAC_init(mac_, key, 16, params) != 1
        || EVP_EncryptInit_ex2(enc_, aes_, key + 16, nullptr, nullptr) != 1
        || EVP_DecryptInit_ex2(dec_, aes_, key + 16, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot key HMAC or AES");
}

FloorFernet::~FloorFernet()
{
    EVP_MAC_CTX_free(mac_);
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    EVP_CIPHER_free(aes_);
}

std::size_t FloorFernet::token_text_length(std::size_t plaintext_len)
{
    // Padding adds at least one byte, so a full last block gains another: 16 bytes of plaintext
    // become 32. For 20 bytes raw is 25 + 32 + 32 = 89, and the text has 4 * 30 = 120 characters.
    const std::size_t raw = kHeader + kBlock * (plaintext_len / kBlock + 1) + kMac;
    return 4 * ((raw + 2) / 3);
}

// raw receives the decoded token and out the plaintext, without a terminating NUL. The token's
// time is not examined, and out holds nothing usable when the result is -1.
long FloorFernet::decrypt(const char *token, std::size_t len, unsigned char *raw, unsigned char *out) const
{
    const long n = b64url_decode(token, len, raw);
    if (n < 0)
        return -1;
    const std::size_t size = static_cast<std::size_t>(n);
    // The size test must come first: the unsigned subtraction after it would wrap on a short
    // token.
    if (size < kHeader + kBlock + kMac || raw[0] != 0x80 || (size - kHeader - kMac) % kBlock != 0)
        return -1;
    unsigned char tag[32];
    // The tag covers everything before it, and checking it first keeps altered ciphertext away
    // from the padding check. CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (!hmac(mac_, raw, size - kMac, tag) || CRYPTO_memcmp(tag, raw + size - kMac, kMac) != 0)
        return -1;

    int out1 = 0, out2 = 0;
    const int ct_len = static_cast<int>(size - kHeader - kMac);
    const bool ok = EVP_DecryptInit_ex2(dec_, nullptr, nullptr, raw + kVersion + kTime, nullptr) == 1
        && EVP_DecryptUpdate(dec_, out, &out1, raw + kHeader, ct_len) == 1
        && EVP_DecryptFinal_ex(dec_, out + out1, &out2) == 1;
    return ok ? out1 + out2 : -1;
}

std::size_t FloorFernet::encrypt(const unsigned char *plaintext, std::size_t len, char *out) const
{
    // version | time | iv | ciphertext | hmac, built in one stack-or-heap buffer
    const std::size_t ct_len = kBlock * (len / kBlock + 1);
    const std::size_t raw_len = kHeader + ct_len + kMac;
    unsigned char stack[1024];
    std::vector<unsigned char> heap;
    unsigned char *raw = stack;
    // The stack buffer serves plaintexts of up to 959 bytes (25 + 960 + 32 = 1017); longer ones
    // use the vector, which must live as long as raw.
    if (raw_len > sizeof stack) {
        heap.resize(raw_len);
        raw = heap.data();
    }
    raw[0] = 0x80;
    std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
    // Stores the time big-endian: the lowest byte goes to raw[8], the highest to raw[1].
    for (int i = 7; i >= 0; --i, now >>= 8)
        raw[1 + i] = static_cast<unsigned char>(now & 0xff);
    if (RAND_bytes(raw + kVersion + kTime, kIv) != 1)
        throw std::runtime_error("RAND_bytes failed");

    int out1 = 0, out2 = 0;
    const bool ok = EVP_EncryptInit_ex2(enc_, nullptr, nullptr, raw + kVersion + kTime, nullptr) == 1
        && EVP_EncryptUpdate(enc_, raw + kHeader, &out1, plaintext, static_cast<int>(len)) == 1
        && EVP_EncryptFinal_ex(enc_, raw + kHeader + out1, &out2) == 1;
    // The tag is written directly behind the ciphertext, so the ciphertext must have exactly the
    // length reserved for it.
    if (!ok || static_cast<std::size_t>(out1 + out2) != ct_len
        || !hmac(mac_, raw, kHeader + ct_len, raw + kHeader + ct_len))
        throw std::runtime_error("floor encrypt failed");
    return b64url_encode(raw, raw_len, out);
}

// The 32 bytes returned are the size of key that FloorFernet takes.
std::vector<unsigned char> floor_derive_key(const std::string &password, const unsigned char *salt,
                                            std::size_t salt_len, int iterations)
{
    std::vector<unsigned char> key(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(salt_len),
                          iterations, EVP_sha256(), 32, key.data())
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return key;
}

bool floor_argon2_verify(const std::string &password, const std::string &encoded)
{
    argon2_type type = Argon2_id;
    // The closing '$' in each prefix keeps "$argon2i$" from matching an argon2id string. A wrong
    // password and a malformed string both give false.
    if (encoded.rfind("$argon2id$", 0) == 0)
        type = Argon2_id;
    else if (encoded.rfind("$argon2i$", 0) == 0)
        type = Argon2_i;
    else if (encoded.rfind("$argon2d$", 0) == 0)
        type = Argon2_d;
    return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

std::uint64_t floor_scan(const std::string &db_path, long long user_id, const FloorFernet *fernet,
                         std::size_t *rows)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that has to be closed; closing null does nothing.
        sqlite3_close(db);
        throw std::runtime_error("cannot open vault");
    }
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    // The left join keeps credentials without a folder; their f.name is NULL. The column numbers
    // used below follow the order of this list.
    const char *sql =
        "SELECT c.id, c.service_name, c.username, c.email, c.password_blob, c.website, c.notes_blob, "
        "c.folder_id, c.user_id, c.is_favourite, c.is_deleted, c.created_at, c.updated_at, f.name "
        "FROM credentials c LEFT JOIN folders f ON f.id = c.folder_id WHERE c.user_id = ? ORDER BY c.id";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot prepare scan");
    }
    sqlite3_bind_int64(st, 1, user_id);

    // Preallocated buffers sized for the longest field seen so far.
    std::vector<unsigned char> scratch(4096), plain(4096);
    std::uint64_t sum = 0;
    std::size_t n = 0;
    auto open_field = [&](int col) {
        const int len = sqlite3_column_bytes(st, col);
        if (len <= 0)
            return;
        const char *tok = static_cast<const char *>(sqlite3_column_blob(st, col));
        if (!fernet) {
            sum += static_cast<std::uint64_t>(len) + static_cast<unsigned char>(tok[0])
                + static_cast<unsigned char>(tok[len - 1]);
            return;
        }
        // Both buffers grow together because decrypt needs len bytes in each.
        if (static_cast<std::size_t>(len) > scratch.size()) {
            scratch.resize(len);
            plain.resize(len);
        }
        const long m = fernet->decrypt(tok, static_cast<std::size_t>(len), scratch.data(), plain.data());
        sum += static_cast<std::uint64_t>(m) + (m > 0 ? plain[0] : 0);
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++n;
        sum += static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
        for (int col : {1, 2, 3, 5, 11, 12, 13}) {
            // Fetching the text first makes the byte count below that of the text form. A NULL
            // column adds 0.
            const unsigned char *t = sqlite3_column_text(st, col);
            sum += static_cast<std::uint64_t>(sqlite3_column_bytes(st, col)) + (t ? t[0] : 0);
        }
        for (int col : {7, 8, 9, 10})
            sum += static_cast<std::uint64_t>(sqlite3_column_int64(st, col));
        open_field(4);
        open_field(6);
    }
    // The statement has to be finalized before the close, which sqlite3_close refuses while one is
    // outstanding.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (rows)
        *rows = n;
    return sum;
}

} // namespace bench
