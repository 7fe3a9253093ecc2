// The XML reader of KeePass files on arbitrary documents: every failure is a
// KdbxError, and whatever it reads, the writer writes and the reader reads
// back to the same groups and entries.
#include "transfer/kdbx/inner_stream.h"
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/kdbx_xml.h"

#include <cstdint>
#include <cstdlib>

using namespace kestrune::kdbx;

namespace {

const QByteArray KEY(64, 'k');

void same(const KdbxGroup &a, const KdbxGroup &b)
{
    if (a.name != b.name || a.entries.size() != b.entries.size() || a.groups.size() != b.groups.size())
        std::abort();
    for (qsizetype i = 0; i < a.entries.size(); ++i) {
        const KdbxEntry &x = a.entries[i];
        const KdbxEntry &y = b.entries[i];
        if (x.strings.size() != y.strings.size() || x.otp != y.otp || x.history.size() != y.history.size())
            std::abort();
        for (const KdbxString &s : x.strings) {
            if (y.value(s.key) != s.value)
                std::abort();
        }
    }
    for (qsizetype i = 0; i < a.groups.size(); ++i)
        same(a.groups[i], b.groups[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView xml(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    KdbxDatabase db;
    try {
        InnerStream stream(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), KEY);
        db = read_kdbx_xml(xml, stream);
    } catch (const KdbxError &) {
        return 0;
    }
    InnerStream out(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), KEY);
    const QByteArray written = write_kdbx_xml(db, out);
    InnerStream in(static_cast<std::uint32_t>(InnerStreamId::ChaCha20), KEY);
    same(db.root, read_kdbx_xml(written, in).root);
    return 0;
}
