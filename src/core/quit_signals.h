#pragma once
// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C in a terminal) end the
// event loop as quitting does, so that everything that runs at an orderly
// end (running work cancelled and wiped, our clipboard copy cleared, the
// instance socket removed) runs for them too. The handler only writes a
// byte to a socket pair; the loop reads it and quits.
#include <QObject>

class QSocketNotifier;

namespace kestrune {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

Q_SIGNALS:
    void quitRequested(int signal_number);

private:
    void _on_readable();
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace kestrune
