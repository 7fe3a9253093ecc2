/*
 * Turns the text tables of zxcvbn_data.inc into the structures the matchers use. Both builders
 * read their text through for_each_line(), one taking a word from each line and the other a key
 * with its neighbours. The accessors at the end hold each result in a function-local static, so
 * the first call pays for the parsing.
 */
#include "services/strength/zxcvbn_tables.h"

#include <cstring>
#include <string_view>

namespace kestrune::strength {

namespace {

struct NamedText {
    const char *name;
    const char *text;
};

#define KESTRUNE_STRENGTH_LISTS
#define KESTRUNE_STRENGTH_GRAPHS
#include "services/strength/zxcvbn_data.inc"
#undef KESTRUNE_STRENGTH_LISTS
#undef KESTRUNE_STRENGTH_GRAPHS

// The lines of text, without their line ends.
template <typename F>
void for_each_line(std::string_view text, F &&f)
{
    // A final line end adds no empty line: "a\nb\n" yields a and b. An empty line in the middle is
    // passed on as an empty view.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        f(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

WordTrie make_frequency_lists()
{
    // The index of a text is cast to WordList below, so the texts must stand in the enum's order;
    // this checks only that their number fits.
    static_assert(std::size(FREQUENCY_LIST_TEXTS) == std::size_t(WordList::UserInputs));
    std::vector<WordTrie::Word> words;
    words.reserve(100000);
    for (std::size_t list = 0; list < std::size(FREQUENCY_LIST_TEXTS); ++list) {
        std::uint32_t rank = 0;
        for_each_line(FREQUENCY_LIST_TEXTS[list].text, [&](std::string_view line) {
            // The line's position is its rank, starting at 1. Each byte becomes one code point,
            // which suits ASCII words only.
            words.push_back({std::u32string(line.begin(), line.end()), ++rank, WordList(list)});
        });
    }
    return WordTrie(std::move(words));
}

std::vector<KeyboardGraph> make_keyboard_graphs()
{
    std::vector<KeyboardGraph> graphs;
    // Keypads are scored against the plain keypad's size and degree.
    double keypad_positions = 0, keypad_degree = 0;
    for (const NamedText &named : KEYBOARD_GRAPH_TEXTS) {
        KeyboardGraph graph;
        graph.name = named.name;
        graph.typing_keyboard = std::strcmp(named.name, "qwerty") == 0 || std::strcmp(named.name, "dvorak") == 0;
        int keys = 0, degree = 0;
        for_each_line(named.text, [&](std::string_view line) {
            const auto key = static_cast<unsigned char>(line[0]);
            std::vector<std::string> &slots = graph.neighbours[key & 0x7F];
            line.remove_prefix(1);
            // Two spaces in a row mean an empty slot, kept so that a slot's index still tells its
            // direction. "a qQ  zZ" gives key a the slots "qQ", "" and "zZ" and adds 2 to degree.
            while (!line.empty()) {  // each slot: ' ' and its characters
                line.remove_prefix(1);
                const std::size_t end = std::min(line.find(' '), line.size());
                slots.emplace_back(line.substr(0, end));
                degree += end > 0;
                line.remove_prefix(end);
            }
            ++keys;
        });
        graph.starting_positions = keys;
        graph.average_degree = double(degree) / keys;
        if (std::strcmp(named.name, "keypad") == 0) {
            keypad_positions = graph.starting_positions;
            keypad_degree = graph.average_degree;
        }
        graphs.push_back(std::move(graph));
    }
    // Both typing keyboards use qwerty's figures.
    for (KeyboardGraph &graph : graphs) {
        if (graph.typing_keyboard) {
            // Relies on qwerty being the first graph in the data.
            graph.starting_positions = graphs.front().starting_positions;
            graph.average_degree = graphs.front().average_degree;
        } else {
            graph.starting_positions = keypad_positions;
            graph.average_degree = keypad_degree;
        }
    }
    return graphs;
}

} // namespace

const WordTrie &frequency_lists()
{
    static const WordTrie trie = make_frequency_lists();
    return trie;
}

const std::vector<KeyboardGraph> &keyboard_graphs()
{
    static const std::vector<KeyboardGraph> graphs = make_keyboard_graphs();
    return graphs;
}

} // namespace kestrune::strength
