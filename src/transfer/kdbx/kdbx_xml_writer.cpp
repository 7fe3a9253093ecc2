/*
 * Writes the model as indented KeePass XML by walking it once: Meta, then the root group with its
 * entries and subgroups. Text goes from the XML writer through a buffer straight into the caller's
 * byte array. Protected values are masked at the moment they are written, so the order of the walk
 * is also the order in which the inner stream is used, and a reader going through the document
 * from the top stays in step. Moving elements about is harmless only if masking moves with them.
 */
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_xml.h"
#include "transfer/kdbx/secret_bytes.h"

#include <QBuffer>
#include <QXmlStreamWriter>
#include <QtEndian>

namespace kestrune::kdbx {

namespace {

constexpr qint64 YEAR_ONE_TO_EPOCH = 62135596800LL;

class Writer {
public:
    Writer(QByteArray &out, InnerStream &stream) : buffer_(&out), stream_(stream)
    {
        buffer_.open(QIODevice::WriteOnly);
        xml_.setDevice(&buffer_);
        xml_.setAutoFormatting(true);
        xml_.setAutoFormattingIndent(1);
    }

    void write(const KdbxDatabase &db)
    {
        xml_.writeStartDocument(QStringLiteral("1.0"), true);
        xml_.writeStartElement(QStringLiteral("KeePassFile"));
        xml_.writeStartElement(QStringLiteral("Meta"));
        xml_.writeTextElement(QStringLiteral("Generator"), QStringLiteral("Kestrune"));
        xml_.writeTextElement(QStringLiteral("DatabaseName"), db.name);
        // These flags are fixed text; which strings are really masked is decided in entry().
        xml_.writeStartElement(QStringLiteral("MemoryProtection"));
        xml_.writeTextElement(QStringLiteral("ProtectTitle"), QStringLiteral("False"));
        xml_.writeTextElement(QStringLiteral("ProtectUserName"), QStringLiteral("False"));
        xml_.writeTextElement(QStringLiteral("ProtectPassword"), QStringLiteral("True"));
        xml_.writeTextElement(QStringLiteral("ProtectURL"), QStringLiteral("False"));
        xml_.writeTextElement(QStringLiteral("ProtectNotes"), QStringLiteral("False"));
        xml_.writeEndElement();
        xml_.writeTextElement(QStringLiteral("RecycleBinEnabled"), db.recycle_bin_enabled ? QStringLiteral("True") : QStringLiteral("False"));
        uuid(QStringLiteral("RecycleBinUUID"), db.recycle_bin);
        xml_.writeEndElement();
        xml_.writeStartElement(QStringLiteral("Root"));
        group(db.root);
        xml_.writeEmptyElement(QStringLiteral("DeletedObjects"));
        xml_.writeEndElement();
        xml_.writeEndElement();
        xml_.writeEndDocument();
    }

private:
    // A null id is written as base64 of sixteen zero bytes, which the reader turns back into a
    // null UUID.
    void uuid(const QString &name, const QUuid &id)
    {
        xml_.writeTextElement(name, QString::fromLatin1(id.toRfc4122().toBase64()));
    }

    void time(const QString &name, const QDateTime &t)
    {
        // A missing time is replaced by the current one, so the element always holds a full 8-byte
        // value. 1970-01-01T00:00:00Z is stored as 62135596800, little-endian, then base64.
        const QDateTime when = t.isValid() ? t : QDateTime::currentDateTimeUtc();
        QByteArray bytes(8, Qt::Uninitialized);
        qToLittleEndian<qint64>(when.toSecsSinceEpoch() + YEAR_ONE_TO_EPOCH, bytes.data());
        xml_.writeTextElement(name, QString::fromLatin1(bytes.toBase64()));
    }

    void times(const QDateTime &created, const QDateTime &modified)
    {
        xml_.writeStartElement(QStringLiteral("Times"));
        time(QStringLiteral("CreationTime"), created);
        time(QStringLiteral("LastModificationTime"), modified);
        // Only two times are passed in, so the modification time stands in for the rest. With
        // Expires set to False, the expiry time has no effect.
        time(QStringLiteral("LastAccessTime"), modified);
        time(QStringLiteral("ExpiryTime"), modified);
        xml_.writeTextElement(QStringLiteral("Expires"), QStringLiteral("False"));
        xml_.writeTextElement(QStringLiteral("UsageCount"), QStringLiteral("0"));
        time(QStringLiteral("LocationChanged"), modified);
        xml_.writeEndElement();
    }

    void group(const KdbxGroup &g)
    {
        xml_.writeStartElement(QStringLiteral("Group"));
        uuid(QStringLiteral("UUID"), g.uuid.isNull() ? QUuid::createUuid() : g.uuid);
        xml_.writeTextElement(QStringLiteral("Name"), g.name);
        xml_.writeTextElement(QStringLiteral("IconID"), QStringLiteral("48"));
        times(g.created, g.modified);
        // An entry without an id gets a random one here rather than in entry(), because the same
        // id is handed on to its older versions. Entries come before subgroups, and the protected
        // values of both draw on one stream in that order.
        for (const KdbxEntry &e : g.entries)
            entry(e, e.uuid.isNull() ? QUuid::createUuid() : e.uuid, false);
        for (const KdbxGroup &child : g.groups)
            group(child);
        xml_.writeEndElement();
    }

    void string(const QString &key, const QString &value, bool protect)
    {
        xml_.writeStartElement(QStringLiteral("String"));
        xml_.writeTextElement(QStringLiteral("Key"), key);
        xml_.writeStartElement(QStringLiteral("Value"));
        if (protect) {
            // The attribute must be written while the start tag is still open, before any
            // characters.
            xml_.writeAttribute(QStringLiteral("Protected"), QStringLiteral("True"));
            QByteArray bytes = value.toUtf8();
            // Masks the UTF-8 bytes in place and moves the stream on by their count. Calling this
            // ahead of time, or for a value that is then not written, would put later values out
            // of step.
            stream_.apply(bytes);
            xml_.writeCharacters(QString::fromLatin1(bytes.toBase64()));
            wipe_bytes(bytes);
        } else {
            xml_.writeCharacters(value);
        }
        xml_.writeEndElement();
        xml_.writeEndElement();
    }

    // Older versions carry their entry's UUID.
    void entry(const KdbxEntry &e, const QUuid &id, bool inHistory)
    {
        xml_.writeStartElement(QStringLiteral("Entry"));
        uuid(QStringLiteral("UUID"), id);
        xml_.writeTextElement(QStringLiteral("IconID"), QStringLiteral("0"));
        xml_.writeTextElement(QStringLiteral("Tags"), e.tags.join(u';'));
        times(e.created, e.modified);
        for (const KdbxString &s : e.strings)
            string(s.key, s.value, s.protect || s.key == PASSWORD);
        // Puts back the "otp" string that the reader moves into its own field, always protected.
        if (!e.otp.isEmpty())
            string(QStringLiteral("otp"), e.otp, true);
        // Older versions are written without a history of their own, matching the single level the
        // reader accepts.
        if (!inHistory && !e.history.isEmpty()) {
            xml_.writeStartElement(QStringLiteral("History"));
            for (const KdbxEntry &old : e.history)
                entry(old, id, true);
            xml_.writeEndElement();
        }
        xml_.writeEndElement();
    }

    // Declared before xml_ so that it is destroyed after it; the XML writer holds a pointer to
    // this buffer.
    QBuffer buffer_;
    QXmlStreamWriter xml_;
    InnerStream &stream_;
};

} // namespace

QByteArray write_kdbx_xml(const KdbxDatabase &db, InnerStream &stream)
{
    QByteArray out;
    {
        // The inner scope ends the writer, and with it the buffer that points at out, before out
        // is returned.
        Writer writer(out, stream);
        writer.write(db);
    }
    return out;
}

} // namespace kestrune::kdbx
