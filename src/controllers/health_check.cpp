/*
 * Compares an account's stored credentials against several measures and hands the findings to the
 * interface thread. The constructor starts a background run that reads the encrypted tokens,
 * passes them to the report computation and posts progress and the finished map back as queued
 * calls. The computation decrypts row by row, gathers the plaintext passwords in one arena, then
 * sorts them to find equal ones and derives the overall score. Worker and owner share a
 * reference-counted state holding the key service, a cancel flag and a mutex-guarded owner
 * pointer, so either may end first. The owner pointer must be cleared under that mutex before the
 * owner goes.
 */
#include "controllers/health_check.h"

#include "session/background.h"

#include "core/secure_wipe.h"
#include "database/db_manager.h"
#include "services/breach_list.h"
#include "services/encryption_service.h"
#include "services/fernet.h"
#include "services/strength.h"

#include <QMetaObject>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace kestrune {

namespace {

// Must produce exactly the shape in_stored_form accepts, because the cutoff rendered with it is
// compared with stored times as plain text.
const QString STORED_TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// True for text in the vault's own time form, "YYYY-MM-DD HH:MM:SS", whose
// order as text is the order in time.
bool in_stored_form(const QString &text)
{
    // The length is settled first, so the loop below can index all 19 positions.
    if (text.size() != 19)
        return false;
    for (int i = 0; i < 19; ++i) {
        const QChar c = text[i];
        const bool ok = i == 4 || i == 7 ? c == u'-' : i == 10 ? c == u' ' : i == 13 || i == 16 ? c == u':'
                                                                             : c.isDigit();
        if (!ok)
            return false;
    }
    return true;
}

// Whether a stored time lies before the cutoff. The vault's own form is
// compared as text (parsing local times costs a time-zone look-up each);
// ISO 8601, as some files bring it, is parsed. Anything else is not old.
bool stored_before(const QString &text, const QString &cutoff_text, const QDateTime &cutoff)
{
    // The comparison is strict: with a cutoff at 12:00:00, a time of 11:59:59 on the same day
    // counts as old and 12:00:00 does not.
    if (in_stored_form(text))
        return text < cutoff_text;
    const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    return t.isValid() && t < cutoff;
}

// Every plaintext password of one run, side by side in one allocation made
// at its final size (so no copy is left behind by growth), wiped at the end.
class SecretArena {
public:
    explicit SecretArena(std::size_t capacity) : bytes_(new char[std::max<std::size_t>(capacity, 1)]), capacity_(capacity) {}
    // The body runs before bytes_ is released, so the wipe still has memory to work on. Wiping
    // used_ bytes is enough, since add() writes nowhere beyond them.
    ~SecretArena() { secure_wipe(bytes_.get(), used_); }
    SecretArena(const SecretArena &) = delete;
    SecretArena &operator=(const SecretArena &) = delete;

    // Copies text in; returns its offset. The capacity covers every token's
    // decoded size, which bounds its plaintext.
    std::size_t add(QByteArrayView text)
    {
        const std::size_t at = used_;
        // Checked before anything is written: growing the buffer instead would leave an unwiped
        // copy behind and invalidate views already handed out.
        if (at + std::size_t(text.size()) > capacity_)
            throw std::length_error("a plaintext longer than its token");
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.isEmpty())
            std::memcpy(bytes_.get() + at, text.data(), std::size_t(text.size()));
        used_ += std::size_t(text.size());
        return at;
    }
    // The view borrows the arena's memory and is valid only while the arena lives.
    QByteArrayView view(std::size_t offset, std::size_t size) const
    {
        return QByteArrayView(bytes_.get() + offset, qsizetype(size));
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

// Ids become text because QVariantMap keys are strings; using the same text in the lists lets a
// reader look up an entry of items directly.
QString id_text(qint64 id)
{
    return QString::number(id);
}

QVariantList id_list(const std::vector<qint64> &ids)
{
    QVariantList out;
    out.reserve(qsizetype(ids.size()));
    for (qint64 id : ids)
        out.append(id_text(id));
    return out;
}

} // namespace

QVariantMap HealthReport::to_map() const
{
    QVariantList groups;
    // The explicit QVariant keeps each group nested. Appending a QVariantList directly would join
    // its elements to the outer list, turning {1,2} and {3,4} into 1,2,3,4.
    for (const auto &group : reused)
        groups.append(QVariant(id_list(group)));
    QVariantMap breach_counts;
    // The count is unsigned 64-bit and the map carries a signed one, so larger values are capped
    // at INT64_MAX instead of turning negative.
    for (const auto &[id, n] : breached)
        breach_counts.insert(id_text(id), QVariant::fromValue(qint64(std::min<std::uint64_t>(n, INT64_MAX))));
    QVariantMap item_maps;
    for (const auto &[id, item] : items) {
        item_maps.insert(id_text(id), QVariantMap{
                                          {QStringLiteral("service_name"), item.service_name},
                                          {QStringLiteral("username"), item.username},
                                          {QStringLiteral("website"), item.website},
                                          {QStringLiteral("updated_at"), item.updated_at},
                                          {QStringLiteral("score"), item.score},
                                          {QStringLiteral("crack_time"), item.crack_time},
                                          {QStringLiteral("warning"), item.warning},
                                      });
    }
    return QVariantMap{
        {QStringLiteral("weak"), id_list(weak)},
        {QStringLiteral("reused"), groups},
        {QStringLiteral("old"), id_list(old)},
        {QStringLiteral("unreadable"), id_list(unreadable)},
        {QStringLiteral("breached"), breach_counts},
        {QStringLiteral("checked"), checked},
        {QStringLiteral("score"), score},
        {QStringLiteral("breach_checked"), breach_checked},
        {QStringLiteral("breach_error"), breach_error},
        {QStringLiteral("error"), error},
        {QStringLiteral("items"), item_maps},
    };
}

// Works in three passes: each row is decrypted, rated and checked on its own; the collected
// passwords are then sorted to find reuse; last, each row with a finding gets its display item.
// Rows are tracked by list position throughout, and ids enter only the report.
std::optional<HealthReport> compute_health_report(const HealthInput &input, const EncryptionService &service,
                                                  const std::atomic<bool> &cancel,
                                                  const std::function<void(int, int)> &progress)
{
    const CredentialTokenList &rows = input.credentials;
    const int total = int(rows.size());
    HealthReport report;
    report.checked = total;

    // A list that cannot be opened or checked costs only the breach look-up: the reason is
    // recorded and the rest of the report goes on. A false result from the file check ends the
    // whole computation as cancelled.
    std::unique_ptr<BreachList> breaches;
    if (!input.breach_list_path.isEmpty()) {
        try {
            breaches = std::make_unique<BreachList>(input.breach_list_path);
            if (!breaches->check_whole_file(&cancel))
                return std::nullopt;
        } catch (const BreachListError &e) {
            report.breach_error = QString::fromUtf8(e.what());
            breaches.reset();
        }
    }

    // Summed over all rows before the first decryption, because the arena cannot grow later.
    std::size_t capacity = 0;
    for (const CredentialTokens &row : rows)
        capacity += std::size_t(Fernet::decrypt_buffer_size(row.password_blob));
    SecretArena arena(capacity);
    struct Password {
        std::size_t offset = 0;
        std::size_t size = 0;
        int row = 0;
    };
    std::vector<Password> passwords;  // the readable, non-empty ones
    passwords.reserve(rows.size());
    // One flag per row, set by whichever check finds something, so a credential with several
    // findings still lowers the score once.
    std::vector<bool> found(rows.size(), false);
    std::vector<int> scores(rows.size(), -1);
    // Filled only for weak rows; the others keep a default estimate, from which their items later
    // take crack_time and warning.
    std::vector<strength::Estimate> weak_estimates(rows.size());

    const QDateTime cutoff = input.now.addDays(-OLD_AFTER_DAYS);
    const QString cutoff_text = cutoff.toString(STORED_TIME_FORMAT);
    const QStringList account_words = strength::dictionary_words(input.account_inputs);
    // Gives roughly a hundred progress calls on large lists: 250 rows give a step of 2 and 125
    // calls. With 40 rows the division yields 0, which is raised to 1 so the modulo below stays
    // defined.
    const int step = std::max(1, total / 100);

    for (int i = 0; i < total; ++i) {
        // Relaxed order suffices, as the flag publishes no other data. Returning here still wipes
        // the arena through its destructor.
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        const CredentialTokens &row = rows[std::size_t(i)];

        // The notes are opened only to learn whether they decrypt, and the inner scope ends their
        // lifetime before the password is opened.
        bool readable = true;
        {
            const EncryptionService::Opened notes(service, row.notes_blob);
            readable = !notes.failed();
        }
        const EncryptionService::Opened opened(service, row.password_blob);
        if (opened.failed())
            readable = false;
        if (!readable) {
            report.unreadable.push_back(row.id);
            found[std::size_t(i)] = true;
        }
        // Tests the password alone, so a credential whose notes failed is listed as unreadable and
        // still has its password rated and compared.
        if (!opened.failed() && !opened.text().isEmpty()) {
            const QByteArrayView text = opened.text();
            // The text is copied into the arena because opened ends with this iteration, while the
            // reuse comparison runs after the loop.
            passwords.push_back({arena.add(text), std::size_t(text.size()), i});

            // The credential's own fields join the account's words, so the dictionary differs per
            // row and a rating cannot simply be reused for an equal password elsewhere.
            QStringList inputs = account_words;
            inputs << row.service_name << row.username << row.email << row.website;
            std::vector<QByteArray> dictionary;
            for (const QString &word : strength::dictionary_words(inputs))
                dictionary.push_back(word.toUtf8());
            strength::Estimate estimate = strength::estimate_utf8(text, dictionary);
            // Copied out before the estimate is moved from below.
            scores[std::size_t(i)] = estimate.score;
            if (estimate.score <= WEAK_MAX_SCORE) {
                report.weak.push_back(row.id);
                found[std::size_t(i)] = true;
                weak_estimates[std::size_t(i)] = std::move(estimate);
            }
            if (breaches) {
                try {
                    if (const std::uint64_t n = breaches->count_for_password(text)) {
                        report.breached[row.id] = n;
                        found[std::size_t(i)] = true;
                    }
                } catch (const BreachListError &e) {
                    // A failed look-up drops the list for the remaining rows, which also leaves
                    // breach_checked false. Counts already found stay in the report.
                    report.breach_error = QString::fromUtf8(e.what());
                    breaches.reset();
                }
            }
        }

        if (stored_before(row.updated_at.isEmpty() ? row.created_at : row.updated_at, cutoff_text, cutoff)) {
            report.old.push_back(row.id);
            found[std::size_t(i)] = true;
        }

        if (progress && ((i + 1) % step == 0 || i + 1 == total))
            progress(i + 1, total);
    }
    // With no rows the loop reports nothing, so this single call tells the listener that the end
    // was reached.
    if (progress && total == 0)
        progress(0, 0);
    report.breach_checked = breaches != nullptr;

    // Equal passwords: sorted by their bytes (in memory only), then the runs
    // of equal neighbours.
    std::sort(passwords.begin(), passwords.end(), [&](const Password &a, const Password &b) {
        const int c = arena.view(a.offset, a.size).compare(arena.view(b.offset, b.size));
        // The row number breaks ties, giving equal passwords a fixed order. Only the small offset
        // records move; the plaintexts stay in place.
        return c != 0 ? c < 0 : a.row < b.row;
    });
    // Each pass takes one run of equal neighbours from a up to b. For sorted p,p,q,r,r the runs
    // are 0–2, 2–3 and 3–5, and the single q forms no group.
    for (std::size_t a = 0; a < passwords.size();) {
        std::size_t b = a + 1;
        while (b < passwords.size()
               && arena.view(passwords[a].offset, passwords[a].size) == arena.view(passwords[b].offset, passwords[b].size))
            ++b;
        if (b - a >= 2) {
            std::vector<qint64> group;
            for (std::size_t k = a; k < b; ++k) {
                const int row = passwords[k].row;
                group.push_back(rows[std::size_t(row)].id);
                found[std::size_t(row)] = true;
            }
            // Ties were ordered by row position, which need not follow the ids.
            std::sort(group.begin(), group.end());
            report.reused.push_back(std::move(group));
        }
        a = b;
    }
    // Vectors compare element by element, so {2,9} comes before {5,7}.
    std::sort(report.reused.begin(), report.reused.end());

    // Counts rows without a finding: 199 of 200 gives 99.5, stored as 99.
    int clean = 0;
    for (int i = 0; i < total; ++i) {
        const CredentialTokens &row = rows[std::size_t(i)];
        if (!found[std::size_t(i)]) {
            ++clean;
            continue;
        }
        HealthReport::Item &item = report.items[row.id];
        item.service_name = row.service_name;
        item.username = row.username;
        item.website = row.website;
        item.updated_at = row.updated_at.isEmpty() ? row.created_at : row.updated_at;
        item.score = scores[std::size_t(i)];
        const strength::Estimate &estimate = weak_estimates[std::size_t(i)];
        item.crack_time = estimate.crack_time;
        item.warning = estimate.warning;
    }
    // Rounded down: a single finding keeps the score below 100.
    report.score = total == 0 ? 100 : int(std::floor(100.0 * clean / total));
    return report;
}

// ---- the worker

HealthCheck::HealthCheck(DatabaseManager &db, qint64 user_id, std::unique_ptr<EncryptionService> service,
                         QStringList account_inputs, QString breach_list_path, QObject *parent)
    : QObject(parent), shared_(std::make_shared<Shared>())
{
    // Service and owner are set before the run starts, so these writes need no lock.
    shared_->service = std::move(service);
    shared_->owner = this;
    // Not waited for by anyone: the run holds its own share of the state.
    background::run([shared = shared_, path = db.db_path(), user_id, inputs = std::move(account_inputs),
                     breach = std::move(breach_list_path)]() mutable {
        run(shared, path, user_id, std::move(inputs), std::move(breach));
    });
}

// The flag is raised first so the run stops early. The lock then waits at most for a call being
// posted, and once owner is null no further one is posted.
HealthCheck::~HealthCheck()
{
    cancel();
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->owner = nullptr;
}

// running() turns false at once, although the worker may go on until it next looks at the flag.
void HealthCheck::cancel()
{
    shared_->cancel.store(true);
    done_ = true;
}

void HealthCheck::run(const std::shared_ptr<Shared> &shared, const QString &db_path, qint64 user_id,
                      QStringList account_inputs, QString breach_list_path)
{
    // Results go to the owner's thread as queued calls, posted only while
    // the owner exists and checked there against a cancel in the meantime;
    // a call still queued when the owner goes is dropped by Qt.
    const auto post = [&shared](auto call) {
        // Held across the posting too, so the owner cannot be destroyed between the null test and
        // invokeMethod. The queued connection returns without running the call.
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (HealthCheck *owner = shared->owner)
            QMetaObject::invokeMethod(owner, [owner, call = std::move(call)] { call(owner); },
                                      Qt::QueuedConnection);
    };
    const auto deliver = [&](HealthReport report) {
        // The report is converted here on the worker, leaving the owner's thread only the signal
        // to emit.
        post([map = report.to_map()](HealthCheck *owner) {
            if (owner->shared_->cancel.load())
                return;
            // Set before the signal, so a slot that asks running() already gets false.
            owner->done_ = true;
            Q_EMIT owner->finished(map);
        });
    };
    EncryptionService &service = *shared->service;
    HealthReport failed;
    try {
        HealthInput input;
        // Passing the salt of the key in hand lets a vault re-keyed meanwhile surface as
        // VaultKeyChangedError instead of as a list of unreadable fields.
        input.credentials = DatabaseManager::read_credential_tokens(db_path, user_id, service.salt());
        input.account_inputs = std::move(account_inputs);
        input.breach_list_path = std::move(breach_list_path);
        input.now = QDateTime::currentDateTime();
        std::optional<HealthReport> report =
            compute_health_report(input, service, shared->cancel, [&](int done, int total) {
                post([done, total](HealthCheck *owner) {
                    if (!owner->shared_->cancel.load())
                        Q_EMIT owner->progress(done, total);
                });
            });
        // The key is no longer needed once the computation returns, so it is cleared before
        // delivery, and also when the run was cancelled.
        service.clear();
        if (report && !shared->cancel.load())
            deliver(std::move(*report));
        return;
    } catch (const VaultKeyChangedError &) {
        failed.error = QStringLiteral("The master password was changed in another window. Lock the vault and "
                                      "unlock it with the new password to check again.");
    } catch (const StorageError &) {
        failed.error = QStringLiteral("The vault file could not be read.");
    } catch (...) {
        // Also takes the arena's length_error, and keeps exceptions from leaving the background
        // task.
        failed.error = QStringLiteral("The check could not be completed.");
    }
    // An exception skips the clear inside the try block, so the key is cleared here for every
    // failure. The failed report keeps its default score of 100 and empty lists; its error text is
    // what marks it.
    service.clear();
    failed.checked = 0;
    if (!shared->cancel.load())
        deliver(std::move(failed));
}

} // namespace kestrune
