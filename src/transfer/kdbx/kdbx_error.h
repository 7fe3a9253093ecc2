#pragma once
// Why a KeePass file could not be read or written. Every failure of the
// format units is one of these, with the message the user is shown.
#include <QString>

#include <stdexcept>

namespace kestrune::kdbx {

class KdbxError : public std::runtime_error {
public:
    enum class Kind {
        NotKdbx,      // no KeePass signature
        WrongKey,     // the password or key file does not open it
        Damaged,      // a check failed or a length runs past the data
        Unsupported,  // a cipher, version or stream this program does not read
        TooLarge,     // a size or cost beyond what is accepted
        Cancelled,    // the user stopped the key derivation
    };

    KdbxError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString()), kind_(kind), message_(message)
    {
    }

    Kind kind() const { return kind_; }
    const QString &message() const { return message_; }

    static KdbxError wrongKey();
    static KdbxError damaged(const QString &what);
    static KdbxError damagedBlock(quint64 block);

private:
    Kind kind_;
    QString message_;
};

inline KdbxError KdbxError::wrongKey()
{
    return {Kind::WrongKey, QStringLiteral("The password or key file is wrong")};
}

inline KdbxError KdbxError::damaged(const QString &what)
{
    return {Kind::Damaged, QStringLiteral("The file is damaged: %1").arg(what)};
}

// Blocks are numbered from 1 for the reader of the message.
inline KdbxError KdbxError::damagedBlock(quint64 block)
{
    return damaged(QStringLiteral("block %1 failed its check").arg(block));
}

} // namespace kestrune::kdbx
