#pragma once
// The PIN of the active account: held in memory only (pin_persist "0", the
// default) or in the account's settings ("1"), its wrong tries in a row, and
// its removal after five. Every change of the stored keys is written in one
// transaction. Plain state over the account's settings.
#include "services/pin_wrap.h"

#include <QString>

#include <optional>

namespace kestrune {

class SettingsCache;

class PinStore {
public:
    static constexpr int ATTEMPTS = 5;  // wrong PINs in a row that remove the PIN

    // settings serves the active account's settings.
    explicit PinStore(SettingsCache &settings) : settings_(settings) {}

    // A PIN of account: the one in memory, or one kept in its settings.
    bool is_set(qint64 account);
    // The PIN in use lives in memory (not in the file).
    bool in_memory(qint64 account) const { return memory_for(account) != nullptr; }
    // A copy of the material the PIN in use unlocks with; empty when none.
    pin_wrap::Material for_unlock(qint64 account);
    // Keeps material where the account's pin_persist says; the other place
    // forgets any PIN it held.
    void store(qint64 account, pin_wrap::Material material);
    // Forgets the PIN in memory and in the file (with its tries and the note
    // of a memory-only PIN).
    void remove(qint64 account);
    // remove() without the tries' reset being noted as a user's removal.
    void erase(qint64 account) { remove(account); }
    // A wrong PIN; true when it was the fifth in a row and removed the PIN.
    bool note_wrong(qint64 account, bool stored);
    // Wrong PINs in a row against the PIN in use (a PIN kept in the file
    // counts the tries stored there too).
    int failures(qint64 account);
    void note_right(qint64 account, bool stored);
    // A try whose answer comes later (a check off the window's thread) is
    // counted as wrong before it runs, so that cancelling it (a lock, a
    // logout) cannot forget it; only note_right takes it back. False, with
    // the PIN removed, when the tries were already used up.
    bool count_try(qint64 account, bool stored);
    // A counted try ended without a right PIN (wrong, failed or cancelled):
    // true when the tries are used up and the PIN was removed.
    bool settle_try(qint64 account);
    // Forgets the PIN held in memory (another account's goes with a switch).
    void forget_memory();
    void forget_memory_unless(qint64 account);
    // pin_persist changed: the PIN moves to where it now lives.
    void apply_persist(qint64 account, bool persist);
    // After an unlock: the notices about the PIN's end have been seen.
    void after_unlock(qint64 account);
    // What the unlock screen says about a PIN that no longer unlocks.
    QString notice(qint64 account);

private:
    const pin_wrap::Material *memory_for(qint64 account) const;
    pin_wrap::Material stored();

    SettingsCache &settings_;
    std::optional<pin_wrap::Material> memory_;  // pin_persist "0": never in the file
    qint64 memory_owner_ = 0;
    int failures_ = 0;          // wrong PINs in a row, for the PIN in use
    qint64 removed_owner_ = 0;  // account whose PIN five wrong PINs removed
};

} // namespace kestrune
