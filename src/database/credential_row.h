#pragma once
// One credential as storage reads it, kept compact: the UTF-8 bytes of every
// text of the row (the plain columns and the two stored tokens) live in one
// buffer, so a listing of thousands costs one allocation per credential and
// copies bytes instead of converting them. Texts become QStrings only where
// they are read (the search keys, the rows the list shows, a record handed
// out), and a CredentialRecord map only where one is handed out (to the
// views, or to callers that want the map form).
//
// A row keeps no decrypted text: the password and the notes are opened from
// the stored tokens when they are asked for (open(), password(), notes(),
// to_record()), under the encryption service current at that moment, and
// the opened plaintext is wiped as soon as it has been handed over.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include "services/encryption_service.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrune {

class CredentialRow;

// One encrypted field of a row, opened now: utf8() is what
// EncryptionService::decrypt gives for the stored token -- the plaintext or
// a placeholder text -- or "[Locked]" without a service, or a null view for
// an empty or NULL token. The plaintext lives in this object only (on the
// stack for field-sized texts) and is wiped when it goes; keep it for the
// one operation that needs it.
class OpenedField {
public:
    OpenedField(QByteArrayView token, const EncryptionService *service);
    OpenedField(const OpenedField &) = delete;
    OpenedField &operator=(const OpenedField &) = delete;

    QByteArrayView utf8() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    // A new QString of the text (null for a null view): the caller's copy.
    QString text() const;
    // "[Locked]", "[Decryption Failed]" or "[Error]": no value to use.
    bool is_placeholder() const;

private:
    std::optional<EncryptionService::Opened> opened_;
    QByteArrayView text_;
};

// Room for the bytes of many rows in a few shared buffers: one allocation
// for some dozens of rows of a listing instead of one per row, and as few
// frees when the listing goes. Each row keeps a share of its buffer.
class RowArena {
public:
    // Buffers that grow from a small first one to chunk bytes, so that a
    // reload that reads a few rows afresh keeps little room unused; 0: each
    // row gets a buffer of its own size.
    explicit RowArena(qsizetype chunk = 0) : chunk_size_(chunk) {}
    // n bytes to write into (valid until the next call), in buffer -- which
    // the caller keeps -- at offset.
    char *room(qsizetype n, QByteArray &buffer, qsizetype &offset);

private:
    qsizetype chunk_size_;
    qsizetype next_size_ = 1024;
    QByteArray chunk_;
    char *base_ = nullptr;  // chunk_'s bytes, taken while it was not shared
    qsizetype used_ = 0;
};

class CredentialRow {
public:
    enum class Text : int { ServiceName, Username, Email, Website, CreatedAt, UpdatedAt, Count };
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

    // A null text for SQL NULL; empty text stays empty (non-null). Read like
    // QString::fromUtf8 reads them.
    QString text(Text field) const;
    QString service_name() const { return text(Text::ServiceName); }
    QString username() const { return text(Text::Username); }
    QString email() const { return text(Text::Email); }
    QString website() const { return text(Text::Website); }
    QString created_at() const { return text(Text::CreatedAt); }
    QString updated_at() const { return text(Text::UpdatedAt); }
    // The password or the notes opened now under the current encryption
    // service (get_encryption_service), or under service: see OpenedField.
    // The result lives on the caller's stack and is wiped when it goes.
    OpenedField open(Token field) const;
    OpenedField open(Token field, const EncryptionService *service) const;
    // The same as a QString, as the record map holds it (a null text for an
    // empty token; a leading U+FEFF is kept): the caller's copy, which this
    // row cannot wipe -- prefer open() where bytes will do.
    QString password() const;
    QString notes() const;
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
    // the plain texts and the tokens. Nothing is decrypted.
    void fill(const Stored &stored);
    void fill(const Stored &stored, RowArena &arena);
    // Whether this row, read before, holds exactly what fill(stored) would
    // give fresh (whose other members are already set): the same stored
    // bytes, numbers and folder, and no value of an unusual type. Such a row
    // can stand in for a fresh one without copying its bytes again.
    bool holds(const Stored &stored, const CredentialRow &fresh) const;
    // Whether both rows share one text buffer (one is a copy of the other).
    bool shares_texts_with(const CredentialRow &other) const;

    // Sets one plain text (tests and tools; storage uses fill). A null view
    // stores NULL.
    void set_text(Text field, QStringView value);

    // folder_name, or "No Folder" when it is null or empty.
    QString folder() const;
    QString id_text() const { return QString::number(id); }
    // The CredentialRecord map of this credential, its password and notes
    // opened now under the current encryption service.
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

    QByteArray bytes_;
    std::array<Span, int(Text::Count)> text_spans_{};
    std::array<Span, int(Token::Count)> token_spans_{};
};

} // namespace kestrune

// Every member is relocatable (Qt's implicitly shared types, optionals of
// integers, a shared_ptr, plain arrays): a growing list may move rows with
// memmove.
Q_DECLARE_TYPEINFO(kestrune::CredentialRow, Q_RELOCATABLE_TYPE);

namespace kestrune {

using CredentialRows = QList<CredentialRow>;

// CredentialRecord maps of rows, in their order.
QVariantList to_records(const CredentialRows &rows);

} // namespace kestrune
