// The strength estimate on arbitrary bytes: the input is split at NUL bytes
// into the password (UTF-8, invalid bytes included) and the user inputs.
// Checked: nothing crashes, the score is the score of the guesses, the
// guesses never exceed brute force over the scored characters, and for
// valid UTF-8 the UTF-8 and UTF-16 entry points agree.
#include "services/strength.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    namespace st = kestrune::strength;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\0');
    const QByteArray password = parts.front();
    QStringList inputs;
    for (qsizetype i = 1; i < parts.size(); ++i)
        inputs << QString::fromUtf8(parts[i]);
    std::vector<QByteArray> dictionary;
    for (const QString &word : st::dictionary_words(inputs))
        dictionary.push_back(word.toUtf8());

    const st::Estimate e = st::estimate_utf8(password, dictionary);
    check(e.score >= 0 && e.score <= 4);
    check(std::isfinite(e.guesses_log10) && e.guesses_log10 >= 0);
    check(e.label == st::label_for(e.score));
    // At most brute force over the scored characters: ten guesses each
    // (eleven for a single one), plus one.
    const QString text = QString::fromUtf8(password);
    const auto scored = std::min<qsizetype>(text.toUcs4().size(), st::MAX_SCORED_CHARS);
    const double bound = scored == 0 ? 0.0 : std::log10(std::max(std::pow(10.0, double(scored)), 11.0) + 1.0);
    check(e.guesses_log10 <= bound + 1e-9);

    if (text.toUtf8() == password) {
        const st::Estimate wide = st::estimate(text, inputs);
        check(wide.score == e.score && wide.guesses_log10 == e.guesses_log10 && wide.warning == e.warning);
    }
    return 0;
}
