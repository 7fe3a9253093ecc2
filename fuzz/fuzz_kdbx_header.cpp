// A KeePass file's outer header (with its variant dictionaries) and the key
// derivation parameters read from it, on arbitrary bytes: every failure is a
// KdbxError, a header that parses lies inside the input, and its KDBX 4
// parameters survive a write and a second read unchanged.
#include "transfer/kdbx/kdbx_error.h"
#include "transfer/kdbx/kdbx_kdf.h"
#include "transfer/kdbx/outer_header.h"
#include "transfer/kdbx/variant_dictionary.h"

#include <cstdint>
#include <cstdlib>

using namespace kestrune::kdbx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const OuterHeader h = parse_outer_header(bytes);
        if (h.raw.size() > bytes.size() || h.raw != bytes.first(h.raw.size()))
            std::abort();
        if (h.major == 4) {
            const VariantDictionary again = VariantDictionary::parse(h.kdf_parameters.serialize());
            if (again.items() != h.kdf_parameters.items())
                std::abort();
            kdf_from_dictionary(h.kdf_parameters);  // checked, never run
        }
    } catch (const KdbxError &) {
    }
    // The dictionary alone, from the same bytes.
    try {
        VariantDictionary::parse(bytes);
    } catch (const KdbxError &) {
    }
    return 0;
}
