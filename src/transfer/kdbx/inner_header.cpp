/*
 * Reads and writes the run of fields before the XML, each a one-byte id, a 32-bit length and that
 * many bytes. Parsing walks them with a single reader, whose position after the end field becomes
 * the offset of the XML. Serializing writes the stream id, the stream key and the end field, and
 * no attachments.
 */
#include "transfer/kdbx/inner_header.h"

#include "transfer/kdbx/byte_reader.h"

namespace kestrune::kdbx {

namespace {

enum : std::uint8_t { FieldEnd = 0, FieldStreamId = 1, FieldStreamKey = 2, FieldBinary = 3 };

} // namespace

InnerHeader parse_inner_header(QByteArrayView payload)
{
    ByteReader in(payload, QStringLiteral("its inner header ends too early"));
    InnerHeader h;
    // A stored id of 0 looks like the default stream_id, so a flag tells whether the field was
    // there.
    bool haveId = false;
    for (;;) {
        const std::uint8_t id = in.u8();
        const std::int32_t size = in.i32();
        if (size < 0)
            throw KdbxError::damaged(QStringLiteral("its inner header has a negative length"));
        // Taken before the end check, so that a value carried by the end field is skipped too and
        // xml_offset lies past it.
        const QByteArrayView value = in.take(size);
        if (id == FieldEnd)
            break;
        switch (id) {
        case FieldStreamId:
            if (value.size() != 4)
                throw KdbxError::damaged(QStringLiteral("its inner stream id has the wrong size"));
            h.stream_id = qFromLittleEndian<std::uint32_t>(value.data());
            haveId = true;
            break;
        case FieldStreamKey:
            // Copied out of the view, so the key does not depend on the payload's lifetime.
            h.stream_key = value.toByteArray();
            break;
        case FieldBinary:
            if (value.isEmpty())
                throw KdbxError::damaged(QStringLiteral("an attachment has no flags"));
            ++h.binaries;
            break;
        default:
            throw KdbxError::damaged(QStringLiteral("its inner header has an unknown field"));
        }
    }
    if (!haveId || h.stream_key.isEmpty())
        throw KdbxError::damaged(QStringLiteral("its inner header has no stream key"));
    h.xml_offset = in.position();
    return h;
}

QByteArray serialize_inner_header(std::uint32_t stream_id, const QByteArray &stream_key)
{
    QByteArray out;
    const auto field = [&](std::uint8_t id, QByteArrayView value) {
        out.append(static_cast<char>(id));
        append_le<std::int32_t>(out, static_cast<std::int32_t>(value.size()));
        out.append(value);
    };
    QByteArray idBytes;
    append_le<std::uint32_t>(idBytes, stream_id);
    field(FieldStreamId, idBytes);
    field(FieldStreamKey, stream_key);
    // An empty value still takes five bytes: the id and a zero length.
    field(FieldEnd, {});
    return out;
}

} // namespace kestrune::kdbx
