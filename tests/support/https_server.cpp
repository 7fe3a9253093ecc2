/*
 * Serves scripted answers over TLS on a loopback port from a thread of its own. HttpsServer is the
 * side the test thread uses: it starts the thread and keeps the routes and the request log behind
 * one mutex, while an HttpsServerCore moved to that thread does the socket work. For a request,
 * the core collects bytes up to the blank line, parses the head, asks the owner for the response,
 * which also logs the request, and writes it in the mode the response asks for. Routes are looked
 * up per request, so a test may change them while the server runs.
 */
#include "support/https_server.h"

#include "support/test_env.h"

#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

namespace kestrune::test {

QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    // An absent header and a present but empty one look the same here; has_header() tells them
    // apart.
    return {};
}

bool HttpRequest::has_header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpResponse HttpResponse::ok(const QByteArray &content_type, const QByteArray &body)
{
    HttpResponse r;
    r.headers.append({QByteArrayLiteral("Content-Type"), content_type});
    r.body = body;
    return r;
}

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    // A status without an entry still gets a phrase: 418 goes out as "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

} // namespace

// Lives on the server thread; owns the listening socket and the connections.
class HttpsServerCore : public QObject {
public:
    explicit HttpsServerCore(HttpsServer *owner) : owner_(owner) {}

    // Runs on the server thread through the blocking call in listen(), so the QSslServer created
    // here belongs to that thread. Returns the port the system picked, or 0 when the certificate,
    // the key or the listening fails.
    quint16 start()
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> chain =
            QSslCertificate::fromPath(data_file(QStringLiteral("tls/server.pem")));
        QFile key_file(data_file(QStringLiteral("tls/server.key")));
        if (chain.isEmpty() || !key_file.open(QIODevice::ReadOnly))
            return 0;
        const QSslKey key(key_file.readAll(), QSsl::Ec, QSsl::Pem);
        if (key.isNull())
            return 0;
        conf.setLocalCertificate(chain.first());
        conf.setPrivateKey(key);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_ = new QSslServer(this);
        server_->setSslConfiguration(conf);
        connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] { accept_pending(); });
        if (!server_->listen(QHostAddress::LocalHost, 0))
            return 0;
        return server_->serverPort();
    }

private:
    void accept_pending()
    {
        while (QTcpSocket *socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            // A request head may arrive in pieces, so each connection gathers its bytes here
            // across several readyRead signals until the blank line is in.
            auto *buffer = new QByteArray;
            connect(socket, &QObject::destroyed, this, [buffer] { delete buffer; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                HttpRequest request = parse(buffer->left(end));
                buffer->remove(0, end + 4);
                answer(socket, owner_->response_for(request));
            });
            // Bytes that came in before the handler was connected may raise no further readyRead;
            // the queued call makes the handler look at them.
            if (socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
        }
    }

    static HttpRequest parse(const QByteArray &head)
    {
        HttpRequest request;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        return request;
    }

    static void answer(QTcpSocket *socket, const HttpResponse &r)
    {
        // The socket stays open without a byte written, so the client waits until its own
        // time-out.
        if (r.mode == HttpResponse::Mode::Stall)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) + "\r\n";
        for (const auto &h : r.headers)
            head += h.first + ": " + h.second + "\r\n";
        // The size of the whole body is announced even when trickling, so the client keeps waiting
        // for the bytes still to come.
        head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (r.mode == HttpResponse::Mode::Normal) {
            socket->write(head + r.body);
            socket->disconnectFromHost();
            return;
        }
        // Trickle: never idle long enough for an inactivity time-out.
        socket->write(head + r.body.left(1));
        // As a child of the socket, the timer goes away with it when the client hangs up early.
        auto *timer = new QTimer(socket);
        // Starts at 1 because the first byte left with the headers. For the body "abc", two ticks
        // send b and c, and the third closes the connection.
        auto *sent = new qsizetype(1);
        connect(timer, &QObject::destroyed, [sent] { delete sent; });
        const QByteArray body = r.body;
        QPointer<QTcpSocket> guard(socket);
        connect(timer, &QTimer::timeout, socket, [guard, timer, sent, body] {
            if (!guard)
                return;
            if (*sent >= body.size()) {
                timer->stop();
                guard->disconnectFromHost();
                return;
            }
            guard->write(body.mid(*sent, 1));
            ++*sent;
        });
        timer->start(r.trickle_interval_ms);
    }

    HttpsServer *owner_;
    QSslServer *server_ = nullptr;
};

HttpsServer::HttpsServer() = default;

HttpsServer::~HttpsServer()
{
    if (thread_) {
        // The core, its sockets and timers must be destroyed on the thread they live on, and
        // before quit() ends the event loop that runs this call.
        QMetaObject::invokeMethod(core_, [core = core_] { delete core; }, Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
}

void HttpsServer::trust_test_ca()
{
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(data_file(QStringLiteral("tls/ca.pem")));
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(conf);
}

bool HttpsServer::listen()
{
    // A second call starts nothing and repeats the outcome of the first.
    if (thread_)
        return port_ != 0;
    thread_ = new QThread;
    thread_->start();
    auto *core = new HttpsServerCore(this);
    core->moveToThread(thread_);
    core_ = core;
    quint16 port = 0;
    // Blocking keeps the local port variable alive while the server thread writes to it.
    QMetaObject::invokeMethod(core, [core, &port] { port = core->start(); }, Qt::BlockingQueuedConnection);
    port_ = port;
    return port_ != 0;
}

QString HttpsServer::host_entry() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

void HttpsServer::route(const QByteArray &target, const HttpResponse &response)
{
    QMutexLocker lock(&mutex_);
    for (auto &r : routes_) {
        if (r.first == target) {
            r.second = response;
            return;
        }
    }
    routes_.append({target, response});
}

QList<HttpRequest> HttpsServer::requests() const
{
    QMutexLocker lock(&mutex_);
    return requests_;
}

int HttpsServer::count(const QByteArray &target) const
{
    QMutexLocker lock(&mutex_);
    int n = 0;
    for (const auto &r : requests_)
        n += r.target == target ? 1 : 0;
    return n;
}

// Called on the server thread. The request is logged before the lookup, so unscripted and stalled
// requests count too. Targets match exactly, query included: a route for "/a" does not answer
// "/a?x=1".
HttpResponse HttpsServer::response_for(const HttpRequest &request)
{
    QMutexLocker lock(&mutex_);
    requests_.append(request);
    for (const auto &r : routes_) {
        if (r.first == request.target)
            return r.second;
    }
    HttpResponse not_found;
    not_found.status = 404;
    not_found.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain")});
    not_found.body = "not found";
    return not_found;
}

} // namespace kestrune::test
