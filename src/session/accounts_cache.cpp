#include "session/accounts_cache.h"

#include "database/db_manager.h"

namespace kestrune {

const QVariantList &AccountsCache::users()
{
    const std::optional<quint32> counter = db_.change_counter();
    if (loaded_ && counter && counter == counter_)
        return users_;
    // The counter first: a write after it is seen on the next read.
    QVariantList users = db_.get_all_users();
    users_ = std::move(users);
    counter_ = counter;
    loaded_ = true;
    return users_;
}

} // namespace kestrune
