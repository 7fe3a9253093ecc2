/*
 * Parses the decrypted XML into the model in one forward pass by recursive descent. Each read
 * method starts on an element's start tag and returns on its end tag, and an element the model has
 * no place for goes through skip(). The inner stream is shared state: each protected value takes
 * the next bytes of it, so elements must be consumed in document order even when their content is
 * dropped. XML errors only end the loops, which is why check() follows them. One-time password
 * strings are lifted out of an entry once it has been read whole.
 */
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/kdbx_xml.h"
#include "transfer/kdbx/secret_bytes.h"

#include <QTimeZone>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>

namespace kestrune::kdbx {

namespace {

// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr qint64 YEAR_ONE_TO_EPOCH = 62135596800LL;
// Groups nested deeper than this are a hostile file, not a database.
constexpr int MAX_GROUP_DEPTH = 256;

class Reader {
public:
    // fromRawData wraps the caller's bytes without copying them, so they and the stream must
    // outlive the reader.
    Reader(QByteArrayView xml, InnerStream &stream) : xml_(QByteArray::fromRawData(xml.data(), xml.size())), stream_(stream) {}

    KdbxDatabase read()
    {
        KdbxDatabase db;
        bool haveRoot = false;
        while (!xml_.atEnd()) {
            const auto token = xml_.readNext();
            // The DTD token arrives before the root element, so the file is refused before any
            // content is read.
            if (token == QXmlStreamReader::DTD)
                throw KdbxError::damaged(QStringLiteral("its XML declares a document type"));
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (xml_.name() != u"KeePassFile")
                fail("it has no KeePass document");
            while (xml_.readNextStartElement()) {
                if (xml_.name() == u"Meta") {
                    readMeta(db);
                } else if (xml_.name() == u"Root") {
                    readRoot(db, haveRoot);
                } else {
                    skip();
                }
            }
            // Reading stops after the root element's end; nothing behind it is looked at.
            break;
        }
        // Malformed XML also ends the loop early, so the parser's error is reported before the
        // less exact complaint about a missing root group.
        check();
        if (!haveRoot)
            fail("it has no root group");
        return db;
    }

private:
    [[noreturn]] void fail(const char *what)
    {
        throw KdbxError::damaged(QLatin1String(what));
    }

    void check()
    {
        if (xml_.hasError())
            throw KdbxError::damaged(QStringLiteral("its XML is malformed (%1, line %2)")
                                         .arg(xml_.errorString())
                                         .arg(xml_.lineNumber()));
    }

    // Works only while the parser stands on the start tag, as the attributes are gone once it
    // moves on. A missing attribute counts as not protected.
    bool isProtected() const { return xml_.attributes().value(QLatin1String("Protected")).compare(u"True", Qt::CaseInsensitive) == 0; }

    // The element's text; a protected value is opened with the stream.
    QString text()
    {
        // Has to be asked before readElementText, which moves the parser to the end tag.
        const bool prot = isProtected();
        QString t = xml_.readElementText(QXmlStreamReader::SkipChildElements);
        check();
        if (!prot)
            return t;
        QByteArray bytes = QByteArray::fromBase64(t.toLatin1());
        stream_.apply(bytes);
        QString value = QString::fromUtf8(bytes);
        wipe_bytes(bytes);
        return value;
    }

    // Skips an element but still draws the stream for any protected value
    // inside it, so that later values stay in step.
    void skip()
    {
        // Decrypting and discarding the text moves the stream on by the value's length. If a
        // skipped protected value has 10 bytes, the next one must start 10 bytes further along, or
        // it and all later ones turn to garbage.
        if (isProtected()) {
            text();
            return;
        }
        while (xml_.readNextStartElement())
            skip();
        check();
    }

    bool boolean() { return text().trimmed().compare(u"True", Qt::CaseInsensitive) == 0; }

    QUuid uuid()
    {
        const QByteArray bytes = QByteArray::fromBase64(text().trimmed().toLatin1());
        // An empty element gives a null UUID; any other length than 16 bytes is an error.
        if (bytes.isEmpty())
            return {};
        if (bytes.size() != 16)
            fail("a UUID is not 16 bytes");
        return QUuid::fromRfc4122(bytes);
    }

    QDateTime time()
    {
        const QString t = text().trimmed();
        if (t.isEmpty())
            return {};
        // Base64 has neither '-' nor ':' in its standard alphabet, so either character marks an
        // ISO 8601 time.
        if (t.contains(u'-') || t.contains(u':')) {
            QDateTime d = QDateTime::fromString(t, Qt::ISODate);
            if (!d.isValid())
                fail("a time is malformed");
            return d.toUTC();
        }
        const QByteArray bytes = QByteArray::fromBase64(t.toLatin1());
        if (bytes.size() != 8)
            fail("a time is malformed");
        const qint64 seconds = qFromLittleEndian<qint64>(bytes.constData());
        // Zero is the start of year 1 and the upper bound is the last second of year 9999. A
        // stored 62135596800 passes and becomes 1970-01-01T00:00:00Z after the subtraction below.
        if (seconds < 0 || seconds > YEAR_ONE_TO_EPOCH + 253402300799LL)
            fail("a time is out of range");
        return QDateTime::fromSecsSinceEpoch(seconds - YEAR_ONE_TO_EPOCH, Qt::UTC);
    }

    void readTimes(QDateTime &created, QDateTime &modified)
    {
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"CreationTime")
                created = time();
            else if (xml_.name() == u"LastModificationTime")
                modified = time();
            else
                skip();
        }
        check();
    }

    void readMeta(KdbxDatabase &db)
    {
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"DatabaseName")
                db.name = text();
            else if (xml_.name() == u"RecycleBinEnabled")
                db.recycle_bin_enabled = boolean();
            else if (xml_.name() == u"RecycleBinUUID")
                db.recycle_bin = uuid();
            else
                skip();  // binaries of 3.1 files draw the stream when protected
        }
        check();
    }

    void readRoot(KdbxDatabase &db, bool &haveRoot)
    {
        while (xml_.readNextStartElement()) {
            // Only the first group becomes the root. Later ones are skipped, still drawing the
            // stream.
            if (xml_.name() == u"Group" && !haveRoot) {
                readGroup(db.root, 0);
                haveRoot = true;
            } else {
                skip();
            }
        }
        check();
    }

    void readGroup(KdbxGroup &group, int depth)
    {
        // The root has depth 0, so depth 256 is accepted and 257 is refused. This bounds the
        // recursion of readGroup.
        if (depth > MAX_GROUP_DEPTH)
            fail("its groups are nested too deeply");
        while (xml_.readNextStartElement()) {
            const auto name = xml_.name();
            if (name == u"UUID") {
                group.uuid = uuid();
            } else if (name == u"Name") {
                group.name = text();
            } else if (name == u"Times") {
                readTimes(group.created, group.modified);
            } else if (name == u"Group") {
                // The child is appended first and filled in place. The recursive call only adds to
                // the child's own lists, so the reference from back() stays valid.
                group.groups.append(KdbxGroup{});
                readGroup(group.groups.back(), depth + 1);
            } else if (name == u"Entry") {
                group.entries.append(KdbxEntry{});
                readEntry(group.entries.back(), false);
            } else {
                skip();
            }
        }
        check();
    }

    void readString(KdbxEntry &entry)
    {
        QString key;
        QString value;
        bool prot = false;
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"Key") {
                key = text();
            } else if (xml_.name() == u"Value") {
                // Read before text() leaves the start tag. ProtectInMemory only sets the flag kept
                // with the string; Protected alone also makes text() decrypt the value.
                prot = isProtected() || xml_.attributes().value(QLatin1String("ProtectInMemory")).compare(u"True", Qt::CaseInsensitive) == 0;
                value = text();
            } else {
                skip();
            }
        }
        check();
        // A string without a key is dropped only here, after its value has been read and has drawn
        // from the stream.
        if (!key.isEmpty())
            entry.set(key, value, prot);
    }

    // Reads a current entry or, with inHistory set, an older version of one. A History element
    // inside an older version is skipped, so versions nest one level deep.
    void readEntry(KdbxEntry &entry, bool inHistory)
    {
        while (xml_.readNextStartElement()) {
            const auto name = xml_.name();
            if (name == u"UUID") {
                entry.uuid = uuid();
            } else if (name == u"Tags") {
                const QString tags = text();
                static const QRegularExpression separators(QStringLiteral("[;,]"));
                // Both separators are accepted and blank parts dropped: "work; home,,x" gives
                // work, home and x.
                for (const QString &tag : tags.split(separators, Qt::SkipEmptyParts)) {
                    const QString t = tag.trimmed();
                    if (!t.isEmpty())
                        entry.tags.append(t);
                }
            } else if (name == u"Times") {
                readTimes(entry.created, entry.modified);
            } else if (name == u"String") {
                readString(entry);
            } else if (name == u"Binary") {
                // Attachments are counted, not kept; skip() still draws the stream for a protected
                // one stored inline.
                ++entry.attachments;
                skip();
            } else if (name == u"History" && !inHistory) {
                while (xml_.readNextStartElement()) {
                    if (xml_.name() == u"Entry") {
                        entry.history.append(KdbxEntry{});
                        readEntry(entry.history.back(), true);
                    } else {
                        skip();
                    }
                }
                check();
            } else {
                skip();
            }
        }
        check();
        // Runs after the loop because the strings may come in any order, and the older form needs
        // several of them together.
        takeOtp(entry);
    }

    static void remove(KdbxEntry &entry, QStringView key)
    {
        entry.strings.removeIf([key](const KdbxString &s) { return s.key == key; });
    }

    static void takeOtp(KdbxEntry &entry)
    {
        // An "otp" string wins. In that case any "TOTP Seed" and "TOTP Settings" stay among the
        // ordinary strings. The value is copied out before remove() edits the list.
        if (const KdbxString *otp = entry.find(u"otp")) {
            entry.otp = otp->value.trimmed();
            remove(entry, u"otp");
            return;
        }
        if (const KdbxString *seed = entry.find(u"TOTP Seed")) {
            entry.otp = otpauth_from_legacy(seed->value, entry.value(u"TOTP Settings"), entry.value(TITLE),
                                            entry.value(USER_NAME));
            remove(entry, u"TOTP Seed");
            remove(entry, u"TOTP Settings");
        }
    }

    QXmlStreamReader xml_;
    InnerStream &stream_;
};

} // namespace

QString otpauth_from_legacy(const QString &seed, const QString &settings, const QString &title, const QString &user)
{
    const QString trimmed = seed.trimmed();
    if (trimmed.startsWith(u"otpauth://", Qt::CaseInsensitive))
        return trimmed;
    QString secret = trimmed;
    secret.remove(u' ');
    secret = secret.toUpper();
    int period = 30;
    QString digits = QStringLiteral("6");
    bool steam = false;
    const QStringList parts = settings.split(u';');
    if (!parts.isEmpty() && !parts[0].trimmed().isEmpty()) {
        // A period that is not a positive whole number leaves the default of 30.
        bool ok = false;
        const int p = parts[0].trimmed().toInt(&ok);
        if (ok && p > 0)
            period = p;
    }
    if (parts.size() > 1) {
        const QString d = parts[1].trimmed();
        if (d.compare(u"S", Qt::CaseInsensitive) == 0)
            steam = true;
        else if (!d.isEmpty())
            digits = d;
    }
    const QString label = user.isEmpty() ? title : title + u':' + user;
    QString uri = QStringLiteral("otpauth://totp/%1?secret=%2&period=%3&digits=%4")
                      .arg(QString::fromLatin1(QUrl::toPercentEncoding(label.isEmpty() ? QStringLiteral("KeePass") : label, ":@")),
                           QString::fromLatin1(QUrl::toPercentEncoding(secret)))
                      .arg(period)
                      .arg(steam ? QStringLiteral("5") : digits);
    // Settings "30;S" end up as period=30&digits=5&encoder=steam.
    if (steam)
        uri += QStringLiteral("&encoder=steam");
    if (!title.isEmpty())
        uri += QStringLiteral("&issuer=") + QString::fromLatin1(QUrl::toPercentEncoding(title));
    return uri;
}

KdbxDatabase read_kdbx_xml(QByteArrayView xml, InnerStream &stream)
{
    return Reader(xml, stream).read();
}

} // namespace kestrune::kdbx
