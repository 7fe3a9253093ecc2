#pragma once
// The one plain warning for a weak password: what its longest part is, as
// the attacker's model sees it.
#include "services/strength/guesses.h"

#include <QString>

namespace kestrune::strength {

// Empty for a score above 2 or when the weak part is plain random text.
QString warning_for(const Analysis &analysis, int score);

} // namespace kestrune::strength
