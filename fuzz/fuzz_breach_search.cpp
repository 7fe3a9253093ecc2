// The breach-list search on arbitrary file contents: opening, the
// whole-file check and look-ups either answer or throw BreachListError,
// never crash; and once the whole-file check has passed, every line's hash
// is found with its own count.
#include "fuzz_check.h"
#include "services/breach_list.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Every input is a file of its own: what the list remembers about a sound
// file is keyed by its path, size and modification time.
QString next_path()
{
    static int n = 0;
    return QStringLiteral("/tmp/kestrune-fuzz-breach-%1-%2.txt").arg(::getpid()).arg(++n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using kestrune::BreachList;
    using kestrune::BreachListError;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = next_path();
    {
        QFile f(path);
        CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } remove{path};

    BreachList::Digest probe{};
    for (std::size_t i = 0; i < probe.size() && i < size; ++i)
        probe[i] = data[i];
    try {
        BreachList list(path);
        try {
            (void)list.count(probe);
        } catch (const BreachListError &) {
        }
        try {
            CHECK(list.check_whole_file());
        } catch (const BreachListError &) {
            return 0;
        }
        // A sound list: each line is found with its count.
        for (QByteArray line : bytes.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            CHECK(line.size() > 41 && line[40] == ':');
            const QByteArray raw = QByteArray::fromHex(line.left(40));
            CHECK(raw.size() == 20);
            BreachList::Digest d{};
            for (int i = 0; i < 20; ++i)
                d[std::size_t(i)] = static_cast<unsigned char>(raw[i]);
            bool ok = false;
            const std::uint64_t count = line.mid(41).toULongLong(&ok);
            CHECK(ok && list.count(d) == count);
        }
    } catch (const BreachListError &) {
    }
    return 0;
}
