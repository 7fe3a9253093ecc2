/*
 * Checks a new account's name and e-mail in a fixed order and reports the first problem found,
 * which message() turns into a translated sentence. The functions keep no state, and the list of
 * used addresses comes from the caller.
 */
#include "controllers/registration_check.h"

#include <QCoreApplication>

namespace kestrune::registration_check {

bool is_email_shape(const QString &email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    // Refuses a missing "@" (index -1), one at the start (index 0) and a second one: "a@b@c" has
    // its first at 1 and its last at 3.
    if (at <= 0 || at != email.lastIndexOf(QLatin1Char('@')))
        return false;
    for (const QChar c : email) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    // split() keeps empty parts, so "a@b..c" yields an empty label and is refused below.
    const QStringList labels = email.mid(at + 1).split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString &label : labels) {
        if (label.isEmpty())
            return false;
    }
    return true;
}

Problem check(const QString &full_name, const QString &email, const QStringList &used_emails)
{
    if (full_name.trimmed().isEmpty())
        return Problem::NoName;
    const QString mail = email.trimmed();
    if (mail.isEmpty())
        return Problem::NoEmail;
    if (!is_email_shape(mail))
        return Problem::NotAnEmail;
    for (const QString &used : used_emails) {
        if (used.trimmed().compare(mail, Qt::CaseInsensitive) == 0)
            return Problem::EmailUsed;
    }
    return Problem::None;
}

QString message(Problem problem)
{
    switch (problem) {
    case Problem::None: return QString();
    case Problem::NoName: return QCoreApplication::translate("Registration", "Enter your name.");
    case Problem::NoEmail: return QCoreApplication::translate("Registration", "Enter your e-mail address.");
    case Problem::NotAnEmail:
        return QCoreApplication::translate("Registration", "Enter a whole e-mail address, such as ada@example.org.");
    case Problem::EmailUsed:
        return QCoreApplication::translate("Registration", "Another account already uses this e-mail address.");
    }
    return QString();
}

} // namespace kestrune::registration_check
