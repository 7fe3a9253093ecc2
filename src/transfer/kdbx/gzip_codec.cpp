/*
 * Runs zlib's streaming inflate and deflate over a whole in-memory buffer and returns the result
 * as one byte array. Both directions use the same loop: refill the input once zlib has used it up,
 * grow the output by one chunk, call zlib, then trim the output to what was written, until zlib
 * reports the end of the stream. Unpacking turns bad or oversized input into KdbxError; trouble
 * with zlib itself is a std::runtime_error.
 */
#include "transfer/kdbx/gzip_codec.h"

#include "transfer/kdbx/kdbx_error.h"

#include <zlib.h>

#include <memory>

namespace kestrune::kdbx {

namespace {

constexpr int GZIP_WINDOW = 15 + 16;  // zlib's window bits plus 16: a gzip wrapper
constexpr uInt CHUNK = 256 * 1024;

} // namespace

QByteArray gunzip(QByteArrayView data, qsizetype max_size)
{
    z_stream z{};
    if (inflateInit2(&z, GZIP_WINDOW) != Z_OK)
        throw std::runtime_error("zlib is unavailable");
    // Made only after a successful init, so that the zlib state is freed on each later way out,
    // the throws included.
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&z, inflateEnd);
    QByteArray out;
    qsizetype pos = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && pos < data.size()) {
            // avail_in is narrower than qsizetype, so larger input is fed in pieces of at most 1
            // GiB.
            const qsizetype n = std::min<qsizetype>(data.size() - pos, qsizetype{1} << 30);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + pos));
            z.avail_in = static_cast<uInt>(n);
            pos += n;
        }
        const qsizetype before = out.size();
        out.resize(before + CHUNK);
        // The resize may have moved the buffer, so the output pointer is taken afresh in each
        // round.
        z.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        z.avail_out = CHUNK;
        rc = inflate(&z, Z_NO_FLUSH);
        out.resize(before + (CHUNK - z.avail_out));
        // Checked after each chunk, so out never grows more than one 256 KiB chunk past max_size
        // before the throw.
        if (out.size() > max_size)
            throw KdbxError(KdbxError::Kind::TooLarge,
                            QStringLiteral("The file unpacks to more than %1 MiB, more than Kestrune reads")
                                .arg(max_size / (1024 * 1024)));
        // Z_BUF_ERROR only says that no progress was possible. While input remains the loop feeds
        // more; with none left the stream was cut short, and going on would loop forever.
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && pos >= data.size())
            throw KdbxError::damaged(QStringLiteral("its compressed data ends too early"));
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw KdbxError::damaged(QStringLiteral("its compressed data is corrupt"));
    }
    return out;
}

QByteArray gzip(QByteArrayView data, int level)
{
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib is unavailable");
    const std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&z, deflateEnd);
    QByteArray out;
    out.reserve(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))) + 64);
    qsizetype pos = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0 && pos < data.size()) {
            const qsizetype n = std::min<qsizetype>(data.size() - pos, qsizetype{1} << 30);
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data() + pos));
            z.avail_in = static_cast<uInt>(n);
            pos += n;
        }
        const qsizetype before = out.size();
        out.resize(before + CHUNK);
        z.next_out = reinterpret_cast<Bytef *>(out.data() + before);
        z.avail_out = CHUNK;
        // Z_FINISH is given once the last piece has been handed over, and again in each round
        // until deflate returns Z_STREAM_END. Empty input starts with it and still yields a
        // complete gzip stream.
        rc = deflate(&z, pos >= data.size() ? Z_FINISH : Z_NO_FLUSH);
        out.resize(before + (CHUNK - z.avail_out));
        if (rc == Z_STREAM_ERROR)
            throw std::runtime_error("zlib failed");
    }
    return out;
}

} // namespace kestrune::kdbx
