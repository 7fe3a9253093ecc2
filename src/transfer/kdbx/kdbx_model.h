#pragma once
// A KeePass database in memory, as the reader gives it and the writer takes
// it: a tree of groups holding entries, each entry its strings (standard and
// custom, each with its protected flag), times, tags, history, one-time code
// and number of attachments. Knows nothing of the vault.
#include "core/secure_wipe.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace kestrune::kdbx {

// A string's value is wiped when the string goes.
struct KdbxString {
    QString key;
    QString value;
    bool protect = false;

    KdbxString() = default;
    KdbxString(QString k, QString v, bool p) : key(std::move(k)), value(std::move(v)), protect(p) {}
    KdbxString(const KdbxString &) = default;
    KdbxString(KdbxString &&) noexcept = default;
    KdbxString &operator=(const KdbxString &) = default;
    KdbxString &operator=(KdbxString &&) noexcept = default;
    ~KdbxString()
    {
        if (!value.isEmpty() && value.isDetached())
            secure_wipe(value.data(), static_cast<std::size_t>(value.size()) * sizeof(QChar));
    }
};

struct KdbxEntry {
    QUuid uuid;
    QList<KdbxString> strings;  // in the file's order; "otp" and the older TOTP pair are in otp
    QStringList tags;
    QDateTime created;          // UTC; invalid when the file has none
    QDateTime modified;
    QString otp;                // an otpauth:// URI, or empty
    int attachments = 0;
    QList<KdbxEntry> history;   // older versions, oldest first

    // The value of a string ("" when absent) and whether it is present.
    QString value(QStringView key) const;
    const KdbxString *find(QStringView key) const;
    void set(const QString &key, const QString &value, bool protect = false);
};

struct KdbxGroup {
    QUuid uuid;
    QString name;
    QDateTime created;
    QDateTime modified;
    QList<KdbxGroup> groups;
    QList<KdbxEntry> entries;
};

struct KdbxDatabase {
    QString name;
    KdbxGroup root;
    bool recycle_bin_enabled = false;
    QUuid recycle_bin;  // null when there is none
    // The entries in the whole tree (older versions not counted).
    int entry_count() const;
};

// The standard string names.
inline constexpr QStringView TITLE = u"Title";
inline constexpr QStringView USER_NAME = u"UserName";
inline constexpr QStringView PASSWORD = u"Password";
inline constexpr QStringView URL = u"URL";
inline constexpr QStringView NOTES = u"Notes";

bool is_standard_string(QStringView key);

} // namespace kestrune::kdbx
