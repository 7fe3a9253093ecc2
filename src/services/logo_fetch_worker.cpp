#include "services/logo_fetch_worker.h"

namespace kestrune {

QStringList default_logo_hosts()
{
    return {QStringLiteral("logo.clearbit.com"), QStringLiteral("www.google.com"),
            QStringLiteral("icons.duckduckgo.com")};
}

QStringList parse_logo_hosts(const QString &) { return default_logo_hosts(); }

QStringList logo_hosts_from_environment() { return default_logo_hosts(); }

QList<QUrl> logo_source_urls(const QStringList &, const QString &) { return {}; }

QString logo_cache_file_path(const QString &, const QString &) { return {}; }

bool accept_logo_response(int, const QByteArray &, const QByteArray &) { return false; }

LogoFetchWorker::LogoFetchWorker(const QString &domain, const QString &cache_dir)
    : domain_(domain), cache_dir_(cache_dir), hosts_(logo_hosts_from_environment())
{
}

void LogoFetchWorker::run()
{
    Q_EMIT fetch_failed(domain_);
}

} // namespace kestrune
