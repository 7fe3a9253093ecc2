/*
 * Remembers one account and its confirmation time; a later confirmation replaces it, whichever
 * account it names.
 */
#include "controllers/recent_confirmation.h"

namespace kestrune {

void RecentConfirmation::confirmed(qint64 account, const QDateTime &at)
{
    account_ = account;
    at_ = at;
}

bool RecentConfirmation::holds(qint64 account, const QDateTime &now) const
{
    if (!account_ || *account_ != account || !at_.isValid())
        return false;
    const qint64 elapsed = at_.secsTo(now);
    // 119 seconds still holds, 120 does not, nor does a clock set back.
    return elapsed >= 0 && elapsed < SECONDS;
}

void RecentConfirmation::clear()
{
    account_.reset();
    at_ = QDateTime();
}

} // namespace kestrune
