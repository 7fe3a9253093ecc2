#pragma once
// Shared pieces of the reliability tests: the helper process, a seeded vault
// and raw looks into the file that do not go through the code under test.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace kestrune::reliability {

QString helper_path();
QString app_path();

// The vault of this test process (the absolute KESTRUNE_DB_NAME).
QString vault_path();

// One run of the helper executable on the vault at db_path.
class Helper {
public:
    explicit Helper(const QString &db_path = vault_path());
    ~Helper();
    QProcessEnvironment &environment() { return env_; }
    void start(const QStringList &args);
    // Waits until a line starting with prefix has been printed; false on
    // time-out or exit.
    bool wait_for_line(const QString &prefix, int timeout_ms = 120000);
    bool has_line(const QString &prefix);
    // SIGKILL; false when the process had already ended.
    bool kill();
    bool wait_for_exit(int timeout_ms = 120000);
    bool running() const { return proc_.state() != QProcess::NotRunning; }
    // Waits up to ms for the process to end; true when it has ended.
    bool ended_within(int ms);
    int exit_code() const { return proc_.exitCode(); }
    QProcess::ExitStatus exit_status() const { return proc_.exitStatus(); }
    QByteArray stdout_text();
    QByteArray stderr_text();
    // Milliseconds since the "go" line was seen by wait_for_line.
    qint64 since_go() const { return go_.isValid() ? go_.elapsed() : 0; }

private:
    void drain();
    QProcess proc_;
    QProcessEnvironment env_;
    QByteArray out_, err_;
    QElapsedTimer go_;
};

// Killing a helper at a random point of its operation.
struct Calibration {
    qint64 op_ms = 0;       // "go" to exit of an undisturbed run
    qint64 journal_ms = 0;  // how long the rollback journal existed in it
};
enum class KillAt { Anywhere, InJournal, LateHalf };
struct KillStats {
    int runs = 0;
    int kills = 0;          // SIGKILL delivered before the helper ended
    int journal_kills = 0;  // ... while its rollback journal existed
    int hot_journals = 0;   // journals left behind by a kill
    int completed = 0;      // runs that ended before the kill came
    QString summary() const;
};
// Runs the helper to completion, timing the operation and its journal.
Calibration calibrate(const QStringList &args, const QString &db_path = vault_path());
// Runs the helper and kills it at a random point chosen by where. Returns
// true when it was killed. A journal left behind must be owner-only
// (journal_mode_ok false otherwise).
bool run_and_kill(const QStringList &args, KillAt where, const Calibration &cal, KillStats &stats,
                  bool &journal_mode_ok, const QString &db_path = vault_path());

struct SeededCredential {
    qint64 id = 0;
    QString service_name;
    QString password;
    QString notes;
    bool deleted = false;
};

// Inserts n credentials for user_id in one transaction, with tokens made
// under the account's current key (password + stored vault salt). Every
// deleted_every-th is in the recycle bin (0: none).
QList<SeededCredential> seed_credentials(const QString &db_path, qint64 user_id, const QString &password, int n,
                                         int deleted_every = 0);

// Compares every stored credential of the account, decrypted under the key
// of password and the stored vault salt, with the seeded values. Returns an
// empty string when all match, else the first difference.
QString check_credentials(const QString &db_path, qint64 user_id, const QString &password,
                          const QList<SeededCredential> &expected);

// Every stored credential of the account by id, password and notes
// decrypted under the key of password and the stored vault salt (a field
// that does not open reads as its placeholder text).
QHash<qint64, SeededCredential> read_credentials(const QString &db_path, qint64 user_id, const QString &password);

// Gives each credential one hidden field "Code" with the value "code-<id>",
// sealed under the account's current key, in one transaction.
void seed_fields(const QString &db_path, qint64 user_id, const QString &password, const QList<qint64> &ids);

// One earlier password or field value of a credential, opened under the
// key of password and the stored vault salt (placeholder text when it does
// not open).
struct StoredExtra {
    qint64 credential_id = 0;
    QString text;
};
// The account's earlier passwords and field values.
QList<StoredExtra> read_history(const QString &db_path, qint64 user_id, const QString &password);
QList<StoredExtra> read_fields(const QString &db_path, qint64 user_id, const QString &password);

QString integrity_check(const QString &db_path);
qint64 count_rows(const QString &db_path, const QString &sql, const QVariantList &binds = {});

// Byte-for-byte snapshot of a path: file content, or a marker for a
// directory or a missing path.
QByteArray snapshot(const QString &path);

// Makes a directory refuse new entries (chmod for a normal user, the
// immutable attribute for root). False when that is impossible here.
bool make_dir_read_only(const QString &dir);
void make_dir_writable(const QString &dir);

// A random integer in [lo, hi].
qint64 random_between(qint64 lo, qint64 hi);

// Permission bits of a path (e.g. 0600).
int mode_of(const QString &path);

} // namespace kestrune::reliability
