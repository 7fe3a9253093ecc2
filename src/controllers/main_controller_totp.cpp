// One-time codes of credentials whose notes carry an otpauth://totp/ line.
#include "controllers/main_controller_p.h"

#include "services/totp.h"

#include <QDateTime>

namespace kestrune {
namespace {

QVariantMap to_map(const totp::Current &current)
{
    return {
        {QStringLiteral("ok"), current.ok},
        {QStringLiteral("code"), current.code},
        {QStringLiteral("remaining"), current.remaining},
        {QStringLiteral("period"), current.period},
        {QStringLiteral("label"), current.label},
        {QStringLiteral("error"), current.error},
    };
}

totp::Current current_for(const QString &notes)
{
    return totp::current_code(notes, QDateTime::currentSecsSinceEpoch());
}

} // namespace

QString MainController::_credential_notes(const CredentialRow &row) const
{
    // Opened for this one read; the caller wipes its copy.
    const OpenedField notes = _open_field(row, CredentialRow::Token::Notes);
    // A placeholder stands where the notes could not be given, so it counts as no notes and is not
    // searched for a code.
    return notes.is_placeholder() ? QString() : notes.text();
}

bool MainController::_copy_totp_code(const CredentialRow &row)
{
    QString notes = _credential_notes(row);
    totp::Current current = current_for(notes);
    // The notes carry the secret the codes are made from, so they are wiped before the result is
    // looked at; the early return below then leaves no copy behind here.
    totp::wipe_text(notes);
    if (!current.ok)
        return false;
    copyToClipboard(current.code);
    // Wiped only after the clipboard has been given the code, which is why current is not const.
    totp::wipe_text(current.code);
    return true;
}

// A locked vault, an unknown id and an exception all give the map of a default Current, so a view
// finds the same six keys each time. Unlike copyTotp, this does not call touch().
QVariantMap MainController::totpCode(const QString &id)
{
    return run_slot(to_map(totp::Current()), [&] {
        const CredentialRow *row = _is_unlocked() ? _own_credential(id) : nullptr;
        if (!row)
            return to_map(totp::Current());
        QString notes = _credential_notes(*row);
        const totp::Current current = current_for(notes);
        totp::wipe_text(notes);
        return to_map(current);
    });
}

bool MainController::copyTotp(const QString &id)
{
    return run_slot(false, [&] {
        touch();
        const CredentialRow *row = _is_unlocked() ? _own_credential(id) : nullptr;
        return row && _copy_totp_code(*row);
    });
}

} // namespace kestrune
