/*
 * Turns termination signals into a Qt signal emitted from the event loop. The handler writes the
 * signal number as one byte to a socket pair, and a notifier on the other end wakes
 * _on_readable(). The descriptors are process-wide, so only one QuitSignals may exist at a time.
 */
#include "core/quit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune {

namespace {

int g_fds[2] = {-1, -1};  // [0] written by the handler, [1] read by the loop
constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void on_quit_signal(int signal_number)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t n = ::write(g_fds[0], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    // On failure no handler is installed, so the signals keep their previous action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0)
        return;
    notifier_ = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::_on_readable);
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : SIGNALS)
        ::sigaction(s, &sa, nullptr);
}

QuitSignals::~QuitSignals()
{
    // Back to the default action before the pair goes away.
    for (int s : SIGNALS)
        ::signal(s, SIG_DFL);
    // The notifier must go before the descriptor it watches is closed.
    delete notifier_;
    for (int &fd : g_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void QuitSignals::_on_readable()
{
    unsigned char byte = 0;
    int last = 0;
    // Drains the non-blocking socket until read() fails; several queued signals give one
    // quitRequested carrying the last number.
    while (::read(g_fds[1], &byte, 1) == 1)
        last = byte;
    if (last != 0)
        Q_EMIT quitRequested(last);
}

} // namespace kestrune
