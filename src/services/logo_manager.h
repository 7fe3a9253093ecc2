#pragma once
// The logo resolver: answers at once from memory, the built-in images or the
// disk cache, and downloads what it lacks on worker threads.
#include <QObject>
#include <QSet>
#include <QHash>
#include <QList>
#include <QString>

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
    void logo_updated(const QString &name, const QString &path);

private:
    QString cache_dir_;
    QString builtin_dir_;
    bool downloads_enabled_ = true;
};

// The process-wide resolver; the first call must come after the application
// name is set, since the cache lies under the per-application data location.
LogoManager *get_logo_manager();

} // namespace kestrune
