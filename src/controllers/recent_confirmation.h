#pragma once
// The account's master password was just confirmed: the PIN settings (set
// the PIN, keep it after a restart) do not ask again within a short time of
// the same unlocked session. Anything else that asks still asks.
#include <QDateTime>
#include <QtGlobal>

#include <optional>

namespace kestrune {

class RecentConfirmation {
public:
    static constexpr int SECONDS = 120;

    void confirmed(qint64 account, const QDateTime &at);
    // True within SECONDS after the last confirmation by this account.
    bool holds(qint64 account, const QDateTime &now) const;
    void clear();

private:
    std::optional<qint64> account_;
    QDateTime at_;
};

} // namespace kestrune
