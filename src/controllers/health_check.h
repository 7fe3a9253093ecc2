#pragma once
// The health report over an account's credentials outside the recycle bin:
// weak passwords, the same password in several credentials, passwords not
// changed for a year, fields that do not decrypt, and (with a local copy of
// the breached-password list) passwords known from breaches. Computed on a
// thread of its own; the plaintexts it needs live in one buffer that is
// wiped when the check ends.
#include "database/credential_tokens.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrune {

class DatabaseManager;
class EncryptionService;

struct HealthReport {
    struct Item {  // what the views show of a credential with a finding
        QString service_name;
        QString username;
        QString website;
        QString updated_at;
        int score = -1;  // strength, -1 when not rated (empty or unreadable)
        QString crack_time;
        QString warning;
    };
    std::vector<qint64> weak;                 // ascending id
    std::vector<std::vector<qint64>> reused;  // groups in ascending id, by first id
    std::vector<qint64> old;
    std::vector<qint64> unreadable;
    std::map<qint64, std::uint64_t> breached;
    int checked = 0;
    int score = 100;          // share of checked credentials without a finding
    bool breach_checked = false;
    QString breach_error;     // why the breach list was not used; empty when it was or none is set
    QString error;            // why the check could not run at all
    std::map<qint64, Item> items;  // every credential with a finding

    // The map handed to the views: keys weak, reused, old, unreadable
    // (lists of id texts), breached (id text -> count), checked, score,
    // breach_checked, breach_error, error and items (id text -> map).
    QVariantMap to_map() const;
};

struct HealthInput {
    CredentialTokenList credentials;
    QStringList account_inputs;  // the account's name and e-mail
    QString breach_list_path;    // empty: no breach look-up
    QDateTime now;               // "old" is more than OLD_AFTER_DAYS before it
};

inline constexpr int OLD_AFTER_DAYS = 365;
inline constexpr int WEAK_MAX_SCORE = 2;

// The report, or nothing when cancel became true on the way. progress is
// called on the calling thread with (done, total) credentials, now and then
// and at the end. An empty password is neither rated nor compared.
std::optional<HealthReport> compute_health_report(const HealthInput &input, const EncryptionService &service,
                                                  const std::atomic<bool> &cancel,
                                                  const std::function<void(int, int)> &progress = {});

// One run of the check on the session's background pool: reads the account's tokens
// (refusing them when the vault's key changed since service was made),
// computes the report and hands it back on the owner's thread. Destroying
// the object, or cancel(), stops the run and drops its results: no signal
// follows. Destroying never waits for the thread (a lock must not wait on a
// slow disk or a busy vault): the run, left with its own copy of what it
// needs, ends on its own at its next check of the flag and wipes its
// plaintexts and key then.
class HealthCheck : public QObject {
    Q_OBJECT
public:
    HealthCheck(DatabaseManager &db, qint64 user_id, std::unique_ptr<EncryptionService> service,
                QStringList account_inputs, QString breach_list_path, QObject *parent = nullptr);
    ~HealthCheck() override;
    HealthCheck(const HealthCheck &) = delete;
    HealthCheck &operator=(const HealthCheck &) = delete;

    void cancel();
    bool running() const { return !done_; }

Q_SIGNALS:
    void progress(int done, int total);
    void finished(const QVariantMap &report);

private:
    // What the run shares with its owner; it outlives the owner when the run does.
    struct Shared {
        std::unique_ptr<EncryptionService> service;
        std::atomic<bool> cancel{false};
        std::mutex mutex;
        HealthCheck *owner = nullptr;  // null once the owner has gone (under mutex)
    };
    static void run(const std::shared_ptr<Shared> &shared, const QString &db_path, qint64 user_id,
                    QStringList account_inputs, QString breach_list_path);

    std::shared_ptr<Shared> shared_;
    bool done_ = false;  // owner's thread only
};

} // namespace kestrune
