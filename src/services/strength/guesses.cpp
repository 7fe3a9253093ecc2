#include "services/strength/guesses.h"

#include "services/strength/zxcvbn_tables.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace kestrune::strength {

namespace {

// Guesses an attacker needs per character of text no pattern explains.
constexpr long double BRUTEFORCE_CARDINALITY = 10;
constexpr long double MIN_SUBMATCH_GUESSES_SINGLE_CHAR = 10;
constexpr long double MIN_SUBMATCH_GUESSES_MULTI_CHAR = 50;
// Each further part of a sequence costs at least this factor more, so one
// long pattern is preferred to many small ones.
constexpr long double MIN_GUESSES_BEFORE_GROWING_SEQUENCE = 10000;

// n choose k, as a real number (the counts grow past any integer).
double choose(double n, int k)
{
    if (k > n)
        return 0;
    double r = 1;
    for (int d = 1; d <= k; ++d) {
        r *= n;
        r /= d;
        n -= 1;
    }
    return r;
}

// The ways to mix two kinds of a fixed count into a token: capitals among
// lowercase letters, substituted characters among letters kept.
double mixes(int a, int b)
{
    double total = 0;
    for (int k = 1; k <= std::min(a, b); ++k)
        total += choose(a + b, k);
    return total;
}

bool is_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool is_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

double capitalisations(std::u32string_view token)
{
    int upper = 0, lower = 0;
    bool other_capitals = false;  // outside ASCII
    for (char32_t c : token) {
        upper += is_upper(c);
        lower += is_lower(c);
        other_capitals = other_capitals || (c >= 128 && QChar::toLower(c) != c);
    }
    if (upper == 0 && !other_capitals)
        return 1;
    // All capitals, or a capital first or last only: what people do most.
    const int n = int(token.size());
    if (lower == 0)
        return 2;
    if (upper == 1 && n > 1 && (is_upper(token.front()) || is_upper(token.back())))
        return 2;
    return mixes(upper, lower);
}

double substitutions(const Match &m, std::u32string_view token)
{
    double variations = 1;
    for (const auto &[typed, letter] : m.l33t) {
        int s = 0, u = 0;
        for (char32_t c : token) {
            const char32_t lower = is_upper(c) ? c + 32 : c;
            s += lower == typed;
            u += lower == letter;
        }
        variations *= (s == 0 || u == 0) ? 2 : mixes(u, s);
    }
    return variations;
}

long double spatial_guesses(const Match &m)
{
    const KeyboardGraph &graph = keyboard_graphs()[std::size_t(m.graph)];
    const double s = graph.starting_positions, d = graph.average_degree;
    // Every walk of this length with at most this many turns, from any key.
    double guesses = 0;
    const int length = m.length();
    for (int i = 2; i <= length; ++i) {
        const int turns = std::min(m.turns, i - 1);
        for (int j = 1; j <= turns; ++j)
            guesses += choose(i - 1, j - 1) * s * std::pow(d, j);
    }
    if (m.shifted > 0) {
        const int unshifted = length - m.shifted;
        guesses *= unshifted == 0 ? 2 : mixes(m.shifted, unshifted);
    }
    return guesses;
}

long double sequence_guesses(const Match &m, std::u32string_view token)
{
    // An obvious start (a, z, 0, 1, 9) is tried first.
    static constexpr std::u32string_view obvious = U"aAzZ019";
    const char32_t first = token.front();
    long double base = obvious.find(first) != std::u32string_view::npos ? 4
                       : (first >= U'0' && first <= U'9')               ? 10
                                                                         : 26;
    if (!m.ascending)
        base *= 2;
    return base * m.length();
}

long double year_space(int year)
{
    return std::max(std::abs(year - REFERENCE_YEAR), MIN_YEAR_SPACE);
}

// base^0, base^1 ... base^(count-1), made once: the search asks for them
// for every sequence it weighs.
template <int Count>
struct Powers {
    std::array<long double, Count> values;
    explicit Powers(long double base)
    {
        for (int i = 0; i < Count; ++i)
            values[std::size_t(i)] = std::pow(base, (long double)i);
    }
    long double operator()(int exponent) const
    {
        return exponent < Count ? values[std::size_t(exponent)] : HUGE_VALL;
    }
};

// Enough for the longest scored password (256 code points) and beyond.
constexpr int POWERS = 600;

long double bruteforce_guesses(int length)
{
    static const Powers<POWERS> cardinality_powers(BRUTEFORCE_CARDINALITY);
    const long double guesses = cardinality_powers(length);
    // One more than the least a pattern over the same characters takes, so
    // a pattern wins a tie.
    return std::max(guesses, (length == 1 ? MIN_SUBMATCH_GUESSES_SINGLE_CHAR : MIN_SUBMATCH_GUESSES_MULTI_CHAR) + 1);
}

long double factorial(int n)
{
    static const std::vector<long double> table = [] {
        std::vector<long double> t(512, 1.0L);
        for (std::size_t i = 1; i < t.size(); ++i)
            t[i] = t[i - 1] * (long double)i;
        return t;
    }();
    if (std::size_t(n) < table.size())
        return table[std::size_t(n)];
    return HUGE_VALL;
}

} // namespace

long double match_guesses(const Match &m, std::u32string_view password)
{
    const std::u32string_view token = password.substr(std::size_t(m.i), std::size_t(m.length()));
    long double guesses = 0;
    switch (m.pattern) {
    case Pattern::Dictionary:
        guesses = (long double)m.rank * capitalisations(token) * substitutions(m, token) * (m.reversed ? 2 : 1);
        break;
    case Pattern::Spatial:
        guesses = spatial_guesses(m);
        break;
    case Pattern::Repeat:
        guesses = m.base_guesses * m.repeat_count;
        break;
    case Pattern::Sequence:
        guesses = sequence_guesses(m, token);
        break;
    case Pattern::Year:
        guesses = year_space(m.year);
        break;
    case Pattern::Date:
        guesses = year_space(m.year) * 365 * (m.separator ? 4 : 1);
        break;
    case Pattern::Bruteforce:
        guesses = bruteforce_guesses(m.length());
        break;
    }
    if (m.length() < int(password.size()))
        guesses = std::max(guesses, m.length() == 1 ? MIN_SUBMATCH_GUESSES_SINGLE_CHAR : MIN_SUBMATCH_GUESSES_MULTI_CHAR);
    return guesses;
}

Analysis minimum_guesses(std::u32string_view password, std::vector<Match> matches)
{
    Analysis result;
    const int n = int(password.size());
    if (n == 0)
        return result;

    std::vector<std::vector<int>> ending_at(static_cast<std::size_t>(n));
    for (int m = 0; m < int(matches.size()); ++m) {
        matches[std::size_t(m)].guesses = match_guesses(matches[std::size_t(m)], password);
        ending_at[std::size_t(matches[std::size_t(m)].j)].push_back(m);
    }

    // best[k]: for each count l of parts, the best sequence of l parts
    // covering password[0..k]: its last part (a match, or brute force from
    // `from`), the product of its parts' guesses, and its total.
    struct Cell {
        int parts;
        long double total;
        long double product;
        int match;  // -1: brute force
        int from;
    };
    std::vector<std::vector<Cell>> best(static_cast<std::size_t>(n));
    static const Powers<POWERS> growing(MIN_GUESSES_BEFORE_GROWING_SEQUENCE);
    const auto product_at = [&](int k, int parts) {
        for (const Cell &c : best[std::size_t(k)])
            if (c.parts == parts)
                return c.product;
        return HUGE_VALL;
    };
    // A sequence of l parts: l! orders of its parts, plus the attacker's
    // cost of having tried all shorter sequences first.
    const auto offer = [&](int k, int parts, long double guesses, int match, int from) {
        long double product = guesses;
        if (parts > 1)
            product *= product_at(from - 1, parts - 1);
        const long double total = factorial(parts) * product + growing(parts - 1);
        std::vector<Cell> &cells = best[std::size_t(k)];
        for (const Cell &c : cells) {
            if (c.parts <= parts && c.total <= total)
                return;  // as good with no more parts
        }
        for (Cell &c : cells) {
            if (c.parts == parts) {
                c = {parts, total, product, match, from};
                return;
            }
        }
        cells.push_back({parts, total, product, match, from});
    };

    std::vector<int> counts;
    for (int k = 0; k < n; ++k) {
        for (int m : ending_at[std::size_t(k)]) {
            const Match &match = matches[std::size_t(m)];
            if (match.i == 0) {
                offer(k, 1, match.guesses, m, 0);
                continue;
            }
            counts.clear();
            for (const Cell &c : best[std::size_t(match.i - 1)])
                counts.push_back(c.parts);
            for (int parts : counts)
                offer(k, parts + 1, match.guesses, m, match.i);
        }
        // Brute force over password[i..k], never right after brute force.
        offer(k, 1, bruteforce_guesses(k + 1), -1, 0);
        for (int i = 1; i <= k; ++i) {
            const long double guesses = bruteforce_guesses(k - i + 1);
            counts.clear();
            for (const Cell &c : best[std::size_t(i - 1)])
                if (c.match >= 0)
                    counts.push_back(c.parts);
            for (int parts : counts)
                offer(k, parts + 1, guesses, -1, i);
        }
    }

    const Cell *last = nullptr;
    for (const Cell &c : best[std::size_t(n - 1)])
        if (!last || c.total < last->total)
            last = &c;
    result.guesses = last->total;
    int k = n - 1, parts = last->parts;
    while (k >= 0) {
        const Cell *cell = nullptr;
        for (const Cell &c : best[std::size_t(k)])
            if (c.parts == parts)
                cell = &c;
        Match m;
        if (cell->match >= 0) {
            m = matches[std::size_t(cell->match)];
        } else {
            m.pattern = Pattern::Bruteforce;
            m.i = cell->from;
            m.j = k;
            m.guesses = bruteforce_guesses(m.length());
        }
        k = m.i - 1;
        --parts;
        result.sequence.push_back(std::move(m));
    }
    std::reverse(result.sequence.begin(), result.sequence.end());
    return result;
}

} // namespace kestrune::strength
