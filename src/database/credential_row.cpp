/*
 * Packs the texts and tokens of a credential into one byte buffer and reads them back through
 * offset and size pairs. Storage describes a row as views, fill() copies them into room taken from
 * a RowArena, and the getters turn spans back into views or QStrings. Tokens stay encrypted in the
 * buffer; an OpenedField decrypts one for as long as it lives, and to_record() goes through it for
 * the password and notes. The difference between NULL and empty is carried all the way, as size -1
 * against size 0.
 */
#include "database/credential_row.h"

#include "services/field_sealer.h"
#include "database/record_keys.h"

#include "database/db_manager.h"
#include "services/encryption_service.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace kestrune {
namespace {

using namespace record_keys;

QVariant text_value(const QString &s)
{
    // An invalid QVariant stands for NULL; in Qt 6 a QVariant that holds a null QString does not
    // count as null itself.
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
    // Spans keep offsets and sizes as qint32, so 2147483647 still passes and 2147483648 throws
    // instead of wrapping.
    if (n < 0 || n > std::numeric_limits<qint32>::max())
        throw std::length_error("credential row too large");
    return static_cast<qint32>(n);
}

QByteArrayView placeholder_view(const char *text)
{
    return QByteArrayView(text, qstrlen(text));
}

// Appends n bytes of room to write into; returns where it starts.
char *open_room(QByteArray &bytes, qsizetype n)
{
    const qsizetype at = bytes.size();
    // Checked before the resize, so a throw leaves the buffer as it was.
    checked_size(at + n);
    bytes.resize(at + n);
    return bytes.data() + at;
}

} // namespace

OpenedField::OpenedField(QByteArrayView token, const EncryptionService *service)
{
    // Tested before the service, so a field without a value reads as empty, not as locked.
    if (token.isEmpty())
        return;
    if (!service) {
        text_ = placeholder_view(PLACEHOLDER_LOCKED);
        return;
    }
    // text_ is only a view, so the Opened is kept in this object for as long as the view may be
    // read.
    text_ = opened_.emplace(*service, token).text();
}

QString OpenedField::text() const
{
    return EncryptionService::decode_opened(text_);
}

bool OpenedField::is_placeholder() const
{
    return field_sealer::is_placeholder(text_);
}

QByteArrayView CredentialRow::view(Span s) const
{
    if (s.size < 0)
        return {};
    // Points at a literal so that the view is not null: a null view would read as SQL NULL.
    if (s.size == 0)
        return QByteArrayView("", 0);
    return QByteArrayView(bytes_.constData() + s.offset, s.size);
}

CredentialRow::Span CredentialRow::span_at(QByteArrayView data, qsizetype at)
{
    if (data.isNull())
        return Span{};
    if (data.isEmpty())
        return Span{0, 0};
    return Span{checked_size(at), checked_size(data.size())};
}

CredentialRow::Span CredentialRow::place(QByteArrayView data)
{
    // With an arena buffer this is the end of the whole chunk, not of this row. Growing the
    // QByteArray detaches it first, so rows that share the chunk keep their bytes.
    const qsizetype at = bytes_.size();
    if (!data.isEmpty())
        std::memcpy(open_room(bytes_, data.size()), data.data(), std::size_t(data.size()));
    return span_at(data, at);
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
    return QString::fromUtf8(bytes);
}

QByteArrayView CredentialRow::token(Token field) const
{
    return view(token_spans_[std::size_t(field)]);
}

OpenedField CredentialRow::open(Token field, const EncryptionService *service) const
{
    return OpenedField(token(field), service);
}

OpenedField CredentialRow::open(Token field) const
{
    return open(field, get_encryption_service());
}

QString CredentialRow::password() const
{
    // The temporary OpenedField lives until the end of the statement, so the text is copied out
    // before the plaintext is wiped.
    return open(Token::Password).text();
}

QString CredentialRow::notes() const
{
    return open(Token::Notes).text();
}

void CredentialRow::set_text(Text field, QStringView value)
{
    if (value.isNull()) {
        text_spans_[std::size_t(field)] = Span{};
        return;
    }
    const QByteArray utf8 = value.toUtf8();
    // The new text is appended and the old bytes stay behind unused: 5 bytes set on a 100-byte
    // buffer give the span {100, 5} and a buffer of 105.
    text_spans_[std::size_t(field)] = place(QByteArrayView(utf8.constData(), utf8.size()));
}

char *RowArena::room(qsizetype n, QByteArray &buffer, qsizetype &offset)
{
    // With a chunk size of 4096 the buffers are 1024, 2048, 4096 and again 4096 bytes. A request
    // larger than the planned size gets a buffer of exactly its own size. With chunk size 0 the
    // planned size is 0, so n alone decides.
    if (!base_ || chunk_.size() - used_ < n) {
        // A fresh buffer; the rows that share the last one keep it alive.
        // Its bytes are written through base_ after rows share it: only
        // bytes no row refers to yet are ever written.
        const qsizetype size = std::min(next_size_, chunk_size_);
        next_size_ = std::min(next_size_ * 2, chunk_size_);
        chunk_ = QByteArray(std::max(size, n), Qt::Uninitialized);
        // Taken now because data() on a shared QByteArray would detach it and give the address of
        // another copy.
        base_ = chunk_.data();
        used_ = 0;
    }
    checked_size(used_ + n);
    buffer = chunk_;
    offset = used_;
    used_ += n;
    return base_ + offset;
}

void CredentialRow::fill(const Stored &in)
{
    RowArena own;
    fill(in, own);
}

void CredentialRow::fill(const Stored &in, RowArena &arena)
{
    const std::size_t updated = std::size_t(Text::UpdatedAt);
    // This sum must skip exactly what the copying below skips, or put() would write past the room
    // or leave a gap.
    qsizetype total = in.password_token.size() + in.notes_token.size();
    for (std::size_t i = 0; i < in.plain.size(); ++i) {
        if (!(i == updated && in.updated_is_created))
            total += in.plain[i].size();
    }

    // Written with memcpy into room of the exact size.
    qsizetype base = 0;
    char *out = arena.room(total, bytes_, base);
    qsizetype at = base;
    const auto put = [&](QByteArrayView v) {
        const Span s = span_at(v, at);
        if (!v.isEmpty())
            std::memcpy(out + (at - base), v.data(), std::size_t(v.size()));
        at += v.size();
        return s;
    };
    // CreatedAt comes before UpdatedAt in Text, so its span is already set when UpdatedAt borrows
    // it. Another enum order would copy a stale span.
    for (std::size_t i = 0; i < in.plain.size(); ++i)
        text_spans_[i] = (i == updated && in.updated_is_created) ? text_spans_[std::size_t(Text::CreatedAt)]
                                                                  : put(in.plain[i]);
    token_spans_[std::size_t(Token::Password)] = put(in.password_token);
    token_spans_[std::size_t(Token::Notes)] = put(in.notes_token);
}

bool CredentialRow::holds(const Stored &in, const CredentialRow &fresh) const
{
    // A NULL and an empty value are different values.
    const auto same = [](QByteArrayView a, QByteArrayView b) { return a.isNull() == b.isNull() && a == b; };
    // A row with odd values on either side never matches. For folder_name the null state is
    // compared separately, because QString treats null and empty as equal.
    if (id != fresh.id || folder_id != fresh.folder_id || user_id != fresh.user_id
        || is_favourite != fresh.is_favourite || favourite != fresh.favourite || is_deleted != fresh.is_deleted
        || odd_values || fresh.odd_values
        || folder_name.isNull() != fresh.folder_name.isNull() || folder_name != fresh.folder_name)
        return false;
    // updated_is_created is not looked at here, so plain must hold the real updated_at view even
    // when that flag is set.
    for (std::size_t i = 0; i < in.plain.size(); ++i) {
        if (!same(utf8(Text(i)), in.plain[i]))
            return false;
    }
    return same(password_blob(), in.password_token) && same(notes_blob(), in.notes_token);
}

bool CredentialRow::shares_texts_with(const CredentialRow &other) const
{
    // Rows from one arena chunk have the same buffer address; the spans tell them apart.
    return bytes_.constData() == other.bytes_.constData() && text_spans_ == other.text_spans_;
}

QString CredentialRow::folder() const
{
    return folder_name.isEmpty() ? TEXT_NO_FOLDER : folder_name;
}

QVariantMap CredentialRow::to_record() const
{
    // Inserted in key order with an end hint: no search per key.
    std::map<QString, QVariant> m;
    // The hint only saves time: a key out of order would still land in its right place, after a
    // search.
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
    // Comes last so that the values as read replace the converted ones, such as a number stored in
    // created_at.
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
