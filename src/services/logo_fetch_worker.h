#pragma once
// Downloads the logo of one domain on its own thread: three icon services in
// turn, the first acceptable response is stored as the domain's cache file.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace kestrune {

// Largest response body that is read; a longer one fails its attempt.
inline constexpr qint64 MAX_LOGO_BODY = 4 * 1024 * 1024;
// A logo, as a response body and as a cache file alike, must be larger than
// this many bytes: smaller ones are error pages and placeholder pixels.
inline constexpr qint64 LOGO_SIZE_FLOOR = 500;
inline bool is_large_enough_logo(qint64 size) { return size > LOGO_SIZE_FLOOR; }
// Redirects followed per request, at most.
inline constexpr int MAX_LOGO_REDIRECTS = 3;

// Hosts of the three icon services, in the order they are asked.
QStringList default_logo_hosts();

// Parses a KESTRUNE_LOGO_HOSTS value: exactly three comma-separated
// "host[:port]" entries. Anything else gives the defaults.
QStringList parse_logo_hosts(const QString &value);

// The hosts in effect: KESTRUNE_LOGO_HOSTS when set and well formed, else the
// defaults.
QStringList logo_hosts_from_environment();

// The three request URLs for a domain on the given three hosts.
QList<QUrl> logo_source_urls(const QStringList &hosts, const QString &domain);

// The cache file of a domain: MD5 of its UTF-8 bytes in lowercase hex + ".png".
QString logo_cache_file_path(const QString &cache_dir, const QString &domain);

// Whether a request may follow a redirect to target: only to https, and only
// to one of the configured service hosts (host and port both match) or to a
// public DNS name on the default port (logos::is_public_host_name), so a
// service's answer can never point the request into the local network.
bool logo_redirect_allowed(const QUrl &target, const QStringList &hosts);

// Whether target is one of the configured service hosts (host and port).
bool is_logo_service_host(const QUrl &target, const QStringList &hosts);

// Whether a redirect to a public name may connect to what the name resolved
// to: at least one address, and every one of them public
// (logos::is_public_address). A public-looking name can resolve to
// 127.0.0.1 or into the local network; it is resolved and checked before
// any connection (the configured service hosts are the user's own choice
// and are not checked).
bool logo_addresses_allowed(const QList<QHostAddress> &addresses);

// The tests a response must pass, in their order: status 200, a body larger
// than LOGO_SIZE_FLOOR (and not above MAX_LOGO_BODY), Content-Type naming an
// image or application/octet-stream, and a known image signature.
bool accept_logo_response(int status, const QByteArray &content_type, const QByteArray &body);

class LogoFetchWorker : public QThread {
    Q_OBJECT
public:
    LogoFetchWorker(const QString &domain, const QString &cache_dir);

    const QString &domain() const { return domain_; }
    const QString &cache_dir() const { return cache_dir_; }

Q_SIGNALS:
    void logoReady(const QString &domain, const QString &path);
    void fetchFailed(const QString &domain);

protected:
    void run() override;

private:
    const QString domain_;
    const QString cache_dir_;
    // Read from KESTRUNE_LOGO_HOSTS when the worker is created.
    const QStringList hosts_;
};

} // namespace kestrune
