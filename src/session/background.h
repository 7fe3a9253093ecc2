#pragma once
// The one mechanism for the session's slow work (key derivations, the health
// check, large imports and exports): a shared thread pool, and a helper that
// hands a result back on the owner's thread. Work given here must not touch
// objects of the main thread; what it makes reaches them through finish.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <type_traits>
#include <utility>

namespace kestrune::background {

// The pool every piece of the session's background work runs on. A wait for
// a task that has not started yet runs it on the waiting thread, so work may
// wait for work it started.
QThreadPool &pool();

// Starts work on the pool. Waiting for the future (or for its result) joins it.
template <typename Work>
auto run(Work &&work)
{
    return QtConcurrent::run(&pool(), std::forward<Work>(work));
}

// Waits for a future when it goes out of scope, on every path.
class Joined {
public:
    explicit Joined(QFuture<void> future) : future_(std::move(future)) {}
    ~Joined() { future_.waitForFinished(); }
    Joined(const Joined &) = delete;
    Joined &operator=(const Joined &) = delete;
    void wait() { future_.waitForFinished(); }

private:
    QFuture<void> future_;
};

// Runs work on the pool, then finish on context's thread once it returned;
// finish does not run when context is gone by then. Returns the future, to
// wait for the work when the owner needs to (at destruction, at lock).
template <typename Work, typename Finish>
QFuture<void> run_then(QObject *context, Work work, Finish finish)
{
    auto *watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, finish = std::move(finish)]() mutable {
                         watcher->deleteLater();
                         finish();
                     });
    QFuture<void> future = run(std::move(work));
    watcher->setFuture(future);
    return future;
}

} // namespace kestrune::background
