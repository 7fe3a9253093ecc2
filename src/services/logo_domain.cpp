#include "services/logo_domain.h"

#include <QHash>
#include <QHostAddress>

namespace kestrune::logos {

QString cleaned_name(const QString &name)
{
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
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));

    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || !is_valid_scheme(QStringView(text).left(colon)))
        return {};
    if (QStringView(text).mid(colon + 1, 2) != QLatin1String("//"))
        return {};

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

    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority.remove(0, at + 1);
    if (authority.startsWith(QLatin1String("www.")))
        authority.remove(0, 4);
    return authority;
}

QString _resolve_domain(const QString &name, const QString &website)
{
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

const QStringList &private_host_suffixes()
{
    static const QStringList suffixes = {
        QStringLiteral("local"),    QStringLiteral("lan"),      QStringLiteral("home"),
        QStringLiteral("internal"), QStringLiteral("intranet"), QStringLiteral("corp"),
        QStringLiteral("private"),  QStringLiteral("home.arpa"), QStringLiteral("localhost"),
    };
    return suffixes;
}

bool is_public_host_name(const QString &host)
{
    QString h = host.toLower();
    if (h.endsWith(QLatin1Char('.')))
        h.chop(1);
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
    for (const QString &suffix : private_host_suffixes()) {
        if (h == suffix || h.endsWith(QLatin1Char('.') + suffix))
            return false;
    }
    return true;
}

} // namespace kestrune::logos
