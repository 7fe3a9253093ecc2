/*
 * Turns the command line into one action and carries that action out. The words from arguments()
 * go through parse(), which only decides and prepares text; finish() then does the printing and
 * picks the exit code. Nothing is printed while parsing, and an error text always includes the
 * usage.
 */
#include "core/command_line.h"

#include "core/config.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace kestrune::command_line {
namespace {

// Options that QGuiApplication and QApplication take from the command line
// themselves; they are accepted here so that they reach the application.
struct QtOption {
    const char *name;
    // Decides whether the next word belongs to the option. Were it false for "platform",
    // "offscreen" in "-platform offscreen" would count as a positional argument and be refused.
    bool has_value;
};
constexpr QtOption QT_OPTIONS[] = {
    {"platform", true},  {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"display", true},   {"geometry", true},  {"style", true},  {"stylesheet", true},
    {"qmljsdebugger", true}, {"reverse", false}, {"widgetcount", false}, {"nograb", false},
    {"dograb", false},   {"sync", false},  {"name", true},  {"title", true},  {"visual", true},
    {"ncols", true},     {"cmap", false},
};

// Encodes to the local 8-bit encoding that terminals expect, and flushes so that the text is out
// before the caller exits.
void write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QStringList arguments(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// Uses QCommandLineParser::parse(), which only records what it finds; process() would print and
// exit by itself and needs an application object.
Parsed parse(const QStringList &args)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kestrune, a password vault for this computer's accounts."));
    // "-platform offscreen" is one of Qt's options, not "-p -l -a ...".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Help and version are ordinary options here, so that parse() can report them as actions.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption paths(QStringLiteral("paths"),
                                   QStringLiteral("Show where the resources, the writable files, the vault and "
                                                  "the logo cache are, and exit without opening the vault."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(paths);
    for (const QtOption &o : QT_OPTIONS) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        // A value name is what makes the parser expect a value after the option.
        if (o.has_value)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    const QString program = args.isEmpty() ? QStringLiteral("kestrune") : QFileInfo(args.constFirst()).fileName();
    // Taken after every option is added, as the text lists the options known at this moment.
    // Without an application object Qt writes a placeholder for the program name, which is
    // replaced next.
    QString usage = parser.helpText();
    usage.replace(QStringLiteral("<executable_name>"), program);

    Parsed result;
    // The parser skips the first element as the program name, so an empty list gets one put in.
    if (!parser.parse(args.isEmpty() ? QStringList{program} : args)) {
        result.action = Action::Error;
        result.text = program + QStringLiteral(": ") + parser.errorText() + QLatin1Char('\n') + usage;
        return result;
    }
    // The program takes no positional arguments; the first one is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        result.action = Action::Error;
        result.text = program + QStringLiteral(": unexpected argument '") + parser.positionalArguments().constFirst()
            + QStringLiteral("'.\n") + usage;
        return result;
    }
    // With several options given, help wins over version and version over paths: "--paths -h"
    // shows the help. Without any of them the default Action::Run stays.
    if (parser.isSet(help)) {
        result.action = Action::Help;
        result.text = usage;
    } else if (parser.isSet(version)) {
        result.action = Action::Version;
    } else if (parser.isSet(paths)) {
        result.action = Action::Paths;
    }
    return result;
}

QString paths_report(const config::Paths &p, const QString &logo_cache)
{
    // One arg() call fills all four places at once, so a path that itself contains "%2" is printed
    // unchanged. DB_PATH already has native separators from compute_paths().
    return QStringLiteral("resource base: %1\nwritable base: %2\nvault: %3\nlogo cache: %4\n")
        .arg(QDir::toNativeSeparators(p.resource_base), QDir::toNativeSeparators(p.writable_base),
             p.DB_PATH, QDir::toNativeSeparators(logo_cache));
}

int finish(const Parsed &parsed, const config::Paths &paths, const QString &logo_cache)
{
    switch (parsed.action) {
    case Action::Run:
        // Differs from the exit codes 0 and 2, so the caller can tell "go on" from "exit now".
        return -1;
    case Action::Help:
        write(stdout, parsed.text);
        return 0;
    case Action::Version:
        write(stdout, QStringLiteral("%1 %2\n").arg(QString::fromLatin1(config::APP_NAME),
                                                    QString::fromLatin1(config::VERSION)));
        return 0;
    case Action::Paths:
        write(stdout, paths_report(paths, logo_cache));
        return 0;
    case Action::Error:
        write(stderr, parsed.text);
        return 2;
    }
    return 2;
}

} // namespace kestrune::command_line
