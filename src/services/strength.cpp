/*
 * Rates a password by the guesses it would take and words the result for display. estimate() and
 * estimate_utf8() both turn the password into capped code points and the user's details into a
 * ranked word list, then meet in estimate_code_points(). There the matches found in the password
 * give a guess count, and its logarithm and score supply the time, label and summary. The word
 * order matters throughout, because a word's place becomes its rank.
 */
#include "services/strength.h"

#include "core/secure_wipe.h"
#include "services/strength/feedback.h"
#include "services/strength/guesses.h"
#include "services/strength/matching.h"
#include "services/strength/zxcvbn_tables.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace kestrune::strength {

namespace {

// Parts of web addresses that say nothing about the user.
bool is_address_noise(const QString &word)
{
    // Compared exactly, so the word must already be in lower case, as dictionary_words() makes it.
    static const QStringList noise = {QStringLiteral("www"),   QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("com"),   QStringLiteral("org"),  QStringLiteral("net"),
                                      QStringLiteral("edu"),   QStringLiteral("gov")};
    return noise.contains(word);
}

// Code points of a password, wiped when dropped.
struct CodePoints {
    std::u32string text;
    // The full capacity is reserved at once and both append functions stop at full(), so the text
    // never moves to a larger buffer and leaves an unwiped copy behind.
    CodePoints() { text.reserve(MAX_SCORED_CHARS); }
    ~CodePoints() { secure_wipe(text.data(), text.capacity() * sizeof(char32_t)); }
    CodePoints(const CodePoints &) = delete;
    CodePoints &operator=(const CodePoints &) = delete;
    bool full() const { return text.size() >= std::size_t(MAX_SCORED_CHARS); }
};

void append_utf16(CodePoints &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size() && !out.full(); ++i) {
        const char16_t u = text[i].unicode();
        // A surrogate pair becomes one code point, and the extra ++i steps over its low half: D83D
        // DE00 gives U+1F600. A lone half becomes U+FFFD.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.text.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            out.text.push_back(QChar::isSurrogate(u) ? U'\uFFFD' : char32_t(u));
        }
    }
}

// Malformed UTF-8 gives U+FFFD for each byte that starts no character.
void append_utf8(CodePoints &out, QByteArrayView text)
{
    // char may be signed, and the range tests and shifts below need values from 0 to 255.
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    for (qsizetype i = 0; i < text.size() && !out.full();) {
        const unsigned char b = byte(i);
        // The lead byte tells how many bytes follow, and c starts with its payload bits. For E2 82
        // AC, extra is 2 and c goes 0x2, 0x82, 0x20AC. A byte that cannot lead gives -1, which
        // keeps good false, so least[] is never indexed with it.
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool good = extra >= 0 && i + extra < text.size();
        for (int k = 1; good && k <= extra; ++k) {
            good = (byte(i + k) & 0xC0) == 0x80;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // Refuses values written with more bytes than they need (C0 80 would give 0, below 0x80),
        // surrogates, and values past the end of Unicode.
        if (good && (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            good = false;
        if (good) {
            out.text.push_back(c);
            i += extra + 1;
        } else {
            out.text.push_back(U'\uFFFD');
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still read.
            i += 1;
        }
    }
}

// The user dictionary: each word at its place in the list (the last place
// when a word is given twice).
WordTrie user_dictionary(const std::vector<std::u32string> &words)
{
    std::map<std::u32string, std::uint32_t> ranks;
    // Ranks start at 1, and a repeat overwrites the earlier one: "ada", "bob", "ada" gives ada 3
    // and bob 2.
    for (std::size_t i = 0; i < words.size(); ++i)
        ranks[words[i]] = std::uint32_t(i + 1);
    std::vector<WordTrie::Word> entries;
    for (auto &[word, rank] : ranks)
        entries.push_back({word, rank, WordList::UserInputs});
    return WordTrie(std::move(entries));
}

int score_for_guesses(long double guesses)
{
    // Keeps a count that lands a hair above a power of ten, after a trip through log10 and back,
    // in the lower band: 1004 guesses still score 0, 1005 score 1.
    constexpr long double margin = 5;
    if (guesses < 1e3L + margin)
        return 0;
    if (guesses < 1e6L + margin)
        return 1;
    if (guesses < 1e8L + margin)
        return 2;
    if (guesses < 1e10L + margin)
        return 3;
    return 4;
}

QString crack_text_for(const QString &crack_time)
{
    return crack_time == QLatin1String("instantly") ? QStringLiteral("cracked instantly")
                                                    : QStringLiteral("cracked in %1").arg(crack_time);
}

Estimate estimate_code_points(std::u32string_view password, const std::vector<std::u32string> &words)
{
    const WordTrie user = user_dictionary(words);
    const Analysis analysis = minimum_guesses(password, find_matches(password, &user));
    Estimate result;
    // An empty password is set to one guess and score 0 here, whatever the analysis says.
    result.guesses_log10 = password.empty() ? 0.0 : double(std::log10(analysis.guesses));
    result.score = password.empty() ? 0 : score_for_guesses(analysis.guesses);
    result.crack_time = crack_time_for(result.guesses_log10);
    result.crack_text = crack_text_for(result.crack_time);
    result.label = label_for(result.score);
    result.summary = summary_for(result.score, result.guesses_log10);
    result.warning = warning_for(analysis, result.score);
    return result;
}

std::u32string code_points(QStringView text)
{
    std::u32string out;
    for (const char32_t c : text.toUcs4())
        out.push_back(c);
    return out;
}

} // namespace

int score_for(double guesses_log10)
{
    return score_for_guesses(std::pow(10.0L, (long double)guesses_log10));
}

QString label_for(int score)
{
    static const char *const labels[] = {"Very weak", "Weak", "Fair", "Good", "Strong"};
    // Clamped so that a score out of range cannot index past the array: -1 reads as "Very weak", 7
    // as "Strong".
    return QLatin1String(labels[std::clamp(score, 0, 4)]);
}

QString summary_for(int score, double guesses_log10)
{
    // A year here is 12 * 31 days, or 32140800 seconds, so the time appears from a guesses_log10
    // of about 17.51. At 12 the time is 100 seconds and the label stands alone.
    const double seconds = std::pow(10.0, guesses_log10) / GUESSES_PER_SECOND;
    if (seconds >= SHOWN_CRACK_TIME_FROM_SECONDS)
        return QStringLiteral("%1 · %2 to crack").arg(label_for(score), crack_time_for(guesses_log10));
    return label_for(score);
}

QString crack_time_for(double guesses_log10)
{
    const double seconds = std::pow(10.0, guesses_log10) / GUESSES_PER_SECOND;
    constexpr double minute = 60, hour = 60 * minute, century = 100 * SECONDS_PER_YEAR;
    // Written as a negation so that NaN also ends here.
    if (!(seconds >= 1))
        return QStringLiteral("instantly");
    // Returning here also keeps infinite or huge values away from llround().
    if (seconds >= century)
        return QStringLiteral("centuries");
    struct Unit { double seconds; const char *one; const char *many; };
    static const Unit units[] = {{SECONDS_PER_YEAR, "year", "years"}, {SECONDS_PER_MONTH, "month", "months"},
                                 {SECONDS_PER_DAY, "day", "days"},    {hour, "hour", "hours"},
                                 {minute, "minute", "minutes"},       {1, "second", "seconds"}};
    // Largest unit first, and the first that fits is used: 100 seconds is at least a minute, and
    // 100 / 60 rounds to "2 minutes"; 1e8 seconds gives "3 years".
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
        // The first occurrence keeps its place, so earlier inputs get the lower ranks.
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
        // A part that runs to the end of the input has no separator after it to trigger the flush.
        flush();
    }
    return words;
}

void prepare_in_background()
{
    // The returned lists are ignored; the calls matter for building them on first use.
    QThreadPool::globalInstance()->start([] {
        frequency_lists();
        keyboard_graphs();
    });
}

Estimate estimate_utf8(QByteArrayView password, const std::vector<QByteArray> &dictionary)
{
    CodePoints text;
    append_utf8(text, password);
    std::vector<std::u32string> words;
    // Words are taken as they come, neither trimmed, lowercased nor split, which is why the caller
    // must have run dictionary_words() and kept its order.
    for (const QByteArray &word : dictionary)
        words.push_back(code_points(QString::fromUtf8(word)));
    return estimate_code_points(text.text, words);
}

Estimate estimate(QStringView password, const QStringList &user_inputs)
{
    CodePoints text;
    append_utf16(text, password);
    std::vector<std::u32string> words;
    for (const QString &word : dictionary_words(user_inputs))
        words.push_back(code_points(word));
    return estimate_code_points(text.text, words);
}

} // namespace kestrune::strength
