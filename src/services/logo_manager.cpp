#include "services/logo_manager.h"

#include "core/config.h"
#include "services/logo_domain.h"
#include "services/logo_fetch_worker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace kestrune {

namespace {
// How long shutdown waits, in all, for workers asked to stop. A worker
// checks for the request every few tens of milliseconds, so this is ample.
constexpr int STOP_WAIT_MS = 3000;
} // namespace

LogoManager::LogoManager(const QString &cache_dir, const QString &builtin_dir, QObject *parent)
    : QObject(parent), cache_dir_(cache_dir), builtin_dir_(builtin_dir)
{
    if (!QDir().mkpath(cache_dir_))
        throw std::runtime_error("cannot create the logo cache directory");
    // Owner-only: the cache's file names reveal which services the user has.
    QFile::setPermissions(cache_dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner);
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LogoManager::_stop_workers);
}

LogoManager::~LogoManager()
{
    _stop_workers();
}

QString LogoManager::_resolve_domain(const QString &name, const QString &website)
{
    return logos::_resolve_domain(name, website);
}

QString LogoManager::_get_cache_path(const QString &domain) const
{
    return logo_cache_file_path(cache_dir_, domain);
}

bool LogoManager::_validate_cache_file(const QString &path)
{
    // The worker's own size rule; a file that vanishes meanwhile reads as
    // size 0 and so is not valid.
    const QFileInfo info(path);
    return info.isFile() && is_large_enough_logo(info.size());
}

LogoAnswer LogoManager::get_logo_path(const QString &name, const QString &website)
{
    const QString cleaned = logos::cleaned_name(name);
    const QString domain = _resolve_domain(name, website);

    if (const auto it = memory_cache_.constFind(domain); it != memory_cache_.constEnd())
        return {it.value(), true};
    if (failed_domains_.contains(domain))
        return {};

    const QDir builtin(builtin_dir_);
    if (!domain.contains(QLatin1Char('/')) && !domain.contains(QLatin1Char('\\'))) {
        const QString by_domain = builtin.filePath(domain + QLatin1String(".png"));
        if (QFileInfo(by_domain).isFile()) {
            memory_cache_.insert(domain, by_domain);
            return {by_domain, true};
        }
    }
    const QString by_name = builtin.filePath(cleaned + QLatin1String(".png"));
    if (QFileInfo(by_name).isFile()) {
        memory_cache_.insert(domain, by_name);
        return {by_name, true};
    }

    const QString cache_path = _get_cache_path(domain);
    if (QFileInfo::exists(cache_path)) {
        if (_validate_cache_file(cache_path)) {
            memory_cache_.insert(domain, cache_path);
            return {cache_path, true};
        }
        QFile::remove(cache_path);
    }

    // Intranet names, addresses and host:port values never leave the machine;
    // such credentials keep the built-in image or the views' monogram.
    if (downloads_enabled_ && logos::is_public_host_name(domain))
        _trigger_async_fetch(domain, name);
    return {};
}

void LogoManager::set_downloads_enabled(bool enabled)
{
    downloads_enabled_ = enabled;
}

void LogoManager::_trigger_async_fetch(const QString &domain, const QString &name)
{
    if (const auto it = pending_fetches_.find(domain); it != pending_fetches_.end()) {
        // The download under way answers for this name too.
        if (!it->contains(name))
            it->append(name);
        return;
    }
    pending_fetches_.insert(domain, QStringList{name});

    auto *worker = new LogoFetchWorker(domain, cache_dir_);
    // The resolver is the context object, so these run queued on its thread.
    connect(worker, &LogoFetchWorker::logoReady, this,
            [this, name](const QString &d, const QString &path) { _on_logo_ready(d, path, name); });
    connect(worker, &LogoFetchWorker::fetchFailed, this,
            [this](const QString &d) { _on_fetch_failed(d); });
    connect(worker, &QThread::finished, this,
            [this, worker, domain] { _cleanup_worker(worker, domain); });
    workers_.append(worker);
    worker->start();
}

void LogoManager::_on_logo_ready(const QString &domain, const QString &path, const QString &name)
{
    memory_cache_.insert(domain, path);
    // name is the first that asked; the pending entry holds every one.
    QStringList names = pending_fetches_.value(domain);
    if (names.isEmpty())
        names.append(name);
    for (const QString &n : std::as_const(names))
        Q_EMIT logoUpdated(n, path);
}

void LogoManager::_on_fetch_failed(const QString &domain)
{
    failed_domains_.insert(domain);
}

void LogoManager::_cleanup_worker(LogoFetchWorker *worker, const QString &domain)
{
    // A worker already released by _stop_workers is no longer ours to delete.
    if (workers_.removeOne(worker))
        worker->deleteLater();
    pending_fetches_.remove(domain);
}

// Shutdown waits a bounded time rather than abandoning workers: each one is
// asked to stop, which aborts its request within moments, and is deleted once
// its thread has ended. A worker that somehow outlasts the wait is detached
// and deletes itself when it finishes, so no thread object is ever destroyed
// while its thread runs.
void LogoManager::_stop_workers()
{
    if (workers_.isEmpty())
        return;
    for (LogoFetchWorker *worker : std::as_const(workers_))
        worker->requestInterruption();
    const QDeadlineTimer deadline(STOP_WAIT_MS);
    for (LogoFetchWorker *worker : std::as_const(workers_)) {
        disconnect(worker, nullptr, this, nullptr);
        if (worker->wait(deadline))
            delete worker;
        else
            connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    }
    workers_.clear();
    pending_fetches_.clear();
}

LogoManager *get_logo_manager()
{
    // Created on first use and kept until the process ends.
    static LogoManager *const manager = new LogoManager(
        config::logo_cache_dir(), config::paths().ASSETS_DIR + QLatin1String("/logos"));
    return manager;
}

} // namespace kestrune
