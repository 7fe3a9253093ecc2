#pragma once
// The payload's gzip compression (zlib), with a limit on the unpacked size
// so that a small file cannot unpack to exhaust memory.
#include <QByteArray>
#include <QByteArrayView>

namespace kestrune::kdbx {

inline constexpr qsizetype MAX_INFLATED_BYTES = qsizetype{512} * 1024 * 1024;

// Throws KdbxError: TooLarge past max_size, Damaged for a bad stream.
QByteArray gunzip(QByteArrayView data, qsizetype max_size = MAX_INFLATED_BYTES);
QByteArray gzip(QByteArrayView data, int level = 6);

} // namespace kestrune::kdbx
