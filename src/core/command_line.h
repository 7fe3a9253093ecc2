#pragma once
// The program's own command line: --help, --version and --paths, each of
// which answers without opening the vault or a window. Qt's own options
// (-platform, -style, ...) are let through to the application object.
#include <QString>
#include <QStringList>

namespace kestrune::config { struct Paths; }

namespace kestrune::command_line {

enum class Action {
    Run,      // no option of ours: start the application
    Help,     // print text on standard output, exit 0
    Version,
    Paths,
    Error,    // print text (the error and the usage) on standard error, exit 2
};

struct Parsed {
    Action action = Action::Run;
    QString text;  // the help or the error with the usage; empty otherwise
};

// args: the whole command line, the program first. Needs no Qt application.
Parsed parse(const QStringList &args);

// The --paths report: one "name: path" line each for the resource base, the
// writable base, the vault and the logo cache.
QString paths_report(const config::Paths &paths, const QString &logo_cache);

// Writes what the action prints and returns the exit code; Run writes
// nothing and returns -1 (go on starting).
int finish(const Parsed &parsed, const config::Paths &paths, const QString &logo_cache);

// The command line of a C main() as text.
QStringList arguments(int argc, char **argv);

} // namespace kestrune::command_line
