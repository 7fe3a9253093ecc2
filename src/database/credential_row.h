#pragma once
// One credential as storage reads it, kept compact: the UTF-8 bytes of every
// text of the row (the plain columns, the two stored tokens and the two
// decrypted fields) live in one buffer, so a listing of thousands costs one
// allocation per credential and copies bytes instead of converting them.
// Texts become QStrings only where they are read (the search keys, the rows
// the list shows, a record handed out), and a CredentialRecord map only where
// one is handed out (to the views, or to callers that want the map form).
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrune {

class EncryptionService;

// A byte buffer whose tail, from secret_from() on, holds decrypted text:
// that part is wiped when the buffer's last owner lets go, and before a
// growing buffer lets go of its old memory.
class SecretTailBytes {
public:
    SecretTailBytes() = default;
    SecretTailBytes(const SecretTailBytes &) = default;
    SecretTailBytes(SecretTailBytes &&other) noexcept
        : bytes_(std::move(other.bytes_)), secret_from_(other.secret_from_)
    {
    }
    // The old contents go to the by-value argument, which wipes them.
    SecretTailBytes &operator=(SecretTailBytes other) noexcept
    {
        bytes_.swap(other.bytes_);
        std::swap(secret_from_, other.secret_from_);
        return *this;
    }
    ~SecretTailBytes() { wipe_if_last(); }

    const QByteArray &bytes() const { return bytes_; }
    qsizetype size() const { return bytes_.size(); }
    void reserve(qsizetype extra);
    // Appends n bytes of room to write into (valid until the next change).
    unsigned char *open_room(qsizetype n);
    // Bytes from offset on are secret (a later call keeps the first start).
    void start_secrets_at(qsizetype offset)
    {
        if (secret_from_ < 0)
            secret_from_ = offset;
    }

private:
    void wipe_if_last();
    QByteArray bytes_;
    qsizetype secret_from_ = -1;  // -1: nothing secret yet
};

class CredentialRow {
public:
    enum class Text : int { ServiceName, Username, Email, Website, CreatedAt, UpdatedAt, Password, Notes, Count };
    enum class Token : int { Password, Notes, Count };

    qint64 id = 0;
    std::optional<qint64> folder_id;
    std::optional<qint64> user_id;
    std::optional<qint64> is_favourite;  // as stored
    bool favourite = false;              // is_favourite as true or false
    bool is_deleted = false;             // NULL gives false
    // From the join (rows of one folder share it); null when there is no
    // such folder.
    QString folder_name;
    // Values of columns whose stored type is not the column's usual one (a
    // number in created_at, text in user_id...), by record key, exactly as
    // read; the texts and integers then hold their text or integer form.
    // Null for nearly every row.
    std::shared_ptr<const QVariantMap> odd_values;
    // EncryptionService::key_id of the key the texts were decrypted under;
    // 0 when they were read without a service.
    std::uint64_t decrypted_under = 0;

    // A null text for SQL NULL; empty text stays empty (non-null). Plain
    // columns read like QString::fromUtf8 reads them; the decrypted fields
    // keep a leading U+FEFF.
    QString text(Text field) const;
    QString service_name() const { return text(Text::ServiceName); }
    QString username() const { return text(Text::Username); }
    QString email() const { return text(Text::Email); }
    QString website() const { return text(Text::Website); }
    QString created_at() const { return text(Text::CreatedAt); }
    QString updated_at() const { return text(Text::UpdatedAt); }
    // Decrypted, or a placeholder text.
    QString password() const { return text(Text::Password); }
    QString notes() const { return text(Text::Notes); }
    // The same texts as UTF-8 bytes, without a conversion; a null view for
    // NULL. Valid while the row lives and is not changed.
    QByteArrayView utf8(Text field) const;

    // The stored tokens, unchanged; a null view for SQL NULL.
    QByteArrayView token(Token field) const;
    QByteArrayView password_blob() const { return token(Token::Password); }
    QByteArrayView notes_blob() const { return token(Token::Notes); }

    // A row's plain texts and tokens as storage reads them (views into the
    // statement's current row; null views for NULL), for fill().
    struct Stored {
        std::array<QByteArrayView, 6> plain;  // ServiceName to UpdatedAt, in Text order
        bool updated_is_created = false;      // updated_at shares created_at's copy
        QByteArrayView password_token;
        QByteArrayView notes_token;
    };
    // Builds the row's texts in one new buffer of the exact size: a copy of
    // the plain texts and tokens, then both tokens decrypted (what
    // EncryptionService::decrypt gives; "[Locked]" without a service; NULL
    // for an empty or NULL token).
    void fill(const Stored &stored, const EncryptionService *service);
    // Whether this row, read before, holds exactly what fill(stored) would
    // give fresh (whose other members are already set) under the key key_id:
    // the same stored bytes, numbers and folder, no value of an unusual type,
    // and texts decrypted under the same key. Such a row can stand in for a
    // fresh one without decrypting anything again.
    bool holds(const Stored &stored, const CredentialRow &fresh, std::uint64_t key_id) const;
    // Whether both rows share one text buffer (one is a copy of the other).
    bool shares_texts_with(const CredentialRow &other) const;

    // Sets one plain text (tests and tools; storage uses fill). A null view
    // stores NULL.
    void set_text(Text field, QStringView value);

    // folder_name, or "No Folder" when it is null or empty.
    QString folder() const;
    QString id_text() const { return QString::number(id); }
    // The CredentialRecord map of this credential.
    QVariantMap to_record() const;

private:
    // Where a field lies in the buffer; size -1 for NULL.
    struct Span {
        qint32 offset = 0;
        qint32 size = -1;
        bool operator==(const Span &) const = default;
    };
    // Where data lies when written at offset at (NULL and empty need no
    // bytes); place appends it to the buffer.
    static Span span_at(QByteArrayView data, qsizetype at);
    Span place(QByteArrayView data);
    QByteArrayView view(Span s) const;

    SecretTailBytes bytes_;
    std::array<Span, int(Text::Count)> text_spans_{};
    std::array<Span, int(Token::Count)> token_spans_{};
};

} // namespace kestrune

// Every member is relocatable (Qt's implicitly shared types, optionals of
// integers, a shared_ptr, plain arrays): a growing list may move rows with
// memmove.
Q_DECLARE_TYPEINFO(kestrune::SecretTailBytes, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(kestrune::CredentialRow, Q_RELOCATABLE_TYPE);

namespace kestrune {

using CredentialRows = QList<CredentialRow>;

// CredentialRecord maps of rows, in their order.
QVariantList to_records(const CredentialRows &rows);

} // namespace kestrune
