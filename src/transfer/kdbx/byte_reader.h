#pragma once
// Little-endian fields read from a byte range with every length checked
// before use: running past the end is a damaged file, never a wild read.
#include "transfer/kdbx/kdbx_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <cstdint>

namespace kestrune::kdbx {

class ByteReader {
public:
    explicit ByteReader(QByteArrayView data, QString what = QStringLiteral("it ends too early"))
        : data_(data), what_(std::move(what))
    {
    }

    qsizetype position() const { return pos_; }
    qsizetype remaining() const { return data_.size() - pos_; }
    bool atEnd() const { return pos_ >= data_.size(); }

    QByteArrayView take(qsizetype n)
    {
        if (n < 0 || n > remaining())
            throw KdbxError::damaged(what_);
        QByteArrayView part = data_.sliced(pos_, n);
        pos_ += n;
        return part;
    }

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint16_t u16() { return qFromLittleEndian<std::uint16_t>(take(2).data()); }
    std::uint32_t u32() { return qFromLittleEndian<std::uint32_t>(take(4).data()); }
    std::uint64_t u64() { return qFromLittleEndian<std::uint64_t>(take(8).data()); }
    std::int32_t i32() { return qFromLittleEndian<std::int32_t>(take(4).data()); }
    std::int64_t i64() { return qFromLittleEndian<std::int64_t>(take(8).data()); }

private:
    QByteArrayView data_;
    qsizetype pos_ = 0;
    QString what_;
};

// Appending little-endian fields.
template <typename T> void append_le(QByteArray &out, T value)
{
    char buffer[sizeof(T)];
    qToLittleEndian<T>(value, buffer);
    out.append(buffer, sizeof(T));
}

} // namespace kestrune::kdbx
