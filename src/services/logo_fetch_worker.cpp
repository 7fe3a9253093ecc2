#include "services/logo_fetch_worker.h"

#include "services/logo_domain.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace kestrune {

namespace {

constexpr int REQUEST_TIMEOUT_MS = 4000;
// How often a request in flight looks for an interruption request.
constexpr int INTERRUPT_POLL_MS = 50;

const QByteArray &user_agent()
{
    static const QByteArray v = QByteArrayLiteral(
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
        "(KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36");
    return v;
}

const QByteArray &accept_header()
{
    static const QByteArray v =
        QByteArrayLiteral("image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8");
    return v;
}

// A "host[:port]" entry: something QUrl takes as the authority of an https
// URL with a host, with no user information, path, query or fragment.
bool is_host_entry(const QString &entry)
{
    if (entry.isEmpty())
        return false;
    for (const QChar c : entry) {
        if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')
            || c == QLatin1Char('@') || c == QLatin1Char('\\'))
            return false;
    }
    const QUrl url(QStringLiteral("https://") + entry, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

// Characters left as they are in the domain part of a URL: RFC 3986's
// unreserved and sub-delimiter characters and ":" (a port). Everything else
// (space, backslash, "%", brackets, non-ASCII) is percent-encoded as UTF-8.
QByteArray encode_domain(const QString &domain)
{
    return QUrl::toPercentEncoding(domain, QByteArrayLiteral("!$&'()*+,;=:"));
}

bool has_signature(const QByteArray &body)
{
    QByteArray head = body.left(12);
    for (char &c : head) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return head.startsWith("\x89png") || head.startsWith("\xff\xd8\xff")
        || head.startsWith(QByteArray("\x00\x00\x01\x00", 4)) || head.contains("webp")
        || head.contains("<svg") || head.contains("<?xml");
}

} // namespace

QStringList default_logo_hosts()
{
    return {QStringLiteral("logo.clearbit.com"), QStringLiteral("www.google.com"),
            QStringLiteral("icons.duckduckgo.com")};
}

QStringList parse_logo_hosts(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() != 3)
        return default_logo_hosts();
    QStringList hosts;
    for (const QString &part : parts) {
        const QString entry = part.trimmed();
        if (!is_host_entry(entry))
            return default_logo_hosts();
        hosts.append(entry);
    }
    return hosts;
}

QStringList logo_hosts_from_environment()
{
    if (!qEnvironmentVariableIsSet("KESTRUNE_LOGO_HOSTS"))
        return default_logo_hosts();
    return parse_logo_hosts(qEnvironmentVariable("KESTRUNE_LOGO_HOSTS"));
}

QList<QUrl> logo_source_urls(const QStringList &hosts, const QString &domain)
{
    const QByteArray d = encode_domain(domain);
    const QByteArray tails[3] = {
        "/" + d + "?size=128",
        "/s2/favicons?sz=128&domain=" + d,
        "/ip3/" + d + ".ico",
    };
    QList<QUrl> urls;
    for (int i = 0; i < 3 && i < hosts.size(); ++i)
        urls.append(QUrl::fromEncoded("https://" + hosts.at(i).toUtf8() + tails[i], QUrl::StrictMode));
    return urls;
}

QString logo_cache_file_path(const QString &cache_dir, const QString &domain)
{
    const QByteArray digest = QCryptographicHash::hash(domain.toUtf8(), QCryptographicHash::Md5).toHex();
    return QDir(cache_dir).filePath(QString::fromLatin1(digest) + QLatin1String(".png"));
}

bool is_logo_service_host(const QUrl &target, const QStringList &hosts)
{
    const QString host = target.host().toLower();
    const int port = target.port(443);
    for (const QString &entry : hosts) {
        const QUrl service(QStringLiteral("https://") + entry);
        if (service.host().toLower() == host && service.port(443) == port)
            return true;
    }
    return false;
}

bool logo_redirect_allowed(const QUrl &target, const QStringList &hosts)
{
    if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty())
        return false;
    if (is_logo_service_host(target, hosts))
        return true;
    return target.port(443) == 443 && logos::is_public_host_name(target.host(QUrl::FullyDecoded));
}

bool logo_addresses_allowed(const QList<QHostAddress> &addresses)
{
    if (addresses.isEmpty())
        return false;
    for (const QHostAddress &a : addresses)
        if (!logos::is_public_address(a))
            return false;
    return true;
}

bool accept_logo_response(int status, const QByteArray &content_type, const QByteArray &body)
{
    if (status != 200)
        return false;
    if (!is_large_enough_logo(body.size()) || body.size() > MAX_LOGO_BODY)
        return false;
    const QByteArray type = content_type.toLower();
    if (!type.contains("image") && !type.contains("application/octet-stream"))
        return false;
    return has_signature(body);
}

LogoFetchWorker::LogoFetchWorker(const QString &domain, const QString &cache_dir)
    : domain_(domain), cache_dir_(cache_dir), hosts_(logo_hosts_from_environment())
{
}

namespace {

struct Response {
    bool ok = false;
    int status = 0;
    QByteArray content_type;
    QUrl location;  // of a redirect, as sent (may be relative)
    QByteArray body;
};

// One GET on the calling thread's own event loop, following no redirect.
// Ends by the deadline (and after the request time-out of inactivity), when
// the body outgrows MAX_LOGO_BODY, or when the thread is asked to stop.
Response fetch_once(QNetworkAccessManager &nam, const QUrl &url, const QDeadlineTimer &deadline)
{
    Response out;
    const qint64 left_ms = deadline.remainingTime();
    if (!url.isValid() || left_ms <= 0)
        return out;
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", user_agent());
    request.setRawHeader("Accept", accept_header());
    request.setTransferTimeout(REQUEST_TIMEOUT_MS);
    // Redirects are followed by fetch(), which checks each one first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    QEventLoop loop;
    bool too_large = false;
    QByteArray body;

    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        const qint64 available = reply->bytesAvailable();
        if (body.size() + available > MAX_LOGO_BODY) {
            too_large = true;
            reply->abort();
            return;
        }
        body.append(reply->read(available));
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // The transfer time-out only measures inactivity; a server that trickles
    // bytes is cut off by this overall deadline.
    QTimer deadline_timer;
    deadline_timer.setSingleShot(true);
    QObject::connect(&deadline_timer, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline_timer.start(int(std::min<qint64>(left_ms, REQUEST_TIMEOUT_MS)));

    QTimer interrupt_poll;
    QObject::connect(&interrupt_poll, &QTimer::timeout, reply.get(), [&] {
        if (QThread::currentThread()->isInterruptionRequested())
            reply->abort();
    });
    interrupt_poll.start(INTERRUPT_POLL_MS);

    if (!reply->isFinished())
        loop.exec();
    deadline_timer.stop();
    interrupt_poll.stop();

    if (too_large || reply->error() != QNetworkReply::NoError)
        return out;
    const qint64 rest = reply->bytesAvailable();
    if (body.size() + rest > MAX_LOGO_BODY)
        return out;
    body.append(reply->readAll());

    out.ok = true;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.content_type = reply->rawHeader("Content-Type");  // looked up without regard to case
    // Raw, since Qt's parsed header drops a relative location.
    out.location = QUrl::fromEncoded(reply->rawHeader("Location").trimmed());
    out.body = std::move(body);
    return out;
}

bool is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request to a source: its GET and the redirects it is sent on, each
// checked before it is followed (logo_redirect_allowed) and at most
// MAX_LOGO_REDIRECTS of them, all within the one request time-out. Following
// them here rather than in Qt keeps the check ahead of any connection.
Response fetch(QNetworkAccessManager &nam, const QUrl &url, const QStringList &hosts)
{
    const QDeadlineTimer deadline(REQUEST_TIMEOUT_MS);
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        Response r = fetch_once(nam, current, deadline);
        if (!r.ok || !is_redirect(r.status) || r.location.isEmpty())
            return r;
        const QUrl next = current.resolved(r.location);
        if (redirects == MAX_LOGO_REDIRECTS || !logo_redirect_allowed(next, hosts)
            || QThread::currentThread()->isInterruptionRequested())
            return {};
        // A public name is looked up first: where it leads must be public too.
        if (!is_logo_service_host(next, hosts)
            && !logo_addresses_allowed(QHostInfo::fromName(next.host()).addresses()))
            return {};
        current = next;
    }
}

// Writes the body next to the cache file and renames it into place, so the
// cache file only ever appears complete. Files are owner-only: they reveal
// which services the user has.
bool store(const QByteArray &body, const QString &cache_path)
{
    const QString tmp_path = cache_path + QLatin1String(".tmp");
    constexpr QFileDevice::Permissions owner_rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    {
        QFile tmp(tmp_path);
        if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate, owner_rw))
            return false;
        // A temporary file left by an earlier failure keeps its old mode.
        tmp.setPermissions(owner_rw);
        if (tmp.write(body) != body.size())
            return false;
        if (!tmp.flush())
            return false;
        tmp.close();
        if (tmp.error() != QFileDevice::NoError)
            return false;
    }
    if (QFile::exists(cache_path) && !QFile::remove(cache_path))
        return false;
    return QFile::rename(tmp_path, cache_path);
}

} // namespace

void LogoFetchWorker::run()
{
    try {
        const QString cache_path = logo_cache_file_path(cache_dir_, domain_);
        QNetworkAccessManager nam;
        for (const QUrl &url : logo_source_urls(hosts_, domain_)) {
            if (isInterruptionRequested())
                break;
            const Response r = fetch(nam, url, hosts_);
            if (!r.ok || !accept_logo_response(r.status, r.content_type, r.body))
                continue;
            if (!store(r.body, cache_path))
                continue;
            Q_EMIT logoReady(domain_, cache_path);
            return;
        }
    } catch (...) {
        // run throws nothing; an unexpected failure counts as a failed download.
    }
    Q_EMIT fetchFailed(domain_);
}

} // namespace kestrune
