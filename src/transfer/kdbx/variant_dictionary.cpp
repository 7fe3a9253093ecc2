/*
 * Converts between the binary form of a typed dictionary and a map from names to variants. The
 * variant alternative held by each value stands for its type: parse picks it from the type byte,
 * and serialize derives the type byte back from it. Items live in a sorted map, so serialize
 * writes them in name order, whatever order they were read in, and under this code's own version
 * number.
 */
#include "transfer/kdbx/variant_dictionary.h"

#include "transfer/kdbx/byte_reader.h"

namespace kestrune::kdbx {

namespace {

// The format's type bytes.
enum : std::uint8_t {
    TypeEnd = 0x00,
    TypeUInt32 = 0x04,
    TypeUInt64 = 0x05,
    TypeBool = 0x08,
    TypeInt32 = 0x0C,
    TypeInt64 = 0x0D,
    TypeString = 0x18,
    TypeBytes = 0x42,
};

// Version 1.x; a reader must refuse another major version (the high byte).
constexpr std::uint16_t VERSION = 0x0100;
constexpr std::uint16_t VERSION_CRITICAL_MASK = 0xFF00;

// The size must match exactly, because qFromLittleEndian reads sizeof(T) bytes from a bare pointer
// and cannot see where the value ends.
template <typename T> T fixed(QByteArrayView value, const char *what)
{
    if (value.size() != static_cast<qsizetype>(sizeof(T)))
        throw KdbxError::damaged(QStringLiteral("a %1 parameter has the wrong size").arg(QLatin1String(what)));
    return qFromLittleEndian<T>(value.data());
}

} // namespace

VariantDictionary VariantDictionary::parse(QByteArrayView data)
{
    ByteReader in(data, QStringLiteral("its parameters end too early"));
    const std::uint16_t version = in.u16();
    // Only the high byte is compared: 0x0101 is accepted, 0x0200 is refused.
    if ((version & VERSION_CRITICAL_MASK) != (VERSION & VERSION_CRITICAL_MASK))
        throw KdbxError::damaged(QStringLiteral("its parameters have an unknown version"));
    VariantDictionary dict;
    for (;;) {
        const std::uint8_t type = in.u8();
        // The end byte has no name or value after it, so it must be recognised before any length
        // is read.
        if (type == TypeEnd)
            break;
        const std::int32_t nameLength = in.i32();
        // Lengths are signed: the bytes FF FF FF FF arrive as -1 and are refused before take is
        // asked for them.
        if (nameLength < 0)
            throw KdbxError::damaged(QStringLiteral("a parameter's name has a negative length"));
        const QString name = QString::fromUtf8(in.take(nameLength));
        const std::int32_t valueLength = in.i32();
        if (valueLength < 0)
            throw KdbxError::damaged(QStringLiteral("a parameter has a negative length"));
        const QByteArrayView value = in.take(valueLength);
        // Checked before set, which would silently replace the earlier value.
        if (dict.contains(name))
            throw KdbxError::damaged(QStringLiteral("a parameter appears twice"));
        switch (type) {
        case TypeUInt32: dict.set(name, fixed<std::uint32_t>(value, "UInt32")); break;
        case TypeUInt64: dict.set(name, fixed<std::uint64_t>(value, "UInt64")); break;
        case TypeBool:
            if (value.size() != 1)
                throw KdbxError::damaged(QStringLiteral("a Bool parameter has the wrong size"));
            // Any nonzero byte counts as true, and serialize writes it back as 1.
            dict.set(name, value[0] != 0);
            break;
        case TypeInt32: dict.set(name, fixed<std::int32_t>(value, "Int32")); break;
        case TypeInt64: dict.set(name, fixed<std::int64_t>(value, "Int64")); break;
        case TypeString: dict.set(name, QString::fromUtf8(value)); break;
        // Copies the bytes, since the view points into the caller's data and the dictionary may
        // outlive it.
        case TypeBytes: dict.set(name, value.toByteArray()); break;
        default:
            throw KdbxError::damaged(QStringLiteral("a parameter has an unknown type"));
        }
    }
    if (!in.atEnd())
        throw KdbxError::damaged(QStringLiteral("its parameters run on past their end"));
    return dict;
}

// The pointer refers into the map: adding other names leaves it valid, but it must not outlive the
// dictionary, and a later set of the same name changes what it points to.
const VariantDictionary::Value *VariantDictionary::find(const QString &name) const
{
    const auto it = items_.find(name);
    return it == items_.end() ? nullptr : &it->second;
}

QByteArray VariantDictionary::serialize() const
{
    QByteArray out;
    append_le<std::uint16_t>(out, VERSION);
    for (const auto &[name, value] : items_) {
        QByteArray bytes;
        std::uint8_t type = TypeEnd;
        std::visit(
            [&](const auto &v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>) {
                    type = TypeBool;
                    bytes.append(v ? '\1' : '\0');
                } else if constexpr (std::is_same_v<T, QString>) {
                    type = TypeString;
                    bytes = v.toUtf8();
                } else if constexpr (std::is_same_v<T, QByteArray>) {
                    type = TypeBytes;
                    bytes = v;
                } else {
                    // Int64 is simply what remains of Value's alternatives, so a new alternative
                    // needs its own branch or it would be labelled Int64.
                    type = std::is_same_v<T, std::uint32_t>   ? TypeUInt32
                           : std::is_same_v<T, std::uint64_t> ? TypeUInt64
                           : std::is_same_v<T, std::int32_t>  ? TypeInt32
                                                              : TypeInt64;
                    append_le<T>(bytes, v);
                }
            },
            value);
        // The length counts UTF-8 bytes, not characters. A UInt32 named "ab" takes 15 bytes: 1 for
        // the type, 4 for the name length, 2 for the name, 4 for the value length and 4 for the
        // value.
        const QByteArray nameBytes = name.toUtf8();
        out.append(static_cast<char>(type));
        append_le<std::int32_t>(out, static_cast<std::int32_t>(nameBytes.size()));
        out.append(nameBytes);
        append_le<std::int32_t>(out, static_cast<std::int32_t>(bytes.size()));
        out.append(bytes);
    }
    out.append(static_cast<char>(TypeEnd));
    return out;
}

} // namespace kestrune::kdbx
