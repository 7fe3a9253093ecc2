/*
 * Serves one account's settings from memory, loading them on the first get() and writing changes
 * through to the database. The file's change counter, compared around each write, decides whether
 * the held values still match the file or must be loaded again.
 */
#include "session/settings_cache.h"

#include "database/db_manager.h"

namespace kestrune {

void SettingsCache::set_account(std::optional<qint64> account)
{
    if (account == account_)
        return;
    account_ = account;
    loaded_ = false;
    values_.clear();
}

bool SettingsCache::changed_underneath()
{
    if (!loaded_)
        return false;
    if (db_.change_counter() == seen_counter_)
        return false;
    loaded_ = false;
    return true;
}

void SettingsCache::_load()
{
    if (loaded_)
        return;
    values_.clear();
    // Without an account the empty map counts as loaded, so get() returns defaults without reading
    // the database.
    if (!account_ || *account_ == 0) {
        loaded_ = true;
        return;
    }
    // The counter first: a write after it is seen next time, never missed.
    seen_counter_ = db_.change_counter();
    values_ = db_.get_settings(*account_);
    loaded_ = true;
}

QString SettingsCache::get(const QString &key, const QString &default_value)
{
    _load();
    const auto it = values_.constFind(key);
    if (it == values_.cend() || it->isNull())
        return default_value;
    return *it;
}

void SettingsCache::_note_own_write(std::optional<quint32> before)
{
    // Only a write of ours in between keeps what is held; any other one
    // means reading again.
    const std::optional<quint32> after = db_.change_counter();
    // With 7 seen, 7 before and 8 after, the one step is this write. A 9 after, or an 8 before,
    // means another writer, so the values are dropped.
    if (loaded_ && before && after && before == seen_counter_ && *after == *before + 1)
        seen_counter_ = after;
    else
        loaded_ = false;
}

void SettingsCache::set(const QString &key, const QString &value)
{
    set_many({{key, value}});
}

void SettingsCache::set_many(const QList<std::pair<QString, QString>> &values)
{
    if (!account_ || *account_ == 0 || values.isEmpty())
        return;
    const std::optional<quint32> before = db_.change_counter();
    try {
        db_.set_settings(account_, values);
    } catch (...) {
        loaded_ = false;
        throw;
    }
    for (const auto &[key, value] : values)
        values_.insert(key, value);
    _note_own_write(before);
}

} // namespace kestrune
