// The encoded Argon2 string parser on arbitrary bytes: nothing crashes,
// what parses has the fields the form allows, and a string outside the
// verification bounds is refused without hashing (the fuzzer's time-out
// would catch a hash of a hostile cost).
#include "fuzz_check.h"
#include "services/password_hasher.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    namespace ph = kestrune::password_hasher;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ph::EncodedParameters> p = ph::parse_encoded(bytes);
    const QString encoded = QString::fromLatin1(bytes);
    if (!p) {
        CHECK(!ph::verify(QStringLiteral("x"), encoded));
        return 0;
    }
    CHECK(bytes.startsWith("$argon2"));
    CHECK(std::uint64_t(p->salt_len) * 4 / 3 <= std::uint64_t(bytes.size()));
    CHECK(std::uint64_t(p->tag_len) * 4 / 3 <= std::uint64_t(bytes.size()));
    const bool inside = ph::within_verify_bounds(*p);
    if (inside)
        CHECK(std::uint64_t(p->m_cost_kib) * p->t_cost <= ph::MAX_VERIFY_COST_KIB_PASSES);
    // Hash only what is inside and cheap; outside must answer false at once.
    if (!inside || (p->m_cost_kib <= 256 && p->t_cost <= 4 && p->parallelism <= 4)) {
        const bool ok = ph::verify(QStringLiteral("x"), encoded);
        if (!inside)
            CHECK(!ok);
    }
    return 0;
}
