// KeePass files: the key derivation beside libargon2 called directly with
// the same parameters; reading an n-entry KDBX 4 file (cheap key derivation)
// into the model beside its floor (the same decryption and unpacking, then
// a bare QXmlStreamReader walk that opens the protected values); writing
// it beside a floor that writes the same XML straight, packs and encrypts.
#include "bench_common.h"
#include "fixture.h"
#include "transfer/kdbx/block_streams.h"
#include "transfer/kdbx/gzip_codec.h"
#include "transfer/kdbx/inner_header.h"
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_reader.h"
#include "transfer/kdbx/kdbx_writer.h"
#include "transfer/kdbx/outer_header.h"
#include "transfer/kdbx/payload_cipher.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <argon2.h>

#include <map>

namespace bench {
namespace {

using namespace kestrune::kdbx;

const QString kPassword = QStringLiteral("bench-password");

// One pass and one lane over 1 MiB make the key derivation so light that the read and write times
// show the work on the content. The memory is given in bytes.
KdbxWriteOptions cheap()
{
    KdbxWriteOptions o;
    o.kdf.memory_bytes = 1024 * 1024;
    o.kdf.rounds = 1;
    o.kdf.lanes = 1;
    return o;
}

// Builds a model of n entries from generated credentials, with one group per folder name directly
// under the root. Entries whose folder is "No Folder" go into the root itself.
KdbxDatabase database(int n)
{
    KdbxDatabase db;
    db.name = QStringLiteral("Bench");
    db.root.uuid = QUuid::createUuid();
    db.root.name = QStringLiteral("Root");
    // Maps a folder to its index in root.groups and not to a pointer, because appending a group
    // can move the ones already there.
    std::map<QString, qsizetype> folders;
    for (int i = 0; i < n; ++i) {
        const QVariantMap c = credential_fields(i, 24001);
        const QString folder = c.value(QStringLiteral("folder")).toString();
        KdbxGroup *target = &db.root;
        if (folder != QLatin1String("No Folder")) {
            auto it = folders.find(folder);
            if (it == folders.end()) {
                KdbxGroup g;
                g.uuid = QUuid::createUuid();
                g.name = folder;
                db.root.groups.append(g);
                // The group was just appended, so its index is the new size less one: 0 for the
                // first folder.
                it = folders.emplace(folder, db.root.groups.size() - 1).first;
            }
            // Taken after any append of this round, so the pointer holds until the entry has been
            // added.
            target = &db.root.groups[it->second];
        }
        KdbxEntry e;
        e.uuid = QUuid::createUuid();
        e.set(QStringLiteral("Title"), c.value(QStringLiteral("service_name")).toString());
        e.set(QStringLiteral("UserName"), c.value(QStringLiteral("username")).toString());
        // The last argument marks the value as protected, so it passes through the inner stream
        // cipher on writing and reading. The other fields stay plain inside the XML.
        e.set(QStringLiteral("Password"), c.value(QStringLiteral("password")).toString(), true);
        e.set(QStringLiteral("URL"), c.value(QStringLiteral("website")).toString());
        e.set(QStringLiteral("Notes"), c.value(QStringLiteral("notes")).toString());
        e.created = e.modified = QDateTime::currentDateTimeUtc();
        target->entries.append(std::move(e));
    }
    return db;
}

// Writes the file for a given n once and keeps it, so BM_KdbxRead and its floor parse identical
// bytes. The returned reference stays valid, since a std::map does not move its elements when
// others are added.
const QByteArray &file(int n)
{
    static std::map<int, QByteArray> files;
    auto it = files.find(n);
    if (it == files.end())
        it = files.emplace(n, write_kdbx(database(n), kPassword, {}, cheap())).first;
    return it->second;
}

void BM_KdbxRead(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QByteArray &bytes = file(n);
    for (auto _ : state) {
        const KdbxFile f = read_kdbx(bytes, kPassword, {});
        // A reader that dropped entries would look faster, so the count is checked in each
        // iteration.
        if (f.database.entry_count() != n) {
            state.SkipWithError("the reader lost entries");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_KdbxReadFloor(benchmark::State &state)
{
    const int n = int(state.range(0));
    const QByteArray &bytes = file(n);
    for (auto _ : state) {
        const OuterHeader h = parse_outer_header(bytes);
        const KdfParameters kdf = kdf_from_dictionary(h.kdf_parameters);
        // The format hashes the SHA-256 values of the key parts together. With a password as the
        // single part, that is the SHA-256 of its SHA-256.
        QByteArray composite = QCryptographicHash::hash(QCryptographicHash::hash(kPassword.toUtf8(), QCryptographicHash::Sha256),
                                                        QCryptographicHash::Sha256);
        QByteArray transformed(32, '\0');
        // libargon2 takes the memory in KiB, so the file's byte count is divided: 1048576 becomes
        // 1024.
        argon2id_hash_raw(static_cast<uint32_t>(kdf.rounds), static_cast<uint32_t>(kdf.memory_bytes / 1024), kdf.lanes,
                          composite.constData(), 32, kdf.seed.constData(), static_cast<size_t>(kdf.seed.size()),
                          transformed.data(), 32);
        const SecretBytes base = hmac_base_key(h.master_seed, transformed);
        // In KDBX 4 the header is followed by its SHA-256 and its HMAC, 32 bytes each, so the
        // blocks start 64 bytes after it.
        const QByteArray encrypted = read_hmac_blocks(QByteArrayView(bytes).sliced(h.raw.size() + 64), base.bytes());
        // The payload key is the hash of master seed and transformed key joined in that order; the
        // block HMACs use the separate base key.
        const QByteArray key = QCryptographicHash::hash(h.master_seed + transformed, QCryptographicHash::Sha256);
        // Undoes the writer's steps in reverse: the content was packed first and encrypted second.
        const QByteArray plain = gunzip(decrypt_payload(h.cipher, key, h.encryption_iv, encrypted));
        const InnerHeader inner = parse_inner_header(plain);
        // One cipher stream runs through all protected values. They must be applied in document
        // order with none left out, or the later ones decrypt to garbage.
        InnerStream stream(inner.stream_id, inner.stream_key);
        QXmlStreamReader xml(plain.mid(inner.xml_offset));
        int entries = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == u"Entry") {
                ++entries;
            } else if (xml.name() == u"Value" && xml.attributes().hasAttribute(QLatin1String("Protected"))) {
                // readElementText() moves the reader on to the end tag, so the attribute has to be
                // tested before this call.
                QByteArray v = QByteArray::fromBase64(xml.readElementText().toLatin1());
                stream.apply(v);
                benchmark::DoNotOptimize(QString::fromUtf8(v));
            }
        }
        if (entries != n) {
            state.SkipWithError("the floor lost entries");
            break;
        }
    }
    // Reports entries per second, as the other read and write benchmarks do.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_KdbxWrite(benchmark::State &state)
{
    const int n = int(state.range(0));
    // The model is built once, outside the loop, so the time is that of writing it.
    const KdbxDatabase db = database(n);
    for (auto _ : state)
        benchmark::DoNotOptimize(write_kdbx(db, kPassword, {}, cheap()));
    state.SetItemsProcessed(state.iterations() * n);
}

// The same XML written straight from the model with no checks, packed,
// encrypted and put in HMAC blocks (the header work is negligible).
void BM_KdbxWriteFloor(benchmark::State &state)
{
    const int n = int(state.range(0));
    const KdbxDatabase db = database(n);
    // Fixed keys of the required lengths, 32 bytes for the cipher, 12 for its nonce and 64 for the
    // HMAC base, stand in place of a derivation, which this floor leaves out.
    const QByteArray key(32, 'k');
    const QByteArray iv(12, 'i');
    const QByteArray base(64, 'b');
    for (auto _ : state) {
        // The stream's position advances with each value, so a new one per iteration gives
        // identical output each time.
        InnerStream stream(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), QByteArray(64, 's'));
        QByteArray xml;
        {
            // The inner scope ends the writer and the buffer before xml is packed.
            QBuffer buffer(&xml);
            buffer.open(QIODevice::WriteOnly);
            QXmlStreamWriter w(&buffer);
            w.writeStartDocument();
            w.writeStartElement(QStringLiteral("KeePassFile"));
            w.writeStartElement(QStringLiteral("Root"));
            // A lambda cannot name itself, so it is handed to itself as self to descend into
            // subgroups. The written return type is needed, because the body calls itself before a
            // type could be deduced.
            const auto group = [&](const KdbxGroup &g, auto &&self) -> void {
                w.writeStartElement(QStringLiteral("Group"));
                w.writeTextElement(QStringLiteral("Name"), g.name);
                for (const KdbxEntry &e : g.entries) {
                    w.writeStartElement(QStringLiteral("Entry"));
                    w.writeTextElement(QStringLiteral("UUID"), QString::fromLatin1(e.uuid.toRfc4122().toBase64()));
                    for (const KdbxString &s : e.strings) {
                        w.writeStartElement(QStringLiteral("String"));
                        w.writeTextElement(QStringLiteral("Key"), s.key);
                        if (s.protect) {
                            QByteArray v = s.value.toUtf8();
                            // Encrypted at the moment of writing, so the order in the stream is
                            // the order in the document, which a reader depends on.
                            stream.apply(v);
                            w.writeTextElement(QStringLiteral("Value"), QString::fromLatin1(v.toBase64()));
                        } else {
                            w.writeTextElement(QStringLiteral("Value"), s.value);
                        }
                        w.writeEndElement();
                    }
                    w.writeEndElement();
                }
                for (const KdbxGroup &c : g.groups)
                    self(c, self);
                w.writeEndElement();
            };
            group(db.root, group);
            // Also closes Root and KeePassFile, which are still open here.
            w.writeEndDocument();
        }
        const QByteArray packed = gzip(xml);
        // Pack, encrypt, then cut into authenticated blocks. Encrypted data no longer compresses,
        // so the packing has to come first.
        benchmark::DoNotOptimize(write_hmac_blocks(encrypt_payload(cipher_chacha20(), key, iv, packed), base));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The default export cost with a constant 32-byte seed, so that benchmark and floor derive with
// identical parameters.
KdfParameters export_kdf()
{
    KdfParameters p = KdbxWriteOptions::default_export_kdf();
    p.seed = QByteArray(32, 's');
    return p;
}

void BM_KdbxKdf(benchmark::State &state)
{
    const KdfParameters p = export_kdf();
    const QByteArray composite(32, 'c');
    for (auto _ : state)
        benchmark::DoNotOptimize(derive_transformed_key(composite, p));
}

void BM_KdbxKdfFloor(benchmark::State &state)
{
    const KdfParameters p = export_kdf();
    const QByteArray composite(32, 'c');
    QByteArray out(32, '\0');
    for (auto _ : state) {
        // The seed length is written as 32 and must match the one set in export_kdf(). Memory is
        // again converted from bytes to KiB.
        argon2id_hash_raw(static_cast<uint32_t>(p.rounds), static_cast<uint32_t>(p.memory_bytes / 1024), p.lanes,
                          composite.constData(), 32, p.seed.constData(), 32, out.data(), 32);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

void register_kdbx_benchmarks(const Config &cfg)
{
    // These files have a size of their own, independent of the vault size in the config.
    const int n = cfg.smoke ? 200 : 10000;
    benchmark::RegisterBenchmark("BM_KdbxRead", BM_KdbxRead)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KdbxReadFloor", BM_KdbxReadFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KdbxWrite", BM_KdbxWrite)->Arg(n)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_KdbxWriteFloor", BM_KdbxWriteFloor)->Arg(n)->Unit(benchmark::kMillisecond);
    auto *kdf = benchmark::RegisterBenchmark("BM_KdbxKdf", BM_KdbxKdf)->Unit(benchmark::kMillisecond);
    auto *floor = benchmark::RegisterBenchmark("BM_KdbxKdfFloor", BM_KdbxKdfFloor)->Unit(benchmark::kMillisecond);
    // The derivations run at full export cost even in a smoke run, so they are held to one
    // iteration; the other four are already cheap with 200 entries.
    if (cfg.smoke) {
        kdf->Iterations(1);
        floor->Iterations(1);
    }
}

} // namespace bench
