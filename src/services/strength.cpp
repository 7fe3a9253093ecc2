#include "services/strength.h"

#include "core/secure_wipe.h"

#include <QByteArray>
#include <QStringEncoder>

#include <zxcvbn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kestrune::strength {

namespace {

// Parts of web addresses that say nothing about the user.
bool is_address_noise(const QString &word)
{
    static const QStringList noise = {QStringLiteral("www"),   QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("com"),   QStringLiteral("org"),  QStringLiteral("net"),
                                      QStringLiteral("edu"),   QStringLiteral("gov")};
    return noise.contains(word);
}

// Frees zxcvbn's match list (which holds positions only, no text).
struct MatchList {
    ZxcMatch_t *head = nullptr;
    ~MatchList() { ZxcvbnFreeInfo(head); }
};

QString warning_for(const ZxcMatch_t *matches, int length)
{
    const auto kind = [](const ZxcMatch_t *m) { return int(m->Type) & ~int(MULTIPLE_MATCH); };
    const auto repeated = [](const ZxcMatch_t *m) { return (int(m->Type) & int(MULTIPLE_MATCH)) != 0; };

    // The user's own details weigh most: they are what an attacker tries first.
    for (const ZxcMatch_t *m = matches; m; m = m->Next) {
        if (kind(m) == USER_MATCH || kind(m) == USER_LEET_MATCH)
            return QStringLiteral("Names and e-mail addresses are easy to guess");
    }
    const ZxcMatch_t *longest = nullptr;
    for (const ZxcMatch_t *m = matches; m; m = m->Next) {
        if (kind(m) == BRUTE_MATCH || kind(m) == NON_MATCH || kind(m) == LONG_PWD_MATCH)
            continue;
        if (!longest || m->Length > longest->Length)
            longest = m;
    }
    if (!longest)
        return QStringLiteral("Short passwords are easy to guess");

    const int type = kind(longest);
    const bool dictionary = type == DICTIONARY_MATCH || type == DICT_LEET_MATCH;
    if (dictionary && !repeated(longest)) {
        if (longest->Length == length) {
            if (type == DICT_LEET_MATCH)
                return QStringLiteral("This is similar to a commonly used password");
            // A low rank in zxcvbn's lists: one of the passwords people pick
            // most; a rarer entry is a plain word.
            return longest->Entrpy < 10.0 ? QStringLiteral("This is a very common password")
                                          : QStringLiteral("A word by itself is easy to guess");
        }
        if (2 * longest->Length > length)
            return QStringLiteral("This is similar to a commonly used password");
    }
    if (repeated(longest) || type == REPEATS_MATCH)
        return QStringLiteral("Repeats like \"aaa\" or \"abcabc\" are easy to guess");
    switch (type) {
    case SEQUENCE_MATCH:
        return QStringLiteral("Sequences like abc or 6543 are easy to guess");
    case SPATIAL_MATCH:
        return QStringLiteral("Short keyboard patterns are easy to guess");
    case DATE_MATCH:
        return QStringLiteral("Dates are often easy to guess");
    case YEAR_MATCH:
        return QStringLiteral("Recent years are easy to guess");
    case DICT_LEET_MATCH:
        return QStringLiteral("Predictable substitutions like \"@\" for \"a\" do not help much");
    default:
        return QStringLiteral("Common words are easy to guess");
    }
}

} // namespace

int score_for(double guesses_log10)
{
    if (guesses_log10 < 3)
        return 0;
    if (guesses_log10 < 6)
        return 1;
    if (guesses_log10 < 8)
        return 2;
    if (guesses_log10 < 10)
        return 3;
    return 4;
}

QString crack_time_for(double guesses_log10)
{
    const double seconds = std::pow(10.0, guesses_log10) / GUESSES_PER_SECOND;
    constexpr double minute = 60, hour = 60 * minute, day = 24 * hour, month = 31 * day, year = 12 * month,
                     century = 100 * year;
    if (!(seconds >= 1))
        return QStringLiteral("instantly");
    if (seconds >= century)
        return QStringLiteral("centuries");
    struct Unit { double seconds; const char *one; const char *many; };
    static const Unit units[] = {{year, "year", "years"},  {month, "month", "months"}, {day, "day", "days"},
                                 {hour, "hour", "hours"},  {minute, "minute", "minutes"},
                                 {1, "second", "seconds"}};
    for (const Unit &unit : units) {
        if (seconds >= unit.seconds) {
            const auto n = static_cast<long long>(std::llround(seconds / unit.seconds));
            return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? unit.one : unit.many));
        }
    }
    return QStringLiteral("instantly");
}

QStringList dictionary_words(const QStringList &user_inputs)
{
    QStringList words;
    const auto add = [&](const QString &word) {
        if (!word.isEmpty() && !words.contains(word))
            words.append(word);
    };
    for (const QString &input : user_inputs) {
        const QString lower = input.trimmed().toLower();
        add(lower);
        QString part;
        const auto flush = [&] {
            if (part.size() >= 3 && !is_address_noise(part))
                add(part);
            part.clear();
        };
        for (const QChar c : lower) {
            if (c.isLetterOrNumber())
                part.append(c);
            else
                flush();
        }
        flush();
    }
    return words;
}

namespace {

// The bytes of the first max_code_points code points of UTF-8 text.
qsizetype cut_utf8_after_code_points(QByteArrayView utf8, int max_code_points)
{
    int n = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // Each byte that is not a continuation byte starts a code point.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n++ == max_code_points)
            return i;
    }
    return utf8.size();
}

} // namespace

Estimate estimate_utf8(QByteArrayView password, const std::vector<QByteArray> &dictionary)
{
    Estimate result;
    const QByteArrayView scored = password.first(cut_utf8_after_code_points(password, MAX_SCORED_CHARS));
    // zxcvbn takes NUL-terminated text: a copy on the stack, wiped below.
    char text[4 * MAX_SCORED_CHARS + 1];
    const qsizetype length = std::min<qsizetype>(scored.size(), qsizetype(sizeof text) - 1);
    std::memcpy(text, scored.data(), std::size_t(length));
    text[length] = '\0';

    std::vector<const char *> words;
    words.reserve(dictionary.size() + 1);
    for (const QByteArray &word : dictionary)
        words.push_back(word.constData());
    words.push_back(nullptr);

    double bits = 0;
    if (length > 0)
        bits = ZxcvbnMatch(text, words.data(), nullptr);
    result.guesses_log10 = std::max(0.0, bits) * std::log10(2.0);
    result.score = score_for(result.guesses_log10);
    result.crack_time = crack_time_for(result.guesses_log10);
    // A strong password needs no advice, even when part of it is a word;
    // only a weak one is matched again for the parts that make it weak.
    if (length > 0 && result.score <= 2) {
        MatchList matches;
        ZxcvbnMatch(text, words.data(), &matches.head);
        // zxcvbn stops at a NUL: the length it saw.
        result.warning = warning_for(matches.head, int(std::strlen(text)));
    }
    secure_wipe(text, sizeof text);
    return result;
}

Estimate estimate(QStringView password, const QStringList &user_inputs)
{
    // UTF-8 on the stack (at most 3 bytes per UTF-16 unit), wiped below;
    // units past the scored characters are left out.
    constexpr qsizetype max_units = 2 * MAX_SCORED_CHARS;
    char utf8[3 * max_units];
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    char *end = encoder.appendToBuffer(utf8, password.left(max_units));

    std::vector<QByteArray> dictionary;
    for (const QString &word : dictionary_words(user_inputs))
        dictionary.push_back(word.toUtf8());
    Estimate result = estimate_utf8(QByteArrayView(utf8, end - utf8), dictionary);
    secure_wipe(utf8, sizeof utf8);
    return result;
}

} // namespace kestrune::strength
