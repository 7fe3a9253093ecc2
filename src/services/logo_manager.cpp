#include "services/logo_manager.h"

namespace kestrune {

LogoManager::LogoManager(const QString &cache_dir, const QString &builtin_dir, QObject *parent)
    : QObject(parent), cache_dir_(cache_dir), builtin_dir_(builtin_dir)
{
}

LogoManager::~LogoManager() = default;

LogoAnswer LogoManager::get_logo_path(const QString &, const QString &) { return {}; }

void LogoManager::set_downloads_enabled(bool enabled) { downloads_enabled_ = enabled; }

LogoManager *get_logo_manager()
{
    static LogoManager *manager = new LogoManager(QString(), QString());
    return manager;
}

} // namespace kestrune
