#include "core/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrune {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 1000;
constexpr int ANSWER_TIMEOUT_MS = 5000;
constexpr qint64 MAX_REQUEST = 64;
const QByteArray SHOW_REQUEST = "show\n";
const QByteArray SHOW_ANSWER = "ok\n";

// The vault's path with links and "..", resolved as far as the file system
// allows: a vault that does not exist yet is named by its folder's canonical
// path, so that both starts of a first run agree.
QString canonical_vault_path(const QString &vault_path)
{
    const QFileInfo info(vault_path);
    const QString file = info.canonicalFilePath();
    if (!file.isEmpty())
        return file;
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!dir.isEmpty())
        return dir + QLatin1Char('/') + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

QString user_id()
{
#if defined(Q_OS_UNIX)
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

#if defined(Q_OS_UNIX)
// A folder only this user can enter: a real directory (not a link, checked
// with lstat), owned by the user, that neither group nor others may use.
bool private_folder(const QString &dir)
{
    struct stat st {};
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir) || ::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
#endif

// Where the socket lives. $XDG_RUNTIME_DIR when it is the user's private
// folder; otherwise (su, cron, a session without it) a folder of the
// user's own under the cache folder. Never a shared temporary folder, where
// another user could be listening on the name first. Empty when there is
// no such folder.
QString socket_folder()
{
#if defined(Q_OS_UNIX)
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (private_folder(runtime))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache) || !QDir().mkpath(cache))
        return {};
    const QString dir = cache + QStringLiteral("/kestrune-") + user_id();
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // One the user already owns keeps working with its mode made private.
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return private_folder(dir) ? dir : QString();
#else
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

} // namespace

SingleInstance::SingleInstance(const QString &vault_path, QObject *parent)
    : QObject(parent), socket_path_(socket_path_for(vault_path))
{
}

SingleInstance::~SingleInstance() = default;  // the server removes its socket

QString SingleInstance::socket_path_for(const QString &vault_path)
{
    const QByteArray hash = QCryptographicHash::hash(canonical_vault_path(vault_path).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(24);
    const QString dir = socket_folder();
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/kestrune-%1-%2.sock").arg(user_id(), QString::fromLatin1(hash));
}

SingleInstance::Role SingleInstance::signal_running(bool *nobody_there, QString *error)
{
    *nobody_there = false;
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) {
        const auto e = socket.error();
        *nobody_there = e == QLocalSocket::ServerNotFoundError || e == QLocalSocket::ConnectionRefusedError;
        if (!*nobody_there && error)
            *error = QStringLiteral("The running instance cannot be reached: %1").arg(socket.errorString());
        return Role::Failed;
    }
    socket.write(SHOW_REQUEST);
    socket.waitForBytesWritten(ANSWER_TIMEOUT_MS);
    QByteArray answer;
    while (answer.size() < SHOW_ANSWER.size() && socket.waitForReadyRead(ANSWER_TIMEOUT_MS))
        answer += socket.read(MAX_REQUEST);
    if (answer.startsWith(SHOW_ANSWER))
        return Role::Signalled;
    if (error)
        *error = QStringLiteral("Kestrune is already running for this vault but does not answer.");
    return Role::Failed;
}

SingleInstance::Role SingleInstance::start(QString *error)
{
    if (socket_path_.isEmpty()) {
        if (error)
            *error = QStringLiteral("No private folder for the instance socket: $XDG_RUNTIME_DIR is not the "
                                    "user's own and the cache folder cannot hold one.");
        return Role::Failed;
    }
    // Two starts that both find a dead instance's socket must not both
    // remove it and listen: the check and the take-over run under a lock.
    QLockFile lock(socket_path_ + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(ANSWER_TIMEOUT_MS + CONNECT_TIMEOUT_MS)) {
        if (error)
            *error = QStringLiteral("Another start of Kestrune for this vault does not finish.");
        return Role::Failed;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool nobody_there = false;
        const Role role = signal_running(&nobody_there, error);
        if (!nobody_there)
            return role;

        // Nobody answers: no socket, or one left by an instance that died.
        QLocalServer::removeServer(socket_path_);
        auto *server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(socket_path_)) {
            server_ = server;
            connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
            return Role::Primary;
        }
        const bool raced = server->serverError() == QAbstractSocket::AddressInUseError;
        if (error)
            *error = QStringLiteral("The instance socket %1 cannot be created: %2").arg(socket_path_, server->errorString());
        delete server;
        if (!raced)
            return Role::Failed;
        // Another start took the socket meanwhile: ask it instead.
    }
    return Role::Failed;
}

void SingleInstance::on_new_connection()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine() && socket->bytesAvailable() < MAX_REQUEST)
                return;  // the rest of the line is still on its way
            const QByteArray request = socket->readLine(MAX_REQUEST);
            if (request == SHOW_REQUEST) {
                Q_EMIT showRequested();
                socket->write(SHOW_ANSWER);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace kestrune
