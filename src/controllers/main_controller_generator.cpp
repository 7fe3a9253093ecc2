// The generator's further modes: an alphabet without look-alikes, and
// passphrases of whole words.
#include "controllers/main_controller_p.h"

#include "services/password_generator.h"

namespace kestrune {

// Passes the views' requests for passwords, passphrases, a starting length and the passphrase
// limits to password_generator and keeps nothing itself, so each result exists only in what is
// returned.
QString MainController::generatePassword(int length, bool use_symbols, bool use_numbers, bool use_caps,
                                         bool avoid_lookalikes)
{
    return run_slot(QString(), [&] {
        return password_generator::generate(length, use_symbols, use_numbers, use_caps, avoid_lookalikes);
    });
}

QString MainController::generatePassphrase(int words, const QString &separator)
{
    return run_slot(QString(), [&] {
        return password_generator::passphrase(password_generator::word_list(), words, separator);
    });
}

int MainController::generatorStartLength(int currentLength) const
{
    return password_generator::starting_length(currentLength);
}

QVariantMap MainController::passphraseLimits() const
{
    // An exception ends here and becomes an empty map, so callers must allow for missing keys.
    try {
        return password_generator::limits();
    } catch (...) {
        return {};
    }
}

} // namespace kestrune
