#pragma once
// Pure domain rules of the logo resolver: which domain keys the logo of a
// credential, from its website or, failing that, its service name.
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kestrune::logos {

// Lower case (Unicode mapping), then only the ASCII letters a-z and digits 0-9
// are kept. Can be empty.
QString cleaned_name(const QString &name);

// The 30 brand words in their fixed order, each with its main web domain.
const QList<QPair<QString, QString>> &brand_dictionary();

// The domain of a brand word, or an empty string when the word is no key.
QString brand_domain(const QString &word);

// The host (with any port, without user information and without one leading
// lower-case "www.") of a website text; empty when the text gives none.
QString _extract_domain(const QString &url);

// The domain of a credential: from its website when that gives one, else the
// brand dictionary's value of its cleaned name, else the cleaned name + ".com".
// Never empty.
QString _resolve_domain(const QString &name, const QString &website);

// The suffixes of names that only mean something on a private network
// (".local", ".lan", ".home.arpa", ...), without their leading dot.
const QStringList &private_host_suffixes();

// Common names of home routers and appliances ("fritz.box", "pi.hole"):
// private like the suffixes, with everything under them.
const QStringList &private_host_names();

// A host as a resolver would look it up, in ASCII (IDNA/UTS #46 as browsers
// map it): NFKC (full-width letters become ASCII), the full-stop variants
// (U+3002, U+FF0E, U+FF61) become '.', then QUrl::toAce. Empty when the host
// does not map cleanly: invisible or control characters (soft hyphen,
// zero-width and direction marks), a backslash, white space, an empty label
// (".." or a leading dot), or a label toAce refuses.
QString ace_host(const QString &host);

// Whether a host (or a domain as _resolve_domain gives it) is a public DNS
// name that the icon services may be asked about: it maps cleanly
// (ace_host), is not an IP address literal in any spelling, has no port, at
// least two labels, and is neither one of the private suffixes or names nor
// under one. Letter case and one trailing dot do not matter.
bool is_public_host_name(const QString &host);

// Whether an address a name resolved to lies on the public internet: not
// loopback, private (RFC 1918), shared (100.64/10), link-local, unique-local,
// unspecified, multicast, broadcast or otherwise reserved, in IPv4, IPv6 or
// IPv4 mapped into IPv6.
bool is_public_address(const QHostAddress &address);

} // namespace kestrune::logos
