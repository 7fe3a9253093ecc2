// The logo domain rules on arbitrary names and website texts. The input is
// split at its first NUL byte into name and website (UTF-8, invalid bytes
// included). Checked: nothing crashes, the domain is never empty, the parts
// that the rules guarantee hold, and what counts as a public host name has
// no port, address brackets or private suffix.
#include "services/logo_domain.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    const QString name = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString website = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));

    const QString cleaned = kestrune::logos::cleaned_name(name);
    for (const QChar c : cleaned)
        check((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'));

    const QString host = kestrune::logos::_extract_domain(website);
    if (website.isEmpty())
        check(host.isEmpty());
    // The authority ends at the first '/', '?' or '#', and user information
    // ends at its last '@'.
    check(!host.contains(u'/') && !host.contains(u'?') && !host.contains(u'#') && !host.contains(u'@'));

    const QString domain = kestrune::logos::_resolve_domain(name, website);
    check(!domain.isEmpty());
    if (!host.isEmpty())
        check(domain == host);
    else if (const QString brand = kestrune::logos::brand_domain(cleaned); !brand.isEmpty())
        check(domain == brand);
    else
        check(domain == cleaned + QStringLiteral(".com"));
    // A domain that may go to the icon services names no port, no address
    // and no private-network suffix.
    if (kestrune::logos::is_public_host_name(domain)) {
        const QString lower = domain.toLower();
        check(!lower.contains(u':') && !lower.contains(u'[') && lower.contains(u'.'));
        check(!lower.endsWith(QStringLiteral(".local")) && !lower.endsWith(QStringLiteral(".localhost")));
    }
    // The same text typed with the scheme resolves alike (white space and
    // control characters are typing noise whose handling is the resolver's
    // own choice, so texts with them are left out here).
    bool plain = !website.isEmpty();
    for (const QChar c : website)
        plain = plain && c.unicode() > 0x20 && !c.isSpace();
    if (plain && !website.contains(QStringLiteral("://")))
        check(host == kestrune::logos::_extract_domain(QStringLiteral("http://") + website));
    return 0;
}
