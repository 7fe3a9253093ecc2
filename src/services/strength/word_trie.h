#pragma once
// Ranked words (zxcvbn's frequency lists, the user's own details) as a
// prefix tree over code points, so a matcher walks a password once from each
// position instead of looking up every substring.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::strength {

// Where a word comes from; the order settles ties (the earlier list wins).
enum class WordList : std::uint8_t {
    Passwords,
    EnglishWikipedia,
    FemaleNames,
    Surnames,
    UsTvAndFilm,
    MaleNames,
    UserInputs,
};

class WordTrie {
public:
    struct Word {
        std::u32string text;
        std::uint32_t rank = 0;  // 1 for the most common
        WordList list = WordList::Passwords;
    };
    using Node = std::uint32_t;
    static constexpr Node ROOT = 0;
    static constexpr Node NONE = UINT32_MAX;

    // A word in several lists keeps its lowest rank (the earlier list's on a
    // tie); empty words are left out.
    explicit WordTrie(std::vector<Word> words);

    Node child(Node node, char32_t c) const;
    // 0 when no word ends at node.
    std::uint32_t rank(Node node) const { return nodes_[node].rank; }
    WordList list(Node node) const { return nodes_[node].list; }
    std::size_t node_count() const { return nodes_.size(); }

private:
    struct Entry {
        char32_t c = 0;
        std::uint32_t first_child = 0;
        std::uint32_t child_count = 0;
        std::uint32_t rank = 0;
        WordList list = WordList::Passwords;
    };
    std::vector<Entry> nodes_;  // each node's children are consecutive, sorted by c
};

} // namespace kestrune::strength
