#pragma once
// zxcvbn's matchers: every part of a password an attacker would guess as a
// unit (a ranked word, maybe capitalised, reversed or with l33t
// substitutions; a keyboard walk; a repeat; a sequence; a recent year; a
// date), each with what its number of guesses depends on. Positions are
// code points.
#include "services/strength/word_trie.h"

#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::strength {

enum class Pattern : std::uint8_t { Dictionary, Spatial, Repeat, Sequence, Year, Date, Bruteforce };

struct Match {
    Pattern pattern = Pattern::Bruteforce;
    int i = 0;  // first code point
    int j = 0;  // last code point
    long double guesses = 0;  // set by minimum_guesses()

    // Dictionary
    std::uint32_t rank = 0;
    WordList list = WordList::Passwords;
    bool reversed = false;
    std::vector<std::pair<char32_t, char32_t>> l33t;  // {character typed, letter meant}
    // Spatial
    int graph = 0;  // index into keyboard_graphs()
    int turns = 0;
    int shifted = 0;
    // Repeat
    int base_length = 0;
    long double base_guesses = 0;
    int repeat_count = 0;
    // Sequence
    bool ascending = true;
    // Year, Date
    int year = 0;
    bool separator = false;

    int length() const { return j - i + 1; }
};

// All matches in password, ordered by start then end. user_words: the
// user's own details (lowercase), or null.
std::vector<Match> find_matches(std::u32string_view password, const WordTrie *user_words);

} // namespace kestrune::strength
