#pragma once
// What a new account's name and e-mail must be, checked before the slow key
// derivation starts: a name, a real e-mail shape, an address no other
// account uses. The message says what is wrong in plain words.
#include <QString>
#include <QStringList>

namespace kestrune::registration_check {

enum class Problem { None, NoName, NoEmail, NotAnEmail, EmailUsed };

// One "@" with text on both sides; no spaces; a domain of dot-separated,
// non-empty labels, at least two of them ("alice@example" is refused).
bool is_email_shape(const QString &email);

// name and email as typed (surrounding spaces do not count); used_emails are
// the other accounts' addresses, compared without regard to case.
Problem check(const QString &full_name, const QString &email, const QStringList &used_emails);

// The sentence the registration form shows; empty for Problem::None.
QString message(Problem problem);

} // namespace kestrune::registration_check
