#pragma once
// One slow job at a time on the session's background pool, answered on the
// owner's thread.
// The work must not touch the owner: it fills a state it shares with the
// finish step, which then runs on the owner's thread and alone changes the
// owner's state.
//
// A job can be abandoned (lock, logout, the window closing): abandoning
// never waits for the work. It returns at once, the job no longer counts as
// running, and when the work ends its result is dropped: the discard step
// runs instead of finish (to wipe what the work produced). A new job may
// start while abandoned work still runs: the pool has threads for both.
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

template <typename T> class QFutureWatcher;

namespace kestrune {

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    explicit BackgroundJob(QObject *parent = nullptr);
    // Abandons a running job, then waits for every work still running
    // (its own or abandoned) and runs their discard steps.
    ~BackgroundJob() override;

    bool running() const { return watcher_ != nullptr; }
    QString name() const { return name_; }

    // Starts work on a worker; false (and nothing started) while another
    // job runs. finish runs on this object's thread once work has returned,
    // after running() has become false; work must not throw.
    bool start(const QString &name, std::function<void()> work, std::function<void()> finish,
               std::function<void()> discard = {});
    // Abandons the running job without waiting for it; returns its name
    // (empty when none ran). finish never runs for it; discard runs on this
    // object's thread once its work has returned (at once when it already
    // has).
    QString abandon();

    // Waits for every abandoned work and runs its discard step: for the
    // owner's destruction (whose discard steps may still need it), never
    // for a lock.
    void settle_abandoned();

Q_SIGNALS:
    void runningChanged();

private:
    struct Abandoned {
        QFutureWatcher<void> *watcher;
        std::function<void()> discard;
    };
    void _finished();
    void _discard_abandoned(QFutureWatcher<void> *watcher);

    QFutureWatcher<void> *watcher_ = nullptr;
    QString name_;
    std::function<void()> finish_;
    std::function<void()> discard_;
    std::vector<Abandoned> abandoned_;
};

} // namespace kestrune
