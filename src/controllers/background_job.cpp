/*
 * Runs one job at a time on the background pool and delivers its end on this object's thread
 * through a QFutureWatcher. The pointer watcher_ marks the current job: start sets it, _finished
 * and abandon clear it. abandon moves the watcher and its discard step to abandoned_, so the
 * finished handler can tell by the pointer whether finish or discard is due.
 */
#include "controllers/background_job.h"

#include "session/background.h"

#include <QFutureWatcher>

#include <utility>

namespace kestrune {

BackgroundJob::BackgroundJob(QObject *parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob()
{
    // abandon comes first, since it moves a running job into the list that settle_abandoned waits
    // on.
    abandon();
    settle_abandoned();
}

void BackgroundJob::settle_abandoned()
{
    for (const Abandoned &a : abandoned_)
        a.watcher->waitForFinished();
    // Their finished signals are not waited for.
    for (Abandoned &a : std::exchange(abandoned_, {})) {
        a.watcher->disconnect(this);
        a.watcher->deleteLater();
        if (a.discard)
            a.discard();
    }
}

bool BackgroundJob::start(const QString &name, std::function<void()> work, std::function<void()> finish,
                          std::function<void()> discard)
{
    if (running())
        return false;
    name_ = name;
    finish_ = std::move(finish);
    discard_ = std::move(discard);
    watcher_ = new QFutureWatcher<void>(this);
    QFutureWatcher<void> *watcher = watcher_;
    // Connected before setFuture, so that the end of very short work is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        if (watcher == watcher_)
            _finished();
        else
            _discard_abandoned(watcher);
    });
    watcher->setFuture(background::run(std::move(work)));
    Q_EMIT runningChanged();
    return true;
}

void BackgroundJob::_finished()
{
    QFutureWatcher<void> *watcher = std::exchange(watcher_, nullptr);
    watcher->disconnect(this);
    watcher->deleteLater();
    name_.clear();
    // Both callbacks are taken out before the call, so finish may start a new job without losing
    // that job's callbacks.
    std::function<void()> finish = std::exchange(finish_, {});
    discard_ = {};
    if (finish)
        finish();
    Q_EMIT runningChanged();
}

void BackgroundJob::_discard_abandoned(QFutureWatcher<void> *watcher)
{
    for (auto it = abandoned_.begin(); it != abandoned_.end(); ++it) {
        if (it->watcher != watcher)
            continue;
        // The entry is erased before discard runs, so the step cannot run twice.
        std::function<void()> discard = std::move(it->discard);
        abandoned_.erase(it);
        watcher->disconnect(this);
        watcher->deleteLater();
        if (discard)
            discard();
        return;
    }
}

QString BackgroundJob::abandon()
{
    if (!running())
        return QString();
    const QString name = std::exchange(name_, {});
    QFutureWatcher<void> *watcher = std::exchange(watcher_, nullptr);
    finish_ = {};
    abandoned_.push_back(Abandoned{watcher, std::exchange(discard_, {})});
    // Already returned (its finished signal may still be queued): dropped now.
    if (watcher->isFinished())
        _discard_abandoned(watcher);
    Q_EMIT runningChanged();
    return name;
}

} // namespace kestrune
