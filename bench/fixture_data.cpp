/*
 * Makes up repeatable credential records for benchmark vaults. credential_fields seeds a generator
 * of its own from the record's index, draws texts from the fixed lists through pick, and returns
 * them as a map that the vault builder hands to the storage manager. folder_name and
 * goes_to_recycle_bin are plain arithmetic on an index, so folders and deletions can be chosen
 * without any shared state.
 */
#include "fixture.h"

#include <QStringList>

namespace bench {
namespace {

// Service names as people type them: mixed case, brands, some with
// accents, Greek, Cyrillic or CJK.
const char *const kServices[] = {
    "GitHub", "gitlab", "Amazon", "PayPal", "netflix", "Spotify", "Dropbox", "slack",
    "Notion", "JIRA", "Google Workspace", "microsoft 365", "Apple ID", "steam", "Discord", "Zoom",
    "Café Crème", "Bäckerei Müller", "Zürich Versicherung", "Société Générale", "Øresund Bridge", "Škoda Connect",
    "Ärztekammer", "Ελληνικά Ταχυδρομεία", "Яндекс", "日本郵便", "Ωmega Bank", "mozilla", "Proton Mail", "DigitalOcean",
    "Hetzner", "cloudflare", "Stack Overflow", "reddit", "LinkedIn", "Twitch", "Figma", "Bitbucket",
};
const char *const kQualifiers[] = {"", " Work", " personal", " (old)", " Admin", " Family", " Test", " EU", " ÜBER", " 2"};
const char *const kNames[] = {"alice", "Bob", "chen.wei", "dmitri", "Élodie", "frank_o", "greta", "hiroshi",
                              "ines", "Jürgen", "kwame", "lena", "mateo", "Noor", "olga.k", "priya"};
const char *const kWords[] = {"recovery", "codes", "stored", "in", "the", "safe", "backup", "phone", "PIN",
                              "rotated", "quarterly", "shared", "with", "partner", "security", "question",
                              "answer", "zweiter", "Faktor", "aktiviert", "número", "de", "cliente", "réf.",
                              "契約", "番号", "ключ", "восстановления", "licence", "expires", "renew", "before"};
const char kPasswordChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()-_=+[]{};:,.<>?";

// N is deduced from the array, so a list can grow without a count to update. The distribution
// includes both ends, hence N - 1.
template <std::size_t N>
const char *pick(std::mt19937 &rng, const char *const (&list)[N])
{
    return list[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// Drops everything but ASCII letters and digits after lowering the case: "Café Crème" gives
// "cafcrme", and "Яндекс" alone leaves nothing, so it becomes "example".
QString ascii_host(const QString &service)
{
    QString host;
    for (QChar c : service.toLower())
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            host += c;
    return host.isEmpty() ? QStringLiteral("example") : host;
}

} // namespace

// k must not be negative, and kFolderCount must not exceed the length of this list.
QString folder_name(int k)
{
    static const char *const kFolders[] = {"Work", "Personal", "Finance", "Social", "Shopping", "Dev", "Reise", "Family"};
    return QString::fromUtf8(kFolders[k % kFolderCount]);
}

bool goes_to_recycle_bin(int i)
{
    // Picks 7, 40, 73 and so on, about 3% of the records.
    return i % 33 == 7;
}

QVariantMap credential_fields(int i, std::uint32_t seed)
{
    // The odd multiplier, wrapping at 32 bits, gives each index a different seed, so a record does
    // not depend on which others were made before it. Within a record the draws share rng: adding
    // or moving one changes the values drawn after it.
    std::mt19937 rng(seed ^ (static_cast<std::uint32_t>(i) * 2654435761u));
    std::uniform_int_distribution<int> pct(0, 99);

    const QString service = QString::fromUtf8(pick(rng, kServices)) + QString::fromUtf8(pick(rng, kQualifiers));
    const QString name = QString::fromUtf8(pick(rng, kNames));

    QString password;
    const int plen = std::uniform_int_distribution<int>(12, 24)(rng);
    // sizeof counts the terminating NUL, so the last usable index is sizeof - 2.
    for (int k = 0; k < plen; ++k)
        password += QLatin1Char(kPasswordChars[std::uniform_int_distribution<int>(0, sizeof kPasswordChars - 2)(rng)]);

    QString notes;
    if (pct(rng) < 50) {
        const int target = std::uniform_int_distribution<int>(40, 400)(rng);
        while (notes.size() < target) {
            if (!notes.isEmpty())
                notes += QLatin1Char(' ');
            notes += QString::fromUtf8(pick(rng, kWords));
        }
        // The last word may overshoot the target, so the cut makes the length exact, possibly in
        // the middle of a word.
        notes.truncate(target);
    }

    QVariantMap m;
    m.insert(QStringLiteral("service_name"), service);
    m.insert(QStringLiteral("username"), name + QString::number(i % 97));
    m.insert(QStringLiteral("email"), ascii_host(name) + QLatin1Char('@') + QStringLiteral("mail.example.net"));
    m.insert(QStringLiteral("website"), QStringLiteral("https://www.") + ascii_host(service) + QStringLiteral(".com"));
    m.insert(QStringLiteral("password"), password);
    m.insert(QStringLiteral("notes"), notes);
    const int f = pct(rng);
    // One draw decides both things: below 70 it also selects the folder by its remainder,
    // otherwise the record has none.
    m.insert(QStringLiteral("folder"), f < 70 ? folder_name(f % kFolderCount) : QStringLiteral("No Folder"));
    m.insert(QStringLiteral("favourite"), pct(rng) < 10);
    return m;
}

} // namespace bench
