#pragma once
// Password strength, estimated the way zxcvbn does (services/strength/):
// the number of guesses an attacker who knows common passwords, words,
// names, keyboard patterns, dates and the user's own details would need,
// turned into a score, a crack time and one plain warning. Characters are
// code points: one outside ASCII counts once, whatever its encoding.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace kestrune::strength {

// Only this many characters (code points) of a password are scored.
inline constexpr int MAX_SCORED_CHARS = 256;
// The offline attack the crack time is given for.
inline constexpr double GUESSES_PER_SECOND = 1e10;
// A master password scored below this is taken only once the user has
// confirmed it, seeing the warning and the crack time.
inline constexpr int CONFIRM_BELOW_SCORE = 3;

// Units of the crack time, as zxcvbn counts them.
inline constexpr double SECONDS_PER_DAY = 86400;
inline constexpr double SECONDS_PER_MONTH = 31 * SECONDS_PER_DAY;
inline constexpr double SECONDS_PER_YEAR = 12 * SECONDS_PER_MONTH;
// The crack time joins the meter's words once it is a year or more: a
// shorter time next to "Strong" (a score of 4 starts at one second) would
// read as a contradiction.
inline constexpr double SHOWN_CRACK_TIME_FROM_SECONDS = SECONDS_PER_YEAR;

struct Estimate {
    int score = 0;               // 0..4
    double guesses_log10 = 0.0;  // log10 of the guesses needed
    QString crack_time;          // "instantly", "3 minutes", "centuries"...
    QString crack_text;          // "cracked instantly", "cracked in 3 minutes"...
    QString label;               // the score in words: "Very weak" .. "Strong"
    QString summary;             // the meter's line: the label, and the crack time when it is long
    QString warning;             // one plain line, or empty
};

// Thread-safe: the lists and keyboard graphs are built once, on first use,
// and read-only after; nothing else keeps state. user_inputs (names, e-mail addresses, the
// service, its website) are zxcvbn's user dictionary: a password built from
// them counts as easy to guess. Copies of the password made here are wiped.
Estimate estimate(QStringView password, const QStringList &user_inputs = {});

// Builds the word lists and keyboard graphs (a fifth of a second) on a
// thread of Qt's global pool, so the meter's first estimate does not wait
// for them; an estimate made meanwhile waits only for the rest.
void prepare_in_background();

// The same for a password given as UTF-8, with the user dictionary already
// made by dictionary_words() and encoded as UTF-8 (for a caller that rates
// many passwords without converting them to QString).
Estimate estimate_utf8(QByteArrayView password, const std::vector<QByteArray> &dictionary);

// Score for log10(guesses): guesses below 10^3, 10^6, 10^8 and 10^10 (each
// plus 5, a margin for rounding) give 0, 1, 2, 3; more give 4.
int score_for(double guesses_log10);
// "Very weak", "Weak", "Fair", "Good", "Strong".
QString label_for(int score);
// The meter's line: the label, and from a year on the crack time
// ("Strong · centuries to crack").
QString summary_for(int score, double guesses_log10);
// The time GUESSES_PER_SECOND needs for 10^guesses_log10 guesses, in words.
QString crack_time_for(double guesses_log10);
// The words of user inputs as zxcvbn's user dictionary takes them: each
// input lowercased, and its parts of at least three letters or digits
// (so "Ada Lovelace" gives "ada lovelace", "ada", "lovelace").
QStringList dictionary_words(const QStringList &user_inputs);

} // namespace kestrune::strength
