#pragma once
// The logo resolver: answers at once from memory, the built-in images or the
// disk cache, and downloads what it lacks on worker threads.
#include <QObject>
#include <QSet>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class TestLogoManager;

namespace kestrune {

class LogoFetchWorker;

struct LogoAnswer {
    QString path;            // empty when there is none
    bool available = false;  // true: the image is there now
};

class LogoManager : public QObject {
    Q_OBJECT
public:
    // cache_dir and builtin_dir are given explicitly so tests can use their own.
    LogoManager(const QString &cache_dir, const QString &builtin_dir, QObject *parent = nullptr);
    ~LogoManager() override;

    LogoAnswer get_logo_path(const QString &name, const QString &website);

    // false: answer only from memory, built-in images and the cache; never
    // start a worker (the active account's logo_downloads setting is "0").
    void set_downloads_enabled(bool enabled);
    bool downloads_enabled() const { return downloads_enabled_; }

    const QString &cache_dir() const { return cache_dir_; }
    const QString &builtin_dir() const { return builtin_dir_; }

Q_SIGNALS:
    // Once for every name that asked for the domain while it downloaded.
    void logoUpdated(const QString &name, const QString &path);

private:
    friend class ::TestLogoManager;  // inspects the state tables

    static QString _resolve_domain(const QString &name, const QString &website);
    QString _get_cache_path(const QString &domain) const;
    static bool _validate_cache_file(const QString &path);
    void _trigger_async_fetch(const QString &domain, const QString &name);
    void _on_logo_ready(const QString &domain, const QString &path, const QString &name);
    void _on_fetch_failed(const QString &domain);
    void _cleanup_worker(LogoFetchWorker *worker, const QString &domain);
    // Asks running workers to stop and waits a bounded time for them.
    void _stop_workers();

    QString cache_dir_;
    QString builtin_dir_;
    bool downloads_enabled_ = true;

    QHash<QString, QString> memory_cache_;  // domain -> image path; never shrinks
    QSet<QString> failed_domains_;          // never cleared in this process
    // Domains with a worker under way -> the names that asked, in order.
    QHash<QString, QStringList> pending_fetches_;
    QList<LogoFetchWorker *> workers_;      // owned until their clean-up
};

// The process-wide resolver; the first call must come after the application
// name is set, since the cache lies under the per-application data location.
LogoManager *get_logo_manager();

} // namespace kestrune
