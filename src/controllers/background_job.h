#pragma once
// One slow job at a time on the session's background pool, answered on the
// owner's thread.
// The work must not touch the owner: it fills a state it shares with the
// finish step, which then runs on the owner's thread and alone changes the
// owner's state. A job can be abandoned: the caller waits for the work, and
// the discard step runs instead of finish (to wipe what the work produced).
#include <QObject>
#include <QString>

#include <functional>

template <typename T> class QFutureWatcher;

namespace kestrune {

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    explicit BackgroundJob(QObject *parent = nullptr);
    // Waits for a running job and discards it.
    ~BackgroundJob() override;

    bool running() const { return watcher_ != nullptr; }
    QString name() const { return name_; }

    // Starts work on the worker; false (and nothing started) while another
    // job runs. finish runs on this object's thread once work has returned,
    // after running() has become false; work must not throw.
    bool start(const QString &name, std::function<void()> work, std::function<void()> finish,
               std::function<void()> discard = {});
    // Waits for the running job, then runs its discard step; returns its
    // name (empty when none ran). finish never runs for it.
    QString abandon();

Q_SIGNALS:
    void runningChanged();

private:
    void _finished();
    void _take(std::function<void()> *finish, std::function<void()> *discard);

    QFutureWatcher<void> *watcher_ = nullptr;
    QString name_;
    std::function<void()> finish_;
    std::function<void()> discard_;
};

} // namespace kestrune
