/*
 * Builds a prefix tree from ranked words and looks up one child at a time. The constructor sorts
 * indices to the words, then splits the sorted runs breadth first, so that child() can binary
 * search one consecutive stretch of nodes. Words "a", "ab" and "b" give the nodes root, a, b, ab,
 * with a's children starting at index 3.
 */
#include "services/strength/word_trie.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <tuple>

namespace kestrune::strength {

WordTrie::WordTrie(std::vector<Word> words)
{
    std::erase_if(words, [](const Word &w) { return w.text.empty(); });
    std::vector<std::uint32_t> order(words.size());
    std::iota(order.begin(), order.end(), 0u);
    // Sorted, the words under one node form one run, the word ending at the
    // node first, its best rank first among equal words.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(words[a].text, words[a].rank, words[a].list) <
               std::tie(words[b].text, words[b].rank, words[b].list);
    });

    struct Pending {
        std::uint32_t node, lo, hi, depth;
    };
    nodes_.push_back({});
    std::deque<Pending> queue{{0, 0, std::uint32_t(order.size()), 0}};
    while (!queue.empty()) {
        Pending p = queue.front();
        queue.pop_front();
        std::uint32_t lo = p.lo;
        if (lo < p.hi && words[order[lo]].text.size() == p.depth) {
            nodes_[p.node].rank = words[order[lo]].rank;
            nodes_[p.node].list = words[order[lo]].list;
            // Further copies of the same word are skipped: "ab" at ranks 5 and 9 keeps 5. Left in
            // the run, they would be indexed at their own length below and add a child for the
            // terminator.
            while (lo < p.hi && words[order[lo]].text.size() == p.depth)
                ++lo;
        }
        const auto first_child = std::uint32_t(nodes_.size());
        std::uint32_t count = 0;
        while (lo < p.hi) {
            const char32_t c = words[order[lo]].text[p.depth];
            std::uint32_t hi = lo;
            while (hi < p.hi && words[order[hi]].text[p.depth] == c)
                ++hi;
            nodes_.push_back({c, 0, 0, 0, WordList::Passwords});
            queue.push_back({first_child + count, lo, hi, p.depth + 1});
            ++count;
            lo = hi;
        }
        nodes_[p.node].first_child = first_child;
        nodes_[p.node].child_count = count;
    }
    nodes_.shrink_to_fit();
}

WordTrie::Node WordTrie::child(Node node, char32_t c) const
{
    const Entry &parent = nodes_[node];
    const auto begin = nodes_.begin() + parent.first_child;
    const auto end = begin + parent.child_count;
    // Finds the first child not below c, which may be a different one: with children a and c, a
    // search for b stops at c, hence the second test.
    const auto it = std::lower_bound(begin, end, c, [](const Entry &e, char32_t value) { return e.c < value; });
    if (it == end || it->c != c)
        return NONE;
    return Node(it - nodes_.begin());
}

} // namespace kestrune::strength
