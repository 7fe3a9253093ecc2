#pragma once
// The payload's encryption: AES-256-CBC (PKCS#7 padding) or ChaCha20, both
// OpenSSL's. Twofish is named and refused.
#include <QByteArray>
#include <QByteArrayView>

namespace kestrune::kdbx {

// Throws KdbxError: Unsupported for Twofish or an unknown cipher, Damaged
// for a wrong IV size or AES data that is not whole blocks. Decryption
// leaves AES's PKCS#7 padding in place: the reader checks the key first.
QByteArray decrypt_payload(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv,
                           QByteArrayView data);
QByteArray encrypt_payload(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv,
                           QByteArrayView data);

// Refuses what the reader cannot decrypt, before any key is derived.
void check_payload_cipher(const QByteArray &cipher, const QByteArray &iv);

// The IV size a cipher needs (16 or 12).
qsizetype payload_iv_size(const QByteArray &cipher);

} // namespace kestrune::kdbx
