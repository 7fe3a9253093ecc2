#pragma once
// The active account's settings, read from the vault once and then served
// from memory (a read touches no file); written through to the vault. Read
// again when the account changes, when asked to (a restore, a wipe), and
// when the file's change counter, looked at around each write of this cache
// or when asked (changed_underneath), shows a write this cache did not make.
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kestrune {

class DatabaseManager;

class SettingsCache {
public:
    explicit SettingsCache(DatabaseManager &db) : db_(db) {}

    // The account whose settings are served; none serves every default.
    void set_account(std::optional<qint64> account);
    std::optional<qint64> account() const { return account_; }

    // The stored value, or default_value when there is none (or it is NULL).
    QString get(const QString &key, const QString &default_value = QString());
    // Stores one value, or several in one transaction.
    void set(const QString &key, const QString &value);
    void set_many(const QList<std::pair<QString, QString>> &values);
    // Read again on next use.
    void invalidate() { loaded_ = false; }
    // True when the file changed since this cache last read or wrote it (it
    // is then read again on next use).
    bool changed_underneath();

private:
    void _load();
    void _note_own_write(std::optional<quint32> before);

    DatabaseManager &db_;
    std::optional<qint64> account_;
    QHash<QString, QString> values_;
    bool loaded_ = false;
    std::optional<quint32> seen_counter_;
};

} // namespace kestrune
