#include "database/credential_row.h"
#include "core/secure_wipe.h"
#include "database/record_keys.h"

#include "database/db_manager.h"
#include "services/encryption_service.h"

#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

namespace kestrune {
namespace {

using namespace record_keys;

QVariant text_value(const QString &s)
{
    return s.isNull() ? QVariant() : QVariant(s);
}

QVariant bytes_value(QByteArrayView b)
{
    return b.isNull() ? QVariant() : QVariant(b.toByteArray());
}

QVariant int_value(const std::optional<qint64> &v)
{
    return v ? QVariant(static_cast<qlonglong>(*v)) : QVariant();
}

qint32 checked_size(qsizetype n)
{
    if (n < 0 || n > std::numeric_limits<qint32>::max())
        throw std::length_error("credential row too large");
    return static_cast<qint32>(n);
}

bool is_decrypted(CredentialRow::Text field)
{
    return field == CredentialRow::Text::Password || field == CredentialRow::Text::Notes;
}

// A token opened on the stack (on the heap beyond that), wiped when it goes:
// what EncryptionService::decrypt gives, as UTF-8 bytes. Empty or NULL
// token: no text (null); no service: "[Locked]".
class OpenedToken {
public:
    OpenedToken(const EncryptionService *service, QByteArrayView token)
    {
        if (token.isEmpty())
            return;
        if (!service) {
            text_ = QByteArrayView(PLACEHOLDER_LOCKED, qstrlen(PLACEHOLDER_LOCKED));
            return;
        }
        const qsizetype n = EncryptionService::open_buffer_size(token);
        buf_ = small_;
        if (n > qsizetype(sizeof small_)) {
            heap_.resize(n);
            buf_ = reinterpret_cast<unsigned char *>(heap_.data());
        }
        text_ = service->open_into(token, buf_);
        // open_into wipes everything in buf but the plaintext.
        if (text_.data() == reinterpret_cast<const char *>(buf_))
            plaintext_bytes_ = text_.size();
    }
    ~OpenedToken()
    {
        if (plaintext_bytes_ > 0)
            secure_wipe(buf_, std::size_t(plaintext_bytes_));
    }
    OpenedToken(const OpenedToken &) = delete;
    OpenedToken &operator=(const OpenedToken &) = delete;

    QByteArrayView text() const { return text_; }

private:
    unsigned char small_[1024];
    QByteArray heap_;
    unsigned char *buf_ = nullptr;
    QByteArrayView text_;
    qsizetype plaintext_bytes_ = 0;
};

} // namespace

void SecretTailBytes::wipe_if_last()
{
    // Only the last owner wipes; data() does not copy a detached array.
    if (secret_from_ >= 0 && bytes_.isDetached() && bytes_.size() > secret_from_)
        secure_wipe(bytes_.data() + secret_from_, static_cast<size_t>(bytes_.size() - secret_from_));
}

void SecretTailBytes::reserve(qsizetype extra)
{
    const qsizetype needed = bytes_.size() + extra;
    if (bytes_.capacity() >= needed && bytes_.isDetached())
        return;
    checked_size(needed);
    // A new buffer, and the old one wiped by its holder: growing in place
    // could leave a copy of decrypted text behind in freed memory.
    QByteArray bigger;
    bigger.reserve(needed);
    bigger.append(bytes_);
    SecretTailBytes old;
    old.bytes_.swap(bytes_);
    old.secret_from_ = secret_from_;
    bytes_.swap(bigger);
}

qsizetype SecretTailBytes::append(QByteArrayView data)
{
    reserve(data.size());
    // Within the reserved room: a plain copy, no reallocation.
    const qsizetype at = bytes_.size();
    bytes_.resize(at + data.size());
    std::memcpy(bytes_.data() + at, data.data(), std::size_t(data.size()));
    return at;
}

unsigned char *SecretTailBytes::open_room(qsizetype n)
{
    reserve(n);
    const qsizetype at = bytes_.size();
    bytes_.resize(at + n);
    return reinterpret_cast<unsigned char *>(bytes_.data() + at);
}

QByteArrayView CredentialRow::view(Span s) const
{
    if (s.size < 0)
        return {};
    if (s.size == 0)
        return QByteArrayView("", 0);
    return QByteArrayView(bytes_.bytes().constData() + s.offset, s.size);
}

CredentialRow::Span CredentialRow::place(QByteArrayView data)
{
    if (data.isNull())
        return Span{};
    if (data.isEmpty())
        return Span{0, 0};
    const qsizetype at = bytes_.append(data);
    return Span{checked_size(at), checked_size(data.size())};
}

QByteArrayView CredentialRow::utf8(Text field) const
{
    return view(text_spans_[std::size_t(field)]);
}

QString CredentialRow::text(Text field) const
{
    const QByteArrayView bytes = utf8(field);
    if (bytes.isNull())
        return QString();
    if (bytes.isEmpty())
        return QStringLiteral("");
    if (is_decrypted(field))
        return EncryptionService::decode_opened(bytes);
    return QString::fromUtf8(bytes);
}

QByteArrayView CredentialRow::token(Token field) const
{
    return view(token_spans_[std::size_t(field)]);
}

void CredentialRow::set_text(Text field, QStringView value)
{
    if (value.isNull()) {
        text_spans_[std::size_t(field)] = Span{};
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    text_spans_[std::size_t(field)] = place(QByteArrayView(utf8.constData(), utf8.size()));
}

void CredentialRow::fill(const Stored &in, const EncryptionService *service)
{
    decrypted_under = service ? service->key_id() : 0;
    const OpenedToken password(service, in.password_token);
    const OpenedToken notes(service, in.notes_token);
    const std::size_t updated = std::size_t(Text::UpdatedAt);
    qsizetype plain_bytes = in.password_token.size() + in.notes_token.size();
    for (std::size_t i = 0; i < in.plain.size(); ++i) {
        if (!(i == updated && in.updated_is_created))
            plain_bytes += in.plain[i].size();
    }
    const qsizetype total = plain_bytes + password.text().size() + notes.text().size();

    // One allocation of the exact size, written with memcpy; the decrypted
    // texts go last, into the part that is wiped.
    const qsizetype base = bytes_.size();
    unsigned char *out = bytes_.open_room(total);
    bytes_.start_secrets_at(base + plain_bytes);
    qsizetype at = base;
    const auto put = [&](QByteArrayView v) -> Span {
        if (v.isNull())
            return Span{};
        if (v.isEmpty())
            return Span{0, 0};
        std::memcpy(out + (at - base), v.data(), std::size_t(v.size()));
        const Span s{checked_size(at), checked_size(v.size())};
        at += v.size();
        return s;
    };
    for (std::size_t i = 0; i < in.plain.size(); ++i)
        text_spans_[i] = (i == updated && in.updated_is_created) ? text_spans_[std::size_t(Text::CreatedAt)]
                                                                  : put(in.plain[i]);
    token_spans_[std::size_t(Token::Password)] = put(in.password_token);
    token_spans_[std::size_t(Token::Notes)] = put(in.notes_token);
    text_spans_[std::size_t(Text::Password)] = put(password.text());
    text_spans_[std::size_t(Text::Notes)] = put(notes.text());
}

bool CredentialRow::holds(const Stored &in, const CredentialRow &fresh, std::uint64_t key_id) const
{
    // A NULL and an empty value are different values.
    const auto same = [](QByteArrayView a, QByteArrayView b) { return a.isNull() == b.isNull() && a == b; };
    if (id != fresh.id || folder_id != fresh.folder_id || user_id != fresh.user_id
        || is_favourite != fresh.is_favourite || favourite != fresh.favourite || is_deleted != fresh.is_deleted
        || odd_values || fresh.odd_values || decrypted_under != key_id
        || folder_name.isNull() != fresh.folder_name.isNull() || folder_name != fresh.folder_name)
        return false;
    for (std::size_t i = 0; i < in.plain.size(); ++i) {
        if (!same(utf8(Text(i)), in.plain[i]))
            return false;
    }
    return same(password_blob(), in.password_token) && same(notes_blob(), in.notes_token);
}

bool CredentialRow::shares_texts_with(const CredentialRow &other) const
{
    return bytes_.bytes().constData() == other.bytes_.bytes().constData() && text_spans_ == other.text_spans_;
}

QString CredentialRow::folder() const
{
    return folder_name.isEmpty() ? TEXT_NO_FOLDER : folder_name;
}

QVariantMap CredentialRow::to_record() const
{
    // Inserted in key order with an end hint: no search per key.
    std::map<QString, QVariant> m;
    m.emplace_hint(m.end(), K_CREATED_AT, text_value(created_at()));
    m.emplace_hint(m.end(), K_EMAIL, text_value(email()));
    m.emplace_hint(m.end(), K_FAVOURITE, favourite);
    m.emplace_hint(m.end(), K_FOLDER, folder());
    m.emplace_hint(m.end(), K_FOLDER_ID, int_value(folder_id));
    m.emplace_hint(m.end(), K_FOLDER_NAME, text_value(folder_name));
    m.emplace_hint(m.end(), K_ID, id_text());
    m.emplace_hint(m.end(), K_IS_DELETED, is_deleted);
    m.emplace_hint(m.end(), K_IS_FAVOURITE, int_value(is_favourite));
    // The decrypted fields are always string values, empty for no value.
    m.emplace_hint(m.end(), K_NOTES, notes());
    m.emplace_hint(m.end(), K_NOTES_BLOB, bytes_value(notes_blob()));
    m.emplace_hint(m.end(), K_PASSWORD, password());
    m.emplace_hint(m.end(), K_PASSWORD_BLOB, bytes_value(password_blob()));
    m.emplace_hint(m.end(), K_SERVICE_NAME, text_value(service_name()));
    m.emplace_hint(m.end(), K_UPDATED_AT, text_value(updated_at()));
    m.emplace_hint(m.end(), K_USER_ID, int_value(user_id));
    m.emplace_hint(m.end(), K_USERNAME, text_value(username()));
    m.emplace_hint(m.end(), K_WEBSITE, text_value(website()));
    if (odd_values) {
        for (auto it = odd_values->cbegin(); it != odd_values->cend(); ++it)
            m[it.key()] = it.value();
    }
    return QVariantMap(std::move(m));
}

QVariantList to_records(const CredentialRows &rows)
{
    QVariantList out;
    out.reserve(rows.size());
    for (const CredentialRow &r : rows)
        out.append(QVariant(r.to_record()));
    return out;
}

} // namespace kestrune
