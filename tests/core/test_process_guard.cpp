// The start-up memory guard, applied in a child process (it cannot be undone
// in the test process): afterwards the process is not dumpable and its
// core-file limit is 0; allowed debugging leaves both as they were.
#include "core/process_guard.h"
#include "support/test_env.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrune;

namespace {

// The defaults mean that nothing was reported. PR_GET_DUMPABLE answers 0, 1 or 2 on success, so -1
// fails a comparison with a real reading.
struct Observed {
    int dumpable = -1;
    QByteArray core_limit_line;  // from /proc/self/limits
    bool applied = false;
};

// Runs the guard in a forked child and reports what the child then sees of
// itself. Between fork and _exit only system calls are made.
Observed observe_in_child(bool allow_debug)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const process_guard::Outcome outcome = process_guard::apply(allow_debug);
        char buf[8192];
        // The report starts with two bytes, the dumpable flag and the applied flag, and the raw
        // limits text follows. Both are taken after apply() so that they show its effect: a
        // guarded child sends 0, then 1.
        buf[0] = char(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        buf[1] = outcome.applied ? 1 : 0;
        ssize_t n = 0;
        const int fd = ::open("/proc/self/limits", O_RDONLY);
        if (fd >= 0) {
            // Two bytes are kept back for the flags, so up to 8190 bytes of text fit. A failed
            // open leaves n at 0 and a failed read makes it -1; then only the flags are sent.
            n = ::read(fd, buf + 2, sizeof buf - 2);
            ::close(fd);
        }
        (void)!::write(fds[1], buf, size_t(2 + (n > 0 ? n : 0)));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray bytes;
    char chunk[4096];
    ssize_t n;
    // The read returns 0 only when no write end is open any more. The parent has just closed its
    // own copy and the child's goes with _exit; with the parent's still open this loop would wait
    // forever.
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
        bytes.append(chunk, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Observed o;
    if (bytes.size() < 2)
        return o;
    o.dumpable = bytes[0];
    o.applied = bytes[1] != 0;
    // The limits file pads its columns with spaces; simplified() reduces each run to one space,
    // which gives the exact text the tests compare with.
    for (const QByteArray &line : bytes.mid(2).split('\n'))
        if (line.startsWith("Max core file size"))
            o.core_limit_line = line.simplified();
    return o;
}

} // namespace

class TestProcessGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void guard_applies()
    {
        const Observed o = observe_in_child(false);
        QVERIFY(o.applied);
        QCOMPARE(o.dumpable, 0);
        QCOMPARE(o.core_limit_line, QByteArray("Max core file size 0 0 bytes"));
    }

    void debugging_allowed_leaves_both()
    {
        // A forked child inherits this flag, so the parent's reading is the expected value. It
        // must not be 0, or "left alone" would look the same as "switched off".
        const int dumpable_before = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        QVERIFY(dumpable_before != 0);
        const Observed o = observe_in_child(true);
        QVERIFY(!o.applied);
        QCOMPARE(o.dumpable, dumpable_before);
        // The core limit is inherited too. Where it is already 0 the line proves nothing about the
        // guard, so it is checked only for a non-zero soft limit.
        rlimit rl {};
        QVERIFY(::getrlimit(RLIMIT_CORE, &rl) == 0);
        if (rl.rlim_cur != 0)
            QVERIFY2(o.core_limit_line != "Max core file size 0 0 bytes", o.core_limit_line.constData());
    }

    void allow_debug_variable_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("unset") << QByteArray() << false;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("yes") << QByteArray("yes") << false;
        // Differs from the "unset" row: QByteArray("") is empty but not null, so the test sets the
        // variable to an empty value instead of removing it.
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void allow_debug_variable()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, allowed);
        if (value.isNull())
            qunsetenv("KESTRUNE_ALLOW_DEBUG");
        else
            qputenv("KESTRUNE_ALLOW_DEBUG", value);
        QCOMPARE(process_guard::debugging_allowed(), allowed);
        qunsetenv("KESTRUNE_ALLOW_DEBUG");
    }
};

KESTRUNE_TEST_MAIN(TestProcessGuard)
#include "test_process_guard.moc"
