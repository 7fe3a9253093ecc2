/*
 * Turns the analysis of a weak password into one sentence for the user. warning_for picks the
 * longest part of the sequence and maps its pattern to a text. Dictionary words go on to
 * word_warning, which also weighs the word list, the rank and whether the word is the whole
 * password. An empty string means there is nothing to say, so callers must expect it even for a
 * low score.
 */
#include "services/strength/feedback.h"

#include <cmath>

namespace kestrune::strength {

namespace {

QString word_warning(const Match &m, bool whole)
{
    switch (m.list) {
    case WordList::UserInputs:
        return QStringLiteral("Names and e-mail addresses are easy to guess");
    case WordList::Passwords:
        // Only a word typed plainly gets a rank text; a reversed or substituted one falls through
        // to the guess count below.
        if (whole && m.l33t.empty() && !m.reversed) {
            if (m.rank <= 10)
                return QStringLiteral("This is a top-10 common password");
            if (m.rank <= 100)
                return QStringLiteral("This is a top-100 common password");
            return QStringLiteral("This is a very common password");
        }
        // The limit is 10000 guesses for the part: rank 500 with a capital first costs 1000, so
        // log10 is 3 and the warning is given.
        if (std::log10(m.guesses) <= 4)
            return QStringLiteral("This is similar to a commonly used password");
        return {};
    case WordList::EnglishWikipedia:
        return whole ? QStringLiteral("A word by itself is easy to guess") : QString();
    case WordList::FemaleNames:
    case WordList::MaleNames:
    case WordList::Surnames:
        return whole ? QStringLiteral("Names and surnames by themselves are easy to guess")
                     : QStringLiteral("Common names and surnames are easy to guess");
    case WordList::UsTvAndFilm:
        return {};
    }
    return {};
}

} // namespace

QString warning_for(const Analysis &analysis, int score)
{
    if (score > 2 || analysis.sequence.empty())
        return {};
    const Match *longest = &analysis.sequence.front();
    // The strict comparison keeps the earliest of several parts of equal length.
    for (const Match &m : analysis.sequence)
        if (m.length() > longest->length())
            longest = &m;
    switch (longest->pattern) {
    case Pattern::Dictionary:
        return word_warning(*longest, analysis.sequence.size() == 1);
    case Pattern::Spatial:
        return longest->turns == 1 ? QStringLiteral("Straight rows of keys are easy to guess")
                                   : QStringLiteral("Short keyboard patterns are easy to guess");
    case Pattern::Repeat:
        return longest->base_length == 1
                   ? QStringLiteral("Repeats like \"aaa\" are easy to guess")
                   : QStringLiteral("Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\"");
    case Pattern::Sequence:
        return QStringLiteral("Sequences like \"abc\" or \"6543\" are easy to guess");
    case Pattern::Year:
        return QStringLiteral("Recent years are easy to guess");
    case Pattern::Date:
        return QStringLiteral("Dates are often easy to guess");
    case Pattern::Bruteforce:
        return {};
    }
    return {};
}

} // namespace kestrune::strength
