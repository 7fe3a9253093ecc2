#include "controllers/background_job.h"

#include "session/background.h"

#include <QFutureWatcher>

#include <utility>

namespace kestrune {

BackgroundJob::BackgroundJob(QObject *parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob()
{
    abandon();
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
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        if (watcher == watcher_)
            _finished();
    });
    watcher->setFuture(background::run(std::move(work)));
    Q_EMIT runningChanged();
    return true;
}

void BackgroundJob::_take(std::function<void()> *finish, std::function<void()> *discard)
{
    watcher_->disconnect(this);
    watcher_->deleteLater();
    watcher_ = nullptr;
    name_.clear();
    *finish = std::exchange(finish_, {});
    *discard = std::exchange(discard_, {});
}

void BackgroundJob::_finished()
{
    std::function<void()> finish, discard;
    _take(&finish, &discard);
    if (finish)
        finish();
    Q_EMIT runningChanged();
}

QString BackgroundJob::abandon()
{
    if (!running())
        return QString();
    watcher_->waitForFinished();
    const QString name = name_;
    std::function<void()> finish, discard;
    _take(&finish, &discard);
    if (discard)
        discard();
    Q_EMIT runningChanged();
    return name;
}

} // namespace kestrune
