/*
 * Finds the stretches of a password that follow a known pattern: words, keyboard walks, repeats,
 * sequences, years and dates. find_matches runs one finder after another, each appending to the
 * same vector, and sorts the result by position. Matches may overlap, since choosing among them is
 * the work of minimum_guesses. That function is also called from here, to price the unit of a
 * repeat, so finding and pricing recurse into each other on ever shorter text. In a match, i and j
 * are code point positions in the password, both inclusive.
 */
#include "services/strength/matching.h"

#include "core/secure_wipe.h"
#include "services/strength/guesses.h"
#include "services/strength/zxcvbn_tables.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

namespace kestrune::strength {

namespace {

// Maps one code point to one code point, so a position in the lowered text is the same position in
// the password.
char32_t to_lower(char32_t c)
{
    if (c < 128)
        return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return QChar::toLower(c);
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// ---- Words

void add_word_matches(std::u32string_view lower, const WordTrie &trie, bool reversed, std::vector<Match> &out)
{
    // Walks the tree from every start and reports each word passed on the way, so a word that
    // begins with a shorter word gives two matches. The text must already be lowered, and for the
    // reversed pass also turned round.
    const int n = int(lower.size());
    for (int i = 0; i < n; ++i) {
        WordTrie::Node node = WordTrie::ROOT;
        for (int j = i; j < n; ++j) {
            node = trie.child(node, lower[std::size_t(j)]);
            // No word continues with this character, so no longer text from i can match either.
            if (node == WordTrie::NONE)
                break;
            // A rank of 0 marks a node where no word ends; the walk goes on through it.
            if (const std::uint32_t rank = trie.rank(node)) {
                Match m;
                m.pattern = Pattern::Dictionary;
                // Positions in the turned text are mapped back, and the two ends swap. With n =
                // 10, a word at 0 to 3 of the reversed text lies at 6 to 9 of the password.
                m.i = reversed ? n - 1 - j : i;
                m.j = reversed ? n - 1 - i : j;
                m.rank = rank;
                m.list = trie.list(node);
                m.reversed = reversed;
                out.push_back(std::move(m));
            }
        }
    }
}

// The l33t substitutions people use: each letter and the characters typed
// for it.
struct Substitution {
    char32_t letter;
    std::u32string_view typed;
};
// A letter's place in this table is its number everywhere below: in Typed::letters, in a Choice
// and in decided. Reordering the entries is harmless, but a typed character must stay below 128
// because it indexes typed_index_.
constexpr Substitution SUBSTITUTIONS[] = {
    {U'a', U"4@"}, {U'b', U"8"},  {U'c', U"({[<"}, {U'e', U"3"}, {U'g', U"69"}, {U'i', U"1!|"},
    {U'l', U"1|7"}, {U'o', U"0"}, {U's', U"$5"},   {U't', U"+7"}, {U'x', U"%"},  {U'z', U"2"},
};
constexpr int LETTERS = int(std::size(SUBSTITUTIONS));

// Which substitutions an attacker tries for one password. Each letter is
// given one of the characters typed for it that occur in the password; a
// character two letters share (1, | and 7) goes to one of them, the other
// letter then getting none. Letters that share no character choose
// independently, so the choices are kept per group of letters that do.
class L33tChoices {
public:
    // Works in three steps that depend on each other: collect the typed characters present, join
    // letters into groups, then list the choices of each group.
    explicit L33tChoices(std::u32string_view password)
    {
        typed_index_.fill(-1);
        for (int letter = 0; letter < LETTERS; ++letter) {
            for (char32_t c : SUBSTITUTIONS[letter].typed) {
                if (password.find(c) == std::u32string_view::npos)
                    continue;
                if (typed_index_[c] < 0) {
                    typed_index_[c] = std::int8_t(typed_.size());
                    // The group is a placeholder until the groups are numbered further down.
                    typed_.push_back({c, 0, {}});
                }
                Typed &t = typed_[std::size_t(typed_index_[c])];
                t.letters.push_back(letter);
            }
        }
        // Groups: letters joined by a shared character.
        std::array<int, LETTERS> group;
        // A small union-find: each letter starts as its own root, and find follows the links up to
        // the root.
        for (int l = 0; l < LETTERS; ++l)
            group[std::size_t(l)] = l;
        const auto find = [&](int l) {
            while (group[std::size_t(l)] != l)
                l = group[std::size_t(l)];
            return l;
        };
        // For a password with 1 and 7, the 1 joins i with l and the 7 joins l with t, so i, l and
        // t form one group. A 0 in the same password leaves o in a group of its own.
        for (const Typed &t : typed_)
            for (int l : t.letters)
                group[std::size_t(find(l))] = find(t.letters.front());
        std::array<int, LETTERS> group_index;
        group_index.fill(-1);
        for (int l = 0; l < LETTERS; ++l) {
            // Letters with none of their characters in the password get no group, so every group
            // has something to choose.
            if (!has_typed(l))
                continue;
            const int root = find(l);
            if (group_index[std::size_t(root)] < 0) {
                group_index[std::size_t(root)] = int(groups_.size());
                groups_.push_back({});
            }
            groups_[std::size_t(group_index[std::size_t(root)])].letters.push_back(l);
        }
        // All letters of one character share a root by now, so the first one is enough to find the
        // group.
        for (Typed &t : typed_)
            t.group = group_index[std::size_t(find(t.letters.front()))];
        // enumerate reads typed_, which must be complete at this point.
        for (Group &g : groups_)
            g.choices = enumerate(g.letters);
    }

    bool empty() const { return typed_.empty(); }
    // The range check must come before the lookup, as the array covers only ASCII. The result is
    // -1 for a character that substitutes for nothing in this password.
    int index_of(char32_t c) const { return c < 128 ? typed_index_[c] : -1; }
    int typed_count() const { return int(typed_.size()); }
    char32_t typed_char(int t) const { return typed_[std::size_t(t)].c; }
    const std::vector<int> &letters_for(int t) const { return typed_[std::size_t(t)].letters; }

    // decided[t]: -2 for a character not in the token, -1 when kept as typed,
    // else the letter it stands for. Whether some choice of the password's
    // substitutions reads the token that way.
    bool allowed(const std::vector<int> &decided) const
    {
        // Groups are independent, so each is tested alone and one failing group settles the
        // answer. With both 4 and @ in the password, the group of a has two choices, 4 for a or @
        // for a; a token that reads 4 as a and keeps @ as typed fits the first.
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            bool touched = false;
            for (std::size_t t = 0; t < typed_.size(); ++t)
                touched = touched || (typed_[t].group == int(g) && decided[t] != -2);
            // A group with no character in the token puts no limit on it.
            if (!touched)
                continue;
            bool any = false;
            for (const Choice &choice : groups_[g].choices) {
                bool same = true;
                for (std::size_t t = 0; t < typed_.size() && same; ++t) {
                    if (typed_[t].group != int(g) || decided[t] == -2)
                        continue;
                    // choice_for gives -1 for a character the choice leaves alone, the same value
                    // decided uses for one kept as typed, so both cases compare directly.
                    same = choice_for(choice, typed_[t].c) == decided[t];
                }
                if (same) {
                    any = true;
                    break;
                }
            }
            if (!any)
                return false;
        }
        return true;
    }

private:
    struct Typed {
        char32_t c;
        int group;
        std::vector<int> letters;  // in the table's order
    };
    using Choice = std::vector<std::pair<char32_t, int>>;  // typed character -> letter, sorted
    struct Group {
        std::vector<int> letters;
        std::vector<Choice> choices;
    };

    bool has_typed(int letter) const
    {
        for (const Typed &t : typed_)
            if (std::find(t.letters.begin(), t.letters.end(), letter) != t.letters.end())
                return true;
        return false;
    }
    static int choice_for(const Choice &choice, char32_t c)
    {
        for (const auto &[typed, letter] : choice)
            if (typed == c)
                return letter;
        return -1;
    }

    // Letter by letter: each choice so far is extended by each of the
    // letter's characters; a character already given to an earlier letter
    // either stays there (this letter then has none) or moves to this one.
    std::vector<Choice> enumerate(const std::vector<int> &letters) const
    {
        // Starts from one empty choice, not from an empty list; with no choice to extend, the
        // loops below would produce nothing.
        std::vector<Choice> choices{{}};
        for (int letter : letters) {
            std::vector<Choice> next;
            for (const Typed &t : typed_) {
                if (std::find(t.letters.begin(), t.letters.end(), letter) == t.letters.end())
                    continue;
                // With only 1 typed, letter i gives {1 as i}. Letter l then finds the 1 taken and
                // yields two choices: {1 as i} unchanged and {1 as l}.
                for (const Choice &choice : choices) {
                    const auto taken = std::find_if(choice.begin(), choice.end(),
                                                    [&](const auto &p) { return p.first == t.c; });
                    Choice extended = choice;
                    if (taken == choice.end()) {
                        extended.push_back({t.c, letter});
                    } else {
                        next.push_back(choice);
                        extended[std::size_t(taken - choice.begin())].second = letter;
                    }
                    // Keeping the pairs in order makes equal choices compare equal however they
                    // were reached, which the removal of duplicates below relies on.
                    std::sort(extended.begin(), extended.end());
                    next.push_back(std::move(extended));
                }
            }
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
            choices = std::move(next);
        }
        return choices;
    }

    // The index into typed_ for each ASCII character, or -1 when it is not a typed character of
    // this password.
    std::array<std::int8_t, 128> typed_index_{};
    std::vector<Typed> typed_;  // the typed characters in the password, first seen first
    std::vector<Group> groups_;
};

// Words read through substitutions: from each start, the tree is walked
// with each typed character read as itself or as a letter it stands for,
// the same way everywhere in the token.
class L33tSearch {
public:
    // Keeps a view and references only, so the text, choices, tree and output must outlive the
    // search.
    L33tSearch(std::u32string_view lower, const L33tChoices &choices, const WordTrie &trie, std::vector<Match> &out)
        : lower_(lower), choices_(choices), trie_(trie), out_(out),
          decided_(std::size_t(choices.typed_count()), -2), letter_used_(LETTERS, false)
    {
    }

    // Each start begins with every entry of decided_ at -2, because walk undoes its own decisions
    // before it returns.
    void run()
    {
        for (int i = 0; i < int(lower_.size()); ++i) {
            start_ = i;
            walk(i, WordTrie::ROOT, 0);
        }
    }

private:
    // Takes one character as c, the reading walk has chosen for it, and hands back to walk for the
    // next one. mapped counts the distinct typed characters read as letters so far.
    void step(int pos, WordTrie::Node node, char32_t c, int mapped)
    {
        const WordTrie::Node next = trie_.child(node, c);
        if (next == WordTrie::NONE)
            return;
        // Words without a substitution are left to add_word_matches, which has already found them,
        // and a match needs at least two characters. allowed comes last because it is the costly
        // test and matters only where a word ends.
        if (mapped > 0 && pos > start_ && trie_.rank(next) && choices_.allowed(decided_))
            add_match(pos, next);
        walk(pos + 1, next, mapped);
    }

    void walk(int pos, WordTrie::Node node, int mapped)
    {
        if (pos >= int(lower_.size()))
            return;
        const char32_t c = lower_[std::size_t(pos)];
        // A character that is no substitute has a single reading and needs no decision.
        const int t = choices_.index_of(c);
        if (t < 0) {
            step(pos, node, c, mapped);
            return;
        }
        // A reference into decided_, so the calls below and add_match see each decision; it stays
        // valid because the vector is never resized.
        int &decided = decided_[std::size_t(t)];
        // A character met earlier in the token keeps its reading, and mapped does not grow again.
        if (decided != -2) {
            step(pos, node, decided < 0 ? c : SUBSTITUTIONS[decided].letter, mapped);
            return;
        }
        // First met in this token: try it as typed, then as each letter it can stand for. For p4ss
        // the tree is walked with p4ss and then with pass, the second with mapped at 1.
        decided = -1;
        step(pos, node, c, mapped);
        for (int letter : choices_.letters_for(t)) {
            // One letter is read from only one typed character at a time, so 4 and @ cannot both
            // be a within a token.
            if (letter_used_[std::size_t(letter)])
                continue;
            decided = letter;
            letter_used_[std::size_t(letter)] = true;
            step(pos, node, SUBSTITUTIONS[letter].letter, mapped + 1);
            letter_used_[std::size_t(letter)] = false;
        }
        // Back to not seen, so that other readings of the characters before this one start afresh.
        decided = -2;
    }

    void add_match(int j, WordTrie::Node node)
    {
        Match m;
        m.pattern = Pattern::Dictionary;
        m.i = start_;
        m.j = j;
        m.rank = trie_.rank(node);
        m.list = trie_.list(node);
        // Records only the characters read as letters; those kept as typed, at -1, or not in the
        // token, at -2, are left out. substitutions() later multiplies the guesses by a factor for
        // each pair.
        for (int t = 0; t < choices_.typed_count(); ++t) {
            if (decided_[std::size_t(t)] >= 0)
                m.l33t.push_back({choices_.typed_char(t), SUBSTITUTIONS[decided_[std::size_t(t)]].letter});
        }
        out_.push_back(std::move(m));
    }

    std::u32string_view lower_;
    const L33tChoices &choices_;
    const WordTrie &trie_;
    std::vector<Match> &out_;
    std::vector<int> decided_;
    std::vector<bool> letter_used_;
    int start_ = 0;
};

// ---- Keyboard walks

bool is_shifted(char32_t c)
{
    // Needed only for the first key of a walk. For later keys the shift shows in which character
    // of the neighbouring key was hit.
    static constexpr std::u32string_view shifted = U"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?";
    return shifted.find(c) != std::u32string_view::npos;
}

// On each keyboard, extends a walk from i as long as the next character lies on a key next to the
// previous one. j is one past the last character accepted, so a walk covers i to j - 1.
void add_spatial_matches(std::u32string_view password, std::vector<Match> &out)
{
    const int n = int(password.size());
    const std::vector<KeyboardGraph> &graphs = keyboard_graphs();
    for (int g = 0; g < int(graphs.size()); ++g) {
        const KeyboardGraph &graph = graphs[std::size_t(g)];
        int i = 0;
        while (i < n - 1) {
            int j = i + 1;
            int last_direction = -1, turns = 0;
            // On a graph that is not a typing keyboard the first character never counts as
            // shifted.
            int shifted = graph.typing_keyboard && is_shifted(password[std::size_t(i)]) ? 1 : 0;
            for (;;) {
                const char32_t previous = password[std::size_t(j - 1)];
                bool found = false;
                // Both characters must be ASCII: the previous one indexes neighbours and the
                // current one is narrowed to char.
                if (j < n && previous < 128 && password[std::size_t(j)] < 128) {
                    const char current = char(password[std::size_t(j)]);
                    const std::vector<std::string> &around = graph.neighbours[previous];
                    for (int direction = 0; direction < int(around.size()); ++direction) {
                        const std::size_t at = around[std::size_t(direction)].find(current);
                        if (at == std::string::npos)
                            continue;
                        found = true;
                        // A key's string holds its plain character at 0 and its shifted one at 1.
                        shifted += at == 1;
                        // The first step always counts as a turn, as no direction is -1. A
                        // straight row therefore has turns == 1, the value warning_for tests for.
                        if (last_direction != direction) {
                            ++turns;
                            last_direction = direction;
                        }
                        break;
                    }
                }
                if (found) {
                    ++j;
                    continue;
                }
                // Walks of one or two characters are dropped; three is the least.
                if (j - i > 2) {
                    Match m;
                    m.pattern = Pattern::Spatial;
                    m.i = i;
                    m.j = j - 1;
                    m.graph = g;
                    m.turns = turns;
                    m.shifted = shifted;
                    out.push_back(std::move(m));
                }
                // The next walk starts at the character that broke this one, so walks on one
                // keyboard do not overlap.
                i = j;
                break;
            }
        }
    }
}

// ---- Repeats

// The shortest unit text is made of, repeated at least twice.
int repeat_unit(std::u32string_view text)
{
    // Text has period unit when it equals itself shifted by unit. For abababab, 1 fails and 2
    // succeeds; text with no shorter period returns its full length.
    const int n = int(text.size());
    for (int unit = 1; unit <= n / 2; ++unit) {
        if (n % unit == 0 && text.substr(std::size_t(unit)) == text.substr(0, std::size_t(n - unit)))
            return unit;
    }
    return n;
}

// Scans left to right for text followed directly by itself, takes the longer of two readings, and
// resumes after it, so repeats do not overlap.
void add_repeat_matches(std::u32string_view password, const WordTrie *user_words, std::vector<Match> &out)
{
    const int n = int(password.size());
    const auto same = [&](int a, int b, int length) {
        return password.substr(std::size_t(a), std::size_t(length)) == password.substr(std::size_t(b), std::size_t(length));
    };
    int from = 0;
    while (from < n) {
        // The first position where some text is followed by itself (within
        // one line), with the longest and the shortest such text there.
        int start = -1, longest = 0, shortest = 0, line_end = n;
        for (int s = from; s < n && start < 0; ++s) {
            if (password[std::size_t(s)] == U'\n')
                continue;
            line_end = int(password.find(U'\n', std::size_t(s)));
            // A failed find turns into -1 here, meaning the line runs to the end of the password.
            if (line_end < 0)
                line_end = n;
            // Lengths grow, so the first hit is the shortest and the last one the longest. In
            // aabaab they are 1 (a, a) and 3 (aab, aab).
            for (int length = 1; 2 * length <= line_end - s; ++length) {
                if (same(s, s + length, length)) {
                    if (start < 0)
                        shortest = length;
                    start = s;
                    longest = length;
                }
            }
        }
        if (start < 0)
            break;
        const auto repeats = [&](int length) {
            int count = 1;
            while (start + (count + 1) * length <= line_end && same(start, start + count * length, length))
                ++count;
            return count;
        };
        // Compares how far each reading reaches. For aabaab the long one covers 3 * 2 = 6 and the
        // short one 1 * 2 = 2, so the long one wins with unit aab. For aaaa both cover 4, and the
        // tie goes to the unit a.
        const int greedy_length = longest * repeats(longest);
        const int lazy_length = shortest * repeats(shortest);
        int unit = shortest, length = lazy_length;
        if (greedy_length > lazy_length) {
            length = greedy_length;
            // The longest text may itself be a repeat, so the unit is worked out again from the
            // whole stretch.
            unit = repeat_unit(password.substr(std::size_t(start), std::size_t(length)));
        }
        const std::u32string_view base = password.substr(std::size_t(start), std::size_t(unit));
        Match m;
        m.pattern = Pattern::Repeat;
        m.i = start;
        m.j = start + length - 1;
        m.base_length = unit;
        // The unit is at most half of the password, so this recursion ends. match_guesses later
        // multiplies the result by repeat_count.
        m.base_guesses = minimum_guesses(base, find_matches(base, user_words)).guesses;
        m.repeat_count = length / unit;
        from = m.j + 1;
        out.push_back(std::move(m));
    }
}

// ---- Sequences

void add_sequence_matches(std::u32string_view password, std::vector<Match> &out)
{
    constexpr long long MAX_DELTA = 5;
    const int n = int(password.size());
    if (n <= 1)
        return;
    const auto add = [&](int i, int j, long long delta) {
        // Two characters are enough only for neighbours such as ab; wider steps need three, so ace
        // counts and ac does not. A step of 0 is refused, as that is a repeat.
        if (j - i > 1 || std::llabs(delta) == 1) {
            if (delta != 0 && std::llabs(delta) <= MAX_DELTA) {
                Match m;
                m.pattern = Pattern::Sequence;
                m.i = i;
                m.j = j;
                m.ascending = delta > 0;
                out.push_back(std::move(m));
            }
        }
    };
    int i = 0;
    long long last_delta = 0;
    bool first = true;
    for (int k = 1; k < n; ++k) {
        // Widened to a signed type first, since code points are unsigned and a falling step would
        // wrap.
        const long long delta = (long long)password[std::size_t(k)] - (long long)password[std::size_t(k - 1)];
        if (first) {
            last_delta = delta;
            first = false;
        }
        if (delta == last_delta)
            continue;
        add(i, k - 1, last_delta);
        // The new run starts on the last character of the old one, so they share it. In abcb, abc
        // rises over 0 to 2 and cb falls over 2 to 3.
        i = k - 1;
        last_delta = delta;
    }
    // The loop adds a run only when the step changes, so the last one is added here.
    add(i, n - 1, last_delta);
}

// ---- Years and dates

int number(std::u32string_view digits)
{
    // Callers pass digits only, at most four of them, so the value cannot overflow.
    int value = 0;
    for (char32_t c : digits)
        value = value * 10 + int(c - U'0');
    return value;
}

void add_year_matches(std::u32string_view password, std::vector<Match> &out)
{
    // 1900-1999 and 2000-2019, left to right without overlap.
    const int n = int(password.size());
    // Digits around the year do not matter: in 120156 the first four fail, and 2015 is found at
    // position 1.
    for (int p = 0; p + 4 <= n;) {
        const std::u32string_view t = password.substr(std::size_t(p), 4);
        const bool digits = is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]);
        if (digits && ((t[0] == U'1' && t[1] == U'9') || (t[0] == U'2' && t[1] == U'0' && t[2] <= U'1'))) {
            Match m;
            m.pattern = Pattern::Year;
            m.i = p;
            m.j = p + 3;
            m.year = number(t);
            out.push_back(std::move(m));
            p += 4;
        } else {
            ++p;
        }
    }
}

// Only the year goes into a match; day and month serve to decide whether the numbers can be a
// date.
struct Day {
    int year, month, day;
};

std::optional<Day> day_and_month(int year, int a, int b)
{
    // When both orders are possible the day comes first: 3 and 4 give day 3, month 4.
    if (a >= 1 && a <= 31 && b >= 1 && b <= 12)
        return Day{year, b, a};
    if (b >= 1 && b <= 31 && a >= 1 && a <= 12)
        return Day{year, a, b};
    return std::nullopt;
}

// Three numbers read as a day, a month and a year in some order, the year
// first or last, two-digit years read as 1951-2050.
std::optional<Day> read_date(int first, int middle, int last)
{
    constexpr int MIN_YEAR = 1000, MAX_YEAR = 2050;
    // The middle number is never the year, so it has to be a possible day or month.
    if (middle > 31 || middle <= 0)
        return std::nullopt;
    int over_12 = 0, over_31 = 0, under_1 = 0;
    for (int v : {first, middle, last}) {
        // A year has up to two digits or lies in 1000 to 2050; anything between or above rules the
        // date out.
        if ((v > 99 && v < MIN_YEAR) || v > MAX_YEAR)
            return std::nullopt;
        over_31 += v > 31;
        over_12 += v > 12;
        under_1 += v <= 0;
    }
    // Two numbers above 31 would both have to be the year, three above 12 leave no month, and two
    // zeros leave no day or month.
    if (over_31 >= 2 || over_12 == 3 || under_1 >= 2)
        return std::nullopt;
    const std::pair<int, std::pair<int, int>> splits[] = {{last, {first, middle}}, {first, {middle, last}}};
    for (const auto &[year, rest] : splits) {
        if (year >= MIN_YEAR && year <= MAX_YEAR)
            return day_and_month(year, rest.first, rest.second);  // a full year settles it
    }
    // Only short years are left, the last number being tried first. For 91, 12, 25 the year 25
    // fails because 91 is neither day nor month; the year 91 then gives month 12, day 25, in 1991.
    for (const auto &[year, rest] : splits) {
        if (const auto d = day_and_month(year, rest.first, rest.second)) {
            const int full = year > 99 ? year : year > 50 ? year + 1900 : year + 2000;
            return Day{full, d->month, d->day};
        }
    }
    return std::nullopt;
}

bool is_date_separator(char32_t c)
{
    return c == U' ' || (c >= U'\t' && c <= U'\r') || (c >= 0x1C && c <= 0x1F) || c == U'/' || c == U'\\' ||
           c == U'_' || c == U'.' || c == U'-';
}

void add_date_matches(std::u32string_view password, std::vector<Match> &out)
{
    const int n = int(password.size());
    // Dates are gathered here first, because one inside a longer date can be told only when all
    // are known.
    std::vector<Match> found;
    const auto add = [&](int i, int j, const Day &d, bool separator) {
        Match m;
        m.pattern = Pattern::Date;
        m.i = i;
        m.j = j;
        m.year = d.year;
        m.separator = separator;
        found.push_back(std::move(m));
    };
    // Digits only, 4 to 8 of them, split every way a date is written.
    static const std::vector<std::pair<int, int>> splits[9] = {
        {}, {}, {}, {}, {{1, 2}, {2, 3}}, {{1, 3}, {2, 3}}, {{1, 2}, {2, 4}, {4, 5}},
        {{1, 3}, {2, 3}, {4, 5}, {4, 6}}, {{2, 4}, {4, 6}}};
    for (int i = 0; i + 3 < n; ++i) {
        for (int j = i + 3; j <= i + 7 && j < n; ++j) {
            const std::u32string_view token = password.substr(std::size_t(i), std::size_t(j - i + 1));
            // A longer token from the same start would hold the same non-digit, so the inner loop
            // can stop.
            if (!std::all_of(token.begin(), token.end(), is_digit))
                break;
            // For 111391 the splits give the years 1391, 1991 and 1113. Their distances from 2017
            // are 626, 26 and 904, so 1991 is kept. An equal distance keeps the earlier split.
            std::optional<Day> best;
            // splits is indexed by token length, and k and l are where the second and third
            // numbers start. For 25121991, {2, 4} reads 25, 12, 1991.
            for (const auto &[k, l] : splits[token.size()]) {
                const auto d = read_date(number(token.substr(0, std::size_t(k))),
                                         number(token.substr(std::size_t(k), std::size_t(l - k))),
                                         number(token.substr(std::size_t(l))));
                // The reading with the year closest to the reference year.
                if (d && (!best || std::abs(d->year - REFERENCE_YEAR) < std::abs(best->year - REFERENCE_YEAR)))
                    best = d;
            }
            if (best)
                add(i, j, *best, false);
        }
    }
    // With separators: 1-4 digits, a separator, 1-2 digits, the same
    // separator, 1-4 digits; 6 to 10 characters.
    for (int i = 0; i + 5 < n; ++i) {
        for (int j = i + 5; j <= i + 9 && j < n; ++j) {
            const std::u32string_view token = password.substr(std::size_t(i), std::size_t(j - i + 1));
            // Counts the digits from a position on; at the end of the token it gives 0, which the
            // checks below reject.
            const auto run = [&](std::size_t from) {
                std::size_t to = from;
                while (to < token.size() && is_digit(token[to]))
                    ++to;
                return to - from;
            };
            // For 3.12.1998, a is 1, b is 2, the second separator is at 4 and c is 4; 4 + 1 + 4
            // equals the token's 9 characters, so it fits exactly.
            const std::size_t a = run(0);
            // A misfit moves on to a longer token instead of stopping, since a token cut off too
            // early fails these checks too.
            if (a < 1 || a > 4 || a >= token.size() || !is_date_separator(token[a]))
                continue;
            const std::size_t b = run(a + 1);
            const std::size_t second = a + 1 + b;
            if (b < 1 || b > 2 || second >= token.size() || token[second] != token[a])
                continue;
            const std::size_t c = run(second + 1);
            if (c < 1 || c > 4 || second + 1 + c != token.size())
                continue;
            if (const auto d = read_date(number(token.substr(0, a)), number(token.substr(a + 1, b)),
                                         number(token.substr(second + 1))))
                add(i, j, *d, true);
        }
    }
    // A date inside a longer one is left out.
    for (const Match &m : found) {
        // In 1.5.1998 the shorter 1.5.19 is also found, and is dropped here. No two entries cover
        // the same range, as digit tokens are added once per range and the others contain
        // separators, so two dates cannot remove each other.
        const bool inside = std::any_of(found.begin(), found.end(), [&](const Match &o) {
            return &o != &m && o.i <= m.i && o.j >= m.j;
        });
        if (!inside)
            out.push_back(m);
    }
}

} // namespace

// Runs every finder over one password. user_words may be null, and its words are then left out,
// also inside repeats.
std::vector<Match> find_matches(std::u32string_view password, const WordTrie *user_words)
{
    std::u32string lower(password);
    for (char32_t &c : lower)
        c = to_lower(c);
    std::u32string reversed(lower.rbegin(), lower.rend());

    std::vector<Match> out;
    add_word_matches(lower, frequency_lists(), false, out);
    if (user_words)
        add_word_matches(lower, *user_words, false, out);
    // A palindrome is found in both passes; match_guesses doubles the reversed one, so the forward
    // match is the cheaper.
    add_word_matches(reversed, frequency_lists(), true, out);
    if (user_words)
        add_word_matches(reversed, *user_words, true, out);
    // Built once for the password and shared by both searches, as the choices do not depend on the
    // word list.
    const L33tChoices choices(lower);
    if (!choices.empty()) {
        L33tSearch(lower, choices, frequency_lists(), out).run();
        if (user_words)
            L33tSearch(lower, choices, *user_words, out).run();
    }
    // From here on the finders get the password as typed: case decides shifted keys, and the steps
    // of a sequence depend on it.
    add_spatial_matches(password, out);
    add_repeat_matches(password, user_words, out);
    add_sequence_matches(password, out);
    add_year_matches(password, out);
    add_date_matches(password, out);

    // The lowered copies held the password.
    secure_wipe(lower.data(), lower.size() * sizeof(char32_t));
    // No code below reads either buffer; the word searches, which view them, have finished.
    secure_wipe(reversed.data(), reversed.size() * sizeof(char32_t));
    // Stability matters for matches over the same range: they stay in finder order, and
    // minimum_guesses keeps the first of equally cheap ones.
    std::stable_sort(out.begin(), out.end(), [](const Match &a, const Match &b) {
        return a.i != b.i ? a.i < b.i : a.j < b.j;
    });
    return out;
}

} // namespace kestrune::strength
