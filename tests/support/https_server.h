#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for tests, scripted per request
// target, running on its own thread so a test may block its main thread while
// the server keeps answering. Its certificate comes from tests/data/tls and is
// issued by a test-only CA that trust_test_ca() adds to this process's
// default SSL configuration.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

class QThread;

namespace kestrune::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;   // path and query as sent
    HeaderList headers;  // in the order received, names as sent

    // First value of a header, its name matched without regard to case.
    QByteArray header(const QByteArray &name) const;
    bool has_header(const QByteArray &name) const;
};

struct HttpResponse {
    enum class Mode {
        Normal,   // the whole response at once, then the connection closes
        Stall,    // reads the request and never answers
        Trickle,  // headers and one byte of body, then one byte per interval
    };
    int status = 200;
    HeaderList headers;  // sent exactly as given; Content-Length is added
    QByteArray body;
    Mode mode = Mode::Normal;
    int trickle_interval_ms = 500;

    static HttpResponse ok(const QByteArray &content_type, const QByteArray &body);
};

class HttpsServer : public QObject {
    Q_OBJECT
public:
    HttpsServer();
    ~HttpsServer() override;

    // Adds the test CA to QSslConfiguration::defaultConfiguration(). Call once
    // per process before any request is made.
    static void trust_test_ca();

    // Listens on 127.0.0.1 on a free port; false on failure.
    bool listen();
    quint16 port() const { return port_; }
    // "127.0.0.1:<port>", an entry for KESTRUNE_LOGO_HOSTS.
    QString host_entry() const;

    // The answer for one request target; unscripted targets get 404.
    void route(const QByteArray &target, const HttpResponse &response);
    QList<HttpRequest> requests() const;
    int count(const QByteArray &target) const;

private:
    friend class HttpsServerCore;
    HttpResponse response_for(const HttpRequest &request);

    mutable QMutex mutex_;
    QList<QPair<QByteArray, HttpResponse>> routes_;
    QList<HttpRequest> requests_;
    QThread *thread_ = nullptr;
    QObject *core_ = nullptr;
    quint16 port_ = 0;
};

} // namespace kestrune::test
