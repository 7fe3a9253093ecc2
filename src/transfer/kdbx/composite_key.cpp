/*
 * Derives the 32-byte key that a password, a key file or both stand for. composite_key hashes the
 * parts that are present, password first, and gets the key file's part from key_file_key. That
 * tries the most specific form first: XML, then raw bytes, then hex digits, and last the hash of
 * the whole contents. Once a file is recognised as an XML key file, a fault in it throws and no
 * other form is tried.
 */
#include "transfer/kdbx/composite_key.h"

#include "transfer/kdbx/kdbx_error.h"

#include <QCryptographicHash>
#include <QXmlStreamReader>

#include <cctype>
#include <optional>

namespace kestrune::kdbx {

namespace {

QByteArray sha256(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

bool all_hex(QByteArrayView data)
{
    for (char c : data) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

KdbxError bad_key_file(const char *why)
{
    return KdbxError(KdbxError::Kind::Damaged,
                     QStringLiteral("The key file is damaged: %1").arg(QLatin1String(why)));
}

// The key of an XML key file; nothing when the file is not one (then the
// file is used by its hash, as any other file).
std::optional<QByteArray> xml_key(QByteArrayView contents)
{
    // fromRawData does not copy, so contents must stay valid while the reader is in use.
    QXmlStreamReader xml(QByteArray::fromRawData(contents.data(), contents.size()));
    if (!xml.readNextStartElement() || xml.name() != u"KeyFile")
        return std::nullopt;
    QString version;
    QString data;
    QString hash;
    bool inKey = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            throw bad_key_file("it declares a document type");
        if (token == QXmlStreamReader::StartElement) {
            if (xml.name() == u"Version") {
                version = xml.readElementText().trimmed();
            } else if (xml.name() == u"Key") {
                inKey = true;
            } else if (inKey && xml.name() == u"Data") {
                // The attributes are read first, because readElementText() moves the reader on to
                // the end of the element.
                hash = xml.attributes().value(QLatin1String("Hash")).toString();
                data = xml.readElementText();
            }
        } else if (token == QXmlStreamReader::EndElement && xml.name() == u"Key") {
            inKey = false;
        }
    }
    // The loop also ends on a parse error, so this test must come before version and data are
    // relied on.
    if (xml.hasError())
        throw bad_key_file("its XML is malformed");
    if (version.startsWith(u"1.")) {
        QByteArray key = QByteArray::fromBase64(data.trimmed().toLatin1());
        if (key.size() != 32)
            throw bad_key_file("its key is not 32 bytes");
        return key;
    }
    if (version.startsWith(u"2.")) {
        QByteArray hex = data.toLatin1();
        // The digits may be spaced or split over lines; whitespace goes before the count, as 64
        // digits make 32 bytes.
        hex.replace(' ', "").replace('\t', "").replace('\n', "").replace('\r', "");
        if (hex.size() != 64 || !all_hex(hex))
            throw bad_key_file("its key is not 64 hex digits");
        QByteArray key = QByteArray::fromHex(hex);
        const QByteArray expected = QByteArray::fromHex(hash.toLatin1());
        // The stated hash is the first 4 bytes of the key's SHA-256, written as 8 hex digits. A
        // mistyped key is thus reported as a damaged key file and not as a wrong key later.
        if (expected.size() != 4 || sha256(key).first(4) != expected)
            throw bad_key_file("its key does not match its hash");
        return key;
    }
    // Also reached when the file has no Version element, since version is then empty.
    throw bad_key_file("its version is unknown");
}

} // namespace

SecretBytes key_file_key(QByteArrayView contents)
{
    if (auto key = xml_key(contents))
        return SecretBytes(std::move(*key));
    // Tested by size before the fallback: 32 bytes are the key itself, 64 hex digits decode to it,
    // and a file of 33 bytes is hashed.
    if (contents.size() == 32)
        return SecretBytes(contents.toByteArray());
    if (contents.size() == 64 && all_hex(contents))
        return SecretBytes(QByteArray::fromHex(contents.toByteArray()));
    return SecretBytes(sha256(contents));
}

SecretBytes composite_key(const QString &password, const QByteArray &key_file_contents)
{
    // Without this check, having no credentials at all would still produce a key, the hash of
    // nothing.
    if (password.isEmpty() && key_file_contents.isEmpty())
        throw KdbxError::wrongKey();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An absent part is left out, not hashed as empty: a password alone gives SHA-256 over 32
    // bytes, both parts together over 64. Swapping the two would give a different key.
    if (!password.isEmpty()) {
        QByteArray utf8 = password.toUtf8();
        QByteArray part = sha256(utf8);
        hash.addData(part);
        wipe_bytes(utf8);
        wipe_bytes(part);
    }
    if (!key_file_contents.isEmpty()) {
        const SecretBytes part = key_file_key(key_file_contents);
        hash.addData(part.bytes());
    }
    return SecretBytes(hash.result());
}

} // namespace kestrune::kdbx
