#include "session/pin_store.h"

#include "session/settings_cache.h"

#include <algorithm>

namespace kestrune {
namespace {

const QString PIN_CODE = QStringLiteral("pin_code");
const QString PIN_SALT = QStringLiteral("pin_salt");
const QString PIN_WRAPPED = QStringLiteral("pin_wrapped_mp");
const QString PIN_PERSIST = QStringLiteral("pin_persist");
// A memory-only PIN was set by this or an earlier run (no PIN data: it lets
// the unlock screen say why the PIN no longer unlocks after a restart).
const QString PIN_IN_MEMORY = QStringLiteral("pin_in_memory");
// Wrong PINs in a row against a PIN kept in the file.
const QString PIN_FAILURES = QStringLiteral("pin_failures");

} // namespace

const pin_wrap::Material *PinStore::memory_for(qint64 account) const
{
    if (memory_ && account != 0 && memory_owner_ == account)
        return &*memory_;
    return nullptr;
}

pin_wrap::Material PinStore::stored()
{
    return pin_wrap::Material(settings_.get(PIN_CODE), settings_.get(PIN_SALT), settings_.get(PIN_WRAPPED));
}

bool PinStore::is_set(qint64 account)
{
    return memory_for(account) != nullptr || (account != 0 && !settings_.get(PIN_CODE).isEmpty());
}

pin_wrap::Material PinStore::for_unlock(qint64 account)
{
    if (const pin_wrap::Material *memory = memory_for(account))
        return memory->clone();
    if (account == 0)
        return {};
    return stored();
}

void PinStore::store(qint64 account, pin_wrap::Material material)
{
    // Replacing a PIN also replaces where it lived: a PIN stored by an
    // earlier run (or before pin_persist was turned off) leaves the file now.
    failures_ = 0;
    if (settings_.get(PIN_PERSIST, QStringLiteral("0")) == QLatin1String("1")) {
        forget_memory();
        settings_.set_many({{PIN_IN_MEMORY, QString()},
                            {PIN_FAILURES, QString()},
                            {PIN_CODE, material.verifier()},
                            {PIN_SALT, material.salt_hex()},
                            {PIN_WRAPPED, material.wrapped()}});
    } else {
        memory_ = std::move(material);
        memory_owner_ = account;
        settings_.set_many({{PIN_IN_MEMORY, QStringLiteral("1")},
                            {PIN_FAILURES, QString()},
                            {PIN_CODE, QString()},
                            {PIN_SALT, QString()},
                            {PIN_WRAPPED, QString()}});
    }
}

void PinStore::remove(qint64 account)
{
    forget_memory();
    if (account == 0)
        return;
    settings_.set_many({{PIN_IN_MEMORY, QString()},
                        {PIN_FAILURES, QString()},
                        {PIN_CODE, QString()},
                        {PIN_SALT, QString()},
                        {PIN_WRAPPED, QString()}});
}

bool PinStore::note_wrong(qint64 account, bool stored)
{
    // A PIN kept in the file keeps its count there too, so restarting the
    // program does not give another five tries.
    int failures = ++failures_;
    if (stored && account != 0) {
        failures = std::max(failures, settings_.get(PIN_FAILURES).toInt() + 1);
        failures_ = failures;
        settings_.set(PIN_FAILURES, QString::number(failures));
    }
    if (failures < ATTEMPTS)
        return false;
    removed_owner_ = account;
    remove(account);
    return true;
}

int PinStore::failures(qint64 account)
{
    if (in_memory(account) || account == 0)
        return failures_;
    return std::max(failures_, settings_.get(PIN_FAILURES).toInt());
}

bool PinStore::count_try(qint64 account, bool stored)
{
    int failures = failures_;
    if (stored && account != 0)
        failures = std::max(failures, settings_.get(PIN_FAILURES).toInt());
    if (failures >= ATTEMPTS) {
        removed_owner_ = account;
        remove(account);
        return false;
    }
    failures_ = failures + 1;
    if (stored && account != 0)
        settings_.set(PIN_FAILURES, QString::number(failures_));
    return true;
}

bool PinStore::settle_try(qint64 account)
{
    if (failures_ < ATTEMPTS)
        return false;
    removed_owner_ = account;
    remove(account);
    return true;
}

void PinStore::note_right(qint64 account, bool stored)
{
    failures_ = 0;
    if (stored && account != 0 && !settings_.get(PIN_FAILURES).isEmpty())
        settings_.set(PIN_FAILURES, QString());
}

void PinStore::forget_memory()
{
    memory_.reset();  // the material wipes itself
    memory_owner_ = 0;
    failures_ = 0;
}

void PinStore::forget_memory_unless(qint64 account)
{
    if (memory_ && memory_owner_ != account)
        forget_memory();
}

void PinStore::apply_persist(qint64 account, bool persist)
{
    if (account == 0)
        return;
    if (persist) {
        // Kept from now on: the PIN held in memory moves into the file.
        if (const pin_wrap::Material *memory = memory_for(account)) {
            settings_.set_many({{PIN_CODE, memory->verifier()},
                                {PIN_SALT, memory->salt_hex()},
                                {PIN_WRAPPED, memory->wrapped()},
                                {PIN_IN_MEMORY, QString()}});
            const int failures = failures_;
            forget_memory();
            failures_ = failures;
        }
        return;
    }
    // No longer kept: a PIN in the file moves into memory and the file
    // forgets it; it unlocks until the program ends.
    pin_wrap::Material kept = stored();
    if (kept.empty())
        return;
    const int failures = std::max(failures_, settings_.get(PIN_FAILURES).toInt());
    memory_ = std::move(kept);
    memory_owner_ = account;
    failures_ = failures;
    settings_.set_many({{PIN_CODE, QString()},
                        {PIN_SALT, QString()},
                        {PIN_WRAPPED, QString()},
                        {PIN_FAILURES, QString()},
                        {PIN_IN_MEMORY, QStringLiteral("1")}});
}

void PinStore::after_unlock(qint64 account)
{
    if (account == 0)
        return;
    if (removed_owner_ == account)
        removed_owner_ = 0;
    // The notice that a restart ended the PIN has been seen once it is past.
    if (!memory_for(account) && settings_.get(PIN_IN_MEMORY) == QLatin1String("1"))
        settings_.set(PIN_IN_MEMORY, QString());
}

QString PinStore::notice(qint64 account)
{
    if (account == 0)
        return QString();
    if (removed_owner_ == account)
        return QStringLiteral("Five wrong PINs in a row removed the PIN. Unlock with your master password.");
    if (!is_set(account) && settings_.get(PIN_IN_MEMORY) == QLatin1String("1"))
        return QStringLiteral("The PIN was kept only until Kestrune closed. Unlock with your master password; "
                              "you can set a PIN again in Settings.");
    return QString();
}

} // namespace kestrune
