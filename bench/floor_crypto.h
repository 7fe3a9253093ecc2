#pragma once
// The floors of the benchmarks: the least work that the same job needs when
// written directly against OpenSSL and the sqlite3 C API, with no Qt types,
// no maps and no placeholder handling. Each project benchmark is reported
// beside one of these.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_mac_ctx_st;
struct evp_cipher_st;
struct evp_cipher_ctx_st;

namespace bench {

// Fernet tokens with raw OpenSSL calls only: strict base64url, HMAC-SHA256
// compared with CRYPTO_memcmp, AES-128-CBC with PKCS7 padding. The contexts
// are keyed once per key; each token only rewinds the HMAC and sets the IV,
// so no fetch and no key schedule happens per token.
class FloorFernet {
public:
    explicit FloorFernet(const unsigned char key[32]);
    ~FloorFernet();
    FloorFernet(const FloorFernet &) = delete;
    FloorFernet &operator=(const FloorFernet &) = delete;

    // Opens token text into out (capacity >= len bytes). Returns the plaintext
    // length, or -1 for any rejected token. scratch must hold >= len bytes.
    long decrypt(const char *token, std::size_t len, unsigned char *scratch, unsigned char *out) const;

    // Token text of plaintext with the present time and a fresh IV into out
    // (capacity >= token_text_length(len)); returns the text length.
    std::size_t encrypt(const unsigned char *plaintext, std::size_t len, char *out) const;

    static std::size_t token_text_length(std::size_t plaintext_len);

private:
    evp_mac_ctx_st *mac_ = nullptr;
    evp_cipher_st *aes_ = nullptr;
    evp_cipher_ctx_st *enc_ = nullptr;
    evp_cipher_ctx_st *dec_ = nullptr;
};

// PBKDF2-HMAC-SHA256, 32 bytes, directly through OpenSSL.
std::vector<unsigned char> floor_derive_key(const std::string &password, const unsigned char *salt,
                                            std::size_t salt_len, int iterations);

// Argon2 verification of password against an encoded hash with the
// parameters the string names, directly through libargon2.
bool floor_argon2_verify(const std::string &password, const std::string &encoded);

// A raw scan of one account's credentials with its folder names, as the
// storage manager's listing reads them, on a fresh connection with foreign
// keys on and one transaction, plus the floor decrypt of every non-empty
// password and notes field into preallocated buffers -- or, without fernet,
// only a touch of each stored token's bytes. Returns a checksum of what was
// read so that nothing can be optimised away; rows receives the number of
// rows.
std::uint64_t floor_scan(const std::string &db_path, long long user_id, const FloorFernet *fernet,
                         std::size_t *rows);

} // namespace bench
