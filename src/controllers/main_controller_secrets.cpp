// Secrets on demand: the listing keeps the stored tokens, and a credential's
// password or notes is opened only when it is handed over -- here, straight
// onto the clipboard, so the views need not hold a password to copy it.
#include "controllers/main_controller_p.h"

#include "core/secure_wipe.h"
#include "services/encryption_service.h"

namespace kestrune {
namespace {

// Wipes a text this code built, unless someone else shares its buffer now.
struct WipedText {
    QString text;
    ~WipedText()
    {
        if (text.isDetached() && !text.isEmpty())
            secure_wipe(text.data(), std::size_t(text.size()) * sizeof(QChar));
    }
};

} // namespace

OpenedField MainController::_open_field(const CredentialRow &row, CredentialRow::Token field) const
{
    return row.open(field, get_encryption_service());
}

bool MainController::copyField(const QString &cred_id, const QString &field)
{
    return run_slot(false, [&] {
        touch();
        const CredentialRow *row = _own_credential(cred_id);
        if (!row)
            return false;
        if (field == QLatin1String("password")) {
            const OpenedField password = _open_field(*row, CredentialRow::Token::Password);
            // A placeholder is no password: copying it would only mislead.
            if (password.isEmpty() || password.is_placeholder())
                return false;
            WipedText text{password.text()};
            return _put_on_clipboard(text.text);
        }
        if (field == QLatin1String("totp"))
            return _copy_totp_code(*row);
        CredentialRow::Text plain;
        if (field == QLatin1String("username"))
            plain = CredentialRow::Text::Username;
        else if (field == QLatin1String("email"))
            plain = CredentialRow::Text::Email;
        else if (field == QLatin1String("website"))
            plain = CredentialRow::Text::Website;
        else
            return false;
        return _put_on_clipboard(row->text(plain));
    });
}

} // namespace kestrune
