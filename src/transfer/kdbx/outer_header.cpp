/*
 * Reads and writes the unencrypted header as a signature and version followed by id, length and
 * value records. The parser takes the records in any order, notes each id in a set, and only after
 * the end field checks that those the version needs were present. It also keeps the exact bytes it
 * consumed, since the header's hash and HMAC cover them. The serializer produces only the 4.x
 * layout, with four-byte lengths.
 */
#include "transfer/kdbx/outer_header.h"

#include "transfer/kdbx/byte_reader.h"

#include <set>

namespace kestrune::kdbx {

namespace {

// Ids as stored in the file. Fields 5, 6, 8, 9 and 10 are used for major version 3 alone, 11 and
// 12 for version 4 alone.
enum : std::uint8_t {
    FieldEnd = 0,
    FieldComment = 1,
    FieldCipherId = 2,
    FieldCompression = 3,
    FieldMasterSeed = 4,
    FieldTransformSeed = 5,
    FieldTransformRounds = 6,
    FieldEncryptionIv = 7,
    FieldProtectedStreamKey = 8,
    FieldStreamStartBytes = 9,
    FieldInnerStreamId = 10,
    FieldKdfParameters = 11,
    FieldPublicCustomData = 12,
};

QByteArray uuid_bytes(const char *hex) { return QByteArray::fromHex(hex); }

void expect_size(QByteArrayView value, qsizetype size, const char *field)
{
    if (value.size() != size)
        throw KdbxError::damaged(QStringLiteral("its %1 has the wrong size").arg(QLatin1String(field)));
}

std::uint32_t u32_field(QByteArrayView value, const char *field)
{
    // The size check comes first because the next line reads four bytes without looking at the
    // length.
    expect_size(value, 4, field);
    return qFromLittleEndian<std::uint32_t>(value.data());
}

} // namespace

QByteArray cipher_aes256() { return uuid_bytes("31c1f2e6bf714350be5805216afc5aff"); }
QByteArray cipher_chacha20() { return uuid_bytes("d6038a2b8b6f4cb5a524339a31dbb59a"); }
QByteArray cipher_twofish() { return uuid_bytes("ad68f29f576f4bb9a36ad47af965346c"); }

bool has_kdbx_signature(QByteArrayView data)
{
    // The length test short-circuits, so shorter input is never read. The file must begin with the
    // bytes 03 D9 A2 9A 67 FB 4B B5.
    return data.size() >= 8 && qFromLittleEndian<std::uint32_t>(data.data()) == SIGNATURE_1
           && qFromLittleEndian<std::uint32_t>(data.data() + 4) == SIGNATURE_2;
}

OuterHeader parse_outer_header(QByteArrayView file)
{
    if (!has_kdbx_signature(file))
        throw KdbxError(KdbxError::Kind::NotKdbx, QStringLiteral("This is not a KeePass file"));
    ByteReader in(file, QStringLiteral("its header ends too early"));
    in.take(8);
    OuterHeader h;
    // The minor number is stored first: bytes 01 00 03 00 mean version 3.1.
    h.minor = in.u16();
    h.major = in.u16();
    if (h.major != 3 && h.major != 4)
        throw KdbxError(KdbxError::Kind::Unsupported,
                        QStringLiteral("KeePass files of version %1.%2 cannot be read").arg(h.major).arg(h.minor));
    const bool v4 = h.major == 4;
    std::set<std::uint8_t> seen;
    for (;;) {
        const std::uint8_t id = in.u8();
        // The length takes four bytes in version 4 and two in version 3; the wrong width would
        // misread every record after it.
        const std::uint32_t size = v4 ? in.u32() : in.u16();
        if (size > static_cast<std::uint32_t>(in.remaining()))
            throw KdbxError::damaged(QStringLiteral("its header ends too early"));
        const QByteArrayView value = in.take(static_cast<qsizetype>(size));
        // The end field's value has already been taken, so the position now lies just past the
        // header.
        if (id == FieldEnd)
            break;
        // insert() reports false for an id that is already there. Comments may repeat; for other
        // fields a second copy is an error, even one this version ignores.
        if (id != FieldComment && !seen.insert(id).second)
            throw KdbxError::damaged(QStringLiteral("a header field appears twice"));
        switch (id) {
        case FieldComment: break;
        case FieldCipherId:
            expect_size(value, 16, "cipher id");
            h.cipher = value.toByteArray();
            break;
        // This field is not among the required ones; without it gzip stays false.
        case FieldCompression: {
            const std::uint32_t flags = u32_field(value, "compression");
            if (flags > 1)
                throw KdbxError(KdbxError::Kind::Unsupported, QStringLiteral("The file's compression is unknown"));
            h.gzip = flags == 1;
            break;
        }
        case FieldMasterSeed:
            expect_size(value, 32, "master seed");
            h.master_seed = value.toByteArray();
            break;
        case FieldEncryptionIv:
            // Both lengths pass here whatever the cipher, whose field may come later in the
            // header.
            if (value.size() != 12 && value.size() != 16)
                throw KdbxError::damaged(QStringLiteral("its encryption IV has the wrong size"));
            h.encryption_iv = value.toByteArray();
            break;
        case FieldTransformSeed:
            // In a version 4 file the older fields are passed over without looking at their value,
            // here and in the cases below.
            if (v4)
                break;
            expect_size(value, 32, "transform seed");
            h.transform_seed = value.toByteArray();
            break;
        case FieldTransformRounds:
            if (v4)
                break;
            expect_size(value, 8, "transform rounds");
            h.transform_rounds = qFromLittleEndian<std::uint64_t>(value.data());
            break;
        case FieldProtectedStreamKey:
            if (v4)
                break;
            if (value.isEmpty())
                throw KdbxError::damaged(QStringLiteral("its stream key is empty"));
            h.protected_stream_key = value.toByteArray();
            break;
        case FieldStreamStartBytes:
            if (v4)
                break;
            expect_size(value, 32, "stream start bytes");
            h.stream_start_bytes = value.toByteArray();
            break;
        case FieldInnerStreamId:
            if (v4)
                break;
            h.inner_stream_id = u32_field(value, "inner stream id");
            break;
        case FieldKdfParameters:
            if (v4)
                h.kdf_parameters = VariantDictionary::parse(value);
            break;
        case FieldPublicCustomData:
            if (v4)
                VariantDictionary::parse(value);  // checked, not used
            break;
        default:
            throw KdbxError::damaged(QStringLiteral("its header has an unknown field"));
        }
    }
    // Goes by the ids seen, not by the values, so a default left in h cannot pass for a field that
    // was read.
    const auto require = [&](std::uint8_t id, const char *what) {
        if (!seen.count(id))
            throw KdbxError::damaged(QStringLiteral("its header has no %1").arg(QLatin1String(what)));
    };
    require(FieldCipherId, "cipher id");
    require(FieldMasterSeed, "master seed");
    require(FieldEncryptionIv, "encryption IV");
    if (v4) {
        require(FieldKdfParameters, "key derivation parameters");
    } else {
        require(FieldTransformSeed, "transform seed");
        require(FieldTransformRounds, "transform rounds");
        require(FieldStreamStartBytes, "stream start bytes");
        require(FieldProtectedStreamKey, "stream key");
        require(FieldInnerStreamId, "inner stream id");
    }
    // Covers everything from the first signature through the end field. The bytes are copied, not
    // rebuilt, because a different field order or a dropped comment would change the hash.
    h.raw = file.first(in.position()).toByteArray();
    return h;
}

// h.major should be 4: parse_outer_header would look for two-byte lengths after a 3, while field()
// writes four. The 3.1 members of h are not written.
QByteArray serialize_outer_header(const OuterHeader &h)
{
    QByteArray out;
    append_le<std::uint32_t>(out, SIGNATURE_1);
    append_le<std::uint32_t>(out, SIGNATURE_2);
    append_le<std::uint16_t>(out, h.minor);
    append_le<std::uint16_t>(out, h.major);
    const auto field = [&](std::uint8_t id, const QByteArray &value) {
        out.append(static_cast<char>(id));
        append_le<std::uint32_t>(out, static_cast<std::uint32_t>(value.size()));
        out.append(value);
    };
    field(FieldCipherId, h.cipher);
    QByteArray flags;
    // With gzip on, the whole record is 03, then 04 00 00 00, then 01 00 00 00.
    append_le<std::uint32_t>(flags, h.gzip ? 1 : 0);
    field(FieldCompression, flags);
    field(FieldMasterSeed, h.master_seed);
    field(FieldEncryptionIv, h.encryption_iv);
    field(FieldKdfParameters, h.kdf_parameters.serialize());
    // The end field carries four bytes, which the parser takes and ignores. It must be written
    // last, since parsing stops there.
    field(FieldEnd, QByteArrayLiteral("\r\n\r\n"));
    return out;
}

} // namespace kestrune::kdbx
