#pragma once
// How many guesses each match takes, and the search for the sequence of
// matches (with brute force between them) that takes the fewest in all:
// zxcvbn's model of an attacker who knows which patterns people use.
#include "services/strength/matching.h"

#include <string_view>
#include <vector>

namespace kestrune::strength {

// Years count from this one. zxcvbn's tables were made for it, and scores
// should not drift with the calendar.
inline constexpr int REFERENCE_YEAR = 2017;
// Years closer than this to REFERENCE_YEAR count as this far.
inline constexpr int MIN_YEAR_SPACE = 20;

// Guesses for match alone, in a password of password_length code points
// (a part of a longer password takes at least 10 guesses, or 50 when longer
// than one character, so that patterns are not over-split).
long double match_guesses(const Match &match, std::u32string_view password);

struct Analysis {
    long double guesses = 1;
    std::vector<Match> sequence;  // covering the password, in order
};

// The sequence of non-overlapping matches (gaps filled by brute force) with
// the fewest guesses, an attacker trying sequences of fewer parts first.
Analysis minimum_guesses(std::u32string_view password, std::vector<Match> matches);

} // namespace kestrune::strength
