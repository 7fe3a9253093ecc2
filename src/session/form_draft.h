#pragma once
// An unsaved credential form held across an automatic lock: what was typed
// (secrets included) stays in memory only, belongs to one account, and is
// handed back once, after that account unlocks again. Anything else that
// ends the session (logout, another account, wipe, exit) wipes it.
#include <QString>
#include <QVariantMap>

namespace kestrune {

class FormDraft {
public:
    FormDraft() = default;
    ~FormDraft() { clear(); }
    FormDraft(const FormDraft &) = delete;
    FormDraft &operator=(const FormDraft &) = delete;

    // Keeps form (replacing any earlier draft) for account; an empty form or
    // no account keeps nothing.
    void keep(qint64 account, const QVariantMap &form);
    // Whether a draft of account is held.
    bool held_for(qint64 account) const { return account != 0 && account == owner_ && !form_.isEmpty(); }
    // The draft of account, handed over once; another account's is wiped
    // and nothing is returned.
    QVariantMap take(qint64 account);
    // Wipes the texts held and forgets the draft.
    void clear();

private:
    qint64 owner_ = 0;
    QVariantMap form_;
};

} // namespace kestrune
