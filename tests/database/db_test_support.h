#pragma once
// Direct looks into a vault file, next to the storage manager under test.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <SQLiteCpp/Database.h>

namespace kestrune::test {

// A path for a new vault file in a fresh temporary directory.
QString new_vault_path(const QString &hint = QStringLiteral("vault"));

// Runs SQL (one or several statements) on its own connection.
void exec_sql(const QString &path, const QString &sql);

// Every row of a query; each row a list of values (NULL -> null QVariant,
// INTEGER -> qlonglong, TEXT -> QString, BLOB -> QByteArray).
QList<QVariantList> query(const QString &path, const QString &sql, const QVariantList &args = {});
// The first column of the first row, or an invalid QVariant without rows.
QVariant query_value(const QString &path, const QString &sql, const QVariantList &args = {});

// "PRAGMA table_info" as "name|type|notnull|default|pk" lines.
QStringList table_info(const QString &path, const QString &table);
// "PRAGMA foreign_key_list" as "from->table.to|on_delete" lines, in the
// order the table declares them.
QStringList foreign_keys(const QString &path, const QString &table);
// The SQL of every schema object and the row count of every table: equal
// snapshots mean the layout and the contents' shape are unchanged.
QStringList schema_snapshot(const QString &path);

// The SQLite type name ("blob", "text", "null", ...) of one value.
QString type_of(const QString &path, const QString &table, const QString &column, qint64 id);

} // namespace kestrune::test
