// The fetch worker against a real local HTTPS server trusted through a
// test-only CA, plus the pure acceptance, host and URL rules.
#include "services/logo_fetch_worker.h"
#include "support/https_server.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <memory>

using namespace kestrune;
using kestrune::test::HttpResponse;
using kestrune::test::HttpsServer;

Q_DECLARE_METATYPE(kestrune::test::HttpResponse)

namespace {

QByteArray pad(QByteArray head, qsizetype size, char fill = 'x')
{
    if (head.size() < size)
        head.append(QByteArray(size - head.size(), fill));
    return head.left(size);
}

QByteArray png(qsizetype size = 600) { return pad(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), size); }
QByteArray jpeg(qsizetype size = 600) { return pad(QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10), size); }
QByteArray ico(qsizetype size = 600) { return pad(QByteArray("\0\0\1\0\1\0\x10\x10", 8), size); }
QByteArray webp(qsizetype size = 600) { return pad(QByteArray("RIFF\x24\x02\0\0WEBPVP8 ", 16), size); }
QByteArray gif(qsizetype size = 600) { return pad("GIF89a\x10\0\x10\0", size); }
QByteArray svg(qsizetype size = 600) { return pad("<svg xmlns=\"http://www.w3.org/2000/svg\">", size, ' '); }
QByteArray svg_after_comment(qsizetype size = 600)
{
    return pad("<!-- icon -->\n<svg xmlns=\"http://www.w3.org/2000/svg\">", size, ' ');
}

HttpResponse status_only(int status, const QByteArray &body = png())
{
    HttpResponse r = HttpResponse::ok("image/png", body);
    r.status = status;
    return r;
}

HttpResponse no_content_type(const QByteArray &body)
{
    HttpResponse r;
    r.body = body;
    return r;
}

HttpResponse with_mode(HttpResponse r, HttpResponse::Mode mode)
{
    r.mode = mode;
    return r;
}

struct Outcome {
    QStringList ready_paths;
    QStringList failed_domains;
    QStringList ready_domains;
    bool finished = false;
};

// Runs one worker to its end on its own thread; its signals are received
// queued on this thread, as the resolver receives them.
Outcome run_worker(const QString &domain, const QString &cache_dir)
{
    Outcome out;
    LogoFetchWorker worker(domain, cache_dir);
    QEventLoop loop;
    QObject::connect(&worker, &LogoFetchWorker::logoReady, &loop,
                     [&](const QString &d, const QString &p) {
                         out.ready_domains.append(d);
                         out.ready_paths.append(p);
                     });
    QObject::connect(&worker, &LogoFetchWorker::fetchFailed, &loop,
                     [&](const QString &d) { out.failed_domains.append(d); });
    QObject::connect(&worker, &QThread::finished, &loop, [&] {
        out.finished = true;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a hung worker fails the test
    worker.start();
    loop.exec();
    if (!out.finished)
        worker.requestInterruption();
    worker.wait();
    return out;
}

QByteArray source_target(int source, const QString &domain)
{
    const QByteArray d = domain.toUtf8();
    switch (source) {
    case 1: return "/" + d + "?size=128";
    case 2: return "/s2/favicons?sz=128&domain=" + d;
    default: return "/ip3/" + d + ".ico";
    }
}

} // namespace

class TestLogoFetchWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void accept_response_data();
    void accept_response();
    void parse_hosts_data();
    void parse_hosts();
    void hosts_from_environment();
    void source_urls_data();
    void source_urls();
    void cache_file_name();

    void sources_in_order_data();
    void sources_in_order();
    void redirect_rule_data();
    void redirect_rule();
    void redirect_addresses_data();
    void redirect_addresses();
    void redirects_data();
    void redirects();
    void request_headers_and_paths();
    void each_host_gets_its_own_path();
    void replaces_cache_file_and_leftover_temp();
    void unwritable_cache_path_falls_through();

private:
    std::unique_ptr<HttpsServer> server_;
    QString cache_dir_;
};

void TestLogoFetchWorker::initTestCase()
{
    HttpsServer::trust_test_ca();
    server_ = std::make_unique<HttpsServer>();
    QVERIFY(server_->listen());
    const QString e = server_->host_entry();
    qputenv("KESTRUNE_LOGO_HOSTS", (e + "," + e + "," + e).toUtf8());
}

void TestLogoFetchWorker::init()
{
    cache_dir_ = kestrune::test::make_temp_dir("cache");
}

void TestLogoFetchWorker::accept_response_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("png") << 200 << QByteArray("image/png") << png() << true;
    QTest::newRow("501 bytes") << 200 << QByteArray("image/png") << png(501) << true;
    QTest::newRow("500 bytes") << 200 << QByteArray("image/png") << png(500) << false;
    QTest::newRow("4 MiB") << 200 << QByteArray("image/png") << png(MAX_LOGO_BODY) << true;
    QTest::newRow("over 4 MiB") << 200 << QByteArray("image/png") << png(MAX_LOGO_BODY + 1) << false;
    QTest::newRow("201") << 201 << QByteArray("image/png") << png() << false;
    QTest::newRow("204") << 204 << QByteArray("image/png") << png() << false;
    QTest::newRow("304") << 304 << QByteArray("image/png") << png() << false;
    QTest::newRow("404") << 404 << QByteArray("image/png") << png() << false;
    QTest::newRow("capital type") << 200 << QByteArray("IMAGE/PNG") << png() << true;
    QTest::newRow("type with parameters") << 200 << QByteArray("text/plain; x=image") << png() << true;
    QTest::newRow("octet-stream") << 200 << QByteArray("Application/Octet-Stream") << png() << true;
    QTest::newRow("octet-stream, no signature") << 200 << QByteArray("application/octet-stream")
                                                << pad("hello", 600) << false;
    QTest::newRow("html") << 200 << QByteArray("text/html") << png() << false;
    QTest::newRow("empty type") << 200 << QByteArray() << png() << false;
    QTest::newRow("capital PNG letters") << 200 << QByteArray("image/png") << pad("\x89PnG", 600) << true;
    QTest::newRow("png without high byte") << 200 << QByteArray("image/png") << pad("PNG\r\n", 600) << false;
    QTest::newRow("jpeg") << 200 << QByteArray("image/jpeg") << jpeg() << true;
    QTest::newRow("ico") << 200 << QByteArray("image/x-icon") << ico() << true;
    QTest::newRow("webp") << 200 << QByteArray("image/webp") << webp() << true;
    QTest::newRow("WEBP in capitals") << 200 << QByteArray("image/webp") << pad(QByteArray("RIFF\0\0\0\0WEBP", 12), 600) << true;
    QTest::newRow("svg") << 200 << QByteArray("image/svg+xml") << svg() << true;
    QTest::newRow("svg at byte 8") << 200 << QByteArray("image/svg+xml") << pad("\n\n\n\n\n\n\n\n<SVG", 600) << true;
    QTest::newRow("svg past byte 12") << 200 << QByteArray("image/svg+xml") << pad("\n\n\n\n\n\n\n\n\n<svg", 600) << false;
    QTest::newRow("xml declaration") << 200 << QByteArray("image/svg+xml") << pad("<?xml version=\"1.0\"?><svg", 600) << true;
    QTest::newRow("svg after comment") << 200 << QByteArray("image/svg+xml") << svg_after_comment() << false;
    QTest::newRow("svg after doctype") << 200 << QByteArray("image/svg+xml") << pad("<!DOCTYPE svg><svg", 600) << false;
    QTest::newRow("gif") << 200 << QByteArray("image/gif") << gif() << false;
    QTest::newRow("bmp") << 200 << QByteArray("image/bmp") << pad("BM\x36\0\0\0", 600) << false;
    QTest::newRow("avif") << 200 << QByteArray("image/avif") << pad(QByteArray("\0\0\0\x20" "ftypavif", 12), 600) << false;
    QTest::newRow("ico signature needs all four bytes") << 200 << QByteArray("image/x-icon")
                                                        << pad(QByteArray("\0\0\2\0", 4), 600) << false;
}

void TestLogoFetchWorker::accept_response()
{
    QFETCH(int, status);
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QCOMPARE(accept_logo_response(status, content_type, body), accepted);
}

void TestLogoFetchWorker::parse_hosts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("hosts");
    const QStringList defaults = default_logo_hosts();

    QTest::newRow("three hosts") << "a.example,b.example:8443,127.0.0.1:1"
                                 << QStringList{"a.example", "b.example:8443", "127.0.0.1:1"};
    QTest::newRow("spaces trimmed") << " a.example , b.example,c.example "
                                    << QStringList{"a.example", "b.example", "c.example"};
    QTest::newRow("ipv6 with port") << "[::1]:9,a.example,b.example"
                                    << QStringList{"[::1]:9", "a.example", "b.example"};
    QTest::newRow("empty") << "" << defaults;
    QTest::newRow("two") << "a.example,b.example" << defaults;
    QTest::newRow("four") << "a.example,b.example,c.example,d.example" << defaults;
    QTest::newRow("empty entry") << "a.example,,c.example" << defaults;
    QTest::newRow("blank entry") << "a.example, ,c.example" << defaults;
    QTest::newRow("entry with path") << "a.example/x,b.example,c.example" << defaults;
    QTest::newRow("entry with scheme") << "https://a.example,b.example,c.example" << defaults;
    QTest::newRow("entry with user") << "u@a.example,b.example,c.example" << defaults;
}

void TestLogoFetchWorker::parse_hosts()
{
    QFETCH(QString, value);
    QFETCH(QStringList, hosts);
    QCOMPARE(parse_logo_hosts(value), hosts);
}

void TestLogoFetchWorker::hosts_from_environment()
{
    const QByteArray saved = qgetenv("KESTRUNE_LOGO_HOSTS");
    qunsetenv("KESTRUNE_LOGO_HOSTS");
    QCOMPARE(logo_hosts_from_environment(),
             (QStringList{"logo.clearbit.com", "www.google.com", "icons.duckduckgo.com"}));
    qputenv("KESTRUNE_LOGO_HOSTS", "one.example,two.example,three.example");
    QCOMPARE(logo_hosts_from_environment(), (QStringList{"one.example", "two.example", "three.example"}));
    qputenv("KESTRUNE_LOGO_HOSTS", saved);
}

void TestLogoFetchWorker::source_urls_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QStringList>("urls");

    QTest::newRow("ordinary") << "my-site.example.com"
                              << QStringList{"https://logo.clearbit.com/my-site.example.com?size=128",
                                             "https://www.google.com/s2/favicons?sz=128&domain=my-site.example.com",
                                             "https://icons.duckduckgo.com/ip3/my-site.example.com.ico"};
    QTest::newRow("port stays") << "example.com:8443"
                                << QStringList{"https://logo.clearbit.com/example.com:8443?size=128",
                                               "https://www.google.com/s2/favicons?sz=128&domain=example.com:8443",
                                               "https://icons.duckduckgo.com/ip3/example.com:8443.ico"};
    QTest::newRow("space, backslash, non-ASCII")
        << QString::fromUtf8("b\u00fccher shop\\x")
        << QStringList{"https://logo.clearbit.com/b%C3%BCcher%20shop%5Cx?size=128",
                       "https://www.google.com/s2/favicons?sz=128&domain=b%C3%BCcher%20shop%5Cx",
                       "https://icons.duckduckgo.com/ip3/b%C3%BCcher%20shop%5Cx.ico"};
    QTest::newRow("no letters") << ".com"
                                << QStringList{"https://logo.clearbit.com/.com?size=128",
                                               "https://www.google.com/s2/favicons?sz=128&domain=.com",
                                               "https://icons.duckduckgo.com/ip3/.com.ico"};
}

void TestLogoFetchWorker::source_urls()
{
    QFETCH(QString, domain);
    QFETCH(QStringList, urls);
    QStringList got;
    for (const QUrl &url : logo_source_urls(default_logo_hosts(), domain))
        got.append(QString::fromLatin1(url.toEncoded()));
    QCOMPARE(got, urls);
}

void TestLogoFetchWorker::cache_file_name()
{
    // MD5 of the UTF-8 bytes, lowercase hex, ".png" whatever the format.
    QCOMPARE(logo_cache_file_path("/c", "example.com"),
             QStringLiteral("/c/5ababd603b22780302dd8d83498e5172.png"));
    const QString domain = QString::fromUtf8("b\u00fccher.de");
    QCOMPARE(logo_cache_file_path("/c", domain),
             "/c/" + QCryptographicHash::hash(domain.toUtf8(), QCryptographicHash::Md5).toHex() + ".png");
    QVERIFY(logo_cache_file_path("/c", "Example.com") != logo_cache_file_path("/c", "example.com"));
}

void TestLogoFetchWorker::sources_in_order_data()
{
    QTest::addColumn<HttpResponse>("first");
    QTest::addColumn<HttpResponse>("second");
    QTest::addColumn<HttpResponse>("third");
    QTest::addColumn<int>("winner");     // 0: every source fails
    QTest::addColumn<int>("contacted");  // sources asked, from the first

    const HttpResponse good = HttpResponse::ok("image/png", png(700));
    const HttpResponse good_jpeg = HttpResponse::ok("image/jpeg", jpeg(800));
    const HttpResponse none = status_only(404);

    QTest::newRow("first wins") << good << good_jpeg << good_jpeg << 1 << 1;
    QTest::newRow("404") << none << good_jpeg << good << 2 << 2;
    QTest::newRow("wrong type") << HttpResponse::ok("text/html", png()) << good_jpeg << good << 2 << 2;
    // The resolver's cache rule too: a stored logo is larger than 500 bytes.
    QTest::newRow("500 bytes") << HttpResponse::ok("image/png", png(500)) << good_jpeg << good << 2 << 2;
    QTest::newRow("501 bytes") << HttpResponse::ok("image/png", png(501)) << good_jpeg << good << 1 << 1;
    QTest::newRow("bad signature") << HttpResponse::ok("image/png", pad("not an image", 900)) << good_jpeg
                                   << good << 2 << 2;
    QTest::newRow("201") << status_only(201) << good_jpeg << good << 2 << 2;
    QTest::newRow("capital type") << HttpResponse::ok("IMAGE/PNG", png()) << good_jpeg << good << 1 << 1;
    QTest::newRow("no content type") << no_content_type(png()) << good_jpeg << good << 2 << 2;
    QTest::newRow("octet-stream") << HttpResponse::ok("application/octet-stream", png()) << good_jpeg
                                  << good << 1 << 1;
    QTest::newRow("gif") << HttpResponse::ok("image/gif", gif()) << good_jpeg << good << 2 << 2;
    QTest::newRow("svg") << HttpResponse::ok("image/svg+xml", svg()) << good_jpeg << good << 1 << 1;
    QTest::newRow("svg after comment") << HttpResponse::ok("image/svg+xml", svg_after_comment())
                                       << good_jpeg << good << 2 << 2;
    QTest::newRow("ico") << HttpResponse::ok("image/vnd.microsoft.icon", ico()) << good << good << 1 << 1;
    QTest::newRow("webp") << HttpResponse::ok("image/webp", webp()) << good << good << 1 << 1;
    QTest::newRow("exactly 4 MiB") << HttpResponse::ok("image/png", png(MAX_LOGO_BODY)) << good_jpeg
                                   << good << 1 << 1;
    QTest::newRow("over 4 MiB") << HttpResponse::ok("image/png", png(MAX_LOGO_BODY + 1)) << good_jpeg
                                << good << 2 << 2;
    QTest::newRow("third source") << none << status_only(500) << good_jpeg << 3 << 3;
    QTest::newRow("all fail") << none << HttpResponse::ok("text/html", png()) << status_only(201) << 0 << 3;
    // Never answers: cut off by the time-out, then the next source.
    QTest::newRow("stall") << with_mode(good, HttpResponse::Mode::Stall) << good_jpeg << good << 2 << 2;
    // Never idle, so only the overall per-request deadline ends it.
    QTest::newRow("trickle") << with_mode(HttpResponse::ok("image/png", png(2000)), HttpResponse::Mode::Trickle)
                             << good_jpeg << good << 2 << 2;
}

void TestLogoFetchWorker::sources_in_order()
{
    QFETCH(HttpResponse, first);
    QFETCH(HttpResponse, second);
    QFETCH(HttpResponse, third);
    QFETCH(int, winner);
    QFETCH(int, contacted);

    const QString domain = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + ".order.example.com";
    const HttpResponse responses[3] = {first, second, third};
    for (int i = 0; i < 3; ++i)
        server_->route(source_target(i + 1, domain), responses[i]);

    const Outcome out = run_worker(domain, cache_dir_);
    QVERIFY(out.finished);
    const QString cache_path = logo_cache_file_path(cache_dir_, domain);
    if (winner == 0) {
        QCOMPARE(out.failed_domains, QStringList{domain});
        QVERIFY(out.ready_paths.isEmpty());
        QVERIFY(!QFile::exists(cache_path));
    } else {
        QVERIFY(out.failed_domains.isEmpty());
        QCOMPARE(out.ready_domains, QStringList{domain});
        QCOMPARE(out.ready_paths, QStringList{cache_path});
        QCOMPARE(kestrune::test::read_file(cache_path), responses[winner - 1].body);
        QVERIFY(!QFile::exists(cache_path + ".tmp"));
        QCOMPARE(QFileInfo(cache_path).permissions() & 0x0077, QFileDevice::Permissions());
    }
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(server_->count(source_target(i, domain)), i <= contacted ? 1 : 0);
}

void TestLogoFetchWorker::redirect_rule_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("public name") << "https://t0.gstatic.com/faviconV2?url=x" << true;
    QTest::newRow("public name, port 443 written") << "https://cdn.example.com:443/a.png" << true;
    QTest::newRow("service host") << "https://logo.clearbit.com/x" << true;
    QTest::newRow("service host in capitals") << "https://LOGO.Clearbit.COM/x" << true;
    QTest::newRow("configured loopback service") << "https://127.0.0.1:8443/x" << true;
    QTest::newRow("loopback, other port") << "https://127.0.0.1:8444/x" << false;
    QTest::newRow("loopback, default port") << "https://127.0.0.1/x" << false;
    QTest::newRow("localhost, service port") << "https://localhost:8443/x" << false;
    QTest::newRow("ipv6 loopback") << "https://[::1]:8443/x" << false;
    QTest::newRow("private address") << "https://192.168.0.1/x" << false;
    QTest::newRow("public name, other port") << "https://cdn.example.com:8443/a.png" << false;
    QTest::newRow("plain http") << "http://t0.gstatic.com/x" << false;
    QTest::newRow("other scheme") << "ftp://t0.gstatic.com/x" << false;
    QTest::newRow("private suffix") << "https://nas.local/x" << false;
    QTest::newRow("under localhost") << "https://logo.localhost/x" << false;
    QTest::newRow("single label") << "https://intranet/x" << false;
}

void TestLogoFetchWorker::redirect_rule()
{
    QFETCH(QString, target);
    QFETCH(bool, allowed);
    const QStringList hosts{"logo.clearbit.com", "www.google.com", "127.0.0.1:8443"};
    QCOMPARE(logo_redirect_allowed(QUrl(target), hosts), allowed);
}

// Where a public name resolves decides too: a name that leads to the
// loopback or into the local network is not followed.
void TestLogoFetchWorker::redirect_addresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("public") << QStringList{"93.184.216.34"} << true;
    QTest::newRow("public v4 and v6") << QStringList{"93.184.216.34", "2606:2800:220:1:248:1893:25c8:1946"} << true;
    QTest::newRow("nothing") << QStringList{} << false;
    QTest::newRow("loopback") << QStringList{"127.0.0.1"} << false;
    QTest::newRow("public and loopback") << QStringList{"93.184.216.34", "127.0.0.1"} << false;
    QTest::newRow("private") << QStringList{"192.168.178.1"} << false;
    QTest::newRow("link-local") << QStringList{"169.254.169.254"} << false;
    QTest::newRow("unique-local") << QStringList{"fd00::1"} << false;
    QTest::newRow("mapped loopback") << QStringList{"::ffff:127.0.0.1"} << false;
}

void TestLogoFetchWorker::redirect_addresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, allowed);
    QList<QHostAddress> list;
    for (const QString &a : addresses)
        list.append(QHostAddress(a));
    QCOMPARE(logo_addresses_allowed(list), allowed);
}

void TestLogoFetchWorker::redirects_data()
{
    QTest::addColumn<int>("hops");        // redirects in the chain
    QTest::addColumn<QString>("target");  // where the last one points
    QTest::addColumn<bool>("followed");

    QTest::newRow("to the service host") << 1 << "service" << true;
    QTest::newRow("relative") << 1 << "relative" << true;
    QTest::newRow("three hops") << 3 << "service" << true;
    QTest::newRow("four hops") << 4 << "service" << false;
    // The service itself runs on 127.0.0.1: that host with another port is
    // another server on the loopback, not the service.
    QTest::newRow("other loopback port") << 1 << "other" << false;
    QTest::newRow("localhost") << 1 << "localhost" << false;
    QTest::newRow("other loopback port after a hop") << 2 << "other" << false;
}

void TestLogoFetchWorker::redirects()
{
    QFETCH(int, hops);
    QFETCH(QString, target);
    QFETCH(bool, followed);

    // A second server on the loopback that would hand out a logo.
    HttpsServer other;
    QVERIFY(other.listen());
    const QString domain = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + ".redirect.example.com";
    const QByteArray prefix = "/r/" + domain.toUtf8() + "/";
    const QByteArray final_path = prefix + "logo.png";
    const QByteArray service = "https://" + server_->host_entry().toUtf8();
    QByteArray base;  // empty: a relative location
    if (target == "service")
        base = service;
    else if (target == "other")
        base = "https://" + other.host_entry().toUtf8();
    else if (target == "localhost")
        base = "https://localhost:" + QByteArray::number(other.port());

    auto moved = [](const QByteArray &location) {
        HttpResponse r = status_only(302, "moved");
        r.headers = {{"Location", location}};
        return r;
    };
    QByteArray from = source_target(1, domain);
    for (int hop = 1; hop < hops; ++hop) {
        const QByteArray next = prefix + QByteArray::number(hop);
        server_->route(from, moved(service + next));
        from = next;
    }
    server_->route(from, moved(base + final_path));
    server_->route(final_path, HttpResponse::ok("image/png", png(640)));
    other.route(final_path, HttpResponse::ok("image/png", png(640)));
    server_->route(source_target(2, domain), HttpResponse::ok("image/jpeg", jpeg(800)));

    const Outcome out = run_worker(domain, cache_dir_);
    QCOMPARE(out.ready_paths.size(), 1);
    if (followed) {
        QCOMPARE(kestrune::test::read_file(out.ready_paths.first()), png(640));
        QCOMPARE(server_->count(final_path), 1);
        QCOMPARE(server_->count(source_target(2, domain)), 0);
    } else {
        // Refused before any request: the next source answers instead.
        QCOMPARE(kestrune::test::read_file(out.ready_paths.first()), jpeg(800));
        QCOMPARE(server_->count(final_path), 0);
        QCOMPARE(other.requests().size(), 0);
        QCOMPARE(server_->count(source_target(2, domain)), 1);
    }
}

void TestLogoFetchWorker::request_headers_and_paths()
{
    const QString domain = QStringLiteral("headers.example");
    const qsizetype before = server_->requests().size();
    const Outcome out = run_worker(domain, cache_dir_);
    QCOMPARE(out.failed_domains.size(), 1);

    const auto requests = server_->requests().mid(before);
    QCOMPARE(requests.size(), 3);
    const QByteArray expected_targets[3] = {
        "/headers.example?size=128",
        "/s2/favicons?sz=128&domain=headers.example",
        "/ip3/headers.example.ico",
    };
    for (int i = 0; i < 3; ++i) {
        const auto &r = requests.at(i);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.target, expected_targets[i]);
        QCOMPARE(r.header("User-Agent"),
                 QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                            "(KHTML, like Gecko) Chrome/91.0.4472.124 Safari/537.36"));
        QCOMPARE(r.header("Accept"),
                 QByteArray("image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"));
        QCOMPARE(r.header("Host"), server_->host_entry().toUtf8());
        QVERIFY(!r.has_header("Cookie"));
        QVERIFY(!r.has_header("Authorization"));
        QVERIFY(!r.has_header("Referer"));
    }
}

void TestLogoFetchWorker::each_host_gets_its_own_path()
{
    HttpsServer a, b, c;
    QVERIFY(a.listen() && b.listen() && c.listen());
    const QByteArray saved = qgetenv("KESTRUNE_LOGO_HOSTS");
    qputenv("KESTRUNE_LOGO_HOSTS", (a.host_entry() + "," + b.host_entry() + "," + c.host_entry()).toUtf8());
    const QString domain = QStringLiteral("hosts.example");
    c.route(source_target(3, domain), HttpResponse::ok("image/x-icon", ico()));
    const Outcome out = run_worker(domain, cache_dir_);
    qputenv("KESTRUNE_LOGO_HOSTS", saved);

    QCOMPARE(out.ready_paths.size(), 1);
    QCOMPARE(a.requests().size(), 1);
    QCOMPARE(a.requests().first().target, source_target(1, domain));
    QCOMPARE(b.requests().size(), 1);
    QCOMPARE(b.requests().first().target, source_target(2, domain));
    QCOMPARE(c.requests().size(), 1);
    QCOMPARE(c.requests().first().target, source_target(3, domain));
}

void TestLogoFetchWorker::replaces_cache_file_and_leftover_temp()
{
    const QString domain = QStringLiteral("replace.example");
    const QString cache_path = logo_cache_file_path(cache_dir_, domain);
    {
        QFile old(cache_path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(png(5000));
        QFile tmp(cache_path + ".tmp");  // left behind by an earlier failed write
        QVERIFY(tmp.open(QIODevice::WriteOnly));
        tmp.write(QByteArray(9000, 'z'));
    }
    server_->route(source_target(1, domain), HttpResponse::ok("image/jpeg", jpeg(700)));

    const Outcome out = run_worker(domain, cache_dir_);
    QCOMPARE(out.ready_paths, QStringList{cache_path});
    QCOMPARE(kestrune::test::read_file(cache_path), jpeg(700));
    QVERIFY(!QFile::exists(cache_path + ".tmp"));
}

void TestLogoFetchWorker::unwritable_cache_path_falls_through()
{
    // A directory in the cache file's place cannot be deleted as a file:
    // each accepted body fails at the rename step and the next source is asked.
    const QString domain = QStringLiteral("blocked.example");
    const QString cache_path = logo_cache_file_path(cache_dir_, domain);
    QVERIFY(QDir().mkpath(cache_path + "/inside"));
    for (int i = 1; i <= 3; ++i)
        server_->route(source_target(i, domain), HttpResponse::ok("image/png", png()));

    const Outcome out = run_worker(domain, cache_dir_);
    QCOMPARE(out.failed_domains, QStringList{domain});
    QVERIFY(out.ready_paths.isEmpty());
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(server_->count(source_target(i, domain)), 1);
}

KESTRUNE_TEST_MAIN(TestLogoFetchWorker)
#include "test_logo_fetch_worker.moc"
