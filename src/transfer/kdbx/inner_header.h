#pragma once
// KDBX 4's inner header, at the start of the decrypted, unpacked payload:
// the inner stream's id and key, and the attachments' bytes (binaries),
// up to an end field; the XML follows it.
#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace kestrune::kdbx {

struct InnerHeader {
    std::uint32_t stream_id = 0;
    QByteArray stream_key;
    int binaries = 0;       // attachments are counted, not kept
    qsizetype xml_offset = 0;
};

// Throws KdbxError (Damaged) for a short, unknown or missing field.
InnerHeader parse_inner_header(QByteArrayView payload);
QByteArray serialize_inner_header(std::uint32_t stream_id, const QByteArray &stream_key);

} // namespace kestrune::kdbx
