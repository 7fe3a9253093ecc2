/*
 * Builds random passwords and passphrases, picking each character or word with
 * secure_random_index. generate draws from the string that alphabet assembles for the same
 * switches, while passphrase draws from whatever list it is handed. word_list supplies the list
 * from the assets directory, read and filtered once per process. Unusable input gives an empty
 * string or list, not an error.
 */
#include "services/password_generator.h"

#include "core/config.h"
#include "services/secure_random.h"

#include <QFile>
#include <QSet>

#include <algorithm>

namespace kestrune::password_generator {

// Lower-case letters are in whatever the switches say; all three sets bring the 26 to 88, each
// character once, so none is favoured in a draw.
QString alphabet(bool use_symbols, bool use_numbers, bool use_caps, bool avoid_lookalikes)
{
    QString chars = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    if (use_caps)
        chars += QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    if (use_numbers)
        chars += QStringLiteral("0123456789");
    if (use_symbols)
        chars += QStringLiteral("!@#$%^&*()_+-=[]{}|;:,.<>?");
    if (avoid_lookalikes) {
        // Runs after every set is added, so look-alikes go from all of them.
        for (const QChar c : QLatin1String(LOOKALIKES))
            chars.remove(c);
    }
    return chars;
}

QString generate(int length, bool use_symbols, bool use_numbers, bool use_caps, bool avoid_lookalikes)
{
    if (length <= 0)
        return QString();
    const QString chars = alphabet(use_symbols, use_numbers, use_caps, avoid_lookalikes);
    QString out;
    out.reserve(length);
    for (int i = 0; i < length; ++i)
        out += chars.at(qsizetype(secure_random_index(std::uint32_t(chars.size()))));
    return out;
}

QStringList separators()
{
    return {QStringLiteral("-"), QStringLiteral(" "), QStringLiteral("."), QStringLiteral("_"), QStringLiteral(",")};
}

bool acceptable_word(const QString &word)
{
    if (word.size() < MIN_WORD_LENGTH || word.size() > MAX_WORD_LENGTH)
        return false;
    for (const QChar c : word) {
        if (c < QLatin1Char('a') || c > QLatin1Char('z'))
            return false;
    }
    return true;
}

QStringList read_word_list(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList words;
    QSet<QString> seen;
    while (!file.atEnd()) {
        // Latin-1 turns each byte into one character, so the bytes of a non-ASCII letter fail the
        // a-z test; trimming drops the line ending.
        const QString word = QString::fromLatin1(file.readLine()).trimmed();
        // A repeated word would be drawn more often than the others.
        if (acceptable_word(word) && !seen.contains(word)) {
            seen.insert(word);
            words.append(word);
        }
    }
    return words;
}

const QStringList &word_list()
{
    static const QStringList words = [] {
        QStringList list = read_word_list(config::paths().ASSETS_DIR + QStringLiteral("/wordlist.txt"));
        // A list that is too short is dropped whole, which makes passphrase return an empty
        // string.
        if (list.size() < MIN_LIST_SIZE)
            list.clear();
        return list;
    }();
    return words;
}

QString passphrase(const QStringList &words, int count, const QString &separator)
{
    if (count < MIN_WORDS || count > MAX_WORDS || words.isEmpty() || !separators().contains(separator))
        return QString();
    QStringList picked;
    picked.reserve(count);
    for (int i = 0; i < count; ++i)
        picked.append(words.at(qsizetype(secure_random_index(std::uint32_t(words.size())))));
    return picked.join(separator);
}

int starting_length(int current_length)
{
    // Raises a shorter length to the default and keeps a longer one up to MAX_LENGTH.
    return std::clamp(std::max(current_length, DEFAULT_LENGTH), MIN_LENGTH, MAX_LENGTH);
}

QVariantMap limits()
{
    // list_size loads the word list on first use; 0 means no passphrase can be made from it.
    return {{QStringLiteral("min_length"), MIN_LENGTH},
            {QStringLiteral("max_length"), MAX_LENGTH},
            {QStringLiteral("default_length"), DEFAULT_LENGTH},
            {QStringLiteral("min_words"), MIN_WORDS},
            {QStringLiteral("max_words"), MAX_WORDS},
            {QStringLiteral("separators"), separators()},
            {QStringLiteral("list_size"), int(word_list().size())}};
}

} // namespace kestrune::password_generator
