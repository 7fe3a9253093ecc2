/*
 * Opens the vault's SQLite file, converts values between Qt and SQLite, and makes checked backups.
 * Building a DatabaseManager refuses a wrong path first, then secures the files, probes the
 * layout, copies the vault if an upgrade is due, and only then runs the schema check. No
 * connection is kept in the manager: it stores the path, and open_connection() makes a new
 * connection for each use. The bind and column helpers keep NULL, empty text and empty blobs
 * apart, which the stores of credentials and fields build on.
 */
#include "database/db_manager.h"

#include "core/config.h"
#include "database/backup_copies.h"
#include "database/connection.h"
#include "database/schema.h"
#include "database/vault_files.h"
#include "services/encryption_service.h"
#include "services/field_sealer.h"

#include <cstdint>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace db {

namespace {

// For the POSIX calls, which take the file system's encoding; SQLite is given the path as UTF-8
// instead.
QByteArray native_path(const QString &path) { return QFile::encodeName(path); }

// Creates the file owner-only when it does not exist yet, so that SQLite
// (and its journal, which copies the mode) never makes it world-readable.
// An existing file is left exactly as it is.
void create_owner_only_if_missing(const QString &path)
{
    const QByteArray native = native_path(path);
    // O_EXCL makes the test for an existing file and its creation one step, so no other process
    // can slip a file in between.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno == EEXIST)
        return;
    if (errno == ENOENT)
        throw StorageError("The vault database cannot be created, because its folder does not exist: "
                           + path.toStdString());
    throw StorageError("The vault database file cannot be created: " + path.toStdString() + " ("
                       + std::strerror(errno) + ")");
}

// The refusals made before the file is ever opened, so that a wrong path
// never gets a database written into it.
void check_vault_path(const QString &path)
{
    if (path.isEmpty())
        throw StorageError("No path was given for the vault database file.");
    const QByteArray native = native_path(path);
    struct stat sb {};
    if (::stat(native.constData(), &sb) != 0)
        return; // missing: created on first open (its folder must exist)
    if (S_ISDIR(sb.st_mode))
        throw StorageError("The vault database path names a folder, not a file: " + path.toStdString());
    // Must come before the header test, which would refuse a file of no bytes.
    if (sb.st_size == 0)
        return; // an empty file is a new, empty database to SQLite
    // The 16 bytes every SQLite 3 database file starts with, the closing zero byte included.
    static const char header[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    char head[16] = {};
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw StorageError("The vault database file cannot be read: " + path.toStdString() + " ("
                           + std::strerror(errno) + ")");
    ssize_t got = 0;
    // read() may give fewer bytes than asked for or be interrupted, so it is repeated until 16 are
    // there. A 10-byte file ends the loop with got at 10 and is refused below.
    while (got < 16) {
        const ssize_t n = ::read(fd, head + got, size_t(16 - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got != 16 || std::memcmp(head, header, 16) != 0)
        throw StorageError("The file is not a vault database (it is not an SQLite database): "
                           + path.toStdString());
}

} // namespace

SQLite::Database open_connection(const QString &path)
{
    // Without this test an empty path would fail in open() with ENOENT and be reported as a
    // missing folder.
    if (path.isEmpty())
        throw StorageError("No path was given for the vault database file.");
    create_owner_only_if_missing(path);
    try {
        // A connection lives for one operation on one thread: it needs none
        // of SQLite's per-call locking.
        SQLite::Database db(path.toUtf8().toStdString(),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX, BUSY_TIMEOUT_MS);
        // Must come before the transaction: inside one the pragma is a no-op.
        db.exec("PRAGMA foreign_keys = ON");
        return db;
    } catch (const SQLite::Exception &e) {
        // Turned into StorageError, so callers meet one exception type whether creating or opening
        // the file failed.
        throw StorageError(std::string("The vault database file cannot be opened: ") + e.what());
    }
}

void bind_text(SQLite::Statement &st, int index, const QString &value)
{
    // Through std::string: bind(const void *, int) would make a blob.
    const QByteArray utf8 = value.toUtf8();
    // The length is passed along, so a zero character inside the text does not cut it short. A
    // null QString is stored as empty text, not as NULL.
    st.bind(index, std::string(utf8.constData(), size_t(utf8.size())));
}

void bind_blob(SQLite::Statement &st, int index, const QByteArray &value)
{
    // SQLite binds a null data pointer as NULL. The address of this byte with length 0 gives a
    // blob of no bytes instead.
    static const char empty = 0;
    st.bind(index, value.isEmpty() ? static_cast<const void *>(&empty) : value.constData(), int(value.size()));
}

void bind_variant(SQLite::Statement &st, int index, const QVariant &value)
{
    // Comes before the type switch, since the text branch would store a missing value as empty
    // text.
    if (!value.isValid() || value.isNull()) {
        st.bind(index);
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        st.bind(index, value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        st.bind(index, static_cast<std::int64_t>(value.toLongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        st.bind(index, value.toDouble());
        return;
    case QMetaType::QByteArray:
        bind_blob(st, index, value.toByteArray());
        return;
    // Whatever is not a number, a bool or bytes is stored in its string form.
    default:
        bind_text(st, index, value.toString());
        return;
    }
}

QVariant column_variant(const SQLite::Column &col)
{
    // Goes by the type of the stored value, not the declared column type: SQLite may hold an
    // integer in a text column, and it then comes back as an integer.
    switch (col.getType()) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(col.getInt64()));
    case SQLITE_FLOAT:
        return QVariant(col.getDouble());
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(col.getText(), col.getBytes()));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(col.getBlob()), col.getBytes()));
    default:
        return QVariant();
    }
}

std::optional<QByteArray> column_bytes(const SQLite::Column &col)
{
    // Only NULL gives nullopt; an empty blob or text gives an engaged, empty array. Numbers arrive
    // as their text, so a stored 42 is the two bytes "42".
    switch (col.getType()) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(col.getBlob()), col.getBytes());
    default:
        return QByteArray(col.getText(), col.getBytes());
    }
}

std::optional<qint64> to_row_id(const QVariant &id)
{
    if (!id.isValid() || id.isNull())
        return std::nullopt;
    bool ok = false;
    qint64 value = 0;
    // Text is parsed as a whole decimal number: "12" gives 12, while "12a", an empty string or
    // "9223372036854775808", one above the qint64 maximum, give nullopt.
    switch (id.metaType().id()) {
    case QMetaType::QString:
        value = id.toString().toLongLong(&ok, 10);
        break;
    case QMetaType::QByteArray:
        value = id.toByteArray().toLongLong(&ok, 10);
        break;
    default:
        value = id.toLongLong(&ok);
        break;
    }
    if (!ok)
        return std::nullopt;
    return value;
}

QByteArray effective_vault_salt(const std::optional<QByteArray> &stored)
{
    // A missing salt and an empty one are treated alike: both select the fallback.
    if (!stored || stored->isEmpty())
        return fallback_salt();
    return *stored;
}

void ensure_vault_key_current(SQLite::Database &db, qint64 user_id, const QByteArray &service_salt)
{
    // Run this in the same transaction as the read or write it guards; otherwise the salt could
    // change between the check and the use of the key.
    SQLite::Statement st(db, "SELECT vault_salt FROM users WHERE id = ?");
    st.bind(1, static_cast<std::int64_t>(user_id));
    // A user id without a row passes silently, so this is no test that the account exists.
    if (!st.executeStep())
        return;
    // A NULL salt is handed on as nullopt, and key_is_current() decides what that means.
    if (!field_sealer::key_is_current(service_salt, column_bytes(st.getColumn(0))))
        throw VaultKeyChangedError(
            "The vault's master password was changed elsewhere; nothing was saved. "
            "Lock the vault and unlock it with the current master password.");
}

} // namespace db

std::optional<quint32> DatabaseManager::change_counter() const
{
    const QByteArray native = QFile::encodeName(db_path_);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    unsigned char bytes[4] = {};
    ssize_t got;
    do {
        // SQLite keeps its file change counter in the four bytes at offset 24 of the header.
        // pread() reads them directly, without a connection or a lock, and is repeated when a
        // signal interrupts it.
        got = ::pread(fd, bytes, sizeof bytes, 24);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // A file shorter than 28 bytes, such as a new and empty one, has no full counter.
    if (got != ssize_t(sizeof bytes))
        return std::nullopt;
    // The counter is stored with the highest byte first: 0, 0, 1, 2 gives 258.
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
}

DatabaseManager::DatabaseManager(const QString &db_path) : db_path_(db_path)
{
    // Has to run before _init_db(), whose open_connection() creates a missing file and would open
    // whatever the path names.
    db::check_vault_path(db_path_);
    db::secure_vault_files(db_path_);
    _init_db();
}

void DatabaseManager::_init_db()
{
    bool older_layout = false;
    {
        // Never committed: the file stays byte for byte as it was.
        SQLite::Database db = db::open_connection(db_path_);
        // IMMEDIATE takes the write lock at once, so no other connection can change the layout
        // during the probe. The block ends before the backup and the schema check, since a lock
        // still held would make the write below wait and fail.
        SQLite::Transaction probe(db, SQLite::TransactionBehavior::IMMEDIATE);
        older_layout = db::schema::needs_upgrade(db);
    }
    // An upgrade rewrites tables: it runs only once a checked copy exists.
    if (older_layout && !backup_vault_automatic(QStringLiteral("pre-upgrade")))
        throw StorageError("The vault file has an older layout that must be upgraded, but the copy made before "
                           "an upgrade could not be written into "
                           + (QFileInfo(db_path_).absolutePath() + QStringLiteral("/backups")).toStdString()
                           + ". Nothing was changed.");
    // Runs at every start, whether or not the probe found an older layout.
    db::run_operation(db_path_, db::Access::Write, [](SQLite::Database &db) { db::schema::run_schema_check(db); });
}

namespace {

// Claims a new backup file name owner-only; never reuses an existing one.
QString claim_backup_file(const QString &dir, const QString &base, const QString &stamp)
{
    for (int n = 0; n < 10000; ++n) {
        // The first try has no number: for base "vault" it is vault-20300102-030405.db, then
        // vault-20300102-030405-1.db, and so on.
        const QString name = n == 0 ? QStringLiteral("%1-%2.db").arg(base, stamp)
                                    : QStringLiteral("%1-%2-%3.db").arg(base, stamp).arg(n);
        const QString path = dir + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try; any other error would meet the next name too, so
        // the empty string reports failure.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool integrity_ok(const QString &path)
{
    // Opened read-only, so the check cannot alter the copy. Failures here throw, and _backup_as()
    // catches them.
    SQLite::Database copy(path.toUtf8().toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
    SQLite::Statement st(copy, "PRAGMA integrity_check");
    if (!st.executeStep())
        return false;
    // A sound database gives the single row "ok"; damage is listed as other text, possibly over
    // several rows.
    const bool ok = st.getColumn(0).getString() == "ok";
    return ok && !st.executeStep();
}

} // namespace

bool DatabaseManager::backup_vault(QString *backup_path)
{
    // Only the last suffix is dropped: "my.vault.db" gives the stem "my.vault".
    return _backup_as(QFileInfo(db_path_).completeBaseName(), backup_path);
}

bool DatabaseManager::_backup_as(const QString &stem, QString *backup_path)
{
    const QFileInfo vault(db_path_);
    const QString dir = db::backups_dir_of(db_path_);
    // A folder that exists already is fine here; its state is judged by the next check.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // Checked without following a link: a copy of the vault never goes
    // where another user (or a link) decides.
    if (!db::backups_dir_refusal(dir).empty())
        return false;

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString target = claim_backup_file(dir, stem, stamp);
    if (target.isEmpty())
        return false;

    bool ok = false;
    try {
        db::run_operation(db_path_, db::Access::Read, [&](SQLite::Database &src) {
            // Opened without OPEN_CREATE: the file claimed above is filled and keeps its
            // owner-only mode.
            SQLite::Database dest(target.toUtf8().toStdString(), SQLite::OPEN_READWRITE, BUSY_TIMEOUT_MS);
            SQLite::Backup backup(dest, "main", src, "main");
            // -1 copies all pages in a single step, so anything but SQLITE_DONE means an
            // incomplete copy.
            if (backup.executeStep(-1) != SQLITE_DONE)
                throw StorageError("The vault backup did not complete.");
        });
        // The PIN keys are removed first, so the integrity check covers the file in its final
        // form.
        ok = db::strip_pin_keys_from_copy(target) && integrity_ok(target);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok) {
        // A partial or damaged copy is worse than none: it would pass for a backup.
        QFile::remove(target);
        return false;
    }
    // Set on success only; after a failure the caller's string is unchanged.
    if (backup_path)
        *backup_path = target;
    return true;
}

DatabaseManager &get_db_manager()
{
    static std::unique_ptr<DatabaseManager> instance;
    // If the constructor throws, instance stays null and the next call tries again.
    if (!instance)
        instance = std::make_unique<DatabaseManager>(config::paths().DB_PATH);
    return *instance;
}

} // namespace kestrune
