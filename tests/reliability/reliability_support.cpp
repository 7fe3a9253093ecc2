/*
 * Runs a helper executable against a vault database, kills it at chosen moments and examines what
 * the database then holds. calibrate times one undisturbed run; run_and_kill picks the moment of
 * its SIGKILL from those times and tallies the outcome in KillStats. Both need the helper to print
 * a line starting with "go", which marks the start of the operation. The seeding and reading
 * functions open their own SQLite connection per call and build the key from the password and the
 * salt found in the database, so they pass nothing to each other except the rows and the returned
 * values.
 */
#include "reliability_support.h"

#include "core/config.h"
#include "services/encryption_service.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace kestrune::reliability {

QString helper_path() { return QStringLiteral(KESTRUNE_RELIABILITY_HELPER); }
QString app_path() { return QStringLiteral(KESTRUNE_APP); }
QString vault_path() { return config::paths().DB_PATH; }

// env_ begins as a copy of this process's environment with two overrides. start() hands it to the
// process, so changes made through environment() count only before start().
Helper::Helper(const QString &db_path) : env_(QProcessEnvironment::systemEnvironment())
{
    env_.insert(QStringLiteral("KESTRUNE_DB_NAME"), db_path);
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

Helper::~Helper()
{
    // A test that returns early still ends its helper here, which also releases any database lock
    // the helper holds.
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(10000);
    }
}

void Helper::start(const QStringList &args)
{
    proc_.setProcessEnvironment(env_);
    proc_.start(helper_path(), args);
    if (!proc_.waitForStarted(30000))
        qFatal("helper did not start");
}

void Helper::drain()
{
    // Reading takes the bytes out of QProcess, so they are collected in out_ and err_. That lets
    // has_line search the same output again and again.
    out_ += proc_.readAllStandardOutput();
    err_ += proc_.readAllStandardError();
}

bool Helper::has_line(const QString &prefix)
{
    drain();
    const QByteArray p = prefix.toUtf8();
    // The last piece of the split may be a line that is still arriving, so a prefix can match
    // before its newline is there.
    for (const QByteArray &line : out_.split('\n'))
        if (line.startsWith(p))
            return true;
    return false;
}

bool Helper::wait_for_line(const QString &prefix, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (has_line(prefix)) {
            // Only the first sighting of "go" starts the clock; waiting for it again does not
            // restart the measurement.
            if (prefix == QLatin1String("go") && !go_.isValid())
                go_.start();
            return true;
        }
        if (proc_.state() == QProcess::NotRunning) {
            // The helper may have printed the line and exited after the check above, so the
            // remaining output is searched once more before giving up.
            drain();
            return has_line(prefix);
        }
        // The short wait paces the loop and also lets QProcess take in new output and notice an
        // exit without an event loop.
        proc_.waitForReadyRead(5);
    }
    return false;
}

bool Helper::kill()
{
    if (proc_.state() == QProcess::NotRunning)
        return false;
    ::kill(pid_t(proc_.processId()), SIGKILL);
    // exitStatus() is only meaningful once the process has been waited for. The drain after it
    // collects what was printed before the signal.
    proc_.waitForFinished(30000);
    drain();
    // The helper can still finish on its own between the state check and the signal. It then
    // reports NormalExit, and the result is false although a signal was sent.
    return proc_.exitStatus() == QProcess::CrashExit;
}

bool Helper::wait_for_exit(int timeout_ms)
{
    // waitForFinished returns false for a process that has already ended, so the state is tested
    // first.
    const bool ok = proc_.state() == QProcess::NotRunning || proc_.waitForFinished(timeout_ms);
    drain();
    return ok;
}

bool Helper::ended_within(int ms)
{
    if (proc_.state() == QProcess::NotRunning)
        return true;
    proc_.waitForFinished(ms);
    // The state decides rather than the result of the wait, which is false both on time-out and
    // for a process already gone. With ms = 0 this is a poll that does not block.
    return proc_.state() == QProcess::NotRunning;
}

// runs equals kills plus completed. The two journal counts are each a part of kills, and they can
// differ because one is taken before the signal and the other after it.
QString KillStats::summary() const
{
    return QStringLiteral("%1 runs: %2 killed (%3 while the journal existed, %4 hot journals left), %5 completed")
        .arg(runs).arg(kills).arg(journal_kills).arg(hot_journals).arg(completed);
}

Calibration calibrate(const QStringList &args, const QString &db_path)
{
    Calibration cal;
    Helper h(db_path);
    h.start(args);
    if (!h.wait_for_line(QStringLiteral("go")))
        qFatal("helper never reached its operation: %s", h.stderr_text().constData());
    const QString journal = db_path + QStringLiteral("-journal");
    // first starts at the first sighting of the journal and last keeps the time of the latest one.
    // If the operation creates several journals, the gaps between them are counted in.
    QElapsedTimer first;
    qint64 last = -1;
    int spins = 0;
    while (true) {
        if (QFileInfo::exists(journal)) {
            if (!first.isValid())
                first.start();
            last = first.elapsed();
        }
        // The file is looked at on each pass but the process only on every 20th, about every 2 ms,
        // to keep the journal sampling dense.
        if (++spins % 20 == 0 && h.ended_within(0))
            break;
        QThread::usleep(100);
    }
    cal.op_ms = h.since_go();
    // A journal seen once gives last = 0 and so 1 ms, which keeps it apart from 0, meaning none
    // was seen.
    cal.journal_ms = last < 0 ? 0 : last + 1;
    // Timings of a failed run would misplace every later kill, so anything but a clean exit with a
    // "done" line aborts the test program.
    if (h.exit_status() != QProcess::NormalExit || h.exit_code() != 0 || !h.has_line(QStringLiteral("done")))
        qFatal("calibration run failed: %s", h.stderr_text().constData());
    return cal;
}

bool run_and_kill(const QStringList &args, KillAt where, const Calibration &cal, KillStats &stats,
                  bool &journal_mode_ok, const QString &db_path)
{
    ++stats.runs;
    Helper h(db_path);
    h.start(args);
    if (!h.wait_for_line(QStringLiteral("go")))
        qFatal("helper never reached its operation: %s", h.stderr_text().constData());
    const QString journal = db_path + QStringLiteral("-journal");
    bool in_journal = false;
    switch (where) {
    case KillAt::Anywhere:
        // ended_within serves as a sleep that stops early when the helper ends. With op_ms = 200
        // the delay is 0 to 220 ms, so some runs may complete before the kill.
        h.ended_within(int(random_between(0, cal.op_ms + cal.op_ms / 10)));
        break;
    case KillAt::LateHalf:
        // With op_ms = 200 the delay is 100 to 200 ms.
        h.ended_within(int(random_between(cal.op_ms / 2, cal.op_ms)));
        break;
    case KillAt::InJournal: {
        int spins = 0;
        // Waits for the journal to appear, and gives up when the helper ends without one being
        // seen.
        while (!QFileInfo::exists(journal)) {
            if (++spins % 20 == 0 && h.ended_within(0))
                break;
            QThread::usleep(50);
        }
        // Microseconds give a finer choice than whole milliseconds: journal_ms = 3 allows any
        // delay from 0 to 3000 µs after the journal was seen.
        const qint64 wait_us = random_between(0, cal.journal_ms * 1000);
        QElapsedTimer t;
        t.start();
        while (t.nsecsElapsed() / 1000 < wait_us)
            QThread::usleep(50);
        in_journal = QFileInfo::exists(journal);
        break;
    }
    }
    // Looked up once more just before the signal. This is also the only look for Anywhere and
    // LateHalf.
    in_journal = in_journal || QFileInfo::exists(journal);
    const bool killed = h.kill();
    // The helper won the race, so the run counts as completed and its files are not examined.
    if (!killed) {
        ++stats.completed;
        return false;
    }
    ++stats.kills;
    if (in_journal)
        ++stats.journal_kills;
    // Any journal file still present after the kill counts; its content is not read. This must
    // come before the database is opened again, since that may roll the journal back and remove
    // it.
    if (QFileInfo::exists(journal)) {
        ++stats.hot_journals;
        // 077 selects the group and other bits: 0600 gives 0 and passes, 0644 gives 044 and fails.
        // The flag is only ever cleared, so a caller sets it to true once and can share it over
        // many runs.
        if ((mode_of(journal) & 077) != 0)
            journal_mode_ok = false;
    }
    return true;
}

QByteArray Helper::stdout_text()
{
    drain();
    return out_;
}

QByteArray Helper::stderr_text()
{
    drain();
    return err_;
}

namespace {
// Gives an empty array both for an unknown user and for a NULL salt.
QByteArray stored_salt(SQLite::Database &db, qint64 user_id)
{
    SQLite::Statement q(db, "SELECT vault_salt FROM users WHERE id = ?");
    q.bind(1, static_cast<int64_t>(user_id));
    if (!q.executeStep() || q.getColumn(0).isNull())
        return {};
    const SQLite::Column c = q.getColumn(0);
    // The blob pointer belongs to the statement and dies with it, so the bytes are copied out
    // here.
    return QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes());
}

// The field key an account's tokens are made under: its stored vault salt,
// or the fallback salt when it has none.
std::unique_ptr<EncryptionService> account_service(SQLite::Database &db, qint64 user_id, const QString &password)
{
    QByteArray salt = stored_salt(db, user_id);
    if (salt.isEmpty())
        salt = fallback_salt();
    return std::make_unique<EncryptionService>(password, salt);
}

// Turns NULL into an empty array. The copy is needed because SQLite may reuse the column's memory
// at the next step.
QByteArray blob_of(const SQLite::Column &c)
{
    if (c.isNull())
        return {};
    return QByteArray(static_cast<const char *>(c.getBlob()), c.getBytes());
}
} // namespace

QList<SeededCredential> seed_credentials(const QString &db_path, qint64 user_id, const QString &password, int n,
                                         int deleted_every)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    // Waits up to 5 s for a lock held by another connection instead of failing at once.
    db.setBusyTimeout(5000);
    const auto service_owner = account_service(db, user_id, password);
    const EncryptionService &service = *service_owner;
    QList<SeededCredential> out;
    // Rolls back in its destructor unless commit() was reached, so an exception midway leaves none
    // of the rows.
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db,
                          "INSERT INTO credentials (service_name, username, password_blob, notes_blob, user_id, "
                          "is_deleted) VALUES (?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < n; ++i) {
        SeededCredential c;
        // Padded to four digits: i = 7 gives "Service 0007".
        c.service_name = QStringLiteral("Service %1").arg(i, 4, 10, QLatin1Char('0'));
        // Some empty fields, some long, some non-ASCII.
        c.password = i % 11 == 0 ? QString() : QStringLiteral("pässwörd-%1-%2").arg(i).arg(QString(i % 40, u'x'));
        // Password and notes are both empty when i is a multiple of 55, starting with row 0.
        c.notes = i % 5 == 0 ? QString() : QStringLiteral("notes %1 \u263A").arg(i);
        // With deleted_every = 3 the rows 0, 3, 6 and so on are deleted. The first test also keeps
        // 0 from being used as a divisor.
        c.deleted = deleted_every > 0 && i % deleted_every == 0;
        const QByteArray pb = service.encrypt(c.password), nb = service.encrypt(c.notes);
        ins.bind(1, c.service_name.toStdString());
        ins.bind(2, QStringLiteral("user%1").arg(i).toStdString());
        ins.bind(3, pb.constData(), int(pb.size()));
        ins.bind(4, nb.constData(), int(nb.size()));
        ins.bind(5, static_cast<int64_t>(user_id));
        ins.bind(6, c.deleted ? 1 : 0);
        ins.exec();
        // A statement must be reset before it can take new values; all six are bound again in each
        // round.
        ins.reset();
        // Has to be read before the next insert replaces it. The check and read functions find the
        // row by this id.
        c.id = db.getLastInsertRowid();
        out.append(c);
    }
    tx.commit();
    return out;
}

QString check_credentials(const QString &db_path, qint64 user_id, const QString &password,
                          const QList<SeededCredential> &expected)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    const auto service_owner = account_service(db, user_id, password);
    const EncryptionService &service = *service_owner;
    QHash<qint64, SeededCredential> want;
    for (const SeededCredential &c : expected)
        want.insert(c.id, c);
    SQLite::Statement q(db,
                        "SELECT id, service_name, password_blob, notes_blob, is_deleted FROM credentials "
                        "WHERE user_id = ? ORDER BY id");
    q.bind(1, static_cast<int64_t>(user_id));
    int seen = 0;
    while (q.executeStep()) {
        const qint64 id = q.getColumn(0).getInt64();
        // Tested before want[id], which would otherwise add an empty entry for an unknown id.
        if (!want.contains(id))
            return QStringLiteral("unexpected credential %1").arg(id);
        const SeededCredential &c = want[id];
        ++seen;
        const QString name = QString::fromStdString(q.getColumn(1).getString());
        const QString pw = service.decrypt(QByteArrayView(blob_of(q.getColumn(2))));
        const QString notes = service.decrypt(QByteArrayView(blob_of(q.getColumn(3))));
        if (name != c.service_name)
            return QStringLiteral("credential %1: service name changed").arg(id);
        if (pw != c.password)
            return QStringLiteral("credential %1: password reads \"%2\"").arg(id).arg(pw.left(40));
        if (notes != c.notes)
            return QStringLiteral("credential %1: notes read \"%2\"").arg(id).arg(notes.left(40));
        if ((q.getColumn(4).getInt() != 0) != c.deleted)
            return QStringLiteral("credential %1: recycle-bin state changed").arg(id);
    }
    // Each row read so far matched a wanted id, so a different count here means that seeded rows
    // are gone.
    if (seen != expected.size())
        return QStringLiteral("%1 of %2 credentials present").arg(seen).arg(expected.size());
    return {};
}

// Deleted rows are included with their flag set, since the query does not filter on is_deleted.
QHash<qint64, SeededCredential> read_credentials(const QString &db_path, qint64 user_id, const QString &password)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    const auto service = account_service(db, user_id, password);
    SQLite::Statement q(db,
                        "SELECT id, service_name, password_blob, notes_blob, is_deleted FROM credentials "
                        "WHERE user_id = ? ORDER BY id");
    q.bind(1, static_cast<int64_t>(user_id));
    QHash<qint64, SeededCredential> out;
    while (q.executeStep()) {
        SeededCredential c;
        c.id = q.getColumn(0).getInt64();
        c.service_name = QString::fromStdString(q.getColumn(1).getString());
        c.password = service->decrypt(QByteArrayView(blob_of(q.getColumn(2))));
        c.notes = service->decrypt(QByteArrayView(blob_of(q.getColumn(3))));
        c.deleted = q.getColumn(4).getInt() != 0;
        out.insert(c.id, c);
    }
    return out;
}

void seed_fields(const QString &db_path, qint64 user_id, const QString &password, const QList<qint64> &ids)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    const auto service = account_service(db, user_id, password);
    // As in seed_credentials, an exception before commit() leaves no field behind.
    SQLite::Transaction tx(db);
    SQLite::Statement ins(db, "INSERT INTO credential_fields (credential_id, user_id, position, name, value_blob, "
                              "hidden) VALUES (?, ?, 0, 'Code', ?, 1)");
    for (qint64 id : ids) {
        const QByteArray token = service->encrypt(QStringLiteral("code-%1").arg(id));
        ins.bind(1, static_cast<int64_t>(id));
        ins.bind(2, static_cast<int64_t>(user_id));
        ins.bind(3, token.constData(), int(token.size()));
        ins.exec();
        ins.reset();
    }
    tx.commit();
}

namespace {
// sql must have one placeholder, for the user id, and select the credential id first and the
// encrypted blob second. A credential with several rows appears several times, in the order of the
// query.
QList<StoredExtra> read_extras(const QString &db_path, qint64 user_id, const QString &password, const char *sql)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    const auto service = account_service(db, user_id, password);
    SQLite::Statement q(db, sql);
    q.bind(1, static_cast<int64_t>(user_id));
    QList<StoredExtra> out;
    while (q.executeStep())
        out.append({q.getColumn(0).getInt64(), service->decrypt(QByteArrayView(blob_of(q.getColumn(1))))});
    return out;
}
} // namespace

QList<StoredExtra> read_history(const QString &db_path, qint64 user_id, const QString &password)
{
    return read_extras(db_path, user_id, password,
                       "SELECT credential_id, password_blob FROM credential_history WHERE user_id = ? ORDER BY id");
}

QList<StoredExtra> read_fields(const QString &db_path, qint64 user_id, const QString &password)
{
    return read_extras(db_path, user_id, password,
                       "SELECT credential_id, value_blob FROM credential_fields WHERE user_id = ? ORDER BY id");
}

// Read-write on purpose: the first reader after a kill rolls back the hot
// journal, which a read-only connection cannot do.
QString integrity_check(const QString &db_path)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    // SQLite answers "ok" for a sound database. Otherwise only the first row of its report is
    // returned.
    return QString::fromStdString(db.execAndGet("PRAGMA integrity_check").getString());
}

qint64 count_rows(const QString &db_path, const QString &sql, const QVariantList &binds)
{
    SQLite::Database db(db_path.toStdString(), SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    SQLite::Statement q(db, sql.toStdString());
    int i = 1;
    for (const QVariant &b : binds) {
        // Strings are bound as text and everything else as an integer through toLongLong, so pass
        // only these two kinds. Placeholders count from 1.
        if (b.typeId() == QMetaType::QString)
            q.bind(i++, b.toString().toStdString());
        else
            q.bind(i++, static_cast<int64_t>(b.toLongLong()));
    }
    // The query must yield a row, as SELECT COUNT(*) does; getColumn throws when there is none.
    q.executeStep();
    return q.getColumn(0).getInt64();
}

QByteArray snapshot(const QString &path)
{
    const QFileInfo fi(path);
    // exists() follows symbolic links, so a link whose target is gone reads as missing.
    if (!fi.exists())
        return QByteArrayLiteral("<missing>");
    if (fi.isDir())
        return QByteArrayLiteral("<directory>");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return f.readAll();
}

bool make_dir_read_only(const QString &dir)
{
    const QByteArray native = QFile::encodeName(dir);
    // Mode 0500 stops entries from being added, removed or renamed, but files already inside stay
    // writable under their own modes.
    if (geteuid() != 0)
        return ::chmod(native.constData(), 0500) == 0;
    // Mode bits do not hold root back, hence the attribute. A missing chattr or a file system
    // without support for it ends in false.
    QProcess p;
    p.start(QStringLiteral("chattr"), {QStringLiteral("+i"), dir});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    // Prove it: root must now be unable to create a file there.
    QFile probe(dir + QStringLiteral("/.probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        // The attribute had no effect, so it is taken off again before reporting failure.
        make_dir_writable(dir);
        return false;
    }
    return true;
}

// Must run as the same user as make_dir_read_only, since the user id selects the method. A normal
// user's directory ends up as 0700, whatever its mode was before.
void make_dir_writable(const QString &dir)
{
    if (geteuid() != 0) {
        ::chmod(QFile::encodeName(dir).constData(), 0700);
        return;
    }
    QProcess p;
    p.start(QStringLiteral("chattr"), {QStringLiteral("-i"), dir});
    p.waitForFinished(10000);
}

qint64 random_between(qint64 lo, qint64 hi)
{
    // Covers a calibrated time of 0, and keeps hi - lo + 1 from reaching 0 or below.
    if (hi <= lo)
        return lo;
    // The + 1 makes hi reachable: for 0 and 220 the draw is from 221 values, 0 to 220.
    return lo + qint64(QRandomGenerator::global()->bounded(quint64(hi - lo + 1)));
}

int mode_of(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type and keeps the permission, set-id and sticky bits, so 0100600 becomes
    // 0600.
    return int(st.st_mode & 07777);
}

} // namespace kestrune::reliability
