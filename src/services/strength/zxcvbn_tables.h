#pragma once
// zxcvbn's data as the estimator uses it: the ranked frequency lists in one
// word tree, and the keyboard graphs (zxcvbn_data.inc, MIT licence).
// Both are built on first use, once, and read-only after.
#include "services/strength/word_trie.h"

#include <array>
#include <string>
#include <vector>

namespace kestrune::strength {

// The frequency lists (passwords, English Wikipedia, names, surnames, TV and
// film), each word at its rank in its list.
const WordTrie &frequency_lists();

// A keyboard as a graph: for each key (ASCII), its neighbours in a fixed
// order of directions, each the unshifted and the shifted character (one
// character on a keypad), empty where the key has no neighbour that way.
struct KeyboardGraph {
    const char *name = "";
    bool typing_keyboard = false;  // qwerty or dvorak, not a keypad
    std::array<std::vector<std::string>, 128> neighbours;
    // Keys, and the mean count of neighbours of a key.
    double starting_positions = 0;
    double average_degree = 0;
};

// qwerty, dvorak, keypad and Mac keypad, in the order they are matched.
const std::vector<KeyboardGraph> &keyboard_graphs();

} // namespace kestrune::strength
