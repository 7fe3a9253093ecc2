#pragma once
// The vault's accounts as the chooser lists them, served from memory: read
// again only when the file's change counter (read without a connection)
// moved since they were read, so polling isRegistered or allUsers opens no
// connection while nobody writes.
#include <QVariantList>

#include <optional>

namespace kestrune {

class DatabaseManager;

class AccountsCache {
public:
    explicit AccountsCache(DatabaseManager &db) : db_(db) {}

    // AccountSummary maps, ascending id, as get_all_users lists them.
    const QVariantList &users();
    bool is_registered() { return !users().isEmpty(); }

private:
    DatabaseManager &db_;
    QVariantList users_;
    bool loaded_ = false;
    std::optional<quint32> counter_;
};

} // namespace kestrune
