/*
 * Guesses a web domain for an entry, and separately judges whether a host name or an address
 * belongs to the public internet. _resolve_domain prefers the domain in the website text, then the
 * brand table, and finally the cleaned name with ".com"; it does not check that the result is
 * public. For that, is_public_host_name first brings a name into the ASCII form given by ace_host
 * and then applies the private lists, while is_public_address works on numeric addresses. The
 * tables are built on first use and stay unchanged.
 */
#include "services/logo_domain.h"

#include <QHash>
#include <QHostAddress>
#include <QUrl>

namespace kestrune::logos {

QString cleaned_name(const QString &name)
{
    // Lower-casing comes first so that capitals survive the ASCII filter. Accented letters, spaces
    // and punctuation are dropped: "Café 24" becomes "caf24".
    const QString lower = name.toLower();
    QString out;
    out.reserve(lower.size());
    for (const QChar c : lower) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            out.append(c);
    }
    return out;
}

const QList<QPair<QString, QString>> &brand_dictionary()
{
    static const QList<QPair<QString, QString>> dict = [] {
        // Keys must be in the form cleaned_name produces, lower-case ASCII letters and digits, or
        // _resolve_domain can never match them.
        const char *const pairs[][2] = {
            {"google", "google.com"},       {"github", "github.com"},
            {"amazon", "amazon.com"},       {"apple", "apple.com"},
            {"facebook", "facebook.com"},   {"meta", "facebook.com"},
            {"linkedin", "linkedin.com"},   {"twitter", "twitter.com"},
            {"x", "twitter.com"},           {"netflix", "netflix.com"},
            {"spotify", "spotify.com"},     {"slack", "slack.com"},
            {"discord", "discord.com"},     {"dropbox", "dropbox.com"},
            {"microsoft", "microsoft.com"}, {"outlook", "outlook.com"},
            {"gmail", "google.com"},        {"adobe", "adobe.com"},
            {"figma", "figma.com"},         {"notion", "notion.so"},
            {"zoom", "zoom.us"},            {"reddit", "reddit.com"},
            {"paypal", "paypal.com"},       {"stripe", "stripe.com"},
            {"binance", "binance.com"},     {"coinbase", "coinbase.com"},
            {"openai", "openai.com"},       {"whatsapp", "whatsapp.com"},
            {"telegram", "telegram.org"},   {"signal", "signal.org"},
        };
        QList<QPair<QString, QString>> list;
        for (const auto &p : pairs)
            list.append({QString::fromLatin1(p[0]), QString::fromLatin1(p[1])});
        return list;
    }();
    return dict;
}

QString brand_domain(const QString &word)
{
    // A hash over the same pairs, so each look-up avoids walking the list. If a key appeared
    // twice, the later pair would win. An unknown word gives a null string, which _resolve_domain
    // takes as no brand.
    static const QHash<QString, QString> index = [] {
        QHash<QString, QString> h;
        for (const auto &p : brand_dictionary())
            h.insert(p.first, p.second);
        return h;
    }();
    return index.value(word);
}

namespace {

bool is_ascii_letter(QChar c)
{
    // QChar::isLetter would also accept letters of other scripts, which a URL scheme may not
    // contain.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool is_valid_scheme(QStringView scheme)
{
    if (scheme.isEmpty() || !is_ascii_letter(scheme.front()))
        return false;
    for (const QChar c : scheme) {
        const char16_t u = c.unicode();
        if (!(is_ascii_letter(c) || (u >= u'0' && u <= u'9') || u == u'+' || u == u'-' || u == u'.'))
            return false;
    }
    return true;
}

} // namespace

QString _extract_domain(const QString &url)
{
    // Surrounding white space and embedded tabs and line breaks are typing
    // noise, as browsers treat them.
    QString text = url.trimmed();
    text.remove(QLatin1Char('\t'));
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    if (text.isEmpty())
        return {};
    // A bare "example.com/login" gets a scheme so that the steps below can parse both forms alike.
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));

    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || !is_valid_scheme(QStringView(text).left(colon)))
        return {};
    if (QStringView(text).mid(colon + 1, 2) != QLatin1String("//"))
        return {};

    // Skips "://". The authority runs to the first slash, question mark or hash, or to the end of
    // the text if there is none.
    const qsizetype start = colon + 3;
    qsizetype end = text.size();
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
            end = i;
            break;
        }
    }
    QString authority = text.mid(start, end - start);

    // An unbalanced IPv6 bracket makes the whole text unusable as a URL.
    const bool open = authority.contains(QLatin1Char('['));
    const bool close = authority.contains(QLatin1Char(']'));
    if (open != close)
        return {};

    // The last '@' counts, because the part before the host may contain one itself: "a@b@host"
    // leaves "host".
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority.remove(0, at + 1);
    if (authority.startsWith(QLatin1String("www.")))
        authority.remove(0, 4);
    return authority;
}

QString _resolve_domain(const QString &name, const QString &website)
{
    // A website text that yields no domain is not an error; the name decides instead. "Gmail"
    // becomes "google.com" through the table, and "My Shop", which is not in it, becomes
    // "myshop.com".
    if (!website.isEmpty()) {
        const QString domain = _extract_domain(website);
        if (!domain.isEmpty())
            return domain;
    }
    const QString cleaned = cleaned_name(name);
    const QString brand = brand_domain(cleaned);
    if (!brand.isEmpty())
        return brand;
    return cleaned + QLatin1String(".com");
}

// Entries carry no leading dot; is_public_host_name adds it when comparing. They must be lower
// case, like the host they are compared with.
const QStringList &private_host_suffixes()
{
    // Private by custom, and the names reserved never to resolve publicly
    // (RFC 2606, RFC 6761, RFC 7686).
    static const QStringList suffixes = {
        QStringLiteral("local"),    QStringLiteral("lan"),      QStringLiteral("home"),
        QStringLiteral("internal"), QStringLiteral("intranet"), QStringLiteral("corp"),
        QStringLiteral("private"),  QStringLiteral("home.arpa"), QStringLiteral("localhost"),
        QStringLiteral("localdomain"), QStringLiteral("test"),  QStringLiteral("example"),
        QStringLiteral("invalid"),  QStringLiteral("onion"),
    };
    return suffixes;
}

const QStringList &private_host_names()
{
    // Full names whose last label is not on the suffix list. Names below them are refused as well.
    static const QStringList names = {QStringLiteral("fritz.box"), QStringLiteral("pi.hole")};
    return names;
}

namespace {

// Characters that show nothing or steer direction: a name holding one is
// not what it looks like.
bool is_invisible(char32_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0xAD || u == 0x34F || u == 0x61C || u == 0x115F
        || u == 0x1160 || (u >= 0x17B4 && u <= 0x17B5) || (u >= 0x180B && u <= 0x180F)
        || (u >= 0x200B && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2060 && u <= 0x206F)
        || u == 0x3164 || (u >= 0xFE00 && u <= 0xFE0F) || u == 0xFEFF || u == 0xFFA0 || (u >= 0xFFF0 && u <= 0xFFFB)
        || (u >= 0xE0000 && u <= 0xE0FFF);
}

} // namespace

// Gives the lower-case ASCII (punycode) form of a host, or an empty string for one that is
// refused. Invisible characters are looked for before normalisation, which could remove or change
// them.
QString ace_host(const QString &host)
{
    // Walks whole code points, not UTF-16 units; otherwise the range from 0xE0000 in is_invisible
    // would show up as surrogates and never match.
    for (const char32_t u : host.toUcs4()) {
        if (is_invisible(u) || u == U'\\' || QChar::isSpace(u))
            return {};
    }
    // Folds look-alike forms such as full-width letters into plain ones. It turns U+FF61 into
    // U+3002 but leaves U+3002 alone, so the dots are replaced after this step and before the
    // label checks.
    QString mapped = host.normalized(QString::NormalizationForm_KC);
    for (QChar &c : mapped) {
        if (c == QChar(0x3002) || c == QChar(0xFF0E) || c == QChar(0xFF61))
            c = QLatin1Char('.');
    }
    // NFKC may itself give a character refused above (a full-width reverse solidus).
    if (mapped.contains(QLatin1Char('\\')) || mapped.isEmpty())
        return {};
    // One trailing dot names the root; any other empty label is a mistake.
    QString labels = mapped;
    // "example.com." becomes "example.com", whereas "example.com.." still ends in a dot and is
    // refused below.
    if (labels.endsWith(QLatin1Char('.')))
        labels.chop(1);
    if (labels.isEmpty() || labels.startsWith(QLatin1Char('.')) || labels.endsWith(QLatin1Char('.'))
        || labels.contains(QLatin1String("..")))
        return {};
    const QByteArray ace = QUrl::toAce(labels, QUrl::AceTransitionalProcessing);
    if (ace.isEmpty())
        return {};
    // Colon and brackets pass here and are left to the caller; is_public_host_name refuses them.
    for (const char c : ace) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return {};
    }
    return QString::fromLatin1(ace).toLower();
}

bool is_public_host_name(const QString &host)
{
    // Checked as it will be looked up, so that no other spelling slips by.
    QString h = ace_host(host);
    // A colon is a port or an IPv6 address; brackets are IPv6 too.
    if (h.isEmpty() || h.contains(QLatin1Char(':')) || h.contains(QLatin1Char('['))
        || h.contains(QLatin1Char(']')))
        return false;
    // Every spelling of an IPv4 address that resolvers accept (127.1,
    // 2130706433, 0x7f.0.0.1) parses here.
    if (QHostAddress().setAddress(h))
        return false;
    const qsizetype last_dot = h.lastIndexOf(QLatin1Char('.'));
    if (last_dot < 0)
        return false;  // a single label such as "intranet" or "localhost"
    // No top-level domain begins with a digit; such a name is an address.
    if (last_dot + 1 < h.size() && h.at(last_dot + 1).isDigit())
        return false;
    // The added dot ties the match to whole labels: "nas.lan" is refused for "lan", but
    // "shop.mylan" is not.
    for (const QStringList *list : {&private_host_suffixes(), &private_host_names()}) {
        for (const QString &suffix : *list) {
            if (h == suffix || h.endsWith(QLatin1Char('.') + suffix))
                return false;
        }
    }
    return true;
}

bool is_public_address(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);  // also an IPv4-mapped IPv6 address
    if (mapped) {
        const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8)
                 || in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0000200, 24)
                 || in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24)
                 || in(0xE0000000, 4) || in(0xF0000000, 4));
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    // Bytes are in network order. The mask 0xE0 keeps the top three bits, so first bytes 0x20 to
    // 0x3F go on: 2a00:: passes this test, fe80:: gives 0xE0 and fails.
    const Q_IPV6ADDR a = address.toIPv6Address();
    // Only global unicast (2000::/3) leaves the machine's networks; within
    // it, the documentation and the 6to4/Teredo ranges that embed other
    // addresses are refused too.
    if ((a[0] & 0xE0) != 0x20)
        return false;
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8)
        return false;  // 2001:db8::/32
    if (a[0] == 0x20 && a[1] == 0x02)
        return false;  // 2002::/16
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x00 && a[3] == 0x00)
        return false;  // 2001::/32
    return !address.isLoopback() && !address.isLinkLocal() && !address.isUniqueLocalUnicast()
        && !address.isMulticast();
}

} // namespace kestrune::logos
