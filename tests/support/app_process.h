#pragma once
// Runs the real kestrune executable from an installed copy: the prefix, a
// stand-in main view, the environment, and an unprivileged user when the
// tests run as root.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kestrune::test {

// "cmake --install" of the build tree into a fresh prefix, once per process
// (empty on failure).
QString installed_prefix();

// Copies a directory tree with its permissions.
bool copy_tree(const QString &from, const QString &to);

// A fresh copy of installed_prefix(); with main_qml, that text replaces
// share/kestrune/ui/Main.qml.
QString make_prefix(const QByteArray &main_qml = {});

// The test's environment for a run: offscreen, no KESTRUNE_DB_NAME unless
// db_name is given.
QProcessEnvironment app_environment(const QString &db_name = {});

// Whether runs can drop to the unprivileged user "nobody" (the tests run as
// root and the user exists).
bool can_run_unprivileged();
// Makes p's child run as nobody (call before start; only when
// can_run_unprivileged()).
void run_unprivileged(QProcess &p);
// A fresh directory owned by nobody (mode 0700), under a root the user can
// traverse; with it, a HOME, XDG_*_HOME and XDG_RUNTIME_DIR for env.
QString make_unprivileged_home(QProcessEnvironment &env);
// Lets nobody traverse the test's temporary root (its own folders stay as
// they are).
void open_temp_root();

// Waits until the process has written a line containing text to standard
// error (collected into *err); false on time-out or exit.
bool wait_for_stderr(QProcess &p, const QByteArray &text, QByteArray *err, int timeout_ms = 60000);

// Ends a process that is still running (SIGKILL) and reaps it.
void kill_process(QProcess &p);

} // namespace kestrune::test
