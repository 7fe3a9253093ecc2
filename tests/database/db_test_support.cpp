/*
 * Reads and changes a vault file through separate SQLite connections, so tests see what is stored
 * and not what the storage manager reports. Each query() or exec_sql() call opens the file, runs
 * its SQL and closes it on return. The schema helpers build on query() and turn its rows into text
 * lines that are easy to compare. Errors from SQLite leave as SQLiteCpp exceptions.
 */
#include "database/db_test_support.h"

#include "support/test_env.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>

namespace kestrune::test {

namespace {

SQLite::Database open(const QString &path)
{
    SQLite::Database db(path.toUtf8().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // SQLite keeps this setting per connection and it is usually off at first, so it has to be
    // repeated at each open for constraints to apply to the tests' own SQL.
    db.exec("PRAGMA foreign_keys = ON");
    return db;
}

QVariant value_of(const SQLite::Column &c)
{
    // Goes by the type of the stored value, not the column's declared type. Lengths are passed on,
    // so zero bytes inside a text or blob survive.
    switch (c.getType()) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(c.getInt64()));
    case SQLITE_FLOAT:
        return QVariant(c.getDouble());
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(c.getText(), c.getBytes()));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes()));
    default:
        return QVariant();
    }
}

void bind_all(SQLite::Statement &st, const QVariantList &args)
{
    int i = 1;
    for (const QVariant &a : args) {
        if (a.isNull())
            st.bind(i);
        else if (a.metaType().id() == QMetaType::QByteArray) {
            const QByteArray b = a.toByteArray();
            // Binding a null pointer would store NULL. An empty array is bound with a valid
            // address and length 0, which makes it a zero-length blob.
            static const char empty = 0;
            st.bind(i, b.isEmpty() ? static_cast<const void *>(&empty) : b.constData(), int(b.size()));
        } else if (a.metaType().id() == QMetaType::QString)
            st.bind(i, a.toString().toStdString());
        else
            st.bind(i, static_cast<std::int64_t>(a.toLongLong()));
        ++i;
    }
}

} // namespace

QString new_vault_path(const QString &hint)
{
    return make_temp_dir(hint) + QStringLiteral("/vault.db");
}

void exec_sql(const QString &path, const QString &sql)
{
    SQLite::Database db = open(path);
    db.exec(sql.toStdString());
}

QList<QVariantList> query(const QString &path, const QString &sql, const QVariantList &args)
{
    SQLite::Database db = open(path);
    SQLite::Statement st(db, sql.toStdString());
    bind_all(st, args);
    QList<QVariantList> rows;
    // Statements that write also run here: the first step carries them out and returns no row.
    // Tests use this for INSERT and UPDATE with bound values.
    while (st.executeStep()) {
        QVariantList row;
        for (int i = 0; i < st.getColumnCount(); ++i)
            row.append(value_of(st.getColumn(i)));
        rows.append(row);
    }
    return rows;
}

QVariant query_value(const QString &path, const QString &sql, const QVariantList &args)
{
    const auto rows = query(path, sql, args);
    return rows.isEmpty() ? QVariant() : rows.first().value(0);
}

QStringList table_info(const QString &path, const QString &table)
{
    QStringList out;
    // Table names cannot be bound as parameters, so the name goes into the text. Column 0, the
    // position, is left out.
    for (const auto &r : query(path, QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(r[1].toString(), r[2].toString(), r[3].toString(),
                        r[4].isNull() ? QStringLiteral("NULL") : r[4].toString(), r[5].toString());
    return out;
}

QStringList foreign_keys(const QString &path, const QString &table)
{
    // SQLite numbers the constraints from the last declared one; ordered by
    // id descending they come in declaration order.
    auto rows = query(path, QStringLiteral("PRAGMA foreign_key_list(%1)").arg(table));
    std::sort(rows.begin(), rows.end(), [](const QVariantList &a, const QVariantList &b) {
        return a[0].toLongLong() > b[0].toLongLong();
    });
    QStringList out;
    for (const auto &r : rows)
        out << QStringLiteral("%1->%2.%3|%4").arg(r[3].toString(), r[2].toString(), r[4].toString(), r[6].toString());
    return out;
}

QStringList schema_snapshot(const QString &path)
{
    QStringList out;
    for (const auto &r : query(path, QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"))) {
        out << QStringLiteral("%1 %2: %3").arg(r[0].toString(), r[1].toString(), r[2].toString());
        // Only the number of rows is recorded. A changed value does not show, so tests that care
        // compare the rows as well.
        if (r[0].toString() == QLatin1String("table"))
            out << QStringLiteral("  rows %1").arg(
                query_value(path, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(r[1].toString())).toLongLong());
    }
    return out;
}

QString type_of(const QString &path, const QString &table, const QString &column, qint64 id)
{
    return query_value(path, QStringLiteral("SELECT typeof(%1) FROM %2 WHERE id = ?").arg(column, table), {id})
        .toString();
}

} // namespace kestrune::test
