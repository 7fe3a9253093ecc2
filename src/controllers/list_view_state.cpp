#include "controllers/list_view_state.h"

namespace kestrune {

void ListViewMemory::session_ended(qint64 account, const ListViewState &shown)
{
    owner_ = account;
    kept_ = shown;
}

bool ListViewMemory::keeps_for(qint64 account) const
{
    return owner_ && *owner_ == account;
}

ListViewState ListViewMemory::session_begins(qint64 account) const
{
    return keeps_for(account) ? kept_ : fresh_;
}

void ListViewMemory::forget()
{
    owner_.reset();
    kept_ = fresh_;
}

void ListViewMemory::set_fresh_sort_criteria(const QString &criteria)
{
    fresh_.sort_criteria = criteria;
    // "AZ" and "ZA" name the code-point orders; the criteria of another
    // order leaves the order as it starts.
    if (criteria == QLatin1String("name_desc"))
        fresh_.sort_order = QStringLiteral("ZA");
    else if (criteria == QLatin1String("name_asc"))
        fresh_.sort_order = QStringLiteral("AZ");
}

} // namespace kestrune
