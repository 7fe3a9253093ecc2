#pragma once
// One running instance per vault file. The first instance listens on a local
// socket whose name comes from the vault's canonical path and the user id,
// in a folder only the user may enter ($XDG_RUNTIME_DIR when it is that,
// else <cache folder>/kestrune-<uid>, never a shared temporary folder); a
// later start for the same
// vault asks it to show its window and ends. A socket left by an instance
// that died is removed and taken over.
#include <QObject>
#include <QString>

class QLocalServer;

namespace kestrune {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process listens: go on starting
        Signalled,  // the running instance was asked to show its window: exit 0
        Failed,     // neither (see error)
    };

    explicit SingleInstance(const QString &vault_path, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket path for a vault: <private folder>/kestrune-<uid>-<hash>.sock;
    // empty when there is no private folder (start() then fails).
    static QString socket_path_for(const QString &vault_path);
    const QString &socket_path() const { return socket_path_; }

    // Becomes the vault's instance or signals the running one. Blocks for at
    // most a few seconds (a running instance that accepts but never answers).
    Role start(QString *error = nullptr);

Q_SIGNALS:
    // Another start asked for this instance's window.
    void showRequested();

private:
    Role signal_running(bool *nobody_there, QString *error);
    void on_new_connection();

    QString socket_path_;
    QLocalServer *server_ = nullptr;
};

} // namespace kestrune
