#pragma once
// The composite key that opens a KeePass file: the SHA-256 of the password's
// SHA-256 followed by the key file's 32-byte key, either part optional.
#include "transfer/kdbx/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kestrune::kdbx {

// The 32-byte key a key file stands for: an XML key file (version 1.0 with a
// base64 key; 2.0 with a hex key whose stated hash is checked), a file of
// exactly 32 bytes, one of 64 hex digits, or else the SHA-256 of the whole
// file. Throws KdbxError (Damaged) for an XML key file that does not check.
SecretBytes key_file_key(QByteArrayView contents);

// Throws KdbxError (WrongKey) when both parts are empty.
SecretBytes composite_key(const QString &password, const QByteArray &key_file_contents);

} // namespace kestrune::kdbx
