#pragma once
// What the credential list shows apart from its rows (filter, search, sort,
// selection), and whose it is: a lock or a logout keeps it for the same
// account's next session; choosing another account starts from the fresh
// state, so nothing one account searched or selected shows in another's.
#include <QString>
#include <QtGlobal>

#include <optional>

namespace kestrune {

struct ListViewState {
    QString filter = QStringLiteral("All");
    std::optional<qint64> folder_id;
    QString search;
    QString sort_order = QStringLiteral("AZ");
    QString sort_criteria = QStringLiteral("name_asc");
    QString selected_id;

    bool operator==(const ListViewState &) const = default;
};

class ListViewMemory {
public:
    // The session of `account` ends (lock, logout, back to the chooser)
    // while the list shows `shown`.
    void session_ended(qint64 account, const ListViewState &shown);
    // The session of `account` begins: the state its list starts with, the
    // kept one when the last session was this account's, else the fresh one.
    ListViewState session_begins(qint64 account) const;
    // Whether choosing `account` keeps the state (the last session was its own).
    bool keeps_for(qint64 account) const;
    // Forgets the kept state (the account was wiped).
    void forget();
    // The state a list starts with when nothing is kept for the account.
    const ListViewState &fresh() const { return fresh_; }
    void set_fresh_sort_criteria(const QString &criteria);

private:
    std::optional<qint64> owner_;
    ListViewState kept_;
    ListViewState fresh_;
};

} // namespace kestrune
