// Whole KeePass files: those keepassxc-cli and pykeepass made (see
// scripts/make_kdbx_fixtures.py) read to the contents pykeepass reads from
// them, every refusal with its message, and files written here opened by
// both peers and read back unchanged.
#include "support/test_env.h"
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/kdbx_reader.h"
#include "transfer/kdbx/kdbx_writer.h"
#include "transfer/kdbx/kdbx_xml.h"
#include "transfer/kdbx/inner_header.h"
#include "transfer/kdbx/outer_header.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

using namespace kestrune;
using namespace kestrune::kdbx;

namespace {

// Opens the files written by these tests as well as the password-protected fixtures named in the
// refusal rows, so it has to match the password those fixtures were made with.
const QString FIXTURE_PASSWORD = QStringLiteral("fixture-pass");

QString fixture(const QString &name) { return test::data_file(QStringLiteral("kdbx/") + name); }
QByteArray read_fixture(const QString &name) { return test::read_file(fixture(name)); }

// Keyed by fixture file name. Each value holds the "password", the "key_file" (empty when there is
// none) and the "contents" that reads_peer_files() compares with.
QJsonObject expected_files()
{
    return QJsonDocument::fromJson(read_fixture(QStringLiteral("expected.json"))).object();
}

// Runs f and hands back the KdbxError it threw, or nullopt when it threw none. Only KdbxError is
// caught, so an exception of another type escapes and fails the test instead of passing as a
// refusal.
template <typename F> std::optional<KdbxError> error_of(F &&f)
{
    try {
        f();
    } catch (const KdbxError &e) {
        return e;
    }
    return std::nullopt;
}

// ISO text in UTC to whole seconds, such as 2020-01-02T03:04:05Z. An unset time gives an empty
// string, so it compares as text like the others.
QString time_text(const QDateTime &t) { return t.isValid() ? t.toUTC().toString(Qt::ISODate) : QString(); }

// Every group's path below the root ("Work/Email"), and the path of the group
// with the given uuid.
void walk(const KdbxGroup &g, const QString &path, QStringList &paths, QList<QPair<QString, const KdbxEntry *>> &entries,
          const QUuid &find, QString &found)
{
    // The list holds pointers into the tree, so the database must outlive it and must not be
    // changed while it is in use.
    for (const KdbxEntry &e : g.entries)
        entries.append({path, &e});
    for (const KdbxGroup &child : g.groups) {
        // The root is entered with an empty path and its own name is left out: a child "Work" gets
        // the path "Work", and its child "Email" gets "Work/Email". Entries directly in the root
        // keep the empty path.
        const QString p = path.isEmpty() ? child.name : path + u'/' + child.name;
        paths << p;
        // found stays as the caller set it when no group below the root has this uuid.
        if (child.uuid == find)
            found = p;
        walk(child, p, paths, entries, find, found);
    }
}

// The contents in the shape of the fixture script's dump (pykeepass's view).
QJsonObject dump(const KdbxFile &file)
{
    QStringList groups;
    QList<QPair<QString, const KdbxEntry *>> entries;
    QString bin;
    walk(file.database.root, QString(), groups, entries, file.database.recycle_bin, bin);
    // Group lists are compared as whole arrays, so the order of the tree must not matter.
    groups.sort();
    QList<QJsonObject> list;
    for (const auto &[path, e] : entries) {
        QJsonObject strings;
        QStringList protectedKeys;
        for (const KdbxString &s : e->strings) {
            // The five standard fields get keys of their own below, so only custom strings go
            // here, while protection is noted for both kinds. The GitHub entry of
            // sample_database() gives strings Email and Recovery, and protected Password and
            // Recovery.
            if (!is_standard_string(s.key))
                strings[s.key] = s.value;
            if (s.protect)
                protectedKeys << s.key;
        }
        QJsonArray tags;
        for (const QString &t : e->tags)
            tags.append(t);
        protectedKeys.sort();
        // The default QUuid text has braces around it, and the expected dump has none. Only the
        // number of history entries is dumped, not what they contain.
        QJsonObject o{{"uuid", e->uuid.toString(QUuid::WithoutBraces)},
                      {"group", path},
                      {"title", e->value(TITLE)},
                      {"username", e->value(USER_NAME)},
                      {"password", e->value(PASSWORD)},
                      {"url", e->value(URL)},
                      {"notes", e->value(NOTES)},
                      {"strings", strings},
                      {"protected", QJsonArray::fromStringList(protectedKeys)},
                      {"tags", tags},
                      {"created", time_text(e->created)},
                      {"modified", time_text(e->modified)},
                      {"history", e->history.size()},
                      {"attachments", e->attachments},
                      {"otp", e->otp}};
        list.append(o);
    }
    // Entries are compared by index, so both sides need one fixed order: group path, then uuid.
    // The newline sorts before a slash, so all entries of "Work" come before those of
    // "Work/Email".
    std::sort(list.begin(), list.end(), [](const QJsonObject &a, const QJsonObject &b) {
        const QString ka = a[QStringLiteral("group")].toString() + u'\n' + a[QStringLiteral("uuid")].toString();
        const QString kb = b[QStringLiteral("group")].toString() + u'\n' + b[QStringLiteral("uuid")].toString();
        return ka < kb;
    });
    QJsonArray sorted;
    for (const QJsonObject &o : list)
        sorted.append(o);
    // Major version 3 is reported as 3.1 whatever its minor number, and version 4 with its real
    // minor. A bin that is switched off is reported as an empty path even if its group exists.
    return {{"version", file.major == 3 ? QStringLiteral("3.1") : QStringLiteral("4.%1").arg(file.minor)},
            {"recycle_bin", file.database.recycle_bin_enabled ? bin : QString()},
            {"groups", QJsonArray::fromStringList(groups)},
            {"entries", sorted}};
}

// pykeepass keeps "otp" and the older TOTP pair as strings; the reader turns
// them into one otpauth:// URI.
QJsonObject as_read_here(QJsonObject expected)
{
    QJsonArray entries;
    for (const QJsonValue v : expected[QStringLiteral("entries")].toArray()) {
        QJsonObject e = v.toObject();
        QJsonObject strings = e[QStringLiteral("strings")].toObject();
        QString otp;
        // A string named "otp" wins, and the TOTP pair is looked at only when there is none. An
        // entry with neither keeps an empty otp, which must equal what dump() reports for it.
        if (strings.contains(QStringLiteral("otp"))) {
            // take() removes the key as it reads it, so the value moves from the custom strings to
            // the otp field instead of appearing in both.
            otp = strings.take(QStringLiteral("otp")).toString();
        } else if (strings.contains(QStringLiteral("TOTP Seed"))) {
            // A seed without "TOTP Settings" is allowed: take() then yields an undefined value,
            // whose toString() is an empty string.
            otp = otpauth_from_legacy(strings.take(QStringLiteral("TOTP Seed")).toString(),
                                      strings.take(QStringLiteral("TOTP Settings")).toString(),
                                      e[QStringLiteral("title")].toString(), e[QStringLiteral("username")].toString());
        }
        QJsonArray prot;
        // The names that were turned into the URI must leave the protected list too, or it would
        // name strings that dump() no longer has. The prefix with its space covers both "TOTP
        // Seed" and "TOTP Settings".
        for (const QJsonValue k : e[QStringLiteral("protected")].toArray()) {
            if (k.toString() != u"otp" && !k.toString().startsWith(u"TOTP "))
                prot.append(k);
        }
        // Qt's JSON objects are values, so e and strings are copies. Each has to be stored back
        // into its parent for the change to reach the result.
        e[QStringLiteral("strings")] = strings;
        e[QStringLiteral("protected")] = prot;
        e[QStringLiteral("otp")] = otp;
        entries.append(e);
    }
    expected[QStringLiteral("entries")] = entries;
    // dump() reports neither the cipher nor the key derivation, so these keys would have no
    // counterpart.
    expected.remove(QStringLiteral("cipher"));
    expected.remove(QStringLiteral("kdf"));
    return expected;
}

// Key derivation with 1 MiB of memory and 2 rounds, which keeps the tests fast because each write
// and each read of such a file derives the key again.
KdbxWriteOptions cheap_options(const QByteArray &cipher = {})
{
    KdbxWriteOptions o;
    o.cipher = cipher;
    o.kdf.memory_bytes = 1024 * 1024;
    o.kdf.rounds = 2;
    return o;
}

// A database with what the writer must carry.
KdbxDatabase sample_database()
{
    KdbxDatabase db;
    db.name = QStringLiteral("Exported");
    db.root.uuid = QUuid::createUuid();
    db.root.name = QStringLiteral("Root");
    KdbxGroup work;
    work.uuid = QUuid::createUuid();
    work.name = QStringLiteral("Work");
    KdbxGroup nested;
    nested.uuid = QUuid::createUuid();
    // Accented and Japanese letters in a group name test the text encoding, and the same name is
    // later part of the path given to keepassxc-cli.
    nested.name = QStringLiteral("Caf\u00e9 \u65e5\u672c");
    KdbxEntry e;
    e.uuid = QUuid::createUuid();
    e.set(QStringLiteral("Title"), QStringLiteral("GitHub"));
    e.set(QStringLiteral("UserName"), QStringLiteral("alice"));
    // Characters that XML must escape, quotes and a non-ASCII letter, in a value that is also
    // protected (the last argument).
    e.set(QStringLiteral("Password"), QStringLiteral("p\u00e4ss <&> \"word\""), true);
    e.set(QStringLiteral("URL"), QStringLiteral("https://github.com/"));
    e.set(QStringLiteral("Notes"), QStringLiteral("line one\nline two \u00e9"));
    e.set(QStringLiteral("Email"), QStringLiteral("alice@example.com"));
    e.set(QStringLiteral("Recovery"), QStringLiteral("RC-1"), true);
    e.otp = QStringLiteral("otpauth://totp/GitHub:alice?secret=JBFHX9CSUMMI2IFV&issuer=GitHub");
    e.tags = {QStringLiteral("Favorite")};
    e.created = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    e.modified = QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10), Qt::UTC);
    // Copied once the entry is otherwise complete, so the old version differs from the current one
    // only in its password and modification time. It must be taken before e.history is filled, or
    // the history would nest.
    KdbxEntry old = e;
    old.history.clear();
    old.set(QStringLiteral("Password"), QStringLiteral("older"), true);
    old.modified = QDateTime(QDate(2020, 5, 5), QTime(5, 5, 5), Qt::UTC);
    e.history = {old};
    // The lists take copies, so the tree is built from the inside out: an entry is finished before
    // it goes into its group, and a group before it goes into its parent. A later change to e
    // would not reach the database.
    nested.entries = {e};
    KdbxEntry plain;
    plain.uuid = QUuid::createUuid();
    plain.set(QStringLiteral("Title"), QStringLiteral("Plain"));
    plain.set(QStringLiteral("Password"), QStringLiteral("x"), true);
    plain.created = plain.modified = QDateTime(QDate(2022, 2, 2), QTime(2, 2, 2), Qt::UTC);
    work.entries = {plain};
    work.groups = {nested};
    db.root.groups = {work};
    return db;
}

// Searches the directories in PATH.
bool have(const QString &program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Runs a program to its end with input on its standard input and returns only its standard output.
// Errors go to the test log when the exit code is not zero, so they never mix with the text the
// tests parse.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input, int *exitCode = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.write(input);
    // Without the end of input, a program that reads until then would wait until the two-minute
    // limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(120000))
        qWarning() << program << "did not finish";
    if (exitCode)
        *exitCode = p.exitCode();
    const QByteArray err = p.readAllStandardError();
    if (p.exitCode() != 0)
        qWarning().noquote() << program << args << err;
    return p.readAllStandardOutput();
}

} // namespace

// Qt Test runs the slots in the order they are declared. A slot named with _data runs before its
// namesake and fills the table of rows, and the namesake is then called once for each row.
class TestKdbxFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads_peer_files_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QJsonObject>("expected");
        // Kept in a variable because the loop's iterators point into it.
        const QJsonObject all = expected_files();
        for (auto it = all.begin(); it != all.end(); ++it) {
            const QJsonObject o = it.value().toObject();
            // The reader refuses Twofish, so such a file has no contents to compare. refusals()
            // tests its message.
            if (it.key().startsWith(u"twofish"))
                continue;
            QTest::newRow(qPrintable(it.key())) << it.key() << o[QStringLiteral("password")].toString()
                                                << o[QStringLiteral("key_file")].toString()
                                                << o[QStringLiteral("contents")].toObject();
        }
    }

    void reads_peer_files()
    {
        QFETCH(QString, file);
        QFETCH(QString, password);
        QFETCH(QString, keyFile);
        QFETCH(QJsonObject, expected);
        const QByteArray bytes = read_fixture(file);
        // A row without a key file passes an empty byte array, not the result of reading a file
        // with an empty name.
        const KdbxFile read = read_kdbx(bytes, password, keyFile.isEmpty() ? QByteArray() : read_fixture(keyFile));
        // The format found from the raw bytes by kdbx_format() must agree with the one the full
        // read reports.
        QCOMPARE(read.format(), kdbx_format(bytes));
        QCOMPARE(read.format(), expected[QStringLiteral("version")].toString().startsWith(u'3') ? QStringLiteral("kdbx3")
                                                                                                : QStringLiteral("kdbx4"));
        const QJsonObject got = dump(read);
        const QJsonObject want = as_read_here(expected);
        const QJsonArray gotEntries = got[QStringLiteral("entries")].toArray();
        const QJsonArray wantEntries = want[QStringLiteral("entries")].toArray();
        // The sizes must match before the loop indexes both arrays with the same i.
        QCOMPARE(gotEntries.size(), wantEntries.size());
        for (int i = 0; i < wantEntries.size(); ++i) {
            const QJsonObject g = gotEntries[i].toObject();
            const QJsonObject w = wantEntries[i].toObject();
            // Going field by field lets a failure name the entry, the key and both values, where
            // comparing whole arrays would only say that they differ.
            for (auto it = w.begin(); it != w.end(); ++it)
                QVERIFY2(g[it.key()] == it.value(),
                         qPrintable(QStringLiteral("entry %1, %2: got %3, want %4")
                                        .arg(i)
                                        .arg(it.key(), QString::fromUtf8(QJsonDocument(QJsonArray{g[it.key()]}).toJson(QJsonDocument::Compact)),
                                             QString::fromUtf8(QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact)))));
        }
        QCOMPARE(got[QStringLiteral("groups")], want[QStringLiteral("groups")]);
        QCOMPARE(got[QStringLiteral("recycle_bin")], want[QStringLiteral("recycle_bin")]);
        QCOMPARE(got[QStringLiteral("version")], want[QStringLiteral("version")]);
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("keyFile");
        QTest::addColumn<QString>("message");
        // One message for every way the key can be wrong, including a missing half of a password
        // and key file pair, so it does not tell which half failed.
        const QString wrong = QStringLiteral("The password or key file is wrong");
        const QByteArray v4 = read_fixture(QStringLiteral("content-kdbx4-argon2id-chacha20.kdbx"));
        const QByteArray v4aes = read_fixture(QStringLiteral("content-kdbx4-argon2d-aes256.kdbx"));
        const QByteArray v3 = read_fixture(QStringLiteral("content-kdbx31.kdbx"));
        const QByteArray keyOnly = read_fixture(QStringLiteral("key-xml2-only.kdbx"));
        const QByteArray both = read_fixture(QStringLiteral("key-hex64-and-password.kdbx"));
        QTest::newRow("wrong password, 4") << v4 << QStringLiteral("nope") << QByteArray() << wrong;
        QTest::newRow("wrong password, 3.1") << v3 << QStringLiteral("nope") << QByteArray() << wrong;
        QTest::newRow("wrong key file") << keyOnly << QString() << read_fixture(QStringLiteral("key-binary32.key")) << wrong;
        QTest::newRow("password without its key file") << both << FIXTURE_PASSWORD << QByteArray() << wrong;
        QTest::newRow("key file without its password") << both << QString() << read_fixture(QStringLiteral("key-hex64.key")) << wrong;
        QTest::newRow("neither") << v4 << QString() << QByteArray() << wrong;
        // In a KDBX 4 file the header is followed by its 32-byte SHA-256 hash, a 32-byte HMAC, and
        // then the blocks. The offsets below count from here.
        const qsizetype headerEnd = parse_outer_header(v4).raw.size();
        QByteArray hmac = v4;
        // Offset 40 is 32 bytes of hash plus 8, so this is inside the HMAC. A wrong password also
        // makes the HMAC mismatch, yet those rows expect the message about the password, so the
        // reader has to tell the two cases apart.
        hmac[headerEnd + 40] = static_cast<char>(hmac[headerEnd + 40] ^ 0x20);
        QTest::newRow("flipped byte in the header HMAC") << hmac << FIXTURE_PASSWORD << QByteArray()
                                                         << QStringLiteral("The file is damaged: its header failed its check");
        QByteArray seed = v4;
        // The master seed is stored as it is in the header, so searching for its bytes gives its
        // place. Changing it leaves the header readable but no longer matching its hash.
        const qsizetype seedAt = v4.indexOf(parse_outer_header(v4).master_seed);
        seed[seedAt + 3] = static_cast<char>(seed[seedAt + 3] ^ 0x01);
        QTest::newRow("flipped byte in the header") << seed << FIXTURE_PASSWORD << QByteArray()
                                                    << QStringLiteral("The file is damaged: its header failed its check");
        QByteArray block = v4;
        // The first block starts after the hash and HMAC (64) with its own HMAC (32) and length
        // (4), so this is byte 10 of its data. Messages count blocks from 1.
        block[headerEnd + 64 + 36 + 10] = static_cast<char>(block[headerEnd + 64 + 36 + 10] ^ 0x01);
        QTest::newRow("flipped byte in a block") << block << FIXTURE_PASSWORD << QByteArray()
                                                 << QStringLiteral("The file is damaged: block 1 failed its check");
        QByteArray block3 = v3;
        block3[block3.size() - 40] = static_cast<char>(block3[block3.size() - 40] ^ 0x01);
        // An empty message means the exact text is not fixed: refusals() then only asks that it
        // begins with "The file is damaged".
        QTest::newRow("flipped byte at the end, 3.1") << block3 << FIXTURE_PASSWORD << QByteArray() << QString();
        // The block stream closes with an empty block of 36 bytes, so cutting 50 removes it and
        // also the last 14 bytes of the block before it.
        QTest::newRow("truncated, 4") << v4.first(v4.size() - 50) << FIXTURE_PASSWORD << QByteArray()
                                      << QStringLiteral("The file is damaged: it ends before its last block");
        QTest::newRow("truncated in the header") << v4.first(100) << FIXTURE_PASSWORD << QByteArray()
                                                 << QStringLiteral("The file is damaged: its header ends too early");
        // Losing 7 bytes leaves encrypted data that is no longer a whole number of 16-byte cipher
        // blocks. The 32 bytes cut in the next row are two whole blocks, so the length alone
        // cannot reveal it.
        QTest::newRow("truncated, 3.1") << v3.first(v3.size() - 7) << FIXTURE_PASSWORD << QByteArray()
                                        << QStringLiteral("The file is damaged: its encrypted data ends too early");
        QTest::newRow("truncated on a block, 3.1") << v3.first(v3.size() - 32) << FIXTURE_PASSWORD << QByteArray() << QString();
        QTest::newRow("truncated AES, 4") << v4aes.first(v4aes.size() - 50) << FIXTURE_PASSWORD << QByteArray()
                                          << QStringLiteral("The file is damaged: it ends before its last block");
        QTest::newRow("Twofish") << read_fixture(QStringLiteral("twofish.kdbx")) << FIXTURE_PASSWORD << QByteArray()
                                 << QStringLiteral("This KeePass file is encrypted with Twofish, which Kestrune cannot open. "
                                                   "Change its cipher to AES-256 or ChaCha20 in KeePass first");
        QTest::newRow("CSV renamed .kdbx") << QByteArray("title,username,password\nGitHub,alice,secret\n") << FIXTURE_PASSWORD
                                           << QByteArray() << QStringLiteral("This is not a KeePass file");
        QTest::newRow("empty") << QByteArray() << FIXTURE_PASSWORD << QByteArray() << QStringLiteral("This is not a KeePass file");
    }

    // Each is a KdbxError with its message (where given), never a crash or a
    // partial database.
    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, password);
        QFETCH(QByteArray, keyFile);
        QFETCH(QString, message);
        const auto e = error_of([&] { read_kdbx(bytes, password, keyFile); });
        // Must come before the uses of e below, since reading an empty optional is undefined.
        QVERIFY(e);
        if (!message.isEmpty())
            QCOMPARE(e->message(), message);
        else
            QVERIFY2(e->message().startsWith(QStringLiteral("The file is damaged")), qPrintable(e->message()));
    }

    // Cut at every length, a file is refused without a crash.
    void every_truncation_is_refused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("4") << QStringLiteral("key-xml1-and-password.kdbx");
        QTest::newRow("3.1") << QStringLiteral("content-kdbx31.kdbx");
    }

    void every_truncation_is_refused()
    {
        QFETCH(QString, file);
        const QByteArray bytes = read_fixture(file);
        // The "key-" file needs its key file as well as the password. With the right keys, the
        // cuts past the header are refused for the missing data and not for a wrong key.
        const QByteArray key = file.startsWith(u"key-") ? read_fixture(QStringLiteral("key-xml1.keyx")) : QByteArray();
        const qsizetype headerEnd = parse_outer_header(bytes).raw.size();
        // Header cuts are cheap (no key derivation); past it, a sample.
        for (qsizetype n = 0; n < bytes.size(); n += n < headerEnd ? 1 : 97)
            QVERIFY2(error_of([&] { read_kdbx(bytes.first(n), FIXTURE_PASSWORD, key); }), qPrintable(QString::number(n)));
    }

    void inflated_size_is_limited()
    {
        // The payload is put together by hand, an inner header followed by bare XML, so that its
        // size can be chosen freely.
        QByteArray payload = serialize_inner_header(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), QByteArray(64, 'k'));
        payload += "<KeePassFile><Root><Group><Name>";
        payload += QByteArray(4 * 1024 * 1024, 'A');
        payload += "</Name></Group></Root></KeePassFile>";
        const QByteArray file = write_kdbx_payload(payload, FIXTURE_PASSWORD, {}, cheap_options());
        // Four MiB of one letter compress to under 64 KiB. A check of the file's own size could
        // therefore not catch it, and the limit has to apply to the inflated data.
        QVERIFY(file.size() < 64 * 1024);
        KdbxReadOptions limited;
        limited.max_inflated = 1024 * 1024;
        const auto e = error_of([&] { read_kdbx(file, FIXTURE_PASSWORD, {}, limited); });
        QVERIFY(e);
        QCOMPARE(e->kind(), KdbxError::Kind::TooLarge);
        // The same file opens with the default options, which shows that the lowered limit alone
        // caused the refusal.
        QCOMPARE(read_kdbx(file, FIXTURE_PASSWORD, {}).database.root.name.size(), 4 * 1024 * 1024);
    }

    void writes_what_it_reads_data()
    {
        QTest::addColumn<QByteArray>("cipher");
        QTest::addColumn<bool>("withKeyFile");
        QTest::newRow("ChaCha20, password") << cipher_chacha20() << false;
        QTest::newRow("AES-256, password and key file") << cipher_aes256() << true;
    }

    void writes_what_it_reads()
    {
        QFETCH(QByteArray, cipher);
        QFETCH(bool, withKeyFile);
        const QByteArray keyFile = withKeyFile ? read_fixture(QStringLiteral("key-xml2.keyx")) : QByteArray();
        const KdbxDatabase db = sample_database();
        const QByteArray bytes = write_kdbx(db, FIXTURE_PASSWORD, keyFile, cheap_options(cipher));
        const KdbxFile back = read_kdbx(bytes, FIXTURE_PASSWORD, keyFile);
        QCOMPARE(back.format(), QStringLiteral("kdbx4"));
        // Reads the cipher from the written header, since a file in another cipher would still
        // read back with the same contents.
        QCOMPARE(parse_outer_header(bytes).cipher, cipher);
        QCOMPARE(back.database.name, db.name);
        QCOMPARE(back.database.root.groups.size(), 1);
        const KdbxGroup &work = back.database.root.groups[0];
        QCOMPARE(work.name, QStringLiteral("Work"));
        QCOMPARE(work.groups[0].name, db.root.groups[0].groups[0].name);
        const KdbxEntry &want = db.root.groups[0].groups[0].entries[0];
        const KdbxEntry &got = work.groups[0].entries[0];
        QCOMPARE(got.uuid, want.uuid);
        // Together with the loop over the wanted keys, the equal count shows that nothing was
        // added either.
        QCOMPARE(got.strings.size(), want.strings.size());
        for (const KdbxString &s : want.strings) {
            QVERIFY2(got.find(s.key), qPrintable(s.key));
            QCOMPARE(got.value(s.key), s.value);
            // Protection is a flag apart from the value, so a writer that lost it would still pass
            // the comparison of values.
            QCOMPARE(got.find(s.key)->protect, s.protect);
        }
        QCOMPARE(got.otp, want.otp);
        QCOMPARE(got.tags, want.tags);
        QCOMPARE(got.created, want.created);
        QCOMPARE(got.modified, want.modified);
        QCOMPARE(got.history.size(), 1);
        // The older password shows that the history entry carries its own strings and not those of
        // the current entry.
        QCOMPARE(got.history[0].value(PASSWORD), QStringLiteral("older"));
        QCOMPARE(got.history[0].modified, want.history[0].modified);
    }

    // keepassxc-cli lists and shows what was written; pykeepass reads every
    // field the same.
    void peers_open_written_files()
    {
        if (!have(QStringLiteral("keepassxc-cli")) || !QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("keepassxc-cli or Debian's python3 is missing (scripts/debian-test-packages.txt)");
        const QString dir = test::make_temp_dir(QStringLiteral("kdbx"));
        const QString path = dir + QStringLiteral("/export.kdbx");
        const KdbxDatabase db = sample_database();
        {
            // The inner scope closes the file, and so writes out its buffer, before another
            // program opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(write_kdbx(db, FIXTURE_PASSWORD, {}, cheap_options()));
        }
        int rc = -1;
        // Both peers need the password, but only keepassxc-cli reads it from standard input, as
        // one line. The Python script gets it as an argument.
        const QByteArray input = FIXTURE_PASSWORD.toUtf8() + '\n';
        const QString listing = QString::fromUtf8(run(QStringLiteral("keepassxc-cli"), {QStringLiteral("ls"), QStringLiteral("-q"), QStringLiteral("-R"), path}, input, &rc));
        QCOMPARE(rc, 0);
        QVERIFY2(listing.contains(QStringLiteral("Work/")) && listing.contains(QStringLiteral("Caf\u00e9 \u65e5\u672c/"))
                     && listing.contains(QStringLiteral("GitHub")) && listing.contains(QStringLiteral("Plain")),
                 qPrintable(listing));
        const QString entryPath = QStringLiteral("Work/Caf\u00e9 \u65e5\u672c/GitHub");
        // Protected values are masked unless -s is given, and the password and Recovery are
        // compared in clear below.
        const QString shown = QString::fromUtf8(run(QStringLiteral("keepassxc-cli"), {QStringLiteral("show"), QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("--all"), path, entryPath}, input, &rc));
        QCOMPARE(rc, 0);
        const KdbxEntry &want = db.root.groups[0].groups[0].entries[0];
        for (const QString &line : QStringList{QStringLiteral("Title: GitHub"), QStringLiteral("UserName: alice"),
                                    QStringLiteral("Password: ") + want.value(PASSWORD), QStringLiteral("URL: https://github.com/"),
                                    QStringLiteral("Notes: line one\nline two \u00e9"), QStringLiteral("Email: alice@example.com"),
                                    QStringLiteral("Recovery: RC-1")})
            QVERIFY2(shown.contains(line), qPrintable(line + QStringLiteral(" in\n") + shown));
        // Asks for the attribute by its name, so this shows that the URI is stored in a string
        // called "otp", where KeePassXC looks for it. trimmed() drops the line end the tool
        // prints.
        const QString totp = QString::fromUtf8(run(QStringLiteral("keepassxc-cli"), {QStringLiteral("show"), QStringLiteral("-q"), QStringLiteral("-a"), QStringLiteral("otp"), path, entryPath}, input, &rc));
        QCOMPARE(totp.trimmed(), want.otp);

        // Reuses the dump function of the fixture script, so the written file is seen exactly as
        // the fixtures were. With -c, sys.argv[0] is "-c" itself, so the script directory, the
        // file and the password are arguments 1 to 3.
        const QString script = QStringLiteral(
            "import json, sys\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "from make_kdbx_fixtures import dump\n"
            "print(json.dumps(dump(sys.argv[2], sys.argv[3], None)))\n");
        const QByteArray out = run(QStringLiteral("/usr/bin/python3"),
                                   {QStringLiteral("-c"), script, QStringLiteral(KESTRUNE_SOURCE_ROOT "/scripts"), path, FIXTURE_PASSWORD},
                                   {}, &rc);
        QCOMPARE(rc, 0);
        // The peer's view needs the same conversion as expected.json, because it too keeps "otp"
        // among the strings.
        const QJsonObject viaPeer = as_read_here(QJsonDocument::fromJson(out).object());
        const QJsonObject mine = dump(read_kdbx(test::read_file(path), FIXTURE_PASSWORD, {}));
        QCOMPARE(viaPeer[QStringLiteral("groups")], mine[QStringLiteral("groups")]);
        const QJsonArray a = viaPeer[QStringLiteral("entries")].toArray();
        const QJsonArray b = mine[QStringLiteral("entries")].toArray();
        // The two current entries, GitHub and Plain. The older GitHub version counts only in its
        // entry's "history".
        QCOMPARE(a.size(), 2);
        QCOMPARE(a.size(), b.size());
        for (int i = 0; i < a.size(); ++i) {
            const QJsonObject pa = a[i].toObject();
            for (auto it = pa.begin(); it != pa.end(); ++it)
                QVERIFY2(b[i].toObject()[it.key()] == it.value(), qPrintable(it.key()));
        }
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its generated moc code has to be included
// here after it or the program would not link.
KESTRUNE_TEST_MAIN(TestKdbxFiles)
#include "test_kdbx_files.moc"
