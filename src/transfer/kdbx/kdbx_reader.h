#pragma once
// Opens a KeePass file (KDBX 3.1, 4.0, 4.1) with a password and/or key file
// into the in-memory model: header, key derivation, integrity checks,
// decryption, decompression, inner header and XML.
#include "transfer/kdbx/gzip_codec.h"
#include "transfer/kdbx/kdbx_kdf.h"
#include "transfer/kdbx/kdbx_model.h"

#include <QByteArrayView>
#include <QString>

namespace kestrune::kdbx {

struct KdbxReadOptions {
    qsizetype max_inflated = MAX_INFLATED_BYTES;
    KdfMonitor monitor;
};

struct KdbxFile {
    KdbxDatabase database;
    int major = 0;
    int minor = 0;
    int binaries = 0;  // attachments stored in the file
    QString format() const { return major == 3 ? QStringLiteral("kdbx3") : QStringLiteral("kdbx4"); }
};

// The format of a file's first bytes ("kdbx3", "kdbx4"), or empty when it
// is not a KeePass file of a version this reader knows.
QString kdbx_format(QByteArrayView head);

// Throws KdbxError; never returns a partial database.
KdbxFile read_kdbx(QByteArrayView file, const QString &password, const QByteArray &key_file,
                   const KdbxReadOptions &options = {});

} // namespace kestrune::kdbx
