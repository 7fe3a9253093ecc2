// Counts, filter, search and sort of the credential list, on plain records.
#include "controllers/credential_list.h"
#include "support/test_env.h"

using namespace kestrune;

// Checks credential_list on rows built in memory and reduces what comes back to counts or lists of
// ids. One fixture, sample(), feeds the first count case and the filter cases, while the sort
// cases build short lists whose ids follow load order, so a stable sort shows in the result.
// filter_rows gives positions into the rows it was handed, sort_rows reorders a list in place, and
// the two ids overloads bring both to the same form. The metatype declared here lets whole row
// lists travel through the QTest data tables.
Q_DECLARE_METATYPE(kestrune::CredentialRows)

namespace {

// A credential row; an absent username or email is a null text, as storage
// gives for NULL.
CredentialRow cred(const QString &id, const QString &service, const QString &folder = QStringLiteral("No Folder"),
                   bool favourite = false, bool deleted = false, const QVariant &username = QVariant(),
                   const QVariant &email = QVariant())
{
    CredentialRow r;
    // toLongLong gives 0 for text that is not a number, so the cases pass digits.
    r.id = id.toLongLong();
    r.set_text(CredentialRow::Text::ServiceName, service);
    r.folder_name = folder;
    r.favourite = favourite;
    // The flag is held twice, as a bool and as a number; both come from the same argument so that
    // they cannot disagree.
    r.is_favourite = favourite ? 1 : 0;
    r.is_deleted = deleted;
    r.set_text(CredentialRow::Text::Username, username.isNull() ? QString() : username.toString());
    r.set_text(CredentialRow::Text::Email, email.isNull() ? QString() : email.toString());
    return r;
}

// Takes the row by value and returns the changed copy, so it can wrap a cred() call inside an
// initializer list.
CredentialRow with_website(CredentialRow r, const QString &website)
{
    r.set_text(CredentialRow::Text::Website, website);
    return r;
}

// Sets the time that the updated_desc case sorts by. The texts passed in are year first and of
// fixed width, so their text order is also their time order.
CredentialRow updated(CredentialRow r, const QString &at)
{
    r.set_text(CredentialRow::Text::UpdatedAt, at);
    return r;
}

QVariantMap folder(qint64 id, const QString &name)
{
    return QVariantMap{{"id", id}, {"name", name}, {"color", "#123456"}, {"parent_id", QVariant()}};
}

// Reads each id through to_record(), so it is compared as the text of the record's value, in list
// order.
QStringList ids(const CredentialRows &rows)
{
    QStringList out;
    for (const CredentialRow &r : rows)
        out << r.to_record().value("id").toString();
    return out;
}

// The ids of the rows at these positions.
QStringList ids(const CredentialRows &rows, const std::vector<int> &positions)
{
    // Positions mean something only for the list that was filtered, so rows must be that same list
    // in the same order.
    QStringList out;
    for (int i : positions)
        out << rows.at(i).to_record().value("id").toString();
    return out;
}

// The fixture every filter/search case runs against.
CredentialRows sample()
{
    // The rows are chosen to tell rules apart: 3 and 4 are deleted, 6 is in "work" and not "Work",
    // 5 has an empty name, and "alice" is a username in 2 and 3 but part of the e-mail in 6.
    // Changing one shifts the counts and several expected lists.
    return {
        with_website(cred("1", "GitHub", "Work", true, false, "octo", "dev@example.org"), "https://GitHub.com/login"),
        cred("2", "bank", "No Folder", false, false, "Alice"),
        cred("3", "Mail", "Work", false, true, "alice"),
        cred("4", "Shop", "Home", true, true),
        cred("5", "", "Home", false, false, QString()),
        cred("6", "Forum", "work", false, false, QVariant(), "alice@example.org"),
    };
}

} // namespace

// Holds no fields, so each case starts from its own data. QTest runs a slot once for every row
// that the slot of the same name ending in _data adds.
class TestCredentialList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void counts_per_list_and_folder()
    {
        const QVariantList folders{QVariantMap{{"name", "No Folder"}, {"color", "#4B5563"}}, folder(1, "Work"),
                                   folder(2, "Home"), folder(3, "Empty")};
        const QVariantMap c = credential_list::compute_counts(sample(), folders);
        // Rows 1, 2, 5 and 6 remain once the deleted 3 and 4 are left out.
        QCOMPARE(c.value("All").toInt(), 4);
        QCOMPARE(c.value("Favourites").toInt(), 1);  // the deleted favourite does not count
        QCOMPARE(c.value("Deleted").toInt(), 2);
        QCOMPARE(c.value("No Folder").toInt(), 1);
        QCOMPARE(c.value("Work").toInt(), 1);  // exact, case-sensitive; deleted ones left out
        QCOMPARE(c.value("Home").toInt(), 1);
        QCOMPARE(c.value("Empty").toInt(), 0);
        // value() on a missing key also converts to 0, so the zero above does not prove that an
        // empty folder gets an entry; this does.
        QVERIFY(c.contains("Empty"));
        // Three built-in lists plus the four entries passed in. The folder text "work" of row 6
        // matches no entry and gets no key of its own.
        QCOMPARE(c.size(), 7);
    }

    void counts_folder_named_like_a_builtin_list_overwrites_it()
    {
        const CredentialRows creds{cred("1", "a", "All"), cred("2", "b"), cred("3", "c")};
        const QVariantMap c = credential_list::compute_counts(creds, {folder(1, "All"), folder(2, "Deleted")});
        // The built-in All would be 3 for these undeleted rows; the folder of that name holds one,
        // and its count is the one kept.
        QCOMPARE(c.value("All").toInt(), 1);
        QCOMPARE(c.value("Deleted").toInt(), 0);
    }

    void counts_entry_without_name_is_unknown()
    {
        const CredentialRows creds{cred("1", "a", "Unknown")};
        // The entry has an id but no name, so it is counted under the text "Unknown", which is the
        // folder name of the row above.
        const QVariantMap c = credential_list::compute_counts(creds, {QVariantMap{{"id", 9}}});
        QCOMPARE(c.value("Unknown").toInt(), 1);
    }

    void filter_and_search_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Expected ids stand in load order in this table, because filtering picks rows without
        // sorting them.
        QTest::newRow("all never lists deleted") << "All" << "" << QStringList{"1", "2", "5", "6"};
        QTest::newRow("favourites not deleted") << "Favourites" << "" << QStringList{"1"};
        QTest::newRow("deleted only") << "Deleted" << "" << QStringList{"3", "4"};
        QTest::newRow("search narrows deleted") << "Deleted" << "mai" << QStringList{"3"};
        QTest::newRow("folder exact case") << "Work" << "" << QStringList{"1"};
        QTest::newRow("folder other case") << "work" << "" << QStringList{"6"};
        QTest::newRow("no folder pseudo") << "No Folder" << "" << QStringList{"2"};
        QTest::newRow("unknown folder text") << "Nowhere" << "" << QStringList{};
        // Row 2 stores "Alice", so case is ignored on both sides. Row 3 would match too but is
        // deleted, and row 6 has the word only in its e-mail.
        QTest::newRow("capitals find lowercase username") << "All" << "ALICE" << QStringList{"2"};
        QTest::newRow("email never searched") << "All" << "example.org" << QStringList{};
        QTest::newRow("service substring") << "All" << "hub" << QStringList{"1"};
        QTest::newRow("username substring") << "All" << "CT" << QStringList{"1"};
        QTest::newRow("no match") << "All" << "zzz" << QStringList{};
        QTest::newRow("id not searched") << "All" << "5" << QStringList{};
        // One field by its prefix; the prefix in any case.
        QTest::newRow("email: finds an address") << "All" << "email:alice@" << QStringList{"6"};
        QTest::newRow("EMAIL: any case") << "All" << "EMAIL:Dev@" << QStringList{"1"};
        QTest::newRow("url: finds a website") << "All" << "url:github.com" << QStringList{"1"};
        QTest::newRow("plain text finds no website") << "All" << "github.com" << QStringList{};
        QTest::newRow("user: only the user name") << "All" << "user:alice" << QStringList{"2"};
        QTest::newRow("user: not the e-mail") << "All" << "user:dev@" << QStringList{};
        // Among the undeleted rows only "Forum" has an o in its service name; the username "octo"
        // of row 1 must not count.
        QTest::newRow("name: only the service") << "All" << "name:o" << QStringList{"6"};
        // Nothing after the colon acts as an empty search, but the filter still applies, so 3 and
        // 4 stay out.
        QTest::newRow("a prefix alone lists all") << "All" << "user:" << QStringList{"1", "2", "5", "6"};
        QTest::newRow("unknown prefix is plain text") << "All" << "note:x" << QStringList{};
        // The leading space moves the prefix away from the start. If the query were trimmed first,
        // row 1 would be found.
        QTest::newRow("prefix later in the text is plain text") << "All" << " url:github" << QStringList{};
    }
    void filter_and_search()
    {
        QFETCH(QString, filter);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        const CredentialRows rows = sample();
        QCOMPARE(ids(rows, credential_list::filter_rows(rows, filter, query)), expected);
    }

    void sort_data()
    {
        QTest::addColumn<CredentialRows>("records");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("expected");
        const CredentialRows mixed{cred("1", "beta"), cred("2", "Alpha"), cred("3", "alpha"), cred("4", "Gamma"),
                                 cred("5", "BETA")};
        QTest::newRow("AZ stable, case-insensitive") << mixed << "AZ" << QStringList{"2", "3", "1", "5", "4"};
        // Reversing the AZ result would give 4, 5, 1, 3, 2. Here "beta" stays before "BETA" and
        // "Alpha" before "alpha", as loaded.
        QTest::newRow("ZA stable, not a reversal") << mixed << "ZA" << QStringList{"4", "1", "5", "2", "3"};
        // name_desc is a criteria text for order_of; given as the order it is unknown and falls
        // back to ascending.
        QTest::newRow("other text sorts ascending") << mixed << "name_desc" << QStringList{"2", "3", "1", "5", "4"};

        CredentialRow missing = cred("2", "");
        // A null text, unlike the empty one of row 3. The two must tie, so they keep load order in
        // both directions.
        missing.set_text(CredentialRow::Text::ServiceName, QStringView());
        const CredentialRows empties{cred("1", "b"), missing, cred("3", ""), cred("4", "a")};
        QTest::newRow("missing and empty names first") << empties << "AZ" << QStringList{"2", "3", "4", "1"};
        QTest::newRow("missing and empty names last, in load order")
            << empties << "ZA" << QStringList{"1", "4", "2", "3"};

        // U+FF21 (fullwidth A) is a lower code point than U+1F600 although its
        // UTF-16 code unit is higher than the emoji's leading surrogate.
        const CredentialRows astral{cred("1", QString::fromUtf8("\xF0\x9F\x98\x80")), cred("2", QString(QChar(0xFF41))),
                                  cred("3", QStringLiteral("z"))};
        // Comparing UTF-16 units would put 0xD83D before 0xFF41 and give 3, 1, 2; by code point
        // 0x1F600 comes last.
        QTest::newRow("code point order beyond the BMP") << astral << "AZ" << QStringList{"3", "2", "1"};

        const CredentialRows accents{cred("1", QString::fromUtf8("\xC3\x89lan")), cred("2", QStringLiteral("zebra")),
                                   cred("3", QStringLiteral("eagle"))};
        // "élan" lowercases to U+00E9, which comes after "z".
        QTest::newRow("no locale collation") << accents << "AZ" << QStringList{"3", "2", "1"};
    }
    void sort()
    {
        QFETCH(CredentialRows, records);
        QFETCH(QString, order);
        QFETCH(QStringList, expected);
        // No record in these rows is deleted, so "All" with an empty query passes every row and
        // only the sorting is tested.
        QCOMPARE(ids(records, credential_list::filter_and_sort(records, "All", "", order)), expected);
        CredentialRows copy = records;
        // The flag means descending. Any text but "ZA" gives false, which agrees with the
        // ascending fallback of the call above.
        credential_list::sort_rows(copy, order == "ZA");
        QCOMPARE(ids(copy), expected);
    }

    // The locale orders: accents beside their letter, numbers by value, case
    // not ordering, equal names in load order both ways.
    void locale_sort_data()
    {
        QTest::addColumn<CredentialRows>("records");
        QTest::addColumn<QString>("criteria");
        QTest::addColumn<QStringList>("expected");
        const CredentialRows accents{cred("1", QStringLiteral("zeta service")), cred("2", QString::fromUtf8("\xC3\x89mile Bank")),
                                     cred("3", QStringLiteral("eagle")), cred("4", QStringLiteral("Fjord"))};
        QTest::newRow("accent beside its letter") << accents << "locale_asc" << QStringList{"3", "2", "4", "1"};
        QTest::newRow("descending") << accents << "locale_desc" << QStringList{"1", "4", "2", "3"};
        const CredentialRows numbers{cred("1", "Server 10"), cred("2", "Server 2"), cred("3", "server 1")};
        // Character by character "Server 10" would come before "Server 2", because 1 is less than
        // 2.
        QTest::newRow("numbers by value") << numbers << "locale_asc" << QStringList{"3", "2", "1"};
        const CredentialRows same{cred("1", "mail"), cred("2", "Mail"), cred("3", "b"), cred("4", "MAIL")};
        QTest::newRow("equal names stable") << same << "locale_asc" << QStringList{"3", "1", "2", "4"};
        QTest::newRow("equal names stable descending") << same << "locale_desc" << QStringList{"1", "2", "4", "3"};
        // The accented capital lowercases to U+00E9, past "z", so row 2 ends up last instead of
        // next to "eagle".
        QTest::newRow("AZ keeps code point order") << accents << "name_asc" << QStringList{"3", "4", "1", "2"};
        const CredentialRows times{updated(cred("1", "b"), "2026-01-02 10:00:00"),
                                   updated(cred("2", "c"), "2026-03-01 09:00:00"),
                                   updated(cred("3", "a"), "2026-01-02 10:00:00")};
        // Rows 1 and 3 share a time; load order would give 2, 1, 3, but the names "a" and "b" put
        // 3 first.
        QTest::newRow("recent first, equal times by name") << times << "updated_desc" << QStringList{"2", "3", "1"};
    }
    void locale_sort()
    {
        QFETCH(CredentialRows, records);
        QFETCH(QString, criteria);
        QFETCH(QStringList, expected);
        // The user's language: English sorts like most Latin-script locales.
        const QLocale before;
        // A QLocale built without arguments copies the current default, so before has to be
        // created ahead of this call. The default is shared by the whole process.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The order text stays "AZ" for every row, so the descending results come from the
        // criteria alone.
        const auto order = credential_list::order_of("AZ", criteria);
        QCOMPARE(ids(records, credential_list::filter_and_sort(records, "All", "", order)), expected);
        QLocale::setDefault(before);
    }

    void order_of_criteria_and_order_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QString>("criteria");
        // The enum travels as an int, so the table and the comparison need nothing registered for
        // it.
        QTest::addColumn<int>("expected");
        QTest::newRow("AZ") << "AZ" << "name_asc" << int(credential_list::Order::CodePointAsc);
        QTest::newRow("ZA") << "ZA" << "name_desc" << int(credential_list::Order::CodePointDesc);
        QTest::newRow("locale over AZ") << "AZ" << "locale_asc" << int(credential_list::Order::LocaleAsc);
        QTest::newRow("locale over ZA") << "ZA" << "locale_desc" << int(credential_list::Order::LocaleDesc);
        // A criteria text that is not known leaves the decision to the order text.
        QTest::newRow("unknown criteria follows ZA") << "ZA" << "size" << int(credential_list::Order::CodePointDesc);
        QTest::newRow("unknown order ascending") << "up" << "" << int(credential_list::Order::CodePointAsc);
    }
    void order_of_criteria_and_order()
    {
        QFETCH(QString, order);
        QFETCH(QString, criteria);
        QFETCH(int, expected);
        QCOMPARE(int(credential_list::order_of(order, criteria)), expected);
    }

    void find_by_id_compares_as_text()
    {
        const CredentialRows creds{cred("7", "a"), cred("12", "b")};
        QCOMPARE(credential_list::find_by_id(creds, "12")->to_record().value("service_name").toString(), QString("b"));
        // "1" is only the beginning of "12"; the whole id has to match.
        QVERIFY(!credential_list::find_by_id(creds, "1"));
        QVERIFY(!credential_list::find_by_id(creds, ""));
        // Text comparison: another spelling of the same number is another id.
        QVERIFY(!credential_list::find_by_id(creds, "012"));
        QVERIFY(!credential_list::find_by_id(creds, "+7"));
        QVERIFY(!credential_list::find_by_id(creds, " 7"));
        const CredentialRows zero{cred("0", "c")};
        // Empty text converts to the number 0, so a search by number could wrongly find this row.
        QVERIFY(!credential_list::find_by_id(zero, ""));
    }
};

KESTRUNE_TEST_MAIN(TestCredentialList)
#include "test_credential_list.moc"
