#pragma once
// The XML document inside a KeePass file, read with QXmlStreamReader (a
// document type declaration is refused, so no entity is ever defined) and
// written with QXmlStreamWriter. Protected values are base64 of the value
// XORed with the inner stream, in document order.
#include "transfer/kdbx/kdbx_model.h"

#include <QByteArray>
#include <QByteArrayView>

namespace kestrune::kdbx {

class InnerStream;

// Throws KdbxError (Damaged) for malformed XML, a DTD, a missing root
// group, a bad UUID or time. Reads the times of both versions (ISO 8601 and
// base64 seconds since year 1).
KdbxDatabase read_kdbx_xml(QByteArrayView xml, InnerStream &stream);

// KDBX 4 XML: times as base64 seconds; passwords, "otp" and strings marked
// protected are protected with the stream.
QByteArray write_kdbx_xml(const KdbxDatabase &db, InnerStream &stream);

// The one otpauth:// URI of KeePassXC's older "TOTP Seed"/"TOTP Settings"
// pair ("period;digits", or "period;S" for Steam codes).
QString otpauth_from_legacy(const QString &seed, const QString &settings, const QString &title,
                            const QString &user);

} // namespace kestrune::kdbx
