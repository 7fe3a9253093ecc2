// Clipboard with delayed clearing, the password generator, settings access
// and the backup entry point.
#include "controllers/main_controller_p.h"

#include "session/settings_cache.h"

#include "core/config.h"
#include "core/secure_wipe.h"
#include "core/setting_defaults.h"
#include "database/db_manager.h"
#include "services/secure_random.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>

#include <limits>
#include <string_view>

namespace kestrune {
namespace {

QByteArray digest_of(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    QByteArray digest = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
    if (!utf8.isEmpty())
        secure_wipe(utf8.data(), std::size_t(utf8.size()));
    return digest;
}

// The copied text as the clipboard's data: held here rather than in
// QMimeData's own list, so that it is wiped when the clipboard lets go of
// it (cleared, or replaced by another copy), unless a reader still shares it.
class SecretMimeData : public QMimeData {
public:
    explicit SecretMimeData(const QString &text) : text_(text) {}
    ~SecretMimeData() override
    {
        if (text_.isDetached() && !text_.isEmpty())
            secure_wipe(text_.data(), std::size_t(text_.size()) * sizeof(QChar));
    }
    bool hasFormat(const QString &mime_type) const override
    {
        return mime_type == text_plain() || QMimeData::hasFormat(mime_type);
    }
    QStringList formats() const override { return QStringList{text_plain()} + QMimeData::formats(); }

protected:
    QVariant retrieveData(const QString &mime_type, QMetaType type) const override
    {
        if (mime_type == text_plain())
            return QVariant(text_);
        return QMimeData::retrieveData(mime_type, type);
    }

private:
    static QString text_plain() { return QStringLiteral("text/plain"); }
    QString text_;
};

QMimeData *secret_mime_data(const QString &text)
{
    QString own(text.constData(), text.size());  // a buffer of our own to wipe
    auto *mime = new SecretMimeData(own);
    // Keeps the value out of clipboard managers' histories.
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#ifdef Q_OS_WIN
    const QByteArray dword_zero(4, '\0');
    mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""),
                  QByteArray());
    mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\""), dword_zero);
    mime->setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanUploadToCloudClipboard\""), dword_zero);
#endif
    return mime;
}

// The fallback for an unusable setting is the setting's own default.
constexpr int whole_seconds(std::string_view text)
{
    int value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}
static_assert(whole_seconds(setting_default("clipboard_clear_time")) == config::DEFAULT_CLIPBOARD_CLEAR_TIME);

const QString ALPHABET_LOWER = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString ALPHABET_UPPER = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString ALPHABET_DIGITS = QStringLiteral("0123456789");
const QString ALPHABET_SYMBOLS = QStringLiteral("!@#$%^&*()_+-=[]{}|;:,.<>?");

} // namespace

void MainController::copyToClipboard(const QString &text)
{
    run_slot([&] {
        touch();
        _put_on_clipboard(text);
    });
}

bool MainController::_put_on_clipboard(const QString &text)
{
    if (text.isEmpty())
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setMimeData(secret_mime_data(text));
    clipboard_digest_ = digest_of(text);

    bool ok = false;
    qint64 seconds = getSetting(QStringLiteral("clipboard_clear_time"),
                                QString::number(config::DEFAULT_CLIPBOARD_CLEAR_TIME))
                         .toLongLong(&ok);
    if (!ok)
        seconds = config::DEFAULT_CLIPBOARD_CLEAR_TIME;
    if (seconds > 0) {
        const qint64 ms = std::min<qint64>(seconds, std::numeric_limits<int>::max() / 1000) * 1000;
        clipboard_timer_->start(int(ms));
    }
    return true;
}

void MainController::_clear_secrets_from_clipboard()
{
    // Without a GUI application there is no clipboard to ask.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsSelection()) {
        // Selecting a shown password on X11 puts it in the primary
        // selection, where any window can read it with a middle click.
        QString selected = clipboard->text(QClipboard::Selection);
        QByteArray utf8 = selected.toUtf8();
        bool secret = !utf8.isEmpty() && !clipboard_digest_.isEmpty()
            && QCryptographicHash::hash(utf8, QCryptographicHash::Sha256) == clipboard_digest_;
        const CredentialRow *row = _own_credential(selected_id_);
        for (const auto field : {CredentialRow::Token::Password, CredentialRow::Token::Notes}) {
            if (secret || utf8.isEmpty() || !row)
                break;
            const OpenedField shown = _open_field(*row, field);
            // A part selected in the pane (a line of the notes) is as secret
            // as the whole.
            const std::string_view whole(shown.utf8().data(), size_t(shown.utf8().size()));
            secret = !shown.is_placeholder()
                && whole.find(std::string_view(utf8.constData(), size_t(utf8.size()))) != std::string_view::npos;
        }
        // Our copies of what may be a secret.
        if (utf8.isDetached())
            secure_wipe(utf8.data(), std::size_t(utf8.size()));
        if (selected.isDetached())
            secure_wipe(selected.data(), std::size_t(selected.size()) * sizeof(QChar));
        if (secret)
            clipboard->clear(QClipboard::Selection);
    }
    _clear_clipboard();
}

void MainController::_clear_clipboard()
{
    run_slot([&] {
        clipboard_timer_->stop();
        // Only our own value is removed; something the user copied since stays.
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard || clipboard_digest_.isEmpty())
            return;
        if (digest_of(clipboard->text()) == clipboard_digest_)
            clipboard->setText(QString());
        clipboard_digest_.clear();
    });
}

void MainController::clearCopiedClipboard()
{
    _clear_clipboard();
}

QString MainController::generateSecurePassword(int length, bool use_symbols, bool use_numbers, bool use_caps)
{
    return run_slot(QString(), [&] {
        if (length <= 0)
            return QString();
        QString alphabet = ALPHABET_LOWER;
        if (use_caps)
            alphabet += ALPHABET_UPPER;
        if (use_numbers)
            alphabet += ALPHABET_DIGITS;
        if (use_symbols)
            alphabet += ALPHABET_SYMBOLS;
        QString out;
        out.reserve(length);
        for (int i = 0; i < length; ++i)
            out.append(alphabet.at(qsizetype(secure_random_index(std::uint32_t(alphabet.size())))));
        return out;
    });
}

QString MainController::getSetting(const QString &key, const QString &default_value)
{
    return run_slot(QString(), [&] {
        if (!active_user_id_)
            return default_value;
        return _settings().get(key, default_value);
    });
}

QString MainController::getSetting(const QString &key)
{
    return getSetting(key, QString());
}

void MainController::setSetting(const QString &key, const QString &value)
{
    run_slot([&] {
        touch();
        _settings().set(key, value);
        if (key == QLatin1String("logo_downloads"))
            _sync_logo_downloads();
        if (key == QLatin1String("pin_persist"))
            _apply_pin_persist(value);
        Q_EMIT settingsChanged();
    });
}

bool MainController::hidePasswordsDefault()
{
    return getSetting(QStringLiteral("hide_passwords_default"), QStringLiteral("1")) == QLatin1String("1");
}

bool MainController::backupVault()
{
    return run_slot(false, [&] {
        touch();
        const bool ok = db_->backup_vault();
        if (ok)
            Q_EMIT backupsChanged();
        return ok;
    });
}

} // namespace kestrune
