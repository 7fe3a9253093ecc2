#pragma once
// Random passwords with a choice of alphabet, and passphrases of whole words,
// drawn with secure_random. Pure apart from reading the word list once.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kestrune::password_generator {

// Characters that are easily mistaken for one another in many fonts.
inline constexpr const char *LOOKALIKES = "Il1O0";
// Random passwords: the lengths the generator offers, and where it starts.
inline constexpr int MIN_LENGTH = 8;
inline constexpr int MAX_LENGTH = 64;
inline constexpr int DEFAULT_LENGTH = 20;
// The length the generator starts at for a form whose password has
// current_length characters: never shorter than the default, so generating
// over a short password makes a strong one.
int starting_length(int current_length);
inline constexpr int MIN_WORDS = 4;
inline constexpr int MAX_WORDS = 10;
inline constexpr int MIN_WORD_LENGTH = 4;
inline constexpr int MAX_WORD_LENGTH = 8;
// A passphrase needs at least this many words to draw from (6^5, the size of
// a diceware list), or it is weaker than its word count suggests.
inline constexpr int MIN_LIST_SIZE = 7776;

// The alphabet of generateSecurePassword (lower case always, then upper case,
// digits, symbols), without the look-alikes when asked.
QString alphabet(bool use_symbols, bool use_numbers, bool use_caps, bool avoid_lookalikes);
// length characters, each drawn uniformly from the alphabet; "" for length <= 0.
QString generate(int length, bool use_symbols, bool use_numbers, bool use_caps, bool avoid_lookalikes);

// The separators a passphrase may use between its words.
QStringList separators();
// A word the list may hold: 4 to 8 of the letters a to z.
bool acceptable_word(const QString &word);
// The acceptable words of a list file, one a line, in file order, no repeats.
QStringList read_word_list(const QString &path);
// The words of <assets>/wordlist.txt, read on first use; empty when the file
// is missing or holds fewer than MIN_LIST_SIZE acceptable words.
const QStringList &word_list();
// count words drawn uniformly and independently from words, joined by
// separator; "" when count is outside MIN_WORDS..MAX_WORDS, the separator is
// not one of separators(), or words is empty.
QString passphrase(const QStringList &words, int count, const QString &separator);

// What the views offer: min_words, max_words, separators, list_size.
QVariantMap limits();

} // namespace kestrune::password_generator
